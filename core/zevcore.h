/* SPDX-License-Identifier: MIT */
// zevcore: the memory layer beneath zevDI.  zevMalloc returns a block of at
// least size bytes, or null when no block was obtained (also for a size that
// is not positive); zevFree releases a block that zevMalloc returned, and
// accepts null.
#pragma once

#if defined(ZEVCORE_BUILDING_LIBRARY) && defined(__GNUC__)
#define ZEVCORE_API __attribute__((visibility("default")))
#else
#define ZEVCORE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

ZEVCORE_API void* zevMalloc(int size);
ZEVCORE_API void zevFree(void* block);

#ifdef __cplusplus
}
#endif

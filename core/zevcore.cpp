// SPDX-License-Identifier: MIT
#include "zevcore.h"

#include <cstdlib>

// Wraps malloc and free, testing the sign before the cast, which would make -1 huge.
ZEVCORE_API void* zevMalloc(int size) {
    return size > 0 ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
}

ZEVCORE_API void zevFree(void* block) {
    std::free(block);
}

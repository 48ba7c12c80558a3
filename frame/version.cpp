// SPDX-License-Identifier: MIT
#include "zevdi.h"

namespace {

// The numbers and the version text must change together.
constexpr LibVersion kLibVersion = {
    7, 1, 0, 36264, {'w', '7', '\0', '\0'}, "zevDI SSE2 (w7)", "7.1.0 (r36264)", "Jul 23 2012",
};

}  // namespace

// Returns static storage, which callers must not free.
ZEVDI_API const LibVersion* zevdiGetLibVersion(void) {
    return &kLibVersion;
}

/* SPDX-License-Identifier: MIT */
// The encoder context: an (n, k) code, its generator polynomial and the
// remainder tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "code_tables.h"
#include "poly/poly_state.h"

// The generator g(x), degree n - k and monic, is a polynomial context built
// in place: genPoly is followed by its n - k + 1 coefficient bytes, and
// pGenPoly points to it.  The remainder tables follow the coefficients, at the
// next multiple of kTableAlignment.  The context therefore must not be moved.
struct RSEncodeState_8u {
    std::uint32_t tag;
    std::int32_t codeLength;  // n = order - 1
    std::int32_t dataLength;  // k, 0 < k < n
    const GFState_8u* pGF;
    PolyGF_8u* pGenPoly;
    zevdi::RemainderTables tables;
    PolyGF_8u genPoly;
};

namespace zevdi {

inline constexpr int kEncoderHeaderSize = static_cast<int>(offsetof(RSEncodeState_8u, genPoly));

static_assert(kEncoderHeaderSize + kPolyHeaderSize == sizeof(RSEncodeState_8u),
              "the generator's coefficients follow the context's fixed part");

}  // namespace zevdi

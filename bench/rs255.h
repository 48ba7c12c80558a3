/* SPDX-License-Identifier: MIT */
// The codes the benchmarks time: RS(255, 223), and RS(255, k) for other k,
// over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, first root alpha^1 (libfec:
// fcr 1, prim 1).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "zevdi.h"

namespace rs255 {

constexpr int kN = 255;
constexpr int kK = 223;
constexpr unsigned kFieldPolynomial = 0x11D;
constexpr std::uint8_t kFirstRoot = 2;

using Bytes = std::vector<std::uint8_t>;

// The same pseudo-random message of k symbols on every call.
inline Bytes testMessage(int k = kK) {
    std::mt19937 rng(1);
    Bytes m(static_cast<std::size_t>(k));
    for (std::uint8_t& b : m) b = static_cast<std::uint8_t>(rng());
    return m;
}

// GF(2^8) in a block of its own.
class Field {
public:
    Field() {
        int size = 0;
        const std::uint8_t poly[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
        zevsGFGetSize_8u(8, &size);
        block_.resize(static_cast<std::size_t>(size));
        ok_ = zevsGFInit_8u(8, poly, get()) == StatusOk;
    }
    bool ok() const { return ok_; }
    GFState_8u* get() { return reinterpret_cast<GFState_8u*>(block_.data()); }

private:
    Bytes block_;
    bool ok_ = false;
};

}  // namespace rs255

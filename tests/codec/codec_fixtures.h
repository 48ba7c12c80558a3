/* SPDX-License-Identifier: MIT */
// The codec's objects in blocks of their reported size, and seeded random
// symbols and positions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "zevdi_codec.h"

namespace codec_fixtures {

using Bytes = std::vector<std::uint8_t>;

// A code object built by zevcRSCodeInit_8u in a block of the reported size.
class Code {
public:
    explicit Code(const RSCodeParams& params) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevcRSCodeGetSize_8u(&params, &size));
        block_.resize(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
        EXPECT_EQ(StatusOk, zevcRSCodeInit_8u(&params, get()));
    }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    RSCode_8u* get() { return reinterpret_cast<RSCode_8u*>(block_.data()); }

private:
    std::vector<std::max_align_t> block_;
};

inline Bytes randomSymbols(std::mt19937& rng, int count, int m) {
    std::uniform_int_distribution<int> symbol(0, (1 << m) - 1);
    Bytes out(static_cast<std::size_t>(count));
    for (auto& s : out) s = static_cast<std::uint8_t>(symbol(rng));
    return out;
}

// count distinct positions below n, in random order.
inline std::vector<int> randomPositions(std::mt19937& rng, int n, int count) {
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(static_cast<std::size_t>(count));
    return all;
}

}  // namespace codec_fixtures

/* SPDX-License-Identifier: MIT */
// Seeded random words and damage for the tests of zevdi.hpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace cpptest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes randomBytes(std::mt19937& rng, std::size_t length) {
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

inline std::uint8_t nonZero(std::mt19937& rng) { return static_cast<std::uint8_t>(1 + rng() % 255); }

// `count` distinct positions below `length`, ascending.
inline std::vector<int> distinctPositions(std::mt19937& rng, int length, int count) {
    std::vector<int> all(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) all[static_cast<std::size_t>(i)] = i;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(static_cast<std::size_t>(count));
    std::sort(all.begin(), all.end());
    return all;
}

// Changes `count` distinct symbols of the word; their positions, ascending.
inline std::vector<int> corrupt(std::mt19937& rng, std::span<std::uint8_t> word, int count) {
    const auto positions = distinctPositions(rng, static_cast<int>(word.size()), count);
    for (int p : positions) word[static_cast<std::size_t>(p)] ^= nonZero(rng);
    return positions;
}

inline std::vector<int> asVector(std::span<const int> s) { return {s.begin(), s.end()}; }

}  // namespace cpptest

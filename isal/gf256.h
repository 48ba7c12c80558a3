/* SPDX-License-Identifier: MIT */
// GF(2^8) with the polynomial 0x11D, the field of ISA-L's erasure codes, in
// tables built at compile time: logarithms and powers of the generator 2,
// and the 32-byte product row of every element.
#pragma once

#include <array>
#include <cstdint>

namespace zevdi::isal {

struct Gf256 {
    // exp[e] = 2^e for e < 510, so that exp[log a + log b] needs no reduction.
    std::array<std::uint8_t, 510> exp{};
    std::array<std::uint8_t, 256> log{};
    // row(s)[x] = s x and row(s)[16 + x] = s (x << 4) for x < 16: ISA-L's
    // table of s, and the kernels' product row of s.
    std::array<std::uint8_t, 256 * 32> rows{};

    constexpr Gf256() {
        unsigned power = 1;
        for (int e = 0; e < 255; ++e) {
            exp[static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(power);
            exp[static_cast<std::size_t>(e) + 255] = static_cast<std::uint8_t>(power);
            log[power] = static_cast<std::uint8_t>(e);
            power <<= 1;
            if (power & 0x100) power ^= 0x11D;
        }
        for (unsigned s = 0; s < 256; ++s) {
            for (unsigned x = 0; x < 16; ++x) {
                rows[32 * s + x] = mul(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(x));
                rows[32 * s + 16 + x] = mul(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(x << 4));
            }
        }
    }

    constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        if (a == 0 || b == 0) return 0;
        return exp[std::size_t{log[a]} + log[b]];
    }
    // 0 has no inverse; ISA-L's convention gives it 0.
    constexpr std::uint8_t inv(std::uint8_t a) const { return a == 0 ? 0 : exp[255 - std::size_t{log[a]}]; }
    constexpr const std::uint8_t* row(std::uint8_t s) const { return rows.data() + 32 * std::size_t{s}; }
};

inline constexpr Gf256 kGf256{};

}  // namespace zevdi::isal

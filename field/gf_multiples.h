// Products with fixed elements without tables.  y c is linear over GF(2) in
// y: it is the XOR of c x^b over the set bits b of y.  With the eight
// multiples c x^b of each fixed element at hand, a product is a few masks
// and XORs, the same for every element, which the compiler runs 16 or more
// elements at a time.
#pragma once

#include <cstdint>
#include <cstring>

#include "gf_state.h"

namespace zevdi {

// 0xFF when bit b of v is set, else 0.
inline std::uint8_t bitMask(std::uint8_t v, int b) {
    return static_cast<std::uint8_t>(0u - ((unsigned{v} >> b) & 1u));
}

struct BitMultiples {
    static constexpr int kBits = 8;
    static constexpr int kBlock = 16;
    // byBit[b][l] = c_l x^b, and 0 from count up to the next multiple of
    // kBlock, so that loops may run over whole blocks.
    std::uint8_t byBit[kBits][256];
    int count;

    void set(const std::uint8_t* elements, int elementCount, const GFState_8u& field) {
        const auto order = static_cast<unsigned>(field.order);
        const auto polynomial = static_cast<unsigned>(field.fieldPolynomial);
        count = elementCount;
        const int padded = (elementCount + kBlock - 1) / kBlock * kBlock;
        for (int b = 0; b < kBits; ++b) {
            std::memset(byBit[b] + elementCount, 0, static_cast<std::size_t>(padded - elementCount));
        }
        std::memcpy(byBit[0], elements, static_cast<std::size_t>(elementCount));
        for (int b = 1; b < kBits; ++b) {
            for (int l = 0; l < elementCount; ++l) {
                const unsigned doubled = unsigned{byBit[b - 1][l]} << 1;  // times x, then reduced
                byBit[b][l] = static_cast<std::uint8_t>((doubled & order) ? doubled ^ polynomial : doubled);
            }
        }
    }

    // y c_l.
    std::uint8_t times(std::uint8_t y, int l) const {
        std::uint8_t product = 0;
        for (int b = 0; b < kBits; ++b) product ^= byBit[b][l] & bitMask(y, b);
        return product;
    }
};

}  // namespace zevdi

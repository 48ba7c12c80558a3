// Long division of u(x) x^d by the monic g(x), highest power first, in a
// local copy w of the dividend: for i = 0 .. k-1 the quotient digit is the
// current w[i], and subtracting that multiple of g clears w[i] and changes
// the d coefficients after it, w[i + 1 + t] += w[i] g_(d-1-t).  What is left
// in w[k .. k+d-1] is the remainder, in codeword order.  Every step is a
// product of one digit with the d fixed coefficients of g: masked XORs of
// their bit multiples, d bytes at a time.
#include "encode_kernel.h"

#include <cstring>

#include "field/gf_multiples.h"

namespace zevdi {

void RSEncodeParity(const std::uint8_t* message, int k, const std::uint8_t* generator, int d, std::uint8_t* parity,
                    const GFState_8u& field) {
    std::uint8_t belowLead[256];  // g_(d-1), ..., g_0
    for (int t = 0; t < d; ++t) belowLead[t] = generator[d - 1 - t];
    BitMultiples g;
    g.set(belowLead, d, field);

    // Whole blocks of the window are updated; past d the multiples are 0,
    // and w has room for the last block to run past the remainder.
    constexpr int kBlock = BitMultiples::kBlock;
    std::uint8_t w[256 + kBlock] = {};
    std::memcpy(w, message, static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i) {
        const std::uint8_t digit = w[i];
        if (digit == 0) continue;
        std::uint8_t masks[BitMultiples::kBits];
        for (int b = 0; b < BitMultiples::kBits; ++b) masks[b] = bitMask(digit, b);
        std::uint8_t* window = w + i + 1;
        for (int t0 = 0; t0 < d; t0 += kBlock) {
            for (int t = t0; t < t0 + kBlock; ++t) {
                std::uint8_t product = 0;
                for (int b = 0; b < BitMultiples::kBits; ++b) product ^= g.byBit[b][t] & masks[b];
                window[t] ^= product;
            }
        }
    }
    std::memcpy(parity, w + k, static_cast<std::size_t>(d));
}

}  // namespace zevdi

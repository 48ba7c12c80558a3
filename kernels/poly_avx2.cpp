// SPDX-License-Identifier: MIT
// The AVX2 form's small-polynomial entries, which the gfni256 form shares:
// 32-byte shuffles, each half of a product row in both lanes.
#include <immintrin.h>

#include "poly_ops.h"

namespace zevdi::kernels {
namespace {

inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store256(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// VPSHUFB looks up within each 128-bit lane on its own, so the 16-byte table must stand in both
// lanes for all 32 bytes to find it.
inline __m256i broadcastHalf(const std::uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// AVX2 has no shift of single bytes, so bits of each odd byte fall into the even byte below:
// 0xAB12 becomes 0x0AB1, whose low byte 0xB1 is the nibble 1 only after byRow masks it.
inline __m256i shiftNibbles(__m256i v) {
    return _mm256_srli_epi16(v, 4);
}

// The products of v's bytes with the scalar whose row halves are low and high.
inline __m256i byRow(__m256i low, __m256i high, __m256i v, __m256i nibble) {
    // Multiplication distributes over XOR, so a byte's product is the sum of its nibbles'
    // products: 0xA7 gives low[7] ^ high[10]. The masks also keep bit 7 of each index clear, which
    // would make the shuffle return zero.
    return _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)), _mm256_shuffle_epi8(high,
                            _mm256_and_si256(shiftNibbles(v), nibble)));
}

struct Avx2Ops {
    static constexpr int kWidth = 32;
    // Sets dst to a times aRow's scalar plus b times bRow's, overwriting what dst held. Both
    // operands are loaded before the store, so dst may be exactly a or b, but not a partly
    // overlapping range ahead of them.
    static void scaleAndAdd(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* aRow, const std::uint8_t* b,
                            const std::uint8_t* bRow, int count) {
        const __m256i aLow = broadcastHalf(aRow);
        const __m256i aHigh = broadcastHalf(aRow + 16);
        const __m256i bLow = broadcastHalf(bRow);
        const __m256i bHigh = broadcastHalf(bRow + 16);
        const __m256i nibble = _mm256_set1_epi8(15);
        // There is no scalar tail: count is in effect rounded up to a multiple of 32, so a count
        // of 40 reads and writes 64 bytes, and all three arrays need that room.
        for (int i = 0; i < count; i += kWidth) {
            const __m256i va = load256(a + i);
            const __m256i vb = load256(b + i);
            const __m256i byA = byRow(aLow, aHigh, va, nibble);
            const __m256i byB = byRow(bLow, bHigh, vb, nibble);
            store256(dst + i, _mm256_xor_si256(byA, byB));
        }
    }
};

}  // namespace

// The basis stays unnamed because the products here come from rows alone; the parameter keeps the
// signature equal to gfniMulLinearFactors.
int avx2MulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                         const std::uint8_t* rows, const MulbBasis&) {
    return mulLinearFactorsOver<Avx2Ops>(p, degree, locators, count, limit, rows);
}

int avx2BerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                        const std::uint8_t* rows, const MulbBasis&) {
    return berlekampMasseyOver<Avx2Ops>(locator, evaluator, xi, checks, rho, rows);
}

int avx2Euclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
               int modifiedDegree, int checks, int threshold, const std::uint8_t* rows, const MulbBasis&) {
    return euclidOver<Avx2Ops>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold, rows);
}

}  // namespace zevdi::kernels

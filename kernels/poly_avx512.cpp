// SPDX-License-Identifier: MIT
// The gfni form's small-polynomial entries, by AVX-512BW: 64-byte shuffles,
// each half of a product row in every 128-bit quarter.
// GCC 12's AVX-512 intrinsics start some results from a register set to
// itself, an undefined value the instruction overwrites; its warnings about
// that say nothing of this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "poly_ops.h"

namespace zevdi::kernels {
namespace {

inline __m512i load512(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}
inline void store512(std::uint8_t* p, __m512i v) {
    _mm512_storeu_si512(p, v);
}
inline __m512i broadcastHalf(const std::uint8_t* p) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline __m512i shiftNibbles(__m512i v) {
    return _mm512_srli_epi16(v, 4);
}

// The products of v's bytes with the scalar whose row halves are low and high.
inline __m512i byRow(__m512i low, __m512i high, __m512i v, __m512i nibble) {
    return _mm512_xor_si512(_mm512_shuffle_epi8(low, _mm512_and_si512(v, nibble)), _mm512_shuffle_epi8(high,
                            _mm512_and_si512(shiftNibbles(v), nibble)));
}

struct Avx512Ops {
    static constexpr int kWidth = 64;
    static void scaleAndAdd(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* aRow, const std::uint8_t* b,
                            const std::uint8_t* bRow, int count) {
        const __m512i aLow = broadcastHalf(aRow);
        const __m512i aHigh = broadcastHalf(aRow + 16);
        const __m512i bLow = broadcastHalf(bRow);
        const __m512i bHigh = broadcastHalf(bRow + 16);
        const __m512i nibble = _mm512_set1_epi8(15);
        for (int i = 0; i < count; i += kWidth) {
            const __m512i va = load512(a + i);
            const __m512i vb = load512(b + i);
            const __m512i byA = byRow(aLow, aHigh, va, nibble);
            const __m512i byB = byRow(bLow, bHigh, vb, nibble);
            store512(dst + i, _mm512_xor_si512(byA, byB));
        }
    }
};

// The first count bytes of a register, 0 < count <= 64.
inline __mmask64 firstBytes(int count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

}  // namespace

// Below 64 terms the product stays in one register, and x p is a shift by
// one byte: within the quadwords, with the top byte of the quadword below
// brought in by an alignment of the register with zero.
int avx512MulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                           const std::uint8_t* rows) {
    if (limit >= 64) return mulLinearFactorsOver<Avx512Ops>(p, degree, locators, count, limit, rows);
    const __m512i nibble = _mm512_set1_epi8(15);
    __m512i v = _mm512_maskz_loadu_epi8(firstBytes(degree + 1), p);
    for (int l = 0; l < count; ++l) {
        const std::uint8_t* row = polyRowOf(rows, locators[l]);
        const __m512i below = _mm512_alignr_epi64(v, _mm512_setzero_si512(), 7);
        const __m512i shifted = _mm512_or_si512(_mm512_slli_epi64(v, 8), _mm512_srli_epi64(below, 56));
        v = _mm512_xor_si512(v, byRow(broadcastHalf(row), broadcastHalf(row + 16), shifted, nibble));
    }
    const int top = degree + count < limit ? degree + count : limit;
    _mm512_mask_storeu_epi8(p, firstBytes(top + 1), v);
    return degreeBelow(p, top + 1);
}

int avx512BerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                          const std::uint8_t* rows) {
    return berlekampMasseyOver<Avx512Ops>(locator, evaluator, xi, checks, rho, rows);
}

int avx512Euclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
                 int modifiedDegree, int checks, int threshold, const std::uint8_t* rows) {
    return euclidOver<Avx512Ops>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold,
                                 rows);
}

}  // namespace zevdi::kernels

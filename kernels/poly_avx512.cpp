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
            const __m512i byA = _mm512_xor_si512(_mm512_shuffle_epi8(aLow, _mm512_and_si512(va, nibble)), _mm512_shuffle_epi8(aHigh, _mm512_and_si512(shiftNibbles(va), nibble)));
            const __m512i byB = _mm512_xor_si512(_mm512_shuffle_epi8(bLow, _mm512_and_si512(vb, nibble)), _mm512_shuffle_epi8(bHigh, _mm512_and_si512(shiftNibbles(vb), nibble)));
            store512(dst + i, _mm512_xor_si512(byA, byB));
        }
    }
};

}  // namespace

int avx512MulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                        const std::uint8_t* rows) {
    return mulLinearFactorsOver<Avx512Ops>(p, degree, locators, count, limit, rows);
}

int avx512BerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                        const std::uint8_t* rows) {
    return berlekampMasseyOver<Avx512Ops>(locator, evaluator, xi, checks, rho, rows);
}

int avx512Euclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
               int modifiedDegree, int checks, int threshold, const std::uint8_t* rows) {
    return euclidOver<Avx512Ops>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold, rows);
}

}  // namespace zevdi::kernels

// SPDX-License-Identifier: MIT
// The SSSE3 form's small-polynomial entries: 16-byte shuffles over the
// halves of the product rows.
#include <tmmintrin.h>

#include "poly_ops.h"

namespace zevdi::kernels {
namespace {

// Runs the same small-polynomial algorithms with 16 products per step. The entry points pass their
// arguments to the shared templates with Ssse3Ops, whose scaleAndAdd loads the two halves of each
// scalar's row once, as shuffle tables, and has byRow look up a vector of products from them. The
// MulbBasis argument is ignored.
inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// There is no byte-wise shift, so 16-bit lanes are shifted and bits of each upper byte spill into
// the byte below. The caller must mask with 15: an index with its top bit set would make the
// shuffle return 0.
inline __m128i shiftNibbles(__m128i v) {
    return _mm_srli_epi16(v, 4);
}

// The products of v's bytes with the scalar whose row halves are low and high.
inline __m128i byRow(__m128i low, __m128i high, __m128i v, __m128i nibble) {
    return _mm_xor_si128(_mm_shuffle_epi8(low, _mm_and_si128(v, nibble)), _mm_shuffle_epi8(high,
                         _mm_and_si128(shiftNibbles(v), nibble)));
}

struct Ssse3Ops {
    static constexpr int kWidth = 16;
    static void scaleAndAdd(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* aRow, const std::uint8_t* b,
                            const std::uint8_t* bRow, int count) {
        const __m128i aLow = load128(aRow);
        const __m128i aHigh = load128(aRow + 16);
        const __m128i bLow = load128(bRow);
        const __m128i bHigh = load128(bRow + 16);
        const __m128i nibble = _mm_set1_epi8(15);
        // Works in whole vectors: count = 20 takes two steps and touches 32 bytes. So a, b and dst
        // must all reach to count rounded up to a multiple of 16, and dst is overwritten up to
        // there.
        for (int i = 0; i < count; i += kWidth) {
            const __m128i va = load128(a + i);
            const __m128i vb = load128(b + i);
            const __m128i byA = byRow(aLow, aHigh, va, nibble);
            const __m128i byB = byRow(bLow, bHigh, vb, nibble);
            store128(dst + i, _mm_xor_si128(byA, byB));
        }
    }
};

}  // namespace

int ssse3MulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                          const std::uint8_t* rows, const MulbBasis&) {
    return mulLinearFactorsOver<Ssse3Ops>(p, degree, locators, count, limit, rows);
}

int ssse3BerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                         const std::uint8_t* rows, const MulbBasis&) {
    return berlekampMasseyOver<Ssse3Ops>(locator, evaluator, xi, checks, rho, rows);
}

int ssse3Euclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
                int modifiedDegree, int checks, int threshold, const std::uint8_t* rows, const MulbBasis&) {
    return euclidOver<Ssse3Ops>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold, rows);
}

}  // namespace zevdi::kernels

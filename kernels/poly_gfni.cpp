// SPDX-License-Identifier: MIT
// The gfni form's Forney values at chosen points: Horner's rule on 64 points
// a register, each step one GF2P8MULB of the values by the points.  The
// instruction multiplies in its own field, so points and coefficients are
// moved there by one GF2P8AFFINEQB each, and the values back at the end.
// GCC 12's AVX-512 intrinsics start some results from a register set to
// itself, an undefined value the instruction overwrites; its warnings about
// that say nothing of this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "gf_kernels.h"

namespace zevdi::kernels {
namespace {

// The first count bytes of a register, 0 <= count <= 64.
inline __mmask64 firstBytes(int count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// The matrix in every lane, kept in a register of its own (see gfni.cpp).
inline __m512i broadcast(std::uint64_t matrix) {
    __m512i v = _mm512_set1_epi64(static_cast<long long>(matrix));
    __asm__("" : "+v"(v));
    return v;
}

// count <= 256 coefficients moved into the other basis.
void moveCoefficients(std::uint8_t* out, const std::uint8_t* in, int count, __m512i matrix) {
    for (int i = 0; i < count; i += 64) {
        const __mmask64 mask = firstBytes(count - i);
        _mm512_mask_storeu_epi8(out + i, mask,
                                _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(mask, in + i), matrix, 0));
    }
}

}  // namespace

// Horner's rule for omega and delta at once, the shorter chain waiting for
// its degree; p^power by squares; the quotient by GF2P8AFFINEINVQB, which
// inverts in the same field (the identity matrix after the inverse).
bool gfniForneyValues(std::uint8_t* values, const std::uint8_t* points, int count, int power,
                      const std::uint8_t* omega, int omegaDegree, const std::uint8_t* delta, int deltaDegree,
                      const MulbBasis& basis) {
    const __m512i to = broadcast(basis.toMulb);
    const __m512i from = broadcast(basis.fromMulb);
    const __m512i identity = broadcast(0x0102040810204080ULL);
    alignas(64) std::uint8_t omegaMoved[256];
    alignas(64) std::uint8_t deltaMoved[256];
    moveCoefficients(omegaMoved, omega, omegaDegree + 1, to);
    moveCoefficients(deltaMoved, delta, deltaDegree + 1, to);
    const int top = omegaDegree > deltaDegree ? omegaDegree : deltaDegree;
    for (int i = 0; i < count; i += 64) {
        const __mmask64 mask = firstBytes(count - i);
        const __m512i x = _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(mask, points + i), to, 0);
        __m512i o = _mm512_set1_epi8(static_cast<char>(omegaMoved[omegaDegree]));
        __m512i d = _mm512_set1_epi8(static_cast<char>(deltaMoved[deltaDegree]));
        for (int e = top - 1; e >= 0; --e) {
            if (e < omegaDegree) {
                o = _mm512_xor_si512(_mm512_gf2p8mul_epi8(o, x), _mm512_set1_epi8(static_cast<char>(omegaMoved[e])));
            }
            if (e < deltaDegree) {
                d = _mm512_xor_si512(_mm512_gf2p8mul_epi8(d, x), _mm512_set1_epi8(static_cast<char>(deltaMoved[e])));
            }
        }
        if (_mm512_mask_cmpeq_epi8_mask(mask, d, _mm512_setzero_si512()) != 0) return false;
        __m512i weight = _mm512_set1_epi8(1);
        __m512i square = x;
        for (int bits = power; bits != 0; bits >>= 1) {
            if (bits & 1) weight = _mm512_gf2p8mul_epi8(weight, square);
            square = _mm512_gf2p8mul_epi8(square, square);
        }
        const __m512i quotient =
            _mm512_gf2p8mul_epi8(_mm512_gf2p8mul_epi8(weight, o), _mm512_gf2p8affineinv_epi64_epi8(d, identity, 0));
        _mm512_mask_storeu_epi8(values + i, mask, _mm512_gf2p8affine_epi64_epi8(quotient, from, 0));
    }
    return true;
}

}  // namespace zevdi::kernels

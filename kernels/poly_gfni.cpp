// SPDX-License-Identifier: MIT
// The gfni form's small-polynomial entries: the key equations by 64-byte
// shuffles, each half of a product row in every 128-bit quarter, and Forney's
// values at chosen points, the root search and a polynomial's values (the
// syndromes) by Horner's rule on 64 points a register, each step one
// GF2P8MULB of the values by the points; and the remainder sums of single
// words, one GF2P8MULB per scalar and register.  That instruction multiplies
// in its own field, so points and coefficients are moved there by
// one GF2P8AFFINEQB each, and the values back at the end.
// GCC 12's AVX-512 intrinsics start some results from a register set to
// itself, an undefined value the instruction overwrites; its warnings about
// that say nothing of this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstring>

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

struct GfniOps {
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

// Below 64 terms the product stays in one register, and x p is a shift by
// one byte: within the quadwords, with the top byte of the quadword below
// brought in by an alignment of the register with zero.
int gfniMulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                         const std::uint8_t* rows) {
    if (limit >= 64) return mulLinearFactorsOver<GfniOps>(p, degree, locators, count, limit, rows);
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

int gfniBerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                        const std::uint8_t* rows) {
    return berlekampMasseyOver<GfniOps>(locator, evaluator, xi, checks, rho, rows);
}

int gfniEuclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
               int modifiedDegree, int checks, int threshold, const std::uint8_t* rows) {
    return euclidOver<GfniOps>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold,
                                 rows);
}

namespace {

// Horner's rule over Groups registers of 64 points at once, which share each
// coefficient's broadcast and keep the processor's multipliers busy while
// every chain waits on its own last product.
template <int Groups>
int rootIndicesOver(std::uint8_t* indices, const std::uint8_t* points, int count, const std::uint8_t* moved,
                    int degree, __m512i to) {
    __m512i x[Groups];
    __m512i v[Groups];
    __mmask64 masks[Groups];
    for (int g = 0; g < Groups; ++g) {
        masks[g] = firstBytes(count - 64 * g);
        x[g] = _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(masks[g], points + 64 * g), to, 0);
        v[g] = _mm512_set1_epi8(static_cast<char>(moved[degree]));
    }
    for (int e = degree - 1; e >= 0; --e) {
        const __m512i c = _mm512_set1_epi8(static_cast<char>(moved[e]));
        for (int g = 0; g < Groups; ++g) v[g] = _mm512_xor_si512(_mm512_gf2p8mul_epi8(v[g], x[g]), c);
    }
    int found = 0;
    for (int g = 0; g < Groups; ++g) {
        for (std::uint64_t zeros = _mm512_mask_cmpeq_epi8_mask(masks[g], v[g], _mm512_setzero_si512());
             zeros != 0 && found < degree; zeros &= zeros - 1) {
            indices[found++] = static_cast<std::uint8_t>(64 * g + __builtin_ctzll(zeros));
        }
    }
    return found;
}

}  // namespace

// The coefficients moved once, then as many registers as the points fill:
// a shortened code pays for its stored positions only.
int gfniRootIndices(std::uint8_t* indices, const std::uint8_t* points, int count, const std::uint8_t* coefficients,
                    int degree, const MulbBasis& basis) {
    const __m512i to = broadcast(basis.toMulb);
    alignas(64) std::uint8_t moved[256];
    moveCoefficients(moved, coefficients, degree + 1, to);
    switch ((count + 63) / 64) {
        case 1: return rootIndicesOver<1>(indices, points, count, moved, degree, to);
        case 2: return rootIndicesOver<2>(indices, points, count, moved, degree, to);
        case 3: return rootIndicesOver<3>(indices, points, count, moved, degree, to);
        default: return rootIndicesOver<4>(indices, points, count, moved, degree, to);
    }
}

namespace {

// Runs of Pieces whole registers (more than 32 outputs).
template <int Pieces>
void mulbCombineWide(std::uint8_t* out, const std::uint8_t* moved, int count, const std::uint8_t* constants,
                     int width, __m512i from) {
    __m512i sums[Pieces];
    for (int p = 0; p < Pieces; ++p) sums[p] = _mm512_setzero_si512();
    const std::uint8_t* run = constants;
    for (int j = 0; j < count; ++j, run += 64 * Pieces) {
        const __m512i scalar = _mm512_set1_epi8(static_cast<char>(moved[j]));
        for (int p = 0; p < Pieces; ++p) {
            sums[p] = _mm512_xor_si512(sums[p], _mm512_gf2p8mul_epi8(scalar, load512(run + 64 * p)));
        }
    }
    for (int p = 0; p < Pieces; ++p) {
        _mm512_mask_storeu_epi8(out + 64 * p, firstBytes(width - 64 * p),
                                _mm512_gf2p8affine_epi64_epi8(sums[p], from, 0));
    }
}

}  // namespace

// Past 32 outputs the scalars are moved once, into an array each is
// broadcast from.  Up to 32, two runs share a register: sixteen scalars at a
// time are loaded into every 128-bit quarter and moved there, and one shuffle
// gives each pair its halves; four sums break the chain of additions, their
// halves added at the end.
void gfniMulbCombine(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                     int width, const MulbBasis& basis) {
    const __m512i to = broadcast(basis.toMulb);
    const __m512i from = broadcast(basis.fromMulb);
    if (width > 32) {
        alignas(64) std::uint8_t moved[256];
        moveCoefficients(moved, scalars, count, to);
        switch (mulbRunBytes(width) / 64) {
            case 1: return mulbCombineWide<1>(out, moved, count, constants, width, from);
            case 2: return mulbCombineWide<2>(out, moved, count, constants, width, from);
            case 3: return mulbCombineWide<3>(out, moved, count, constants, width, from);
            default: return mulbCombineWide<4>(out, moved, count, constants, width, from);
        }
    }
    // Byte 2p of each quarter in the low half, byte 2p + 1 in the high half.
    __m512i pairs[8];
    for (int p = 0; p < 8; ++p) {
        pairs[p] = _mm512_inserti64x4(_mm512_set1_epi8(static_cast<char>(2 * p)),
                                      _mm256_set1_epi8(static_cast<char>(2 * p + 1)), 1);
    }
    __m512i sums[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                       _mm512_setzero_si512()};
    int j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m512i sixteen = _mm512_gf2p8affine_epi64_epi8(broadcastHalf(scalars + j), to, 0);
        for (int p = 0; p < 8; ++p) {
            const __m512i products = _mm512_gf2p8mul_epi8(_mm512_shuffle_epi8(sixteen, pairs[p]),
                                                          load512(constants + 32 * (j + 2 * p)));
            sums[p % 4] = _mm512_xor_si512(sums[p % 4], products);
        }
    }
    // The last pairs, in a sum of their own that stays in a register; an odd
    // count's last partner is a zero loaded in place of the byte past the
    // scalars, its run not read.
    const __m512i left = _mm512_maskz_loadu_epi8(firstBytes(count - j), scalars + j);
    const __m512i rest = _mm512_gf2p8affine_epi64_epi8(_mm512_shuffle_i64x2(left, left, 0), to, 0);
    __m512i last = _mm512_setzero_si512();
    for (int p = 0; j < count; j += 2, ++p) {
        const __m512i runs = _mm512_maskz_loadu_epi8(count - j >= 2 ? ~__mmask64{0} : firstBytes(32), constants + 32 * j);
        last = _mm512_xor_si512(last, _mm512_gf2p8mul_epi8(_mm512_shuffle_epi8(rest, pairs[p]), runs));
    }
    const __m512i total = _mm512_ternarylogic_epi64(_mm512_xor_si512(sums[0], sums[1]),
                                                    _mm512_xor_si512(sums[2], sums[3]), last, 0x96);
    const __m512i sum = _mm512_xor_si512(total, _mm512_shuffle_i64x2(total, total, 0xEE));
    _mm512_mask_storeu_epi8(out, firstBytes(width), _mm512_gf2p8affine_epi64_epi8(sum, from, 0));
}

namespace {

// Horner's rule in Chains chains over each of Registers registers of 64
// points: with the coefficients padded by leading zeros to Chains Length
// terms, chain c sums q_c(x) = XOR_{s < Length} padded[c Length + s] x^(Length-1-s),
// and p(x) = XOR_c q_c(x) y^(Chains-1-c), y = x^Length, Horner's rule again.
// The chains keep the multipliers busy while each waits on its last product.
template <int Registers, int Chains>
void pointValuesOver(std::uint8_t* values, const std::uint8_t* points, int count, const std::uint8_t* padded,
                     int length, __m512i to, __m512i from) {
    __m512i x[Registers];
    __m512i v[Registers][Chains];
    __mmask64 masks[Registers];
    for (int r = 0; r < Registers; ++r) {
        masks[r] = firstBytes(count - 64 * r);
        x[r] = _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(masks[r], points + 64 * r), to, 0);
        for (int c = 0; c < Chains; ++c) v[r][c] = _mm512_setzero_si512();
    }
    for (int s = 0; s < length; ++s) {
        for (int c = 0; c < Chains; ++c) {
            const __m512i coefficient = _mm512_set1_epi8(static_cast<char>(padded[c * length + s]));
            for (int r = 0; r < Registers; ++r) {
                v[r][c] = _mm512_xor_si512(_mm512_gf2p8mul_epi8(v[r][c], x[r]), coefficient);
            }
        }
    }
    for (int r = 0; r < Registers; ++r) {
        __m512i y = _mm512_set1_epi8(1);
        __m512i square = x[r];
        for (int bits = length; bits != 0; bits >>= 1) {
            if (bits & 1) y = _mm512_gf2p8mul_epi8(y, square);
            square = _mm512_gf2p8mul_epi8(square, square);
        }
        __m512i total = v[r][0];
        for (int c = 1; c < Chains; ++c) total = _mm512_xor_si512(_mm512_gf2p8mul_epi8(total, y), v[r][c]);
        _mm512_mask_storeu_epi8(values + 64 * r, masks[r], _mm512_gf2p8affine_epi64_epi8(total, from, 0));
    }
}

}  // namespace

// Eight chains a register of points, fewer as the registers multiply.
void gfniPointValues(std::uint8_t* values, const std::uint8_t* points, int count, const std::uint8_t* coefficients,
                     int degree, const MulbBasis& basis) {
    const __m512i to = broadcast(basis.toMulb);
    const __m512i from = broadcast(basis.fromMulb);
    const int registers = (count + 63) / 64;
    const int chains = registers == 1 ? 8 : registers == 2 ? 4 : 2;
    const int length = (degree + chains) / chains;
    const int padding = chains * length - (degree + 1);
    alignas(64) std::uint8_t padded[256 + 8];
    std::memset(padded, 0, 8);
    moveCoefficients(padded + padding, coefficients, degree + 1, to);
    switch (registers) {
        case 1: return pointValuesOver<1, 8>(values, points, count, padded, length, to, from);
        case 2: return pointValuesOver<2, 4>(values, points, count, padded, length, to, from);
        case 3: return pointValuesOver<3, 2>(values, points, count, padded, length, to, from);
        default: return pointValuesOver<4, 2>(values, points, count, padded, length, to, from);
    }
}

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

// SPDX-License-Identifier: MIT
// The gfni form's small-polynomial entries: the key equations in registers
// by GF2P8MULB where their arrays fit one, else by 64-byte shuffles, each
// half of a product row in every 128-bit quarter; Forney's values at chosen
// points, the root search and a polynomial's values (the syndromes) by
// Horner's rule on 64 points a register, each step one GF2P8MULB of the
// values by the points; and the remainder sums of single words, one
// GF2P8MULB per scalar and register.  That instruction multiplies in its own
// field, so points and coefficients are moved there by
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

// count <= 256 coefficients moved into the other basis, written as whole
// registers (out has room for count rounded up to 64, zeros past count): a
// masked store does not forward to the loads that broadcast the coefficients
// next, which would wait for it to retire.
void moveIntoRegisters(std::uint8_t* out, const std::uint8_t* in, int count, __m512i matrix) {
    for (int i = 0; i < count; i += 64) {
        store512(out + i,
                 _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(firstBytes(count - i), in + i), matrix, 0));
    }
}

// Byte i of v moved to byte i + shift, zeros below, 0 <= shift < 64; a
// negative shift moves bytes down, zeros above.
inline __m512i shiftBytes(__m512i v, int shift) {
    const __m512i iota = _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928,
                                          0x2726252423222120, 0x1F1E1D1C1B1A1918, 0x1716151413121110,
                                          0x0F0E0D0C0B0A0908, 0x0706050403020100);
    const __mmask64 kept = shift >= 0 ? ~__mmask64{0} << shift : ~__mmask64{0} >> -shift;
    return _mm512_maskz_permutexvar_epi8(kept, _mm512_sub_epi8(iota, _mm512_set1_epi8(static_cast<char>(shift))), v);
}

// Byte i of v in every byte.
inline __m512i byteAt(__m512i v, int i) {
    return _mm512_permutexvar_epi8(_mm512_set1_epi8(static_cast<char>(i)), v);
}

inline std::uint8_t lowByte(__m512i v) {
    return static_cast<std::uint8_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(v)));
}

// The highest nonzero byte of v below terms, 0 when there is none.
inline int degreeOf(__m512i v, int terms) {
    const std::uint64_t nonzero = _mm512_test_epi8_mask(v, v) & firstBytes(terms);
    return nonzero == 0 ? 0 : 63 - __builtin_clzll(nonzero);
}

// a b mod x^64, b of degree at most bDegree: a sum of shifted products by
// b's broadcast coefficients, in two sums.
inline __m512i productOf(__m512i a, __m512i b, int bDegree) {
    __m512i even = _mm512_gf2p8mul_epi8(byteAt(b, 0), a);
    __m512i odd = _mm512_setzero_si512();
    for (int i = 1; i <= bDegree; i += 2) {
        odd = _mm512_xor_si512(odd, shiftBytes(_mm512_gf2p8mul_epi8(byteAt(b, i), a), i));
        if (i + 1 <= bDegree) {
            even = _mm512_xor_si512(even, shiftBytes(_mm512_gf2p8mul_epi8(byteAt(b, i + 1), a), i + 1));
        }
    }
    return _mm512_xor_si512(even, odd);
}

// Below 64 terms in GF2P8MULB's field: each factor is v + X (x v), a
// dependent chain of a permutation, a product and a sum, so four chains
// take a quarter of the factors each, and their products are multiplied at
// the end; the terms above x^63 that a register drops are above the limit.
int mulLinearFactorsInRegisters(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                                const MulbBasis& basis) {
    constexpr int kChains = 4;
    const __m512i to = broadcast(basis.toMulb);
    alignas(64) std::uint8_t moved[256];
    moveIntoRegisters(moved, locators, count, to);
    __m512i v[kChains];
    v[0] = _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(firstBytes(degree + 1), p), to, 0);
    for (int g = 1; g < kChains; ++g) v[g] = _mm512_maskz_set1_epi8(1, 1);
    const int rounds = count < 2 * kChains ? 0 : count / kChains;
    for (int l = 0; l < rounds; ++l) {
        for (int g = 0; g < kChains; ++g) {
            const __m512i x = _mm512_set1_epi8(static_cast<char>(moved[kChains * l + g]));
            v[g] = _mm512_xor_si512(v[g], _mm512_gf2p8mul_epi8(x, shiftBytes(v[g], 1)));
        }
    }
    for (int l = kChains * rounds; l < count; ++l) {
        const __m512i x = _mm512_set1_epi8(static_cast<char>(moved[l]));
        v[0] = _mm512_xor_si512(v[0], _mm512_gf2p8mul_epi8(x, shiftBytes(v[0], 1)));
    }
    const int chainDegree = rounds < 63 ? rounds : 63;
    __m512i product = v[0];
    if (rounds > 0) {
        for (int g = 1; g < kChains; ++g) product = productOf(product, v[g], chainDegree);
    }
    const int top = degree + count < limit ? degree + count : limit;
    product = _mm512_gf2p8affine_epi64_epi8(product, broadcast(basis.fromMulb), 0);
    _mm512_mask_storeu_epi8(p, firstBytes(top + 1), product);
    return degreeOf(product, top + 1);
}

}  // namespace

// Below 64 terms the product stays in one register: in GF2P8MULB's field
// where the field has 256 elements, else by the rows, x p a shift by one
// byte within the quadwords, with the top byte of the quadword below brought
// in by an alignment of the register with zero.
int gfniMulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                         const std::uint8_t* rows, const MulbBasis& basis) {
    if (limit >= 64) return mulLinearFactorsOver<GfniOps>(p, degree, locators, count, limit, rows);
    if (basis.toMulb != 0) return mulLinearFactorsInRegisters(p, degree, locators, count, limit, basis);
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

namespace {

// Berlekamp-Massey as berlekampMasseyOver, when [sigma | sigma xi] fits one
// register: it and x^shift [b | b xi] stay in registers, in GF2P8MULB's
// field, so that a step is two products by broadcast scalars, the
// discrepancy one permutation of the register.  The same steps give the
// same bytes.
int berlekampMasseyInRegisters(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks,
                               int rho, const MulbBasis& basis) {
    const int radius = (checks - rho) / 2;
    const int P = radius + 1;
    const __m512i to = broadcast(basis.toMulb);
    const __m512i moved = _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(firstBytes(checks + 1), xi), to, 0);
    __m512i c = _mm512_mask_mov_epi8(shiftBytes(moved, P), 1, _mm512_set1_epi8(1));
    __m512i shiftedB = shiftBytes(c, 1);
    __m512i gamma = _mm512_set1_epi8(1);
    int length = 0;
    // The next discrepancy is term r + 1 of the update, gamma c_(r+1) +
    // delta (x^shift b)_(r+1), formed from the two bytes alone: it waits on
    // delta by one product, not on the whole register.
    __m512i delta = byteAt(c, P + rho + 1);
    for (int r = rho + 1; r <= checks; ++r) {
        const __m512i cAhead = byteAt(c, P + r + 1);
        __m512i deltaAhead = cAhead;
        if (lowByte(delta) != 0) {
            const bool lengthens = 2 * length <= r - rho - 1;
            if (lengthens && r - rho - length > radius) return -1;
            const __m512i next =
                _mm512_xor_si512(_mm512_gf2p8mul_epi8(gamma, c), _mm512_gf2p8mul_epi8(delta, shiftedB));
            deltaAhead = _mm512_xor_si512(_mm512_gf2p8mul_epi8(gamma, cAhead),
                                          _mm512_gf2p8mul_epi8(delta, byteAt(shiftedB, P + r + 1)));
            if (lengthens) {
                shiftedB = c;
                gamma = delta;
                length = r - rho - length;
            }
            c = next;
        }
        delta = deltaAhead;
        shiftedB = shiftBytes(shiftedB, 1);
        if (r - rho >= length + radius) break;
    }
    c = _mm512_gf2p8affine_epi64_epi8(c, broadcast(basis.fromMulb), 0);
    const int degree = degreeOf(c, P);
    _mm512_mask_storeu_epi8(locator, firstBytes(degree + 1), c);
    _mm512_mask_storeu_epi8(evaluator, firstBytes(checks + 1), shiftBytes(c, -P));
    return degree;
}

// Euclid as euclidOver, when each part of [r | t] fits one register: both
// pairs stay in registers, in GF2P8MULB's field, and x^(j - deg b) b is one
// permutation of each of b's parts.
int euclidInRegisters(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree,
                      const std::uint8_t* modified, int modifiedDegree, int checks, int threshold,
                      const MulbBasis& basis) {
    const int P = checks + 2;
    const __m512i to = broadcast(basis.toMulb);
    __m512i aR = _mm512_maskz_set1_epi8(__mmask64{1} << (checks + 1), 1);
    __m512i aT = _mm512_setzero_si512();
    __m512i bR =
        _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(firstBytes(modifiedDegree + 1), modified), to, 0);
    __m512i bT = _mm512_maskz_set1_epi8(1, 1);
    int dA = checks + 1;
    int dB = modifiedDegree;
    while (dB > threshold) {
        const __m512i lead = byteAt(bR, dB);
        for (int j = dA; j >= dB; --j) {
            const __m512i coefficient = byteAt(aR, j);
            const __mmask64 nonzero = _mm512_test_epi8_mask(coefficient, coefficient);
            const __m512i byR = _mm512_gf2p8mul_epi8(coefficient, shiftBytes(bR, j - dB));
            const __m512i byT = _mm512_gf2p8mul_epi8(coefficient, shiftBytes(bT, j - dB));
            aR = _mm512_mask_mov_epi8(aR, nonzero, _mm512_xor_si512(_mm512_gf2p8mul_epi8(lead, aR), byR));
            aT = _mm512_mask_mov_epi8(aT, nonzero, _mm512_xor_si512(_mm512_gf2p8mul_epi8(lead, aT), byT));
        }
        // The remainder's degree is almost always dB - 1: a branch on that
        // lets the next division start before the register's mask is read.
        dA = dB;
        if (__builtin_expect(lowByte(byteAt(aR, dB - 1)) != 0, 1)) {
            dB = dB - 1;
        } else {
            dB = degreeOf(aR, dB);
        }
        const __m512i dividendR = aR;
        const __m512i dividendT = aT;
        aR = bR;
        aT = bT;
        bR = dividendR;
        bT = dividendT;
    }
    const __m512i from = broadcast(basis.fromMulb);
    _mm512_mask_storeu_epi8(remainder, firstBytes(dB + 1), _mm512_gf2p8affine_epi64_epi8(bR, from, 0));
    const __m512i t = _mm512_gf2p8affine_epi64_epi8(bT, from, 0);
    *cofactorDegree = degreeOf(t, P);
    _mm512_mask_storeu_epi8(cofactor, firstBytes(*cofactorDegree + 1), t);
    return dB;
}

}  // namespace

int gfniBerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                        const std::uint8_t* rows, const MulbBasis& basis) {
    if (basis.toMulb != 0 && (checks - rho) / 2 + checks + 2 <= 64) {
        return berlekampMasseyInRegisters(locator, evaluator, xi, checks, rho, basis);
    }
    return berlekampMasseyOver<GfniOps>(locator, evaluator, xi, checks, rho, rows);
}

int gfniEuclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
               int modifiedDegree, int checks, int threshold, const std::uint8_t* rows, const MulbBasis& basis) {
    if (basis.toMulb != 0 && checks + 2 <= 64) {
        return euclidInRegisters(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold,
                                 basis);
    }
    return euclidOver<GfniOps>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold,
                               rows);
}

namespace {

// f(x) = E(x^2) + x O(x^2) by Horner's rule in x^2 for E and O, two chains
// half as long, over Groups registers of 64 points at once, which share each
// coefficient's broadcast and keep the processor's multipliers busy while
// every chain waits on its own last product.  moved holds a zero past f's
// last coefficient.
template <int Groups>
int rootIndicesOver(std::uint8_t* indices, const std::uint8_t* points, int count, const std::uint8_t* moved,
                    int degree, __m512i to) {
    __m512i x[Groups];
    __m512i squares[Groups];
    __m512i even[Groups];
    __m512i odd[Groups];
    __mmask64 masks[Groups];
    const int top = degree / 2 * 2;
    for (int g = 0; g < Groups; ++g) {
        masks[g] = firstBytes(count - 64 * g);
        x[g] = _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(masks[g], points + 64 * g), to, 0);
        squares[g] = _mm512_gf2p8mul_epi8(x[g], x[g]);
        even[g] = _mm512_set1_epi8(static_cast<char>(moved[top]));
        odd[g] = _mm512_set1_epi8(static_cast<char>(moved[top + 1]));
    }
    for (int e = top - 2; e >= 0; e -= 2) {
        const __m512i c = _mm512_set1_epi8(static_cast<char>(moved[e]));
        const __m512i d = _mm512_set1_epi8(static_cast<char>(moved[e + 1]));
        for (int g = 0; g < Groups; ++g) {
            even[g] = _mm512_xor_si512(_mm512_gf2p8mul_epi8(even[g], squares[g]), c);
            odd[g] = _mm512_xor_si512(_mm512_gf2p8mul_epi8(odd[g], squares[g]), d);
        }
    }
    __m512i v[Groups];
    for (int g = 0; g < Groups; ++g) v[g] = _mm512_xor_si512(even[g], _mm512_gf2p8mul_epi8(odd[g], x[g]));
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
    alignas(64) std::uint8_t moved[256 + 64];
    moveIntoRegisters(moved, coefficients, degree + 1, to);
    moved[degree + 1] = 0;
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

// Pieces registers a run; four sums over the positions break the chain of
// additions.
template <int Pieces>
void mulbCombineRunsOver(std::uint8_t* out, const std::uint8_t* moved, const std::uint8_t* runs, int count,
                         const std::uint8_t* constants, __m512i from) {
    constexpr int kRunBytes = 64 * Pieces;
    __m512i sums[4][Pieces];
    for (int s = 0; s < 4; ++s) {
        for (int p = 0; p < Pieces; ++p) sums[s][p] = _mm512_setzero_si512();
    }
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        for (int s = 0; s < 4; ++s) {
            const __m512i scalar = _mm512_set1_epi8(static_cast<char>(moved[i + s]));
            const std::uint8_t* run = constants + std::size_t{kRunBytes} * runs[i + s];
            for (int p = 0; p < Pieces; ++p) {
                sums[s][p] = _mm512_xor_si512(sums[s][p], _mm512_gf2p8mul_epi8(scalar, load512(run + 64 * p)));
            }
        }
    }
    for (; i < count; ++i) {
        const __m512i scalar = _mm512_set1_epi8(static_cast<char>(moved[i]));
        const std::uint8_t* run = constants + std::size_t{kRunBytes} * runs[i];
        for (int p = 0; p < Pieces; ++p) {
            sums[0][p] = _mm512_xor_si512(sums[0][p], _mm512_gf2p8mul_epi8(scalar, load512(run + 64 * p)));
        }
    }
    for (int p = 0; p < Pieces; ++p) {
        const __m512i sum = _mm512_xor_si512(_mm512_xor_si512(sums[0][p], sums[1][p]),
                                             _mm512_xor_si512(sums[2][p], sums[3][p]));
        store512(out + 64 * p, _mm512_gf2p8affine_epi64_epi8(sum, from, 0));
    }
}

// Runs of 32 bytes, four sums in the halves of two registers.
void mulbCombineHalfRuns(std::uint8_t* out, const std::uint8_t* moved, const std::uint8_t* runs, int count,
                         const std::uint8_t* constants, __m512i from) {
    __m512i sums[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    // Scalars a and b times runs i and j, in the low and high halves.
    const auto pair = [&](std::uint8_t a, int i, std::uint8_t b, int j) {
        const __m512i scalars = _mm512_inserti64x4(_mm512_set1_epi8(static_cast<char>(a)),
                                                   _mm256_set1_epi8(static_cast<char>(b)), 1);
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(constants + 32 * std::size_t{runs[i]}));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(constants + 32 * std::size_t{runs[j]}));
        return _mm512_gf2p8mul_epi8(scalars, _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1));
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        sums[0] = _mm512_xor_si512(sums[0], pair(moved[i], i, moved[i + 1], i + 1));
        sums[1] = _mm512_xor_si512(sums[1], pair(moved[i + 2], i + 2, moved[i + 3], i + 3));
    }
    for (; i + 2 <= count; i += 2) sums[0] = _mm512_xor_si512(sums[0], pair(moved[i], i, moved[i + 1], i + 1));
    // An odd count's last run, beside itself times zero.
    if (i < count) sums[1] = _mm512_xor_si512(sums[1], pair(moved[i], i, 0, i));
    const __m512i total = _mm512_xor_si512(sums[0], sums[1]);
    const __m512i sum = _mm512_xor_si512(total, _mm512_shuffle_i64x2(total, total, 0xEE));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm512_castsi512_si256(_mm512_gf2p8affine_epi64_epi8(sum, from, 0)));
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

// Whole registers stored: the caller reads the sums byte by byte next, which a
// masked store would not forward to.
void gfniMulbCombineRuns(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                         const std::uint8_t* constants, int width, const MulbBasis& basis) {
    const __m512i from = broadcast(basis.fromMulb);
    alignas(64) std::uint8_t moved[256 + 64];
    moveIntoRegisters(moved, scalars, count, broadcast(basis.toMulb));
    switch (mulbRunBytes(width) / 64) {
        case 0: return mulbCombineHalfRuns(out, moved, runs, count, constants, from);
        case 1: return mulbCombineRunsOver<1>(out, moved, runs, count, constants, from);
        case 2: return mulbCombineRunsOver<2>(out, moved, runs, count, constants, from);
        case 3: return mulbCombineRunsOver<3>(out, moved, runs, count, constants, from);
        default: return mulbCombineRunsOver<4>(out, moved, runs, count, constants, from);
    }
}

namespace {

// f = F_0(x^4) + x F_1(x^4) + x^2 F_2(x^4) + x^3 F_3(x^4), F_r of the
// coefficients of the exponents r mod 4: four Horner chains a quarter as
// long, side by side.  moved holds f's coefficients and zeros up to the
// next multiple of four terms.
inline __m512i valuesAt(const std::uint8_t* moved, int degree, __m512i x, __m512i x4) {
    __m512i f[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    for (int e = degree / 4 * 4; e >= 0; e -= 4) {
        for (int r = 0; r < 4; ++r) {
            f[r] = _mm512_xor_si512(_mm512_gf2p8mul_epi8(f[r], x4), _mm512_set1_epi8(static_cast<char>(moved[e + r])));
        }
    }
    const __m512i high = _mm512_xor_si512(_mm512_gf2p8mul_epi8(f[3], x), f[2]);
    return _mm512_xor_si512(_mm512_gf2p8mul_epi8(_mm512_xor_si512(_mm512_gf2p8mul_epi8(high, x), f[1]), x), f[0]);
}

}  // namespace

// omega and delta by valuesAt; p^power by squares; the quotient by
// GF2P8AFFINEINVQB, which inverts in the same field (the identity matrix
// after the inverse).
bool gfniForneyValues(std::uint8_t* values, const std::uint8_t* points, int count, int power,
                      const std::uint8_t* omega, int omegaDegree, const std::uint8_t* delta, int deltaDegree,
                      const MulbBasis& basis) {
    const __m512i to = broadcast(basis.toMulb);
    const __m512i from = broadcast(basis.fromMulb);
    const __m512i identity = broadcast(0x0102040810204080ULL);
    alignas(64) std::uint8_t omegaMoved[256 + 64];
    alignas(64) std::uint8_t deltaMoved[256 + 64];
    moveIntoRegisters(omegaMoved, omega, omegaDegree + 1, to);
    moveIntoRegisters(deltaMoved, delta, deltaDegree + 1, to);
    std::memset(omegaMoved + omegaDegree + 1, 0, 3);
    std::memset(deltaMoved + deltaDegree + 1, 0, 3);
    for (int i = 0; i < count; i += 64) {
        const __mmask64 mask = firstBytes(count - i);
        const __m512i x = _mm512_gf2p8affine_epi64_epi8(_mm512_maskz_loadu_epi8(mask, points + i), to, 0);
        const __m512i x2 = _mm512_gf2p8mul_epi8(x, x);
        const __m512i x4 = _mm512_gf2p8mul_epi8(x2, x2);
        const __m512i o = valuesAt(omegaMoved, omegaDegree, x, x4);
        const __m512i d = valuesAt(deltaMoved, deltaDegree, x, x4);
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

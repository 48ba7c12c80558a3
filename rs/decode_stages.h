/* SPDX-License-Identifier: MIT */
// The decoding stages both decoders share.  No argument checks: the
// decoders validate the call and lay out every polynomial with room enough.
//
// Codeword byte j is the coefficient of x^e, e = n - 1 - j, of the received
// polynomial; its locator element is X = h^e, found by the root search at the
// trial point X^-1 (decoder_state.h).  Position lists hold exponents e.  The
// received word stays in codeword order: the stages need only its remainder
// modulo g(x), and the engine applies the correction to the caller's word
// once it is known to give a codeword.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder_state.h"

namespace zevdi {

// remainder[t] = coefficient of x^(n-k-1-t) of w(x) mod g(x), t < n - k,
// for w(x) = word[0] x^(n-1) + ... + word[n-1]; true when the remainder is
// zero, that is when the word is a codeword.  remainder has room for 256
// bytes.
bool RSRemainder(std::uint8_t* remainder, const std::uint8_t* word, const RSDecodeState_8u& state);

// S(x) = 1 + S_1 x + ... + S_(n-k) x^(n-k) with S_i = R(roots[i-1]), from
// the remainder of R: g vanishes at the roots, so R and R mod g agree there,
// and n - k coefficients are evaluated instead of n.  The degree is
// normalised: all syndromes are zero exactly when S has degree 0.
void RSSyndromes(PolyGF_8u& s, const std::uint8_t* remainder, const RSDecodeState_8u& state);

// P = P * (1 + X_p x) mod x^(limit+1) for each listed codeword index p,
// X_p = h^(n-1-p); P's degree is at most limit and its room limit + 1
// terms.  A factor only moves coefficients up, so the terms kept are those
// of the whole product.
void RSMulErasureFactors(PolyGF_8u& p, const ErasureList& erasures, int limit, const RSDecodeState_8u& state);

// The exponents e of the locator's roots X^-1 = h^-e, in increasing
// codeword index, at most as many as its degree.  A locator of degree above
// n - k, which no correctable word has, has none.
int RSChienSearch(std::uint8_t* positions, const PolyGF_8u& locator, const RSDecodeState_8u& state);

// P = P' in place (characteristic 2: the odd-power coefficients move down).
void RSFormalDerivative(PolyGF_8u& p);

// Forney: the value at exponent e is v = X^(2-b0) Omega(X^-1) / Lambda'(X^-1),
// X = h^e, stored in values[].  Returns false when the derivative vanishes
// at a position.
bool RSForneyValues(const PolyGF_8u& derivative, const PolyGF_8u& evaluator, const std::uint8_t* positions,
                    std::uint8_t* values, int count, const RSDecodeState_8u& state);

// The correction is sound when the corrected word is a codeword and changed
// nu' symbols outside the erasure list with 2 nu' + rho <= n - k.  The
// corrected word w - E is a codeword exactly when E(x) = sum v x^e has the
// received word's remainder modulo g(x): one kernel sum over the corrected
// positions.
bool RSCorrectionIsCodeword(const std::uint8_t* remainder, const std::uint8_t* positions, const std::uint8_t* values,
                            int count, const ErasureList& erasures, const RSDecodeState_8u& state);

// The product row of s in the decoder's tables, and s c by that row.
inline const std::uint8_t* RSProductRow(const RSDecodeState_8u& state, std::uint8_t s) {
    return state.tables.rows + std::size_t{s} * kernels::kRowBytes;
}
inline std::uint8_t RSRowProduct(const std::uint8_t* row, std::uint8_t c) {
    return row[c & 15] ^ row[16 + (c >> 4)];
}

// dst[i] ^= s src[i], i < count, with the decoder's product rows.  Runs
// shorter than a vector cost less by the rows directly than by a call.
inline void RSMulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, std::uint8_t s,
                            const RSDecodeState_8u& state) {
    if (s == 0) return;
    const std::uint8_t* row = RSProductRow(state, s);
    if (count >= kernels::kLanes) {
        kernels::activeKernels().mulAccumulate(dst, src, count, row);
        return;
    }
    for (int i = 0; i < count; ++i) dst[i] ^= RSRowProduct(row, src[i]);
}

// Builds a polynomial header over capacity bytes of work storage.
inline PolyGF_8u RSWorkPolynomial(std::uint8_t* storage, int capacity, const RSDecodeState_8u& state) {
    PolyGF_8u p;
    initPoly(p, state.pGF, capacity, storage);
    return p;
}

}  // namespace zevdi

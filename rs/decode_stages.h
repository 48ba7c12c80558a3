// The decoding stages both decoders share.  No argument checks: the
// decoders validate the call and lay out every polynomial with room enough.
//
// Codeword byte j is the coefficient of x^e, e = n - 1 - j, of the received
// polynomial R; its locator element is X = g^e, found by the root search at
// the trial point g^(j+1) = X^-1.  Position lists hold exponents e.
#pragma once

#include <cstdint>

#include "decoder_state.h"

namespace zevdi {

// R[i] = codeword[n - 1 - i], degree n - 1 (not normalised).  Any byte may
// stand at an erased index; one that is not an element is read as 0.
void RSFormReceived(PolyGF_8u& r, const std::uint8_t* codeword, const ErasureList& erasures,
                    const RSDecodeState_8u& state);

// When R is a codeword as formed, the erased symbols take the values that R
// holds for them: codeword[p] = R[n - 1 - p] for each erased index p.
void RSAcceptReceived(const PolyGF_8u& r, const ErasureList& erasures, std::uint8_t* codeword, int n);

// codeword[j] = R[n - 1 - j] for every j.
void RSWriteBack(const PolyGF_8u& r, std::uint8_t* codeword, int n);

// S(x) = 1 + S_1 x + ... + S_count x^count with S_i = R(roots[i-1]), degree
// normalised: all syndromes are zero exactly when S has degree 0.
void RSSyndromes(PolyGF_8u& s, const PolyGF_8u& r, const RSDecodeState_8u& state, int count);

// P = P * (1 + X_p x) for each listed codeword index p, X_p = g^(n-1-p).
void RSMulErasureFactors(PolyGF_8u& p, const ErasureList& erasures, const RSDecodeState_8u& state);

// The exponents e of the locator's roots X^-1 = g^(n-e), in increasing
// codeword index; stops once as many roots as the degree were found.
int RSChienSearch(std::uint8_t* positions, const PolyGF_8u& locator, const RSDecodeState_8u& state);

// P = P' in place (characteristic 2: the odd-power coefficients move down).
void RSFormalDerivative(PolyGF_8u& p);

// Forney: the value at exponent e is v = X^(2-b0) Omega(X^-1) / Lambda'(X^-1),
// X = g^e, added into R[e] and stored in values[].  Returns false, with R
// partly corrected, when the derivative vanishes at a position.
bool RSForneyCorrect(PolyGF_8u& r, const PolyGF_8u& derivative, const PolyGF_8u& evaluator,
                     const std::uint8_t* positions, std::uint8_t* values, int count, const RSDecodeState_8u& state);

// The correction is sound when the error pattern it found reproduces the
// received syndromes (so the corrected word is a codeword) and changed nu'
// symbols outside the erasure list with 2 nu' + rho <= n - k.
bool RSCorrectionIsCodeword(const PolyGF_8u& syndromes, const std::uint8_t* positions, const std::uint8_t* values,
                            int count, const ErasureList& erasures, const RSDecodeState_8u& state);

// The last stages of both decoders, once the locator's roots are known:
// locator becomes its derivative, Forney's formula corrects R at the count
// listed positions, and only a correction that yields a codeword (checked
// against the received syndromes) is written back.  StatusDecodeFailure
// leaves the codeword as it was.
Status RSCorrectAndWriteBack(PolyGF_8u& r, PolyGF_8u& locator, const PolyGF_8u& evaluator,
                             const std::uint8_t* positions, int count, const PolyGF_8u& syndromes,
                             const ErasureList& erasures, const RSDecodeState_8u& state, std::uint8_t* codeword);

// Builds a polynomial header over capacity bytes of work storage.
inline PolyGF_8u RSWorkPolynomial(std::uint8_t* storage, int capacity, const RSDecodeState_8u& state) {
    PolyGF_8u p;
    initPoly(p, state.pGF, capacity, storage);
    return p;
}

}  // namespace zevdi

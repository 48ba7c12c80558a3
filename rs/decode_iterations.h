/* SPDX-License-Identifier: MIT */
// The two iterations that turn syndromes and erasure locators into an
// error-and-erasure locator and its evaluator; the engine runs either.
#pragma once

#include "decoder_state.h"
#include "poly/poly_state.h"

namespace zevdi {

// Both iterations give the locator and the evaluator times one common
// nonzero factor, which neither the roots nor Forney's ratio see.
//
// Berlekamp-Massey started from the locator Gamma of the erasures: lambda
// becomes the error-and-erasure locator, omega the evaluator Lambda(x) S(x)
// mod x^(n-k+1), and sigma the errors' part of the locator, Lambda = sigma
// Gamma, each with n - k + 1 terms of room.  s holds S(x) = 1 + S_1 x + ...
// False when the errors' register needs more than (n - k - rho) / 2 stages,
// which no word within the radius does.
bool RSBerlekampMassey(const PolyGF_8u& s, const ErasureList& erasures, PolyGF_8u& omega, PolyGF_8u& lambda,
                       PolyGF_8u& sigma, const RSDecodeState_8u& state);

// Euclid on x^(n-k+1) and m = the modified syndromes Gamma(x) S(x) mod
// x^(n-k+1), stopped once the remainder's degree is at most threshold: the
// evaluator into omega and the errors-only locator into sigma (n - k + 1
// terms of room each).
void RSEuclid(const PolyGF_8u& m, PolyGF_8u& omega, PolyGF_8u& sigma, int threshold, const RSDecodeState_8u& state);

}  // namespace zevdi

/* SPDX-License-Identifier: MIT */
// The two iterations that turn syndromes and erasure locators into an
// error-and-erasure locator and its evaluator; the engine runs either.
#pragma once

#include "decoder_state.h"
#include "poly/poly_state.h"

namespace zevdi {

// Berlekamp-Massey started from the erasure locator Gamma held in lambda
// (degree rho): on return lambda is the error-and-erasure locator, omega the
// evaluator Lambda(x) S(x) mod x^(n-k+1), and sigma (n - k + 1 terms of
// room) the errors' part of the locator, Lambda = sigma Gamma.  s holds
// S(x) = 1 + S_1 x + ...
void RSBerlekampMassey(const PolyGF_8u& s, PolyGF_8u& omega, PolyGF_8u& lambda, PolyGF_8u& sigma,
                       const RSDecodeState_8u& state);

// Euclid on p = x^(n-k+1) and m = the modified syndromes Gamma(x) S(x) mod
// x^(n-k+1), stopped once the remainder's degree is at most threshold: the
// evaluator into omega and the errors-only locator into sigma.  m and p are
// overwritten.
void RSEuclid(PolyGF_8u& m, PolyGF_8u& omega, PolyGF_8u& sigma, PolyGF_8u& p, int threshold,
              const RSDecodeState_8u& state);

}  // namespace zevdi

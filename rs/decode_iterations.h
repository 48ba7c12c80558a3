// The two iterations that turn syndromes and erasure locators into an
// error-and-erasure locator and its evaluator; the engine runs either.
#pragma once

#include "decoder_state.h"
#include "poly/poly_state.h"

namespace zevdi {

// Berlekamp-Massey started from the erasure locator held in lambda (degree
// rho): on return lambda is the error-and-erasure locator and omega the
// evaluator Lambda(x) S(x) mod x^(n-k+1).  s holds S(x) = 1 + S_1 x + ...
void RSBerlekampMassey(const PolyGF_8u& s, PolyGF_8u& omega, PolyGF_8u& lambda, const RSDecodeState_8u& state);

// Euclid on p = x^(n-k+1) and m = the modified syndromes Gamma(x) S(x) mod
// x^(n-k+1), stopped once the remainder's degree is at most threshold: the
// evaluator into omega and the errors-only locator into sigma.  m, omega and
// p are overwritten.
void RSEuclid(PolyGF_8u& m, PolyGF_8u& omega, PolyGF_8u& sigma, PolyGF_8u& p, int threshold,
              const RSDecodeState_8u& state);

}  // namespace zevdi

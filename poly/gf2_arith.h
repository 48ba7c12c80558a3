// Polynomial arithmetic over GF(2) on byte-per-coefficient contexts, for the
// irreducibility and primitivity tests.  Coefficients are 0 or 1, except
// that a divisor's coefficients are read as "non-zero means 1".  No argument
// checks: the callers size every destination for its largest value.
// Every result is normalised.
#pragma once

#include "poly_state.h"

namespace zevdi::gf2 {

// p = a * b; p distinct from a and b.
void product(const PolyGF_8u& a, const PolyGF_8u& b, PolyGF_8u& p);

// r = a mod d with d normalised: zero when deg d = 0, a copy of a when
// deg a < deg d, otherwise the long-division remainder.  r distinct from a
// and d, with room for deg d coefficients.
void remainder(const PolyGF_8u& a, const PolyGF_8u& d, PolyGF_8u& r);

// s = a + b; s distinct from a and b.
void sum(const PolyGF_8u& a, const PolyGF_8u& b, PolyGF_8u& s);

// g = gcd(t, f) by Euclid, the three contexts taking turns as dividend,
// divisor and remainder: t and f are overwritten.
void gcd(PolyGF_8u& t, PolyGF_8u& f, PolyGF_8u& g);

}  // namespace zevdi::gf2

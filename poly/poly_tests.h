/* SPDX-License-Identifier: MIT */
// The irreducibility and primitivity tests, for callers inside the library
// that have validated their arguments (field construction among them).
#pragma once

#include "poly_state.h"

namespace zevdi {

// Irreducibility of f over GF(2^m), m of f's field, with f's coefficients
// read over GF(2).  Writes *result only with StatusOk; StatusNoMemory when
// the scratch is not obtained.
Status irreducibilityTest(const PolyGF_8u& f, int* result);

// Primitivity of f of normalised degree at most 64 (StatusOutOfRange above);
// declaredIrreducible skips the irreducibility stage.
Status primitivityTest(const PolyGF_8u& f, bool declaredIrreducible, int* result);

}  // namespace zevdi

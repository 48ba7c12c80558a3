// SPDX-License-Identifier: MIT
// Greatest common divisor by Euclid's algorithm, gcd(a, b) = gcd(b, a mod b),
// unscaled: the result is the last non-zero remainder.  Two fixed-size
// working copies and the result context take turns as dividend, divisor and
// remainder, so no remainder is copied and nothing is allocated.
#include <algorithm>

#include "frame/validate.h"
#include "poly_kernels.h"
#include "poly_state.h"

using namespace zevdi;

namespace {

// Each working copy holds an operand of degree up to 255.
constexpr int kWorkingCapacity = 256;

// A remainder that lands in the result has degree at most min(dA, dB); a zero
// operand makes the result the other operand, of its own degree.
Status requireGcdCapacity(const PolyGF_8u& a, int nA, const PolyGF_8u& b, int nB, int capacity) {
    if (Status s = require(std::min(a.degree, b.degree) < capacity, StatusCapacity)) return s;
    if (Status s = require(nA < kWorkingCapacity && nB < kWorkingCapacity, StatusCapacity)) return s;
    const bool aZero = nA == 0 && a.pCoeffs[0] == 0;
    const bool bZero = nB == 0 && b.pCoeffs[0] == 0;
    return require((!aZero || nB < capacity) && (!bZero || nA < capacity), StatusCapacity);
}

}  // namespace

ZEVDI_API Status zevsPolyGFGCD_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pGCD) {
    if (Status s = requireNonNull(pSrc1, pSrc2, pGCD)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc1, pSrc2, pGCD)) return s;
    const GFState_8u& gf = *pSrc1->pGF;
    if (Status s = requireCoefficientsIn(gf, *pSrc1, *pSrc2)) return s;
    const int nA = normalisedDegree(*pSrc1);
    const int nB = normalisedDegree(*pSrc2);
    if (Status s = requireGcdCapacity(*pSrc1, nA, *pSrc2, nB, pGCD->capacity)) return s;

    // Both operands are copied before the result, which may be one of them, is written.
    std::uint8_t storage[2][kWorkingCapacity];
    PolyGF_8u first;
    PolyGF_8u second;
    initPoly(first, pSrc1->pGF, kWorkingCapacity, storage[0]);
    initPoly(second, pSrc2->pGF, kWorkingCapacity, storage[1]);
    copyCoefficients(*pSrc1, nA, first);
    copyCoefficients(*pSrc2, nB, second);

    const FieldTables field(gf);
    PolyGF_8u* a = &first;
    PolyGF_8u* b = &second;
    PolyGF_8u* t = pGCD;
    while (!isZero(*b)) {
        t->degree = kernels::modulo(a->pCoeffs, a->degree, b->pCoeffs, b->degree, t->pCoeffs, field);
        PolyGF_8u* const freed = a;
        a = b;
        b = t;
        t = freed;
    }
    if (a != pGCD) {
        copyCoefficients(*a, a->degree, *pGCD);
        pGCD->pGF = a->pGF;
    }
    return StatusOk;
}

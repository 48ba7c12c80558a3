// SPDX-License-Identifier: MIT
// Division with remainder, A = Q B + R with deg R < deg B, in the field of the
// dividend.  The long division runs in place in the remainder's window.  The
// divisor is taken with its degree lowered past zero leading coefficients;
// the dividend with its stored degree.
#include "frame/validate.h"
#include "poly_kernels.h"
#include "poly_state.h"

using namespace zevdi;

namespace {

// Q = A / c for the non-zero constant c, normalised; R = 0.
void divideByConstant(const PolyGF_8u& a, std::uint8_t c, PolyGF_8u& q, PolyGF_8u& r, const FieldTables& field) {
    const std::uint8_t inverse = field.inv(c);
    for (int i = 0; i <= a.degree; ++i) q.pCoeffs[i] = field.mul(a.pCoeffs[i], inverse);
    setNormalisedDegree(q, a.degree);
    setZero(r);
}

}  // namespace

ZEVDI_API Status zevsPolyGFDiv_8u(const PolyGF_8u* pDividend, const PolyGF_8u* pDivisor, PolyGF_8u* pQuotient,
                                  PolyGF_8u* pRemainder) {
    if (Status s = requireNonNull(pDividend, pDivisor, pQuotient, pRemainder)) return s;
    if (Status s = requireTag(TagPolyGF, pDividend, pDivisor, pQuotient, pRemainder)) return s;
    if (Status s = requireApart(*pQuotient, *pDividend, *pDivisor, *pRemainder)) return s;
    if (Status s = requireApart(*pRemainder, *pDividend, *pDivisor)) return s;
    // Both operands index the dividend's tables.
    if (Status s = requireCoefficientsIn(*pDividend->pGF, *pDividend, *pDivisor)) return s;
    const int dA = pDividend->degree;
    const int dB = normalisedDegree(*pDivisor);
    if (Status s = require(dA - dB < pQuotient->capacity, StatusCapacity)) return s;
    if (Status s = require(dB < pRemainder->capacity, StatusCapacity)) return s;
    if (Status s = require(!(dB == 0 && pDivisor->pCoeffs[0] == 0), StatusDivideByZero)) return s;

    const FieldTables field(*pDividend->pGF);
    if (dB == 0) {
        divideByConstant(*pDividend, pDivisor->pCoeffs[0], *pQuotient, *pRemainder, field);
        return StatusOk;
    }
    if (dA < dB) {
        setZero(*pQuotient);
        copyCoefficients(*pDividend, dA, *pRemainder);
        return StatusOk;
    }
    // The quotient's top coefficient is A_dA / B_dB; it keeps degree dA - dB
    // even when a stored zero leading coefficient of A makes it zero.
    kernels::divideIntoWindow(pDividend->pCoeffs, dA, pDivisor->pCoeffs, dB, pRemainder->pCoeffs,
                              pQuotient->pCoeffs, field);
    pQuotient->degree = dA - dB;
    setNormalisedDegree(*pRemainder, dB - 1);
    return StatusOk;
}

ZEVDI_API Status zevsPolyGFMod_8u(const PolyGF_8u* pDividend, const PolyGF_8u* pDivisor, PolyGF_8u* pRemainder) {
    if (Status s = requireNonNull(pRemainder, pDividend, pDivisor)) return s;
    if (Status s = requireTag(TagPolyGF, pDividend, pDivisor, pRemainder)) return s;
    if (Status s = requireApart(*pRemainder, *pDividend, *pDivisor)) return s;
    // Both operands index the dividend's tables.
    if (Status s = requireCoefficientsIn(*pDividend->pGF, *pDividend, *pDivisor)) return s;
    const int dB = normalisedDegree(*pDivisor);
    if (Status s = require(dB < pRemainder->capacity, StatusCapacity)) return s;

    pRemainder->degree = kernels::modulo(pDividend->pCoeffs, pDividend->degree, pDivisor->pCoeffs, dB,
                                         pRemainder->pCoeffs, FieldTables(*pDividend->pGF));
    return StatusOk;
}

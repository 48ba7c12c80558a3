// SPDX-License-Identifier: MIT
// Roots in the field by exhaustive search: Horner evaluation at every
// non-zero element in increasing order, until the stored degree's number of
// roots is found.
#include "frame/validate.h"
#include "poly_kernels.h"
#include "poly_state.h"

using namespace zevdi;

ZEVDI_API Status zevsPolyGFRoots_8u(const PolyGF_8u* pPoly, std::uint8_t* pRootValues, int* pNumRoots) {
    if (Status s = requireNonNull(pRootValues, pNumRoots, pPoly)) return s;
    if (Status s = requireTag(TagPolyGF, pPoly)) return s;
    const GFState_8u& gf = *pPoly->pGF;
    if (Status s = requireCoefficientsIn(gf, *pPoly)) return s;

    const FieldTables field(gf);
    const int d = pPoly->degree;
    int count = 0;
    for (unsigned x = 1; x <= field.n && count < d; ++x) {
        const auto candidate = static_cast<std::uint8_t>(x);
        if (kernels::evaluate(pPoly->pCoeffs, d, candidate, field) == 0) pRootValues[count++] = candidate;
    }
    *pNumRoots = count;
    return StatusOk;
}

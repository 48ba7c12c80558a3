// SPDX-License-Identifier: MIT
// Ring operations on polynomials: sum, product, shifts by powers of x,
// formal derivative and evaluation.  Capacity is tested on the nominal degree
// that follows from the stored operand degrees; results are normalised.
#include <cstring>

#include "frame/validate.h"
#include "poly_kernels.h"
#include "poly_state.h"

using namespace zevdi;

namespace {

// Subtraction is addition in characteristic 2, so both entry points land here.
Status addPolynomials(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pDst) {
    if (Status s = requireNonNull(pDst, pSrc1, pSrc2)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc1, pSrc2, pDst)) return s;
    const bool firstIsLonger = pSrc1->degree >= pSrc2->degree;
    const PolyGF_8u& longer = firstIsLonger ? *pSrc1 : *pSrc2;
    const PolyGF_8u& shorter = firstIsLonger ? *pSrc2 : *pSrc1;
    const int nominal = longer.degree;
    // The longer stored degree must fit even when leading terms would cancel and leave a shorter
    // sum.
    if (Status s = require(nominal < pDst->capacity, StatusCapacity)) return s;

    const int common = shorter.degree;
    const std::uint8_t* l = longer.pCoeffs;
    const std::uint8_t* r = shorter.pCoeffs;
    std::uint8_t* d = pDst->pCoeffs;
    // Each index is read before it is written, so the destination may be either operand.
    for (int i = 0; i <= common; ++i) d[i] = l[i] ^ r[i];
    // Above the shorter operand the sum is just the longer one's coefficients: degrees 5 and 2
    // copy the three at 3 to 5. When the destination is the longer operand they are already in
    // place.
    if (d != l) std::memcpy(d + common + 1, l + common + 1, static_cast<std::size_t>(nominal - common));
    // Equal leading terms cancel: (x^2 + 1) + (x^2 + x) gives x + 1, so the degree drops from 2 to
    // 1.
    setNormalisedDegree(*pDst, nominal);
    return StatusOk;
}

}  // namespace

ZEVDI_API Status zevsPolyGFAdd_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pDst) {
    return addPolynomials(pSrc1, pSrc2, pDst);
}

ZEVDI_API Status zevsPolyGFSub_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pDst) {
    return addPolynomials(pSrc1, pSrc2, pDst);
}

// dst[i + j] += src1[j] * src2[i], schoolbook, in the field of pSrc1.
ZEVDI_API Status zevsPolyGFMul_8u(const PolyGF_8u* pSrc1, const PolyGF_8u* pSrc2, PolyGF_8u* pDst) {
    if (Status s = requireNonNull(pDst, pSrc1, pSrc2)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc1, pSrc2, pDst)) return s;
    // The destination is cleared before the operands are read, so it may not overlap them. The two
    // operands may be the same polynomial, which squares it.
    if (Status s = requireApart(*pDst, *pSrc1, *pSrc2)) return s;
    const GFState_8u& gf = *pSrc1->pGF;
    // Coefficients index the log table in mulAccumulate, which checks nothing itself.
    if (Status s = requireCoefficientsIn(gf, *pSrc1, *pSrc2)) return s;
    // Summed in long long, since two int degrees could overflow an int.
    const long long nominal = static_cast<long long>(pSrc1->degree) + pSrc2->degree;
    if (Status s = require(nominal < pDst->capacity, StatusCapacity)) return s;

    const FieldTables field(gf);
    const int d1 = pSrc1->degree;
    const int d2 = pSrc2->degree;
    // mulAccumulate XORs into what is there, so all nominal + 1 slots must start at zero.
    std::memset(pDst->pCoeffs, 0, static_cast<std::size_t>(nominal) + 1);
    for (int i = 0; i <= d2; ++i) {
        // Row i adds src2[i] times src1, moved up by i places; the last row ends exactly at index
        // nominal. For (1 + x)(1 + x) the rows 1,1,0 and 0,1,1 combine to 1,0,1, which is 1 + x^2.
        kernels::mulAccumulate(pDst->pCoeffs + i, pSrc1->pCoeffs, d1 + 1, pSrc2->pCoeffs[i], field);
    }
    setNormalisedDegree(*pDst, static_cast<int>(nominal));
    return StatusOk;
}

// Multiplies by x^shift: the coefficients 3,1 shifted by 2 become 0,0,3,1.
ZEVDI_API Status zevsPolyGFShlC_8u(const PolyGF_8u* pSrc, int shift, PolyGF_8u* pDst) {
    if (Status s = requireNonNull(pDst, pSrc)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc, pDst)) return s;
    if (Status s = require(shift >= 0, StatusNegativeShift)) return s;
    const long long nominal = static_cast<long long>(pSrc->degree) + shift;
    if (Status s = require(nominal < pDst->capacity, StatusCapacity)) return s;

    // Move before clearing: the source may be the destination.
    std::memmove(pDst->pCoeffs + shift, pSrc->pCoeffs, static_cast<std::size_t>(pSrc->degree) + 1);
    std::memset(pDst->pCoeffs, 0, static_cast<std::size_t>(shift));
    setNormalisedDegree(*pDst, static_cast<int>(nominal));
    return StatusOk;
}

// Divides by x^shift and drops the remainder, that is, the lowest shift coefficients.
ZEVDI_API Status zevsPolyGFShrC_8u(const PolyGF_8u* pSrc, int shift, PolyGF_8u* pDst) {
    if (Status s = requireNonNull(pDst, pSrc)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc, pDst)) return s;
    if (Status s = require(shift >= 0, StatusNegativeShift)) return s;
    // Both values are non-negative, so the difference cannot overflow, but it can be negative;
    // such a value passes the capacity test and is handled below.
    const int nominal = pSrc->degree - shift;
    if (Status s = require(nominal < pDst->capacity, StatusCapacity)) return s;

    // Every term is shifted out, as with degree 3 and shift 4.
    if (nominal < 0) {
        setZero(*pDst);
        return StatusOk;
    }
    std::memmove(pDst->pCoeffs, pSrc->pCoeffs + shift, static_cast<std::size_t>(nominal) + 1);
    setNormalisedDegree(*pDst, nominal);
    return StatusOk;
}

// (sum c_i x^i)' = sum i c_i x^(i-1), and i c_i is c_i for odd i, 0 for even i.
ZEVDI_API Status zevsPolyGFDerive_8u(const PolyGF_8u* pSrc, PolyGF_8u* pDst) {
    if (Status s = requireNonNull(pDst, pSrc)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc, pDst)) return s;
    const int d = pSrc->degree;
    // The result has one coefficient fewer, so a destination one slot smaller than the source's
    // stored length is enough.
    if (Status s = require(d - 1 < pDst->capacity, StatusCapacity)) return s;

    // A constant has derivative zero; without this branch the degree stored below would start from
    // -1.
    if (d == 0) {
        setZero(*pDst);
        return StatusOk;
    }
    // Ascending, so src[j + 1] is read before dst[j + 1] is written.
    const std::uint8_t* src = pSrc->pCoeffs;
    std::uint8_t* dst = pDst->pCoeffs;
    // An even j takes its value from the odd power j + 1, so c0,c1,c2,c3 becomes c1,0,c3.
    for (int j = 0; j < d; ++j) dst[j] = (j % 2 == 0) ? src[j + 1] : 0;
    // An even d always leaves a zero on top: degree 4 gives at most degree 2.
    setNormalisedDegree(*pDst, d - 1);
    return StatusOk;
}

ZEVDI_API Status zevsPolyGFValue_8u(const PolyGF_8u* pSrc, std::uint8_t x, std::uint8_t* pResult) {
    if (Status s = requireNonNull(pResult, pSrc)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc)) return s;
    const GFState_8u& gf = *pSrc->pGF;
    // x and the coefficients both index the field tables during evaluation, so both are checked
    // first; *pResult is untouched on failure.
    if (Status s = require(isElement(gf, x), StatusOutOfRange)) return s;
    if (Status s = requireCoefficientsIn(gf, *pSrc)) return s;

    *pResult = kernels::evaluate(pSrc->pCoeffs, pSrc->degree, x, FieldTables(gf));
    return StatusOk;
}

// SPDX-License-Identifier: MIT
// Polynomial contexts: size, creation, access, loading and copying.
#include "frame/validate.h"
#include "poly_state.h"

using namespace zevdi;

namespace {

// Degree d fills d + 1 slots, so a capacity of 5 accepts degrees 0 to 4 and refuses 5.
Status requireStoredDegree(int degree, const PolyGF_8u& p) {
    return require(degree >= 0 && degree < p.capacity, StatusBadArgument);
}

}  // namespace

ZEVDI_API Status zevsPolyGFGetSize_8u(int maxDegree, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    // A size of 0 marks a negative degree or a block too large for an int; *pSize is then left as
    // it was.
    const int size = polyBlockSize(maxDegree);
    if (Status s = require(size != 0, StatusBadArgument)) return s;
    *pSize = size;
    return StatusOk;
}

ZEVDI_API Status zevsPolyGFInit_8u(const GFState_8u* pGF, int maxDegree, PolyGF_8u* pPoly) {
    if (Status s = requireNonNull(pGF, pPoly)) return s;
    if (Status s = require(polyBlockSize(maxDegree) != 0, StatusBadArgument)) return s;
    if (Status s = requireTag(TagGF, pGF)) return s;
    // The context keeps the pGF pointer itself, so the field must outlive it. The block must have
    // the size that zevsPolyGFGetSize_8u gives for the same maxDegree.
    initPolyBlock(pPoly, pGF, maxDegree);
    return StatusOk;
}

ZEVDI_API Status zevsPolyGFGetRef_8u(std::uint8_t** ppCoeffs, int* pDegree, const GFState_8u** ppGF,
                                     const PolyGF_8u* pPoly) {
    if (Status s = requireNonNull(pPoly)) return s;
    if (Status s = requireTag(TagPolyGF, pPoly)) return s;
    // Each output may be null when it is not wanted. The coefficient pointer leads to the
    // context's own storage, not to a copy.
    if (ppCoeffs != nullptr) *ppCoeffs = pPoly->pCoeffs;
    if (pDegree != nullptr) *pDegree = pPoly->degree;
    if (ppGF != nullptr) *ppGF = pPoly->pGF;
    return StatusOk;
}

ZEVDI_API Status zevsPolyGFSetCoeffs_8u(const std::uint8_t* pCoeffs, int degree, PolyGF_8u* pPoly) {
    if (Status s = requireNonNull(pCoeffs, pPoly)) return s;
    if (Status s = requireTag(TagPolyGF, pPoly)) return s;
    if (Status s = requireStoredDegree(degree, *pPoly)) return s;
    if (Status s = require(allElements(*pPoly->pGF, pCoeffs, degree + 1), StatusOutOfRange)) return s;
    // memmove, because pCoeffs may point into this polynomial's own storage, as
    // zevsPolyGFGetRef_8u hands it out.
    std::memmove(pPoly->pCoeffs, pCoeffs, static_cast<std::size_t>(degree) + 1);
    pPoly->degree = degree;
    return StatusOk;
}

ZEVDI_API Status zevsPolyGFSetDegree_8u(int degree, PolyGF_8u* pPoly) {
    if (Status s = requireNonNull(pPoly)) return s;
    if (Status s = requireTag(TagPolyGF, pPoly)) return s;
    if (Status s = requireStoredDegree(degree, *pPoly)) return s;
    // Slots above the old degree may hold leftovers of a longer polynomial. Going from degree 1 to
    // 4 clears slots 2 to 4; lowering the degree clears nothing.
    if (degree > pPoly->degree) {
        std::memset(pPoly->pCoeffs + pPoly->degree + 1, 0, static_cast<std::size_t>(degree - pPoly->degree));
    }
    pPoly->degree = degree;
    return StatusOk;
}

ZEVDI_API Status zevsPolyGFCopy_8u(const PolyGF_8u* pSrc, PolyGF_8u* pDst) {
    if (Status s = requireNonNull(pDst, pSrc)) return s;
    if (Status s = requireTag(TagPolyGF, pDst, pSrc)) return s;
    // Leading zeros are not copied, so a source stored with degree 6 but normalised degree 2 fits
    // a destination of capacity 3.
    const int d = normalisedDegree(*pSrc);
    if (Status s = require(d < pDst->capacity, StatusCapacity)) return s;
    const GFState_8u* field = pSrc->pGF;
    copyCoefficients(*pSrc, d, *pDst);
    // copyCoefficients leaves the field alone, so the destination is moved to the source's field
    // here.
    pDst->pGF = field;
    return StatusOk;
}

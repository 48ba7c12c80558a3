// Encoder contexts and systematic encoding.
#include <cstdint>
#include <cstring>

#include "code_checks.h"
#include "encode_kernel.h"
#include "encoder_state.h"
#include "frame/validate.h"

using namespace zevdi;

namespace {

// g(x) = (x + r)(x + r a)...(x + r a^(d-1)).  Each factor x + c is multiplied
// in from the top coefficient down, so the product is formed in place:
// c'_(j) = c_(j-1) + c c_j, c'_0 = c c_0.
void RSBuildGenerator(PolyGF_8u& g, std::uint8_t root, std::uint8_t alpha, int d, const FieldTables& field) {
    std::uint8_t* c = g.pCoeffs;
    c[0] = root;
    c[1] = 1;
    std::uint8_t r = root;
    for (int degree = 1; degree < d; ++degree) {
        r = field.mul(r, alpha);
        c[degree + 1] = c[degree];
        for (int j = degree; j > 0; --j) c[j] = c[j - 1] ^ field.mul(r, c[j]);
        c[0] = field.mul(r, c[0]);
    }
    setNormalisedDegree(g, d);
}

// The message (k bytes) and the codeword (n) are one array or two separate
// ones.  The work buffer is neither read nor written, so it may lie anywhere.
bool supportedAliasing(const std::uint8_t* msg, const std::uint8_t* codeword, int n, int k) {
    return msg == codeword ||
           disjoint(msg, static_cast<std::size_t>(k), codeword, static_cast<std::size_t>(n));
}

}  // namespace

ZEVDI_API Status zevsRSEncodeGetSize_8u(int codeLength, int dataLength, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    if (Status s = requireCodeLengths(codeLength, dataLength)) return s;
    *pSize = kEncoderHeaderSize + polyBlockSize(codeLength - dataLength);
    return StatusOk;
}

ZEVDI_API Status zevsRSEncodeInit_8u(int codeLength, int dataLength, const GFState_8u* pGF, std::uint8_t root,
                                     RSEncodeState_8u* pState) {
    if (Status s = requireNonNull(pGF, pState)) return s;
    if (Status s = requireTag(TagGF, pGF)) return s;
    if (Status s = requireFullLengthCode(*pGF, codeLength, dataLength, root)) return s;

    const int d = codeLength - dataLength;
    pState->tag = TagRSEncode;
    pState->codeLength = codeLength;
    pState->dataLength = dataLength;
    pState->pGF = pGF;
    pState->pGenPoly = &pState->genPoly;
    initPolyBlock(pState->pGenPoly, pGF, d);
    RSBuildGenerator(*pState->pGenPoly, root, static_cast<std::uint8_t>(pGF->primitiveElement), d,
                     FieldTables(*pGF));
    return StatusOk;
}

ZEVDI_API Status zevsRSEncodeGetBufferSize_8u(const RSEncodeState_8u* pState, int* pSize) {
    if (Status s = requireNonNull(pState, pSize)) return s;
    if (Status s = requireTag(TagRSEncode, pState)) return s;
    *pSize = 2 * pState->codeLength - pState->dataLength;
    return StatusOk;
}

// c(x) = u(x) x^(n-k) + (u(x) x^(n-k) mod g(x)), written highest power first:
// the message, then the remainder.  The division runs in a local copy of the
// dividend, so the work buffer, part of the interface, is left as it was.
ZEVDI_API Status zevsRSEncode_8u(const std::uint8_t* pMsg, std::uint8_t* pCodeword, const RSEncodeState_8u* pState,
                                 std::uint8_t* pBuffer) {
    if (Status s = requireNonNull(pMsg, pCodeword, pBuffer, pState)) return s;
    if (Status s = requireTag(TagRSEncode, pState)) return s;
    const int n = pState->codeLength;
    const int k = pState->dataLength;
    if (Status s = require(supportedAliasing(pMsg, pCodeword, n, k), StatusBadArgument)) return s;
    if (Status s = require(allElements(*pState->pGF, pMsg, k), StatusOutOfRange)) return s;

    RSEncodeParity(pMsg, k, pState->pGenPoly->pCoeffs, n - k, pCodeword + k, *pState->pGF);
    if (pCodeword != pMsg) std::memcpy(pCodeword, pMsg, static_cast<std::size_t>(k));
    return StatusOk;
}

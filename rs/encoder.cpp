// Encoder contexts and systematic encoding.
#include <cstdint>
#include <cstring>

#include "code_checks.h"
#include "encoder_state.h"
#include "frame/validate.h"

using namespace zevdi;

namespace {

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
    // The header, the generator and the remainder tables: below 48 KiB.
    *pSize = static_cast<int>(kEncoderHeaderSize + polyBlockSize(codeLength - dataLength) +
                              remainderTablesBytes(codeLength, dataLength));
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
    PolyGF_8u& g = *pState->pGenPoly;
    RSBuildGenerator(g.pCoeffs, root, static_cast<std::uint8_t>(pGF->primitiveElement), d, FieldTables(*pGF));
    setNormalisedDegree(g, d);
    pState->tables = RSBuildRemainderTables(g.pCoeffs + d + 1, g.pCoeffs, codeLength, dataLength, *pGF);
    return StatusOk;
}

ZEVDI_API Status zevsRSEncodeGetBufferSize_8u(const RSEncodeState_8u* pState, int* pSize) {
    if (Status s = requireNonNull(pState, pSize)) return s;
    if (Status s = requireTag(TagRSEncode, pState)) return s;
    *pSize = 2 * pState->codeLength - pState->dataLength;
    return StatusOk;
}

// c(x) = u(x) x^(n-k) + (u(x) x^(n-k) mod g(x)), written highest power first:
// the message, then the remainder, one kernel sum over the message symbols.
// The work buffer, part of the interface, is left as it was.
ZEVDI_API Status zevsRSEncode_8u(const std::uint8_t* pMsg, std::uint8_t* pCodeword, const RSEncodeState_8u* pState,
                                 std::uint8_t* pBuffer) {
    if (Status s = requireNonNull(pMsg, pCodeword, pBuffer, pState)) return s;
    if (Status s = requireTag(TagRSEncode, pState)) return s;
    const int n = pState->codeLength;
    const int k = pState->dataLength;
    if (Status s = require(supportedAliasing(pMsg, pCodeword, n, k), StatusBadArgument)) return s;
    if (Status s = require(allElements(*pState->pGF, pMsg, k), StatusOutOfRange)) return s;

    std::uint8_t parity[256];
    RSRemainderOfHead(parity, pMsg, n, k, pState->tables);
    if (pCodeword != pMsg) std::memcpy(pCodeword, pMsg, static_cast<std::size_t>(k));
    std::memcpy(pCodeword + k, parity, static_cast<std::size_t>(n - k));
    return StatusOk;
}

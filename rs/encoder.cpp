// SPDX-License-Identifier: MIT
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

// Encoding in a field of at most 16 elements, where a call's fixed cost
// outweighs the work: the element check and the product rows of the
// message symbols in one pass, then each parity byte as one sum over them.
// A constant of a remainder run is below 16, its own low nibble, so each
// term is one load from the symbol's product row.  OutOfRange, and nothing
// written, when a message byte is not an element.
Status encodeSmall(const std::uint8_t* msg, std::uint8_t* codeword, const RSEncodeState_8u& state) {
    constexpr int kMostData = 14;  // k < n <= 15
    const int n = state.codeLength;
    const int k = state.dataLength;
    const auto notElement = static_cast<std::uint8_t>(~(state.pGF->order - 1));
    std::uint8_t outside = 0;
    const std::uint8_t* rows[kMostData];
    for (int j = 0; j < k; ++j) {
        outside |= msg[j] & notElement;
        rows[j] = state.tables.rows + kernels::kRowBytes * (msg[j] & 15);
    }
    if (outside != 0) return StatusOutOfRange;
    // The parity bytes lie after the message in either layout.
    for (int t = 0; t < n - k; ++t) {
        const std::uint8_t* constants = state.tables.remainders + t;  // run j at kBlockBytes j
        std::uint8_t sum = 0;
        for (int j = 0; j < k; ++j) sum ^= rows[j][constants[kernels::kBlockBytes * j]];
        codeword[k + t] = sum;
    }
    if (codeword != msg) {
        for (int j = 0; j < k; ++j) codeword[j] = msg[j];
    }
    return StatusOk;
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
    pState->tables = RSBuildRemainderTables(g.pCoeffs + d + 1, g.pCoeffs, codeLength, dataLength, *pGF,
                                           RemainderReaders::Encoder);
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
    if (pState->pGF->m <= 4) return encodeSmall(pMsg, pCodeword, *pState);
    if (Status s = require(allElements(*pState->pGF, pMsg, k), StatusOutOfRange)) return s;

    std::uint8_t parity[256];
    RSRemainderOfHead(parity, pMsg, n, k, pState->tables);
    if (pCodeword != pMsg) std::memcpy(pCodeword, pMsg, static_cast<std::size_t>(k));
    std::memcpy(pCodeword + k, parity, static_cast<std::size_t>(n - k));
    return StatusOk;
}

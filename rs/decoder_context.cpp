// Decoder contexts: size, construction, work-buffer sizes, entry checks.
#include <cstdint>

#include "decoder_state.h"
#include "frame/validate.h"

using namespace zevdi;

namespace {

constexpr int kDecoderHeaderSize = static_cast<int>(sizeof(RSDecodeState_8u));

Status requireCodeLengths(int codeLength, int dataLength) {
    if (Status s = require(codeLength >= 2 && codeLength <= 255, StatusOutOfRange)) return s;
    return require(dataLength >= 1 && dataLength < codeLength, StatusOutOfRange);
}

// Valid: no list, a count of 0, or 0..n - k positions each in 0..n - 1.
// Repeated positions are not looked for.
bool RSCheckErasures(const int* pErasureList, int erasureCount, int n, int checkCount) {
    if (erasureCount == 0 || pErasureList == nullptr) return true;
    if (erasureCount < 0 || erasureCount > checkCount) return false;
    for (int i = 0; i < erasureCount; ++i) {
        if (pErasureList[i] < 0 || pErasureList[i] >= n) return false;
    }
    return true;
}

bool overlaps(const std::uint8_t* a, long long aBytes, const std::uint8_t* b, long long bBytes) {
    const auto ua = reinterpret_cast<std::uintptr_t>(a);
    const auto ub = reinterpret_cast<std::uintptr_t>(b);
    return ua < ub + static_cast<std::uintptr_t>(bBytes) && ub < ua + static_cast<std::uintptr_t>(aBytes);
}

Status reportBufferSize(const RSDecodeState_8u* pState, int* pSize, int redundancyMultiple) {
    if (Status s = requireNonNull(pState, pSize)) return s;
    if (Status s = requireTag(TagRSDecode, pState)) return s;
    *pSize = pState->codeLength + redundancyMultiple * (pState->codeLength - pState->dataLength + 1);
    return StatusOk;
}

}  // namespace

namespace zevdi {

Status checkDecodeCall(const int* pErasureList, int erasureCount, const std::uint8_t* pCodeword,
                       const RSDecodeState_8u* pState, const std::uint8_t* pBuffer,
                       long long (*bufferBytes)(const RSDecodeState_8u&, int rho), ErasureList* erasures) {
    if (Status s = requireNonNull(pCodeword, pState, pBuffer)) return s;
    if (Status s = requireTag(TagRSDecode, pState)) return s;
    const int n = pState->codeLength;
    const int k = pState->dataLength;
    if (Status s = require(RSCheckErasures(pErasureList, erasureCount, n, n - k), StatusBadArgument)) return s;
    const int rho = (pErasureList != nullptr && erasureCount != 0) ? erasureCount : 0;
    if (Status s = require(!overlaps(pBuffer, bufferBytes(*pState, rho), pCodeword, n), StatusBadArgument)) {
        return s;
    }
    if (Status s = require(allElements(*pState->pGF, pCodeword, n), StatusOutOfRange)) return s;
    *erasures = {rho > 0 ? pErasureList : nullptr, rho};
    return StatusOk;
}

}  // namespace zevdi

ZEVDI_API Status zevsRSDecodeGetSize_8u(int codeLength, int dataLength, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    if (Status s = requireCodeLengths(codeLength, dataLength)) return s;
    *pSize = kDecoderHeaderSize + (codeLength - dataLength);
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeInit_8u(int codeLength, int dataLength, const GFState_8u* pGF, std::uint8_t root,
                                     RSDecodeState_8u* pState) {
    if (Status s = requireNonNull(pGF, pState)) return s;
    if (Status s = requireTag(TagGF, pGF)) return s;
    if (Status s = require(codeLength == pGF->order - 1, StatusOutOfRange)) return s;
    if (Status s = require(dataLength >= 1 && dataLength < codeLength, StatusOutOfRange)) return s;
    if (Status s = require(isElement(*pGF, root) && root != 0, StatusBadArgument)) return s;

    const FieldTables field(*pGF);
    const auto g = static_cast<std::uint8_t>(pGF->primitiveElement);
    pState->tag = TagRSDecode;
    pState->codeLength = codeLength;
    pState->dataLength = dataLength;
    pState->pGF = pGF;
    pState->pRoots = reinterpret_cast<std::uint8_t*>(pState) + kDecoderHeaderSize;
    pState->pRoots[0] = root;
    for (int i = 1; i < codeLength - dataLength; ++i) pState->pRoots[i] = field.mul(pState->pRoots[i - 1], g);
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeBMGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, 3);
}

ZEVDI_API Status zevsRSDecodeEEGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, 5);
}

// SPDX-License-Identifier: MIT
// The core's decoders: contexts of full-length codes (the engine's code of
// spacing 1), work-buffer sizes, the checks on entry, and the two decoders,
// which run the engine on the caller's codeword.
#include <cstdint>

#include "code_checks.h"
#include "decode_small.h"
#include "decoder_state.h"
#include "engine.h"
#include "frame/validate.h"
#include "kernels/gf_kernels.h"

using namespace zevdi;

namespace {

// Valid: no list, a count of 0, or 0..n - k positions each in 0..n - 1.
// Each position is read once, into the copy that the decoder then uses.
// Repeated positions are not looked for.
bool RSCopyErasures(const int* pErasureList, int erasureCount, int n, int checkCount, ErasureList* erasures) {
    erasures->count = 0;
    if (erasureCount == 0 || pErasureList == nullptr) return true;
    if (erasureCount < 0 || erasureCount > checkCount) return false;
    for (int i = 0; i < erasureCount; ++i) {
        const int position = pErasureList[i];
        if (position < 0 || position >= n) return false;
        erasures->positions[i] = static_cast<std::uint8_t>(position);
    }
    erasures->count = erasureCount;
    return true;
}

// Every symbol the decoder reads is an element: an erased symbol is not
// read (any value may stand there), and in a field of 256 elements every
// byte is one.
bool receivedSymbolsInField(const GFState_8u& field, const std::uint8_t* codeword, int n,
                            const ErasureList& erasures) {
    if (allElements(field, codeword, n)) return true;
    bool erased[256] = {};
    for (int l = 0; l < erasures.count; ++l) erased[erasures.positions[l]] = true;
    for (int j = 0; j < n; ++j) {
        if (!erased[j] && !isElement(field, codeword[j])) return false;
    }
    return true;
}

Status reportBufferSize(const RSDecodeState_8u* pState, int* pSize, DecoderAlgorithm algorithm) {
    if (Status s = requireNonNull(pState, pSize)) return s;
    if (Status s = requireTag(TagRSDecode, pState)) return s;
    *pSize = workBufferBytes(*pState, algorithm);
    return StatusOk;
}

}  // namespace

namespace zevdi {

Status checkDecodeCall(const int* pErasureList, int erasureCount, const std::uint8_t* pCodeword,
                       const RSDecodeState_8u* pState, const std::uint8_t* pBuffer, DecoderAlgorithm algorithm,
                       ErasureList* erasures) {
    if (Status s = requireNonNull(pCodeword, pState, pBuffer)) return s;
    if (Status s = requireTag(TagRSDecode, pState)) return s;
    const int n = pState->codeLength;
    const int k = pState->dataLength;
    if (Status s = require(RSCopyErasures(pErasureList, erasureCount, n, n - k, erasures), StatusBadArgument)) {
        return s;
    }
    const auto bufferBytes = static_cast<std::size_t>(workBufferBytes(*pState, algorithm));
    if (Status s = require(disjoint(pBuffer, bufferBytes, pCodeword, static_cast<std::size_t>(n)), StatusBadArgument)) {
        return s;
    }
    return require(receivedSymbolsInField(*pState->pGF, pCodeword, n, *erasures), StatusOutOfRange);
}

}  // namespace zevdi

ZEVDI_API Status zevsRSDecodeGetSize_8u(int codeLength, int dataLength, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    if (Status s = requireCodeLengths(codeLength, dataLength)) return s;
    // The header, the roots and the tables of a field of n + 1 elements, and
    // for n <= 15 those of the small fields' path: below 60 KiB.
    *pSize = static_cast<int>(RSCodeBytes(codeLength + 1, codeLength, dataLength) +
                              RSSmallFieldTablesBytes(codeLength, dataLength));
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeInit_8u(int codeLength, int dataLength, const GFState_8u* pGF, std::uint8_t root,
                                     RSDecodeState_8u* pState) {
    if (Status s = requireNonNull(pGF, pState)) return s;
    if (Status s = requireTag(TagGF, pGF)) return s;
    if (Status s = requireFullLengthCode(*pGF, codeLength, dataLength, root)) return s;
    RSBuildCode(pState, *pGF, codeLength, dataLength, pGF->pLog[root], 1);
    // The small fields' tables follow the root search's blocks.
    if (RSIsSmallCode(*pState)) {
        auto* block = reinterpret_cast<std::uint8_t*>(pState);
        std::uint8_t* smallTables =
            block + (pState->pSearchBlocks - block) + kernels::kBlockBytes * (codeLength - dataLength + 1);
        RSBuildSmallFieldTables(smallTables, pState->pRoots, codeLength, dataLength, FieldTables(*pGF));
    }
    return StatusOk;
}

ZEVDI_API Status zevsRSDecodeBMGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, DecoderAlgorithm::BerlekampMassey);
}

ZEVDI_API Status zevsRSDecodeEEGetBufferSize_8u(const RSDecodeState_8u* pState, int* pSize) {
    return reportBufferSize(pState, pSize, DecoderAlgorithm::Euclid);
}

ZEVDI_API Status zevsRSDecodeBM_8u(const int* pErasureList, int erasureCount, std::uint8_t* pCodeword,
                                   const RSDecodeState_8u* pState, std::uint8_t* pBuffer) {
    ErasureList erasures;
    if (Status s = checkDecodeCall(pErasureList, erasureCount, pCodeword, pState, pBuffer,
                                   DecoderAlgorithm::BerlekampMassey, &erasures)) {
        return s;
    }
    const RSDecodeState_8u& state = *pState;
    if (RSIsSmallCode(state)) return RSDecodeSmall(erasures, pCodeword, state, DecoderAlgorithm::BerlekampMassey);
    const engine::Word word{pCodeword, pCodeword + state.dataLength, 0};
    return engine::decode(state, nullptr, engine::Algorithm::BerlekampMassey, word, erasures, nullptr);
}

ZEVDI_API Status zevsRSDecodeEE_8u(const int* pErasureList, int erasureCount, std::uint8_t* pCodeword,
                                   const RSDecodeState_8u* pState, std::uint8_t* pBuffer) {
    ErasureList erasures;
    if (Status s = checkDecodeCall(pErasureList, erasureCount, pCodeword, pState, pBuffer,
                                   DecoderAlgorithm::Euclid, &erasures)) {
        return s;
    }
    const RSDecodeState_8u& state = *pState;
    if (RSIsSmallCode(state)) return RSDecodeSmall(erasures, pCodeword, state, DecoderAlgorithm::Euclid);
    const engine::Word word{pCodeword, pCodeword + state.dataLength, 0};
    return engine::decode(state, nullptr, engine::Algorithm::Euclid, word, erasures, nullptr);
}

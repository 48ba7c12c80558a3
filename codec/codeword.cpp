// SPDX-License-Identifier: MIT
// Encoding, decoding and checking single codewords.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_object.h"

using namespace zevdi::codec;

namespace {

bool dataParityApart(const RSCode_8u& code, const std::uint8_t* pData, int dataLength,
                     const std::uint8_t* pParity) {
    return disjoint(pData, static_cast<std::size_t>(dataLength), pParity,
                    static_cast<std::size_t>(code.parityCount));
}

// Valid: no list, or 0..n - k distinct positions below the word's length.
bool validErasures(const int* pErasures, int erasureCount, int wordLength, int parityCount) {
    if (pErasures == nullptr || erasureCount == 0) return true;
    if (erasureCount < 0 || erasureCount > parityCount) return false;
    bool seen[kMaxWord] = {};
    for (int i = 0; i < erasureCount; ++i) {
        const int p = pErasures[i];
        if (p < 0 || p >= wordLength || seen[p]) return false;
        seen[p] = true;
    }
    return true;
}

// Every symbol is below 2^m, except at erased positions, where any byte may stand.
bool validReceived(const RSCode_8u& code, const std::uint8_t* pData, int dataLength, const std::uint8_t* pParity,
                   const int* pErasures, int erasureCount) {
    if (allSymbols(code, pData, dataLength) && allSymbols(code, pParity, code.parityCount)) return true;
    bool erased[kMaxWord] = {};
    for (int i = 0; i < erasureCount; ++i) erased[pErasures[i]] = true;
    const unsigned order = 1u << code.params.m;
    for (int p = 0; p < dataLength + code.parityCount; ++p) {
        const std::uint8_t symbol = p < dataLength ? pData[p] : pParity[p - dataLength];
        if (!erased[p] && symbol >= order) return false;
    }
    return true;
}

Status checkedEncode(const RSCode_8u& code, const std::uint8_t* pData, int dataLength, std::uint8_t* pParity) {
    if (Status s = require(dataParityApart(code, pData, dataLength, pParity), StatusBadArgument)) return s;
    if (Status s = require(allSymbols(code, pData, dataLength), StatusOutOfRange)) return s;
    zevdi::engine::encode(*code.decoder, code.symbolMap, pData, code.params.dataLength - dataLength, pParity);
    return StatusOk;
}

// Decodes the word whose first virtualCount data positions are virtual
// zeros; erasure and change positions index the word without them.
Status decodeShortened(const RSCode_8u& code, RSAlgorithm algorithm, std::uint8_t* pData, std::uint8_t* pParity,
                       const int* pErasures, int erasureCount, int virtualCount, int firstPosition,
                       WordChanges* changes) {
    zevdi::ErasureList erasures;
    erasures.count = erasureCount;
    // A byte a position: bits set in turn would chain the erasures through
    // one word in memory.
    std::uint8_t erased[kMaxWord] = {};
    for (int i = 0; i < erasureCount; ++i) {
        const int p = pErasures[i] + firstPosition;
        erasures.positions[i] = static_cast<std::uint8_t>(p);
        erased[p] = 1;
    }
    const auto engineAlgorithm = algorithm == RSAlgorithmEuclid ? zevdi::engine::Algorithm::Euclid
                                                                : zevdi::engine::Algorithm::BerlekampMassey;
    zevdi::engine::Corrections corrections;
    const zevdi::engine::Word word{pData, pParity, virtualCount};
    changes->errorCount = changes->erasureCount = 0;
    const Status status =
        zevdi::engine::decode(*code.decoder, code.symbolMap, engineAlgorithm, word, erasures, &corrections);
    if (status != StatusOk) return status;
    for (int i = 0; i < corrections.count; ++i) {
        const int p = corrections.positions[i];
        if (erased[p] != 0) {
            changes->erasurePositions[changes->erasureCount++] = p - firstPosition;
        } else {
            changes->errorPositions[changes->errorCount++] = p - firstPosition;
        }
    }
    return StatusOk;
}

// Each report field is written when it lies wholly within the caller's
// size; a list's entries past its count are zero.
void writeReport(const WordChanges& changes, RSDecodeReport* pReport) {
    const auto size = static_cast<std::size_t>(pReport->size);
    pReport->errorCount = changes.errorCount;
    pReport->erasureCount = changes.erasureCount;
    const auto copyList = [](int* to, const int* from, int count) {
        std::memcpy(to, from, sizeof(int) * static_cast<std::size_t>(count));
        std::memset(to + count, 0, sizeof(int) * static_cast<std::size_t>(kMaxWord - count));
    };
    if (size >= offsetof(RSDecodeReport, erasurePositions)) {
        copyList(pReport->errorPositions, changes.errorPositions, changes.errorCount);
    }
    if (size >= sizeof(RSDecodeReport)) {
        copyList(pReport->erasurePositions, changes.erasurePositions, changes.erasureCount);
    }
}

// The checks after pointers, tag and data length, then the decoding.
Status checkedDecode(const RSCode_8u& code, RSAlgorithm algorithm, std::uint8_t* pData, int dataLength,
                     std::uint8_t* pParity, const int* pErasures, int erasureCount, RSDecodeReport* pReport) {
    constexpr int kMinReport = static_cast<int>(offsetof(RSDecodeReport, errorPositions));
    const int wordLength = dataLength + code.parityCount;
    if (Status s = require(knownAlgorithm(algorithm), StatusBadArgument)) return s;
    if (Status s = require(dataParityApart(code, pData, dataLength, pParity), StatusBadArgument)) return s;
    if (Status s = require(validErasures(pErasures, erasureCount, wordLength, code.parityCount),
                           StatusBadArgument)) {
        return s;
    }
    if (Status s = require(pReport == nullptr || pReport->size >= kMinReport, StatusBadArgument)) return s;
    if (pErasures == nullptr) erasureCount = 0;
    if (Status s = require(validReceived(code, pData, dataLength, pParity, pErasures, erasureCount),
                           StatusOutOfRange)) {
        return s;
    }
    WordChanges changes;
    const int virtualCount = code.params.dataLength - dataLength;
    const Status status = decodeShortened(code, algorithm, pData, pParity, pErasures, erasureCount, virtualCount,
                                          virtualCount, &changes);
    if (pReport != nullptr) writeReport(changes, pReport);
    return status;
}

}  // namespace

namespace zevdi::codec {

void encodeWord(const RSCode_8u& code, const std::uint8_t* pData, std::uint8_t* pParity) {
    zevdi::engine::encode(*code.decoder, code.symbolMap, pData, 0, pParity);
}

Status decodeWord(const RSCode_8u& code, RSAlgorithm algorithm, std::uint8_t* pData, std::uint8_t* pParity,
                  const int* pErasures, int erasureCount, int virtualData, WordChanges* changes) {
    return decodeShortened(code, algorithm, pData + virtualData, pParity, pErasures, erasureCount, virtualData, 0,
                           changes);
}

}  // namespace zevdi::codec

ZEVDI_CODEC_API Status zevcRSEncode_8u(const RSCode_8u* pCode, const std::uint8_t* pData, std::uint8_t* pParity) {
    if (Status s = requireNonNull(pCode, pData, pParity)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    return checkedEncode(*pCode, pData, pCode->params.dataLength, pParity);
}

ZEVDI_CODEC_API Status zevcRSEncodeShort_8u(const RSCode_8u* pCode, const std::uint8_t* pData, int dataLength,
                                            std::uint8_t* pParity) {
    if (Status s = requireNonNull(pCode, pData, pParity)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    if (Status s = require(dataLength >= 1 && dataLength <= pCode->params.dataLength, StatusOutOfRange)) return s;
    return checkedEncode(*pCode, pData, dataLength, pParity);
}

ZEVDI_CODEC_API Status zevcRSDecode_8u(const RSCode_8u* pCode, RSAlgorithm algorithm, std::uint8_t* pData,
                                       std::uint8_t* pParity, const int* pErasures, int erasureCount,
                                       RSDecodeReport* pReport) {
    if (Status s = requireNonNull(pCode, pData, pParity)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    return checkedDecode(*pCode, algorithm, pData, pCode->params.dataLength, pParity, pErasures, erasureCount,
                         pReport);
}

ZEVDI_CODEC_API Status zevcRSDecodeShort_8u(const RSCode_8u* pCode, RSAlgorithm algorithm, std::uint8_t* pData,
                                            int dataLength, std::uint8_t* pParity, const int* pErasures,
                                            int erasureCount, RSDecodeReport* pReport) {
    if (Status s = requireNonNull(pCode, pData, pParity)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    if (Status s = require(dataLength >= 1 && dataLength <= pCode->params.dataLength, StatusOutOfRange)) return s;
    return checkedDecode(*pCode, algorithm, pData, dataLength, pParity, pErasures, erasureCount, pReport);
}

ZEVDI_CODEC_API Status zevcRSIsCodeword_8u(const RSCode_8u* pCode, const std::uint8_t* pData,
                                           const std::uint8_t* pParity, int* pIsCodeword) {
    if (Status s = requireNonNull(pCode, pData, pParity, pIsCodeword)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    const RSCode_8u& code = *pCode;
    if (Status s = require(allSymbols(code, pData, code.params.dataLength) &&
                               allSymbols(code, pParity, code.parityCount),
                           StatusOutOfRange)) {
        return s;
    }
    // A systematic code: a codeword is its data followed by their parity.
    std::uint8_t parity[kMaxWord];
    encodeWord(code, pData, parity);
    *pIsCodeword = std::memcmp(parity, pParity, static_cast<std::size_t>(code.parityCount)) == 0;
    return StatusOk;
}

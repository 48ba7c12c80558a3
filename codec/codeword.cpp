// Encoding, decoding and checking single codewords.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "code_object.h"

using namespace zevdi::codec;

namespace {

// Scratch of the core decoders for the full-length code: 4N - 3K + 3 bytes
// for Berlekamp-Massey, 6N - 5K + 5 for Euclid, K >= 1.
constexpr int kDecoderScratch = 6 * kMaxWord;

// The word as the core codes see it: the full-length spacing-1 word, each
// stored symbol at its index in the conventional representation, the virtual
// ones zero.
void spreadWord(const RSCode_8u& code, const std::uint8_t* pData, const std::uint8_t* pParity,
                std::uint8_t* full) {
    const int k = code.params.dataLength;
    const int n = code.params.codeLength;
    std::memset(full, 0, static_cast<std::size_t>(code.fullLength));
    for (int p = 0; p < k; ++p) full[code.fullIndex[p]] = code.toConventional[pData[p]];
    for (int p = k; p < n; ++p) full[code.fullIndex[p]] = code.toConventional[pParity[p - k]];
}

// r(x) = x^(n-k) d(x) mod g(x) by the division register: each data symbol
// u, highest power first, feeds back f = u + r_(n-k-1) into r <- x r + f g.
void divideByGenerator(const RSCode_8u& code, const std::uint8_t* data, std::uint8_t* parity) {
    const int d = code.parityCount;
    std::uint8_t r[kMaxWord] = {}; // r[i] = coefficient of x^(d-1-i)
    for (int p = 0; p < code.params.dataLength; ++p) {
        const std::uint8_t* row = code.feedbackProducts + static_cast<std::size_t>(data[p] ^ r[0]) * d;
        for (int i = 0; i + 1 < d; ++i) r[i] = r[i + 1] ^ row[i];
        r[d - 1] = row[d - 1];
    }
    std::memcpy(parity, r, static_cast<std::size_t>(d));
}

// Parity in the conventional representation for conventional data.
void conventionalParity(const RSCode_8u& code, const std::uint8_t* data, std::uint8_t* parity) {
    const int k = code.params.dataLength;
    const int d = code.parityCount;
    if (code.params.spacing != 1) {
        divideByGenerator(code, data, parity);
        return;
    }
    // The shortened word is the full-length one with N - n leading zeros.
    const int fullData = code.fullLength - d;
    std::uint8_t word[kMaxWord] = {};
    std::uint8_t buffer[2 * kMaxWord];
    std::memcpy(word + fullData - k, data, static_cast<std::size_t>(k));
    zevsRSEncode_8u(word, word, code.encoder, buffer);
    std::memcpy(parity, word + fullData, static_cast<std::size_t>(d));
}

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

// Parity of dataLength valid data symbols: the k-symbol data word with
// k - dataLength leading zeros, which stay zero in either representation.
void encodeShortWord(const RSCode_8u& code, const std::uint8_t* pData, int dataLength, std::uint8_t* pParity) {
    const int pad = code.params.dataLength - dataLength;
    if (pad == 0) {
        encodeWord(code, pData, pParity);
        return;
    }
    std::uint8_t data[kMaxWord] = {};
    std::memcpy(data + pad, pData, static_cast<std::size_t>(dataLength));
    encodeWord(code, data, pParity);
}

Status checkedEncode(const RSCode_8u& code, const std::uint8_t* pData, int dataLength, std::uint8_t* pParity) {
    if (Status s = require(dataParityApart(code, pData, dataLength, pParity), StatusBadArgument)) return s;
    if (Status s = require(allSymbols(code, pData, dataLength), StatusOutOfRange)) return s;
    encodeShortWord(code, pData, dataLength, pParity);
    return StatusOk;
}

// Decodes a word of dataLength data symbols as the k-symbol word whose first
// k - dataLength data symbols are virtual zeros; positions in and out are
// those of the short word.
Status decodeShortWord(const RSCode_8u& code, RSAlgorithm algorithm, std::uint8_t* pData, int dataLength,
                       std::uint8_t* pParity, const int* pErasures, int erasureCount, WordChanges* changes) {
    const int pad = code.params.dataLength - dataLength;
    if (pad == 0) return decodeWord(code, algorithm, pData, pParity, pErasures, erasureCount, 0, changes);
    std::uint8_t data[kMaxWord] = {};
    std::memcpy(data + pad, pData, static_cast<std::size_t>(dataLength));
    int erasures[kMaxWord];
    for (int i = 0; i < erasureCount; ++i) erasures[i] = pErasures[i] + pad;
    const Status status = decodeWord(code, algorithm, data, pParity, erasures, erasureCount, pad, changes);
    if (status != StatusOk) return status;
    std::memcpy(pData, data + pad, static_cast<std::size_t>(dataLength));
    for (int i = 0; i < changes->errorCount; ++i) changes->errorPositions[i] -= pad;
    for (int i = 0; i < changes->erasureCount; ++i) changes->erasurePositions[i] -= pad;
    return StatusOk;
}

// Each report field is written when it lies wholly within the caller's size.
void writeReport(const WordChanges& changes, RSDecodeReport* pReport) {
    const auto size = static_cast<std::size_t>(pReport->size);
    pReport->errorCount = changes.errorCount;
    pReport->erasureCount = changes.erasureCount;
    if (size >= offsetof(RSDecodeReport, erasurePositions)) {
        std::memcpy(pReport->errorPositions, changes.errorPositions, sizeof pReport->errorPositions);
    }
    if (size >= sizeof(RSDecodeReport)) {
        std::memcpy(pReport->erasurePositions, changes.erasurePositions, sizeof pReport->erasurePositions);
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
    WordChanges changes{};
    const Status status =
        decodeShortWord(code, algorithm, pData, dataLength, pParity, pErasures, erasureCount, &changes);
    if (pReport != nullptr) writeReport(changes, pReport);
    return status;
}

}  // namespace

namespace zevdi::codec {

void encodeWord(const RSCode_8u& code, const std::uint8_t* pData, std::uint8_t* pParity) {
    const int k = code.params.dataLength;
    std::uint8_t data[kMaxWord];
    for (int p = 0; p < k; ++p) data[p] = code.toConventional[pData[p]];
    std::uint8_t parity[kMaxWord];
    conventionalParity(code, data, parity);
    for (int j = 0; j < code.parityCount; ++j) pParity[j] = code.toStored[parity[j]];
}

Status decodeWord(const RSCode_8u& code, RSAlgorithm algorithm, std::uint8_t* pData, std::uint8_t* pParity,
                  const int* pErasures, int erasureCount, int virtualData, WordChanges* changes) {
    const int k = code.params.dataLength;
    const int n = code.params.codeLength;
    const int N = code.fullLength;
    std::uint8_t full[kMaxWord];
    spreadWord(code, pData, pParity, full);
    int fullErasures[kMaxWord];
    bool erased[kMaxWord] = {};
    for (int i = 0; i < erasureCount; ++i) {
        fullErasures[i] = code.fullIndex[pErasures[i]];
        erased[pErasures[i]] = true;
    }
    std::uint8_t scratch[kDecoderScratch];
    const Status decoded = algorithm == RSAlgorithmEuclid
                               ? zevsRSDecodeEE_8u(fullErasures, erasureCount, full, code.decoder, scratch)
                               : zevsRSDecodeBM_8u(fullErasures, erasureCount, full, code.decoder, scratch);
    if (decoded != StatusOk) return StatusDecodeFailure;
    // A codeword of the full-length code is one of the shortened code only
    // when it is zero at every virtual position.
    for (int j = 0; j < N; ++j) {
        if (code.storedPosition[j] < 0 && full[j] != 0) return StatusDecodeFailure;
    }
    for (int p = 0; p < virtualData; ++p) {
        if (full[code.fullIndex[p]] != 0) return StatusDecodeFailure;
    }
    // Within the radius of the received word: 2 errors + erasures <= n - k,
    // the errors being the changed symbols that were not erased.
    changes->errorCount = changes->erasureCount = 0;
    std::uint8_t corrected[kMaxWord];
    for (int p = 0; p < n; ++p) {
        corrected[p] = code.toStored[full[code.fullIndex[p]]];
        const std::uint8_t received = p < k ? pData[p] : pParity[p - k];
        if (corrected[p] == received) continue;
        if (erased[p]) {
            changes->erasurePositions[changes->erasureCount++] = p;
        } else {
            changes->errorPositions[changes->errorCount++] = p;
        }
    }
    if (2 * changes->errorCount + erasureCount > code.parityCount) {
        changes->errorCount = changes->erasureCount = 0;
        return StatusDecodeFailure;
    }
    std::memcpy(pData, corrected, static_cast<std::size_t>(k));
    std::memcpy(pParity, corrected + k, static_cast<std::size_t>(n - k));
    return StatusOk;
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

// Interleaved stripes: depth D codewords of an m = 8 code, data byte i of a
// stripe being symbol i / D of codeword i mod D.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "code_object.h"

using namespace zevdi::codec;

namespace {

constexpr int kMaxDepth = 1 << 22;

struct Geometry {
    int depth, dataLength, parityCount; // D, k, n - k of the code
    int stripeParity() const { return depth * parityCount; }
    // Data bytes of codeword c in a stripe of length bytes: i < length, i = c mod D.
    int dataSymbols(int c, int length) const { return length > c ? (length - 1 - c) / depth + 1 : 0; }
};

Geometry geometryOf(const RSInterleaver_8u& interleaver) {
    return Geometry{interleaver.depth, interleaver.code->params.dataLength, interleaver.code->parityCount};
}

Status requireStripeLength(const Geometry& g, int dataLength) {
    return require(dataLength >= 1 && dataLength <= g.depth * g.dataLength, StatusOutOfRange);
}

bool stripeApart(const Geometry& g, const std::uint8_t* pData, int dataLength, const std::uint8_t* pParity) {
    return disjoint(pData, static_cast<std::size_t>(dataLength), pParity, static_cast<std::size_t>(g.stripeParity()));
}

bool validRanges(const ByteRange* pBad, int badCount) {
    for (int r = 0; r < badCount; ++r) {
        if (pBad[r].offset < 0 || pBad[r].length < 0) return false;
    }
    return true;
}

// Codeword c of the stripe as a word of the code: k - kc virtual zeros, its
// kc data bytes, then its parity.
void gather(const Geometry& g, int c, int kc, const std::uint8_t* pData, const std::uint8_t* pParity,
            std::uint8_t* data, std::uint8_t* parity) {
    const int virtualData = g.dataLength - kc;
    std::memset(data, 0, static_cast<std::size_t>(virtualData));
    for (int s = 0; s < kc; ++s) data[virtualData + s] = pData[c + static_cast<std::size_t>(g.depth) * s];
    if (pParity == nullptr) return;
    for (int j = 0; j < g.parityCount; ++j) parity[j] = pParity[c + static_cast<std::size_t>(g.depth) * j];
}

// Marks erased[first + s] for the symbols s of codeword c whose byte
// c + D s, in an area of the given length, lies in [lo, hi).
void markSymbols(const Geometry& g, int c, long long lo, long long hi, long long areaLength, int first,
                 bool* erased, int* count) {
    lo = std::max(lo, 0LL);
    hi = std::min(hi, areaLength);
    if (lo >= hi) return;
    long long s = lo > c ? (lo - c + g.depth - 1) / g.depth : 0;
    for (long long byte = c + s * g.depth; byte < hi; byte += g.depth, ++s) {
        bool& mark = erased[first + s];
        *count += !mark;
        mark = true;
    }
}

// The erased positions of codeword c, ascending; their number, which may
// exceed n - k.
int erasuresOf(const Geometry& g, int c, int kc, int stripeData, const ByteRange* pBad, int badCount,
               int* positions) {
    bool erased[kMaxWord] = {};
    int count = 0;
    const int virtualData = g.dataLength - kc;
    for (int r = 0; r < badCount; ++r) {
        const long long lo = pBad[r].offset;
        const long long hi = lo + pBad[r].length;
        markSymbols(g, c, lo, hi, stripeData, virtualData, erased, &count);
        markSymbols(g, c, lo - stripeData, hi - stripeData, g.stripeParity(), g.dataLength, erased, &count);
    }
    int listed = 0;
    for (int p = 0; p < g.dataLength + g.parityCount && listed < count; ++p) {
        if (erased[p]) positions[listed++] = p;
    }
    return count;
}

}  // namespace

ZEVDI_CODEC_API Status zevcInterleaverGetSize_8u(int depth, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    if (Status s = require(depth >= 1 && depth <= kMaxDepth, StatusOutOfRange)) return s;
    *pSize = static_cast<int>(sizeof(RSInterleaver_8u));
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcInterleaverInit_8u(const RSCode_8u* pCode, int depth, RSInterleaver_8u* pInterleaver) {
    if (Status s = requireNonNull(pCode, pInterleaver)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    if (Status s = require(depth >= 1 && depth <= kMaxDepth, StatusOutOfRange)) return s;
    if (Status s = require(pCode->params.m == 8, StatusBadArgument)) return s;
    pInterleaver->code = pCode;
    pInterleaver->depth = depth;
    pInterleaver->tag = kTagInterleaver;
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcInterleaverCreate_8u(const RSCode_8u* pCode, int depth,
                                                RSInterleaver_8u** ppInterleaver) {
    if (Status s = requireNonNull(pCode, ppInterleaver)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    if (Status s = require(depth >= 1 && depth <= kMaxDepth, StatusOutOfRange)) return s;
    if (Status s = require(pCode->params.m == 8, StatusBadArgument)) return s;
    auto* const interleaver = static_cast<RSInterleaver_8u*>(std::malloc(sizeof(RSInterleaver_8u)));
    if (interleaver == nullptr) return StatusNoMemory;
    zevcInterleaverInit_8u(pCode, depth, interleaver);
    *ppInterleaver = interleaver;
    return StatusOk;
}

ZEVDI_CODEC_API void zevcInterleaverDestroy_8u(RSInterleaver_8u* pInterleaver) {
    std::free(pInterleaver);
}

ZEVDI_CODEC_API Status zevcInterleaverGetGeometry_8u(const RSInterleaver_8u* pInterleaver, int* pStripeData,
                                                     int* pStripeParity) {
    if (Status s = requireNonNull(pInterleaver)) return s;
    if (Status s = requireTag(kTagInterleaver, pInterleaver)) return s;
    const Geometry g = geometryOf(*pInterleaver);
    if (pStripeData != nullptr) *pStripeData = g.depth * g.dataLength;
    if (pStripeParity != nullptr) *pStripeParity = g.stripeParity();
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcStripeEncode_8u(const RSInterleaver_8u* pInterleaver, const std::uint8_t* pData,
                                           int dataLength, std::uint8_t* pParity) {
    if (Status s = requireNonNull(pInterleaver, pData, pParity)) return s;
    if (Status s = requireTag(kTagInterleaver, pInterleaver)) return s;
    const Geometry g = geometryOf(*pInterleaver);
    if (Status s = requireStripeLength(g, dataLength)) return s;
    if (Status s = require(stripeApart(g, pData, dataLength, pParity), StatusBadArgument)) return s;

    const RSCode_8u& code = *pInterleaver->code;
    std::uint8_t data[kMaxWord], parity[kMaxWord];
    for (int c = 0; c < g.depth; ++c) {
        const int kc = g.dataSymbols(c, dataLength);
        if (kc == 0) {
            std::memset(parity, 0, static_cast<std::size_t>(g.parityCount));
        } else {
            gather(g, c, kc, pData, nullptr, data, nullptr);
            encodeWord(code, data, parity);
        }
        for (int j = 0; j < g.parityCount; ++j) pParity[c + static_cast<std::size_t>(g.depth) * j] = parity[j];
    }
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcStripeDecode_8u(const RSInterleaver_8u* pInterleaver, RSAlgorithm algorithm,
                                           std::uint8_t* pData, int dataLength, std::uint8_t* pParity,
                                           const ByteRange* pBad, int badCount, RSStripeReport* pReport) {
    if (Status s = requireNonNull(pInterleaver, pData, pParity)) return s;
    if (Status s = requireTag(kTagInterleaver, pInterleaver)) return s;
    const Geometry g = geometryOf(*pInterleaver);
    if (Status s = requireStripeLength(g, dataLength)) return s;
    if (Status s = require(knownAlgorithm(algorithm), StatusBadArgument)) {
        return s;
    }
    if (Status s = require(stripeApart(g, pData, dataLength, pParity), StatusBadArgument)) return s;
    if (pBad == nullptr) badCount = 0;
    if (Status s = require(badCount >= 0 && validRanges(pBad, badCount), StatusBadArgument)) return s;
    if (Status s = require(pReport == nullptr || pReport->size >= static_cast<int>(sizeof(RSStripeReport)),
                           StatusBadArgument)) {
        return s;
    }

    const RSCode_8u& code = *pInterleaver->code;
    int corrected = 0, failed = 0;
    std::int64_t correctedSymbols = 0;
    std::uint8_t data[kMaxWord], parity[kMaxWord];
    int erasures[kMaxWord];
    WordChanges changes;
    for (int c = 0; c < g.depth; ++c) {
        const int kc = g.dataSymbols(c, dataLength);
        const int erasureCount = erasuresOf(g, c, kc, dataLength, pBad, badCount, erasures);
        // More erasures than n - k leave too few symbols to decide the
        // codeword: it stays as received, counted as failed.
        if (erasureCount > g.parityCount) {
            ++failed;
            continue;
        }
        gather(g, c, kc, pData, pParity, data, parity);
        const int virtualData = g.dataLength - kc;
        if (decodeWord(code, algorithm, data, parity, erasures, erasureCount, virtualData, &changes) != StatusOk) {
            ++failed;
            continue;
        }
        const int changed = changes.errorCount + changes.erasureCount;
        if (changed == 0) continue;
        ++corrected;
        correctedSymbols += changed;
        for (int s = 0; s < kc; ++s) pData[c + static_cast<std::size_t>(g.depth) * s] = data[virtualData + s];
        for (int j = 0; j < g.parityCount; ++j) pParity[c + static_cast<std::size_t>(g.depth) * j] = parity[j];
    }
    if (pReport != nullptr) {
        pReport->codewords = g.depth;
        pReport->correctedCodewords = corrected;
        pReport->failedCodewords = failed;
        pReport->correctedSymbols = correctedSymbols;
    }
    return failed == 0 ? Status{StatusOk} : Status{StatusStripeDamaged};
}

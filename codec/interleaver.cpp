// SPDX-License-Identifier: MIT
// Interleaved stripes: depth D codewords of an m = 8 code, data byte i of a
// stripe being symbol i / D of codeword i mod D.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "stripe_rows.h"

using namespace zevdi::codec;

namespace {

// Checks the arguments of the public interleaver calls, then leaves the byte work to
// encodeStripeRows and decodeStripeRows. An interleaver joins a code, held by pointer, to a depth;
// Init or Create must tag it before the geometry, encode and decode calls accept it. Those calls
// derive a Geometry from it each time, and a failed check returns before any stripe byte is
// handled. While k and n - k stay below 256, this limit keeps D * k and D * (n - k) under 2^30, so
// the products fit an int.
constexpr int kMaxDepth = 1 << 22;

struct Geometry {
    int depth, dataLength, parityCount; // D, k, n - k of the code
    int stripeParity() const { return depth * parityCount; }
};

Geometry geometryOf(const RSInterleaver_8u& interleaver) {
    return Geometry{interleaver.depth, interleaver.code->params.dataLength, interleaver.code->parityCount};
}

// A stripe may be short but not empty: with D = 4 and k = 10, lengths 1 to 40 pass and 41 is out
// of range.
Status requireStripeLength(const Geometry& g, int dataLength) {
    return require(dataLength >= 1 && dataLength <= g.depth * g.dataLength, StatusOutOfRange);
}

// The parity area counts in full, D * (n - k) bytes, even when the data is short.
bool stripeApart(const Geometry& g, const std::uint8_t* pData, int dataLength, const std::uint8_t* pParity) {
    return disjoint(pData, static_cast<std::size_t>(dataLength), pParity, static_cast<std::size_t>(g.stripeParity()));
}

// Tests signs only, so a zero length passes; with badCount 0 the pointer is not read and may be
// null.
bool validRanges(const ByteRange* pBad, int badCount) {
    for (int r = 0; r < badCount; ++r) {
        if (pBad[r].offset < 0 || pBad[r].length < 0) return false;
    }
    return true;
}

}  // namespace

// The size is the same for each accepted depth; depth is only range-checked.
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
    // Keeps the pointer, not a copy, so the code must outlive the interleaver.
    pInterleaver->code = pCode;
    pInterleaver->depth = depth;
    prepareStripeRows(*pInterleaver);
    // Set last, so a fresh block passes requireTag only once its rows are prepared.
    pInterleaver->tag = kTagInterleaver;
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcInterleaverCreate_8u(const RSCode_8u* pCode, int depth,
                                                RSInterleaver_8u** ppInterleaver) {
    // Init's checks are repeated ahead of the allocation: bad arguments allocate nothing and leave
    // *ppInterleaver as it was.
    if (Status s = requireNonNull(pCode, ppInterleaver)) return s;
    if (Status s = requireTag(kTagRSCode, pCode)) return s;
    if (Status s = require(depth >= 1 && depth <= kMaxDepth, StatusOutOfRange)) return s;
    if (Status s = require(pCode->params.m == 8, StatusBadArgument)) return s;
    auto* const interleaver = static_cast<RSInterleaver_8u*>(std::malloc(sizeof(RSInterleaver_8u)));
    if (interleaver == nullptr) return StatusNoMemory;
    // The status can be dropped because each check Init makes has already passed.
    zevcInterleaverInit_8u(pCode, depth, interleaver);
    *ppInterleaver = interleaver;
    return StatusOk;
}

// Only for blocks from Create; null is accepted, and the code it refers to is not freed.
ZEVDI_CODEC_API void zevcInterleaverDestroy_8u(RSInterleaver_8u* pInterleaver) {
    std::free(pInterleaver);
}

ZEVDI_CODEC_API Status zevcInterleaverGetGeometry_8u(const RSInterleaver_8u* pInterleaver, int* pStripeData,
                                                     int* pStripeParity) {
    if (Status s = requireNonNull(pInterleaver)) return s;
    if (Status s = requireTag(kTagInterleaver, pInterleaver)) return s;
    const Geometry g = geometryOf(*pInterleaver);
    // Either output may be null when the caller wants just the other.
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

    encodeStripeRows(*pInterleaver, pData, dataLength, pParity);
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
    // Must precede the next check: without a list the count is ignored, even a negative one.
    if (pBad == nullptr) badCount = 0;
    if (Status s = require(badCount >= 0 && validRanges(pBad, badCount), StatusBadArgument)) return s;
    // The caller sets size before the call; a larger value passes, and a smaller one is refused
    // before decoding starts.
    if (Status s = require(pReport == nullptr || pReport->size >= static_cast<int>(sizeof(RSStripeReport)),
                           StatusBadArgument)) {
        return s;
    }

    const StripeCounts counts = decodeStripeRows(*pInterleaver, algorithm, pData, dataLength, pParity, pBad, badCount);
    // Filled in on damage too, so the caller can see how many codewords failed.
    if (pReport != nullptr) {
        // The depth, even for a short stripe: 3 data bytes at D = 4 still report 4 codewords.
        pReport->codewords = g.depth;
        pReport->correctedCodewords = counts.corrected;
        pReport->failedCodewords = counts.failed;
        pReport->correctedSymbols = counts.correctedSymbols;
    }
    // One failed codeword is enough: with D = 8, 7 good and 1 failed still return
    // StatusStripeDamaged.
    return counts.failed == 0 ? Status{StatusOk} : Status{StatusStripeDamaged};
}

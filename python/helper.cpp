// SPDX-License-Identifier: MIT
// The loops of the Python package that run over many codewords: whole
// buffers through an interleaver, and batches of words through a code.  One
// call does all the work, so that ctypes, which releases the interpreter's
// lock for the length of a foreign call, lets other threads run meanwhile.
// Over the public headers only; the package checks every argument first.
#include <cstdint>

#include "zevdi.hpp"

#define ZEVDI_PY_API extern "C" __attribute__((visibility("default")))

namespace {

struct Shape {
    int n = 0;
    int k = 0;
    int m = 0;
};

Shape shapeOf(const RSCode_8u* code) noexcept {
    RSCodeParams params{};
    if (zevcRSCodeGetParams_8u(code, &params) != StatusOk) return {};
    return {params.codeLength, params.dataLength, params.m};
}

// Whether every byte is below 2^m.
bool allSymbols(const std::uint8_t* bytes, std::int64_t count, int m) noexcept {
    if (m == 8) return true;
    const unsigned order = 1u << m;
    for (std::int64_t i = 0; i < count; ++i)
        if (bytes[i] >= order) return false;
    return true;
}

}  // namespace

// The parity of a whole buffer, stripe after stripe.
ZEVDI_PY_API Status zevdiPyProtect(const RSInterleaver_8u* interleaver, const std::uint8_t* data, std::int64_t length,
                                   std::uint8_t* parity, std::int64_t parityLength) {
    const zevdi::Error e = zevdi::detail::encodeStripes(
        interleaver, {data, static_cast<std::size_t>(length)}, {parity, static_cast<std::size_t>(parityLength)});
    return e.value();
}

// Corrects a whole buffer; damaged[i] becomes 1 for each stripe i with
// codewords that could not be corrected, and *pTotal sums the reports.
ZEVDI_PY_API Status zevdiPyRepair(const RSInterleaver_8u* interleaver, int algorithm, std::uint8_t* data,
                                  std::int64_t length, std::uint8_t* parity, std::int64_t parityLength,
                                  const ByteRange* bad, int badCount, const ByteRange* badParity, int badParityCount,
                                  std::uint8_t* damaged, RSStripeReport* pTotal) {
    RSStripeReport total{};
    total.size = sizeof total;
    const zevdi::Error e = zevdi::detail::decodeStripes(
        interleaver, static_cast<zevdi::Algorithm>(algorithm), {data, static_cast<std::size_t>(length)},
        {parity, static_cast<std::size_t>(parityLength)}, {bad, static_cast<std::size_t>(badCount)},
        {badParity, static_cast<std::size_t>(badParityCount)},
        [&](std::size_t stripe, Status status, const RSStripeReport& report) {
            damaged[stripe] = status == StatusStripeDamaged;
            total.codewords += report.codewords;
            total.correctedCodewords += report.correctedCodewords;
            total.failedCodewords += report.failedCodewords;
            total.correctedSymbols += report.correctedSymbols;
        });
    *pTotal = total;
    return e.value();
}

// Encodes count rows of dataLength data symbols into count words of
// dataLength + n - k symbols.  OutOfRange, with *pRow the first such row, for
// a symbol not below 2^m; nothing is written then.
ZEVDI_PY_API Status zevdiPyEncodeMany(const RSCode_8u* code, const std::uint8_t* data, int dataLength,
                                      std::int64_t count, std::uint8_t* words, std::int64_t* pRow) {
    const Shape shape = shapeOf(code);
    const std::int64_t wordLength = dataLength + shape.n - shape.k;
    for (std::int64_t row = 0; row < count; ++row)
        if (!allSymbols(data + row * dataLength, dataLength, shape.m)) {
            *pRow = row;
            return StatusOutOfRange;
        }
    for (std::int64_t row = 0; row < count; ++row) {
        std::uint8_t* word = words + row * wordLength;
        std::copy(data + row * dataLength, data + (row + 1) * dataLength, word);
        if (Status s = zevcRSEncodeShort_8u(code, word, dataLength, word + dataLength)) {
            *pRow = row;
            return s;
        }
    }
    return StatusOk;
}

// Decodes count words of wordLength symbols in place, each on its own:
// corrected[row] is the number of symbols changed, or -1 when the word could
// not be decoded and is left as received.  OutOfRange, with *pRow the first
// such row, for a symbol not below 2^m; nothing is written then.
ZEVDI_PY_API Status zevdiPyDecodeMany(const RSCode_8u* code, int algorithm, std::uint8_t* words, int wordLength,
                                      std::int64_t count, std::int32_t* corrected, std::int64_t* pRow) {
    const Shape shape = shapeOf(code);
    const int dataLength = wordLength - (shape.n - shape.k);
    for (std::int64_t row = 0; row < count; ++row)
        if (!allSymbols(words + row * wordLength, wordLength, shape.m)) {
            *pRow = row;
            return StatusOutOfRange;
        }
    RSDecodeReport report{};
    report.size = sizeof report;
    for (std::int64_t row = 0; row < count; ++row) {
        std::uint8_t* word = words + row * wordLength;
        const Status s = zevcRSDecodeShort_8u(code, static_cast<RSAlgorithm>(algorithm), word, dataLength,
                                              word + dataLength, nullptr, 0, &report);
        if (s == StatusOk)
            corrected[row] = report.errorCount + report.erasureCount;
        else if (s == StatusDecodeFailure)
            corrected[row] = -1;
        else {
            *pRow = row;
            return s;
        }
    }
    return StatusOk;
}

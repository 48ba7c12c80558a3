// SPDX-License-Identifier: MIT
// A CCSDS telemetry frame: RS(255, 223) over x^8 + x^7 + x^2 + x + 1 with
// roots h^112 .. h^143, h = a^11, symbols in the dual basis, interleaved to
// depth 5.  The code block is the 5 * 223 data bytes, symbol by symbol
// across the five codewords, then their 5 * 32 check bytes the same way:
// 1275 bytes, in which any burst of up to 5 * 16 = 80 bytes is corrected.
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "zevdi.hpp"

int main() {
    const auto code = zevdi::Code::make({.fieldPolynomial = 0x187, .n = 255, .k = 223, .firstRoot = 112,
                                         .spacing = 11, .dualBasis = true}).value();
    const auto interleaver = zevdi::Interleaver::make(code, 5).value();
    std::vector<std::uint8_t> frame(1275);
    const std::span data = std::span(frame).first(1115), parity = std::span(frame).subspan(1115);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i ^ (i >> 3));
    zevdi::throwIfError(interleaver.encode(data, parity));

    const auto sent = frame;
    for (std::size_t i = 600; i < 680; ++i) frame[i] ^= 0xFF;  // an 80-byte burst
    const auto result = interleaver.decode(data, parity);

    std::printf("frame of %zu bytes: %s, %d of %d codewords corrected, %lld symbols\n", frame.size(),
                result.error.message().c_str(), result.correctedCodewords, result.codewords,
                static_cast<long long>(result.correctedSymbols));
    std::printf("%s\n", frame == sent ? "frame restored" : "FRAME DIFFERS");
    return result && frame == sent ? 0 : 1;
}

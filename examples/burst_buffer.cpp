// SPDX-License-Identifier: MIT
// A buffer protected against long bursts: RS(255, 223) codewords interleaved
// to depth 20, so stripes of 20 * 223 data bytes carry 20 * 32 parity bytes
// and any burst of up to 20 * 16 = 320 bytes is corrected.  The buffer is
// 10000 bytes: two full stripes and a partial one.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zevdi.hpp"

int main() {
    const auto interleaver = zevdi::Interleaver::make(zevdi::Code::make({.n = 255, .k = 223}).value(), 20).value();
    std::vector<std::uint8_t> buffer(10000);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    std::vector<std::uint8_t> parity(interleaver.parityLength(buffer.size()));
    zevdi::throwIfError(interleaver.encodeBuffer(buffer, parity));

    const auto stored = buffer;
    for (std::size_t i = 5000; i < 5320; ++i) buffer[i] ^= 0xFF;  // a 320-byte burst
    const auto result = interleaver.decodeBuffer(buffer, parity);

    std::printf("%zu bytes + %zu parity: %s, %d of %d codewords corrected, %lld symbols\n", buffer.size(),
                parity.size(), result.error.message().c_str(), result.correctedCodewords, result.codewords,
                static_cast<long long>(result.correctedSymbols));
    std::printf("%s\n", buffer == stored ? "buffer restored" : "BUFFER DIFFERS");
    return result && buffer == stored ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// QR code version 1-M: "HELLO WORLD" encodes to 16 data codewords, protected
// by the RS(26, 16) code over x^8 + x^4 + x^3 + x^2 + 1 with first root 0.
// Computes the 10 error-correction codewords, compares them with the
// published ones, then repairs a damaged symbol block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "zevdi.hpp"

int main() {
    const auto code = zevdi::Code::make({.n = 26, .k = 16}).value();
    std::array<std::uint8_t, 26> word = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
    const std::array<std::uint8_t, 10> published = {196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
    zevdi::throwIfError(code.encode(word));

    std::printf("EC codewords:");
    for (std::size_t i = 16; i < 26; ++i) std::printf(" %d", word[i]);
    const bool matches = std::equal(published.begin(), published.end(), word.begin() + 16);
    std::printf("\n%s the published codewords\n", matches ? "matches" : "DIFFERS FROM");

    const auto sent = word;
    for (unsigned i : {1u, 6u, 12u, 19u, 25u}) word[i] ^= 0x5A;  // 5 errors: the code's capacity
    const auto result = code.decode(word);
    std::printf("decoding: %s, %d symbols corrected\n", result.error().message().c_str(), result.count());
    return matches && result && word == sent ? 0 : 1;
}

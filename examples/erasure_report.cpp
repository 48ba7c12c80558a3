// SPDX-License-Identifier: MIT
// Erasures with a report: symbols known to be bad (a lost block, a flagged
// read) are passed as erasures, and the decoder says what it changed.  With
// RS(255, 223), 2 errors + 28 erasures fill the radius 2 * 2 + 28 = 32.
// One erased symbol happens to hold its right value: it is not reported.
#include <array>
#include <cstdint>
#include <cstdio>
#include <numeric>

#include "zevdi.hpp"

int main() {
    const auto code = zevdi::Code::make({.n = 255, .k = 223}).value();
    std::array<std::uint8_t, 255> word{};
    std::iota(word.begin(), word.begin() + 223, std::uint8_t{1});
    word[100] = 0;  // erased below to 0, so already right
    zevdi::throwIfError(code.encode(word));

    const auto sent = word;
    std::array<int, 28> erasures{};
    std::iota(erasures.begin(), erasures.end(), 100);  // a lost block: positions 100..127
    for (int i : erasures) word[static_cast<std::size_t>(i)] = 0;
    word[7] ^= 1;
    word[240] ^= 0x80;
    const auto result = code.decode(word, erasures);

    std::printf("decoding: %s\nerrors (%d):", result.error().message().c_str(), result.errorCount());
    for (int position : result.errors()) std::printf(" %d", position);
    std::printf("\nerasures corrected (%d of %zu):", result.erasureCount(), erasures.size());
    for (int position : result.erasures()) std::printf(" %d", position);
    std::printf("\n%s\n", word == sent ? "word restored" : "WORD DIFFERS");
    return result && word == sent ? 0 : 1;
}

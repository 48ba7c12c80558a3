// SPDX-License-Identifier: MIT
// A program outside zevDI's tree over zevdi.hpp: a DVB-T word encoded,
// damaged in eight places and repaired.
#include <cstdio>
#include <vector>

#include "zevdi.hpp"

int main() {
    auto code = zevdi::Code::make(204, 188);
    if (!code) return std::fprintf(stderr, "make: %s\n", code.error().text()), 1;
    std::vector<unsigned char> word(204);
    for (std::size_t i = 0; i < 188; ++i) word[i] = static_cast<unsigned char>(31 * i + 7);
    if (auto error = code->encode(word)) return std::fprintf(stderr, "encode: %s\n", error.text()), 1;
    const std::vector<unsigned char> sent = word;
    for (std::size_t i = 0; i < 8; ++i) word[25 * i + 3] ^= static_cast<unsigned char>(i + 1);
    const auto result = code->decode(word);
    if (!result || result.errorCount() != 8 || word != sent)
        return std::fprintf(stderr, "decode: %s\n", result.error().text()), 1;
    std::printf("zevDI C++ (C++%ld): 8 errors corrected\n", __cplusplus / 100 % 100);
    return 0;
}

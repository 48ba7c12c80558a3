// SPDX-License-Identifier: MIT
// DVB-T outer code: every 188-byte transport packet gets 16 parity bytes,
// RS(204, 188), the RS(255, 239) code over x^8 + x^4 + x^3 + x^2 + 1 with
// first root 0, shortened by 51.  A packet takes 8 byte errors and is
// recovered.
#include <array>
#include <cstdint>
#include <cstdio>

#include "zevdi.hpp"

int main() {
    const auto code = zevdi::Code::make({.n = 204, .k = 188}).value();
    std::array<std::uint8_t, 204> packet{0x47, 0x01, 0x00, 0x10};  // sync byte, PID 0x100, payload follows
    for (std::size_t i = 4; i < 188; ++i) packet[i] = static_cast<std::uint8_t>(i * 37 + 11);
    zevdi::throwIfError(code.encode(packet));

    const auto sent = packet;
    for (unsigned i : {0u, 3u, 50u, 97u, 120u, 187u, 190u, 203u}) packet[i] ^= 0xA5;  // 8 errors, in the capacity
    const auto result = code.decode(packet);

    std::printf("packet: %s, %d bytes corrected at", result.error().message().c_str(), result.count());
    for (int position : result.positions()) std::printf(" %d", position);
    std::printf("\n%s\n", packet == sent ? "packet restored" : "PACKET DIFFERS");
    return result && packet == sent ? 0 : 1;
}

// Remainder of u(x) x^d modulo g(x) by the shift register of the division:
// per message symbol u, fed in highest power first,
//     f = u + R_(d-1),  R_t <- R_(t-1) + f g_t  (t = d-1 .. 1),  R_0 <- f g_0,
// which is R <- (R x + u x^d) mod g, since x^d = g_0 + ... + g_(d-1) x^(d-1)
// modulo the monic g.
#include "encode_kernel.h"

#include <cstring>

namespace zevdi {
namespace {

constexpr unsigned kMaxGroupOrder = 255;

}  // namespace

void RSEncodeRemainder(const std::uint8_t* message, int k, const std::uint8_t* generator, int d,
                       std::uint8_t* remainder, const FieldTables& field) {
    // product[a + b] = g^a g^b for logarithms a, b < n, without reduction.
    // logZero stands for the logarithm of a zero feedback: every sum with it
    // falls in the zero tail, so the loop needs no test for it.
    const unsigned n = field.n;
    const unsigned logZero = 2 * n - 1;
    std::uint8_t product[3 * kMaxGroupOrder - 1];
    std::memcpy(product, field.exp, n);
    std::memcpy(product + n, field.exp, n - 1);
    std::memset(product + logZero, 0, n);

    // No coefficient of g is 0: g is a codeword of weight at most d + 1 of a
    // code whose minimum distance is d + 1.
    std::uint8_t logG[kMaxGroupOrder];
    for (int t = 0; t < d; ++t) logG[t] = field.log[generator[t]];

    std::memset(remainder, 0, static_cast<std::size_t>(d));
    for (int i = 0; i < k; ++i) {
        const std::uint8_t feedback = message[i] ^ remainder[d - 1];
        const std::uint8_t* times = product + (feedback == 0 ? logZero : field.log[feedback]);
        for (int t = d - 1; t > 0; --t) remainder[t] = remainder[t - 1] ^ times[logG[t]];
        remainder[0] = times[logG[0]];
    }
}

}  // namespace zevdi

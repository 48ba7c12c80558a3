/* SPDX-License-Identifier: MIT */
// Inner loops over coefficient runs, shared by the polynomial operations and
// the Reed-Solomon codec.  Narrow interfaces over raw coefficient arrays
// (coefficient of x^i at index i), no checks: a faster version of one can
// replace it without touching its callers.
#pragma once

#include <cstdint>
#include <cstring>

#include "field/gf_state.h"

namespace zevdi::kernels {

// dst[i] ^= factor * src[i] for i < count.
inline void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, std::uint8_t factor,
                          const FieldTables& field) {
    if (factor == 0) return;
    const unsigned logFactor = field.log[factor];
    for (int i = 0; i < count; ++i) {
        const std::uint8_t s = src[i];
        if (s != 0) dst[i] ^= field.exp[field.addLogs(field.log[s], logFactor)];
    }
}

// c[0] + c[1] x + ... + c[degree] x^degree at x, by Horner's rule.
inline std::uint8_t evaluate(const std::uint8_t* c, int degree, std::uint8_t x, const FieldTables& field) {
    std::uint8_t v = c[degree];
    if (x == 0) return c[0];
    const unsigned logX = field.log[x];
    for (int i = degree - 1; i >= 0; --i) {
        v = (v == 0 ? 0 : field.exp[field.addLogs(field.log[v], logX)]) ^ c[i];
    }
    return v;
}

// Long division of a (degree dA) by b (degree dB, 1 <= dB <= dA, b[dB] != 0).
// window[0..dB-1] receives a mod b, coefficient i at index i; when quotient
// is not null, quotient[0..dA-dB] receives a div b.  The window always holds
// the dB highest coefficients of the running remainder: each step divides the
// top one by b[dB], subtracts that multiple of b, and brings in the next
// coefficient of a.  window and quotient must not overlap a or b.
inline void divideIntoWindow(const std::uint8_t* a, int dA, const std::uint8_t* b, int dB, std::uint8_t* window,
                             std::uint8_t* quotient, const FieldTables& field) {
    std::memcpy(window, a + dA - dB + 1, static_cast<std::size_t>(dB));
    const std::uint8_t lead = b[dB];
    for (int j = dA - dB; j >= 0; --j) {
        const std::uint8_t q = field.div(window[dB - 1], lead);
        std::memmove(window + 1, window, static_cast<std::size_t>(dB - 1));
        window[0] = a[j];
        mulAccumulate(window, b, dB, q, field);
        if (quotient != nullptr) quotient[j] = q;
    }
}

// r = a mod b for a of degree dA and b of degree dB (b[dB] != 0 when dB > 0);
// returns the degree of r.  A constant divisor leaves the zero polynomial; a
// dividend of lower degree is copied with its degree dA as given; otherwise
// the long division leaves dB coefficients, the degree lowered past zero
// leading ones.  r needs max(dB, 1) bytes and must not overlap a or b.
inline int modulo(const std::uint8_t* a, int dA, const std::uint8_t* b, int dB, std::uint8_t* r,
                  const FieldTables& field) {
    if (dB == 0) {
        r[0] = 0;
        return 0;
    }
    if (dA < dB) {
        std::memcpy(r, a, static_cast<std::size_t>(dA) + 1);
        return dA;
    }
    divideIntoWindow(a, dA, b, dB, r, nullptr, field);
    int d = dB - 1;
    while (d > 0 && r[d] == 0) --d;
    return d;
}

}  // namespace zevdi::kernels

#include "gf2_arith.h"

#include <algorithm>

namespace zevdi::gf2 {

void product(const PolyGF_8u& a, const PolyGF_8u& b, PolyGF_8u& p) {
    const int degree = a.degree + b.degree;
    std::memset(p.pCoeffs, 0, static_cast<std::size_t>(degree) + 1);
    for (int j = 0; j <= b.degree; ++j) {
        if (b.pCoeffs[j] == 0) continue;
        std::uint8_t* row = p.pCoeffs + j;
        for (int k = 0; k <= a.degree; ++k) row[k] ^= a.pCoeffs[k];
    }
    setNormalisedDegree(p, degree);
}

// The window r[0..dB-1] holds the dB highest coefficients of the running
// remainder; each step subtracts the multiple of d that clears the top one
// and brings in the next coefficient of a.
void remainder(const PolyGF_8u& a, const PolyGF_8u& d, PolyGF_8u& r) {
    const int dA = a.degree;
    const int dB = d.degree;
    if (dB == 0) {
        setZero(r);
        return;
    }
    if (dA < dB) {
        copyCoefficients(a, dA, r);
        return;
    }
    std::uint8_t* w = r.pCoeffs;
    std::memcpy(w, a.pCoeffs + dA - dB + 1, static_cast<std::size_t>(dB));
    for (int j = dA - dB; j >= 0; --j) {
        const std::uint8_t q = w[dB - 1];
        for (int t = dB - 1; t >= 1; --t) w[t] = w[t - 1] ^ (q & (d.pCoeffs[t] != 0));
        w[0] = a.pCoeffs[j] ^ (q & (d.pCoeffs[0] != 0));
    }
    setNormalisedDegree(r, dB - 1);
}

void sum(const PolyGF_8u& a, const PolyGF_8u& b, PolyGF_8u& s) {
    const PolyGF_8u& longer = a.degree >= b.degree ? a : b;
    const PolyGF_8u& shorter = a.degree >= b.degree ? b : a;
    for (int i = 0; i <= shorter.degree; ++i) s.pCoeffs[i] = longer.pCoeffs[i] ^ shorter.pCoeffs[i];
    std::copy(longer.pCoeffs + shorter.degree + 1, longer.pCoeffs + longer.degree + 1,
              s.pCoeffs + shorter.degree + 1);
    setNormalisedDegree(s, longer.degree);
}

void gcd(PolyGF_8u& t, PolyGF_8u& f, PolyGF_8u& g) {
    PolyGF_8u* a = &t;
    PolyGF_8u* b = &f;
    PolyGF_8u* free = &g;
    if (isZero(*b)) {
        b = a;
    } else {
        for (;;) {
            remainder(*a, *b, *free);
            if (isZero(*free)) break;
            PolyGF_8u* oldA = a;
            a = b;
            b = free;
            free = oldA;
        }
    }
    if (b != &g) copyCoefficients(*b, b->degree, g);
}

}  // namespace zevdi::gf2

// SPDX-License-Identifier: MIT
// The extended Euclidean iteration of the engine.
#include <algorithm>
#include <cstring>
#include <utility>

#include "decode_iterations.h"
#include "decode_stages.h"

namespace zevdi {

// Euclid on a = x^(n-k+1) and b = the modified syndromes, stopped once the
// remainder's degree is at most threshold.  Every remainder r and cofactor t
// of the chain satisfy t S~ = r mod x^(n-k+1); the last ones are the
// evaluator (into omega) and the errors-only locator (into sigma).
//
// The areas p and m take turns as dividend and divisor.  A division runs in
// place: each quotient term q, from the top, takes q b from the dividend's
// next terms (its top term is left as it is, outside the remainder), and
// the remainder stays in the dividend's low terms, to divide by next.  The
// cofactor t_prev + q t_cur gathers in t_prev's array, term by term, and the
// two cofactor arrays trade places.
void RSEuclid(PolyGF_8u& m, PolyGF_8u& omega, PolyGF_8u& sigma, PolyGF_8u& p, int threshold,
              const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    PolyGF_8u* a = &p;
    PolyGF_8u* b = &m;

    std::uint8_t first[256] = {0};
    std::uint8_t second[256] = {1};
    std::uint8_t* tPrev = first;
    std::uint8_t* tCur = second;
    int dPrev = 0;
    int dCur = 0;
    while (b->degree > threshold) {
        const int dA = a->degree;
        const int dB = b->degree;
        std::uint8_t* dividend = a->pCoeffs;
        const std::uint8_t* divisor = b->pCoeffs;
        const int dNext = std::max(dA - dB + dCur, dPrev);
        if (dNext > dPrev) std::memset(tPrev + dPrev + 1, 0, static_cast<std::size_t>(dNext - dPrev));
        const std::uint8_t* byLeadInverse = RSProductRow(state, field.inv(divisor[dB]));
        for (int j = dA; j >= dB; --j) {
            const std::uint8_t q = RSRowProduct(byLeadInverse, dividend[j]);
            RSMulAccumulate(dividend + (j - dB), divisor, dB, q, state);
            RSMulAccumulate(tPrev + (j - dB), tCur, dCur + 1, q, state);
        }
        setNormalisedDegree(*a, dB - 1);
        dPrev = dCur;
        dCur = normalisedDegree(tPrev, dNext);
        std::swap(tPrev, tCur);
        std::swap(a, b);
    }
    copyCoefficients(*b, b->degree, omega);
    std::memcpy(sigma.pCoeffs, tCur, static_cast<std::size_t>(dCur) + 1);
    sigma.degree = dCur;
}

}  // namespace zevdi

// The extended Euclidean iteration of the engine.
#include <algorithm>
#include <cstring>
#include <utility>

#include "decode_iterations.h"
#include "decode_stages.h"

namespace zevdi {
namespace {

// Long division of a (degree dA) by b (degree dB, 1 <= dB <= dA): window[0..dB-1]
// receives a mod b and quotient[0..dA-dB] a div b.  The window holds the dB
// highest coefficients of the running remainder: each step divides the top
// one by b's leading coefficient, brings in the next coefficient of a, and
// subtracts that multiple of b.  window and quotient overlap neither a nor b.
void RSDivide(const std::uint8_t* a, int dA, const std::uint8_t* b, int dB, std::uint8_t* window,
              std::uint8_t* quotient, const RSDecodeState_8u& state) {
    std::memcpy(window, a + dA - dB + 1, static_cast<std::size_t>(dB));
    const std::uint8_t* byLeadInverse = RSProductRow(state, FieldTables(*state.pGF).inv(b[dB]));
    for (int j = dA - dB; j >= 0; --j) {
        const std::uint8_t q = RSRowProduct(byLeadInverse, window[dB - 1]);
        std::memmove(window + 1, window, static_cast<std::size_t>(dB - 1));
        window[0] = a[j];
        RSMulAccumulate(window, b, dB, q, state);
        quotient[j] = q;
    }
}

}  // namespace

// Euclid on a = x^(n-k+1) and b = the modified syndromes, stopped once the
// remainder's degree is at most threshold.  Every remainder r and cofactor t
// of the chain satisfy t S~ = r mod x^(n-k+1); the last ones are the
// evaluator (into omega) and the errors-only locator (into sigma).  The areas
// m, omega and p take turns as dividend, divisor and remainder; sigma takes
// each quotient.
void RSEuclid(PolyGF_8u& m, PolyGF_8u& omega, PolyGF_8u& sigma, PolyGF_8u& p, int threshold,
              const RSDecodeState_8u& state) {
    PolyGF_8u* a = &p;
    PolyGF_8u* b = &m;
    PolyGF_8u* free = &omega;

    std::uint8_t storage[3][256];
    PolyGF_8u cofactors[3];
    for (int i = 0; i < 3; ++i) initPoly(cofactors[i], state.pGF, 256, storage[i]);
    PolyGF_8u* tPrev = &cofactors[0];
    PolyGF_8u* tCur = &cofactors[1];
    PolyGF_8u* tNext = &cofactors[2];
    setConstant(*tCur, 1);

    while (b->degree > threshold) {
        const int dA = a->degree;
        const int dB = b->degree;
        RSDivide(a->pCoeffs, dA, b->pCoeffs, dB, free->pCoeffs, sigma.pCoeffs, state);
        setNormalisedDegree(*free, dB - 1);
        setNormalisedDegree(sigma, dA - dB);

        // t_next = t_prev + q t_cur
        const int productDegree = sigma.degree + tCur->degree;
        const int nextDegree = std::max(productDegree, tPrev->degree);
        std::memset(tNext->pCoeffs, 0, static_cast<std::size_t>(nextDegree) + 1);
        for (int j = 0; j <= sigma.degree; ++j) {
            RSMulAccumulate(tNext->pCoeffs + j, tCur->pCoeffs, tCur->degree + 1, sigma.pCoeffs[j], state);
        }
        for (int j = 0; j <= tPrev->degree; ++j) tNext->pCoeffs[j] ^= tPrev->pCoeffs[j];
        setNormalisedDegree(*tNext, nextDegree);

        std::swap(a, free);  // the old dividend's area takes the next remainder
        std::swap(a, b);     // b becomes the dividend, the remainder the divisor
        PolyGF_8u* oldPrev = tPrev;
        tPrev = tCur;
        tCur = tNext;
        tNext = oldPrev;
    }
    copyCoefficients(*b, b->degree, omega);
    copyCoefficients(*tCur, tCur->degree, sigma);
}

}  // namespace zevdi

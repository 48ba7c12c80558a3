// Errors-and-erasures decoding with the extended Euclidean algorithm.
#include <algorithm>
#include <cstring>
#include <utility>

#include "decode_small.h"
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

}  // namespace
}  // namespace zevdi

using namespace zevdi;

ZEVDI_API Status zevsRSDecodeEE_8u(const int* pErasureList, int erasureCount, std::uint8_t* pCodeword,
                                   const RSDecodeState_8u* pState, std::uint8_t* pBuffer) {
    ErasureList erasures;
    if (Status s = checkDecodeCall(pErasureList, erasureCount, pCodeword, pState, pBuffer,
                                   DecoderAlgorithm::Euclid, &erasures)) {
        return s;
    }
    const RSDecodeState_8u& state = *pState;
    if (RSIsSmallCode(state)) return RSDecodeSmall(erasures, pCodeword, state, DecoderAlgorithm::Euclid);
    const int n = state.codeLength;
    const int checks = n - state.dataLength;
    const int rho = erasures.count;

    std::uint8_t* area = pBuffer;
    // Work buffer: R (n, the received word when it must be read from a copy),
    // M (rho + n - k + 1), Omega and sigma (n - k + 1 each), P (n - k + 2).
    std::uint8_t* received = area;
    PolyGF_8u m = RSWorkPolynomial(area += n, rho + checks + 1, state);
    PolyGF_8u omega = RSWorkPolynomial(area += rho + checks + 1, checks + 1, state);
    PolyGF_8u sigma = RSWorkPolynomial(area += checks + 1, checks + 1, state);
    PolyGF_8u p = RSWorkPolynomial(area += checks + 1, checks + 2, state);

    // A codeword has remainder zero, and nothing more is computed for it.
    // The word is read in place, or from area R when an erased byte must
    // read as 0.
    const std::uint8_t* word = RSReadableWord(pCodeword, erasures, state, received);
    std::uint8_t remainder[256];
    if (RSRemainder(remainder, word, state)) {
        RSAcceptReceived(pCodeword, erasures, state);
        return StatusOk;
    }
    RSSyndromes(m, remainder, state);

    // x^(n-k+1)
    std::memset(p.pCoeffs, 0, static_cast<std::size_t>(checks) + 1);
    p.pCoeffs[checks + 1] = 1;
    p.degree = checks + 1;

    // Modified syndromes Gamma(x) S(x) mod x^(n-k+1).
    RSMulErasureFactors(m, erasures, checks, state);
    RSEuclid(m, omega, sigma, p, (rho + checks) / 2, state);

    std::uint8_t positions[256];
    const int found = RSChienSearch(positions, sigma, state);
    if (found != sigma.degree) return StatusDecodeFailure;
    // The erasures' exponents follow, and sigma becomes Lambda = sigma Gamma.
    for (int i = 0; i < rho; ++i) positions[found + i] = static_cast<std::uint8_t>(n - 1 - erasures.positions[i]);
    RSMulErasureFactors(sigma, erasures, checks, state);
    return RSCorrectAndWriteBack(sigma, omega, positions, found + rho, remainder, erasures, state, pCodeword);
}

// Errors-and-erasures decoding with the extended Euclidean algorithm.
#include <algorithm>
#include <cstring>
#include <utility>

#include "decode_small.h"
#include "decode_stages.h"

namespace zevdi {
namespace {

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

// The Berlekamp-Massey iteration of the engine.
#include <algorithm>
#include <cstring>

#include "decode_iterations.h"
#include "decode_stages.h"

namespace zevdi {

// Berlekamp-Massey started from the erasure locator held in lambda (degree
// rho): on return lambda is the error-and-erasure locator and omega the
// evaluator Lambda(x) S(x) mod x^(n-k+1).  T(x) = x B(x) is the correction
// polynomial; every step makes Lambda S agree with one more syndrome.
void RSBerlekampMassey(const PolyGF_8u& s, PolyGF_8u& omega, PolyGF_8u& lambda, const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const int checks = state.codeLength - state.dataLength;
    const std::uint8_t* S = s.pCoeffs;
    const int rho = lambda.degree;

    // T is never zero, and multiplying it by x moves its start one byte down
    // the storage instead of moving its coefficients: at most n - k - rho
    // steps from the middle.
    std::uint8_t tStorage[512];
    PolyGF_8u t;
    initPoly(t, state.pGF, 256, tStorage + 256);
    t.pCoeffs[0] = 0;
    std::memcpy(t.pCoeffs + 1, lambda.pCoeffs, static_cast<std::size_t>(lambda.degree) + 1);
    t.degree = lambda.degree + 1;
    int length = rho;

    for (int r = rho + 1; r <= checks; ++r) {
        // deg Lambda < r throughout; the bound keeps S's index at 1 or above.
        const int top = std::min(lambda.degree, r - 1);
        std::uint8_t delta = 0;
        for (int j = 0; j <= top; ++j) delta ^= RSRowProduct(RSProductRow(state, lambda.pCoeffs[j]), S[r - j]);
        if (delta != 0) {
            // Candidate Lambda + Delta T, built in omega's area.
            const int candidateDegree = std::max(lambda.degree, t.degree);
            std::memset(omega.pCoeffs, 0, static_cast<std::size_t>(candidateDegree) + 1);
            std::memcpy(omega.pCoeffs, lambda.pCoeffs, static_cast<std::size_t>(lambda.degree) + 1);
            RSMulAccumulate(omega.pCoeffs, t.pCoeffs, t.degree + 1, delta, state);
            setNormalisedDegree(omega, candidateDegree);
            if (2 * length <= r + rho - 1) {
                const std::uint8_t inverse = field.inv(delta);
                std::memset(t.pCoeffs, 0, static_cast<std::size_t>(lambda.degree) + 1);
                RSMulAccumulate(t.pCoeffs, lambda.pCoeffs, lambda.degree + 1, inverse, state);
                t.degree = lambda.degree;  // Lambda's top coefficient is not zero, nor is the inverse
                length = r + rho - length;
            }
            copyCoefficients(omega, omega.degree, lambda);
        }
        --t.pCoeffs;
        t.pCoeffs[0] = 0;
        ++t.degree;
    }

    // Omega = Lambda S mod x^(n-k+1), S with its constant 1.
    const int limit = std::min(lambda.degree + s.degree, checks);
    std::memset(omega.pCoeffs, 0, static_cast<std::size_t>(limit) + 1);
    for (int j = 0; j <= std::min(lambda.degree, limit); ++j) {
        RSMulAccumulate(omega.pCoeffs + j, S, std::min(s.degree, limit - j) + 1, lambda.pCoeffs[j], state);
    }
    setNormalisedDegree(omega, limit);
}

}  // namespace zevdi

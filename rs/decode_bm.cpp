// SPDX-License-Identifier: MIT
// The Berlekamp-Massey iteration of the engine.
#include <algorithm>
#include <cstring>
#include <utility>

#include "decode_iterations.h"
#include "decode_stages.h"

namespace zevdi {

// Berlekamp-Massey started from the erasure locator Gamma held in lambda
// (degree rho): on return lambda is the error-and-erasure locator, omega
// the evaluator Lambda(x) S(x) mod x^(n-k+1), and sigma (256 terms of room)
// the errors' part of the locator, Lambda = sigma Gamma.
//
// Started from Gamma, every polynomial of the iteration is Gamma times one
// of the same iteration run from 1 on the modified syndromes Xi = Gamma S mod
// x^(n-k+1): the discrepancy (Lambda S)_r = (sigma Gamma S)_r is
// (sigma Xi)_r.  So the iteration runs on sigma, of the errors' degree, and
// Lambda = sigma Gamma, Omega = sigma Xi mod x^(n-k+1) follow at the end.
//
// The correction polynomial is held as T(x) = x^shift B(x): multiplying it by
// x only counts, and a new B is written into the spare of two fixed arrays,
// which then trade places.  Every step makes sigma Xi agree with one more
// term, by scalar products over the decoder's rows: the runs are too short
// for a vector call to pay.
void RSBerlekampMassey(const PolyGF_8u& s, PolyGF_8u& omega, PolyGF_8u& lambda, PolyGF_8u& sigma,
                       const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const int checks = state.codeLength - state.dataLength;
    const int rho = lambda.degree;
    const std::uint8_t* gamma = lambda.pCoeffs;

    // Xi = Gamma S mod x^(n-k+1), S with its constant 1.
    std::uint8_t xiStorage[256];
    const std::uint8_t* xi = s.pCoeffs;
    if (rho > 0) {
        std::memset(xiStorage, 0, static_cast<std::size_t>(checks) + 1);
        for (int j = 0; j <= rho; ++j) RSMulAccumulate(xiStorage + j, s.pCoeffs, checks + 1 - j, gamma[j], state);
        xi = xiStorage;
    }

    // sigma, zero past its degree, and B with the spare, read up to B's
    // degree only.
    std::uint8_t* sigmaTerms = sigma.pCoeffs;
    std::memset(sigmaTerms, 0, static_cast<std::size_t>(checks) + 1);
    sigmaTerms[0] = 1;
    std::uint8_t first[256] = {1};
    std::uint8_t second[256];
    std::uint8_t* b = first;
    std::uint8_t* spare = second;

    // The rows of Xi_0..Xi_(n-k): the discrepancy is a sum of products by
    // them.
    const std::uint8_t* xiRows[256];
    for (int i = 0; i <= checks; ++i) xiRows[i] = RSProductRow(state, xi[i]);

    // B is kept as bScale times the array b, so that a new B is a plain copy
    // of sigma, the scale its discrepancy's inverse, folded into the next
    // update's factor.
    int degree = 0;
    int bDegree = 0;
    std::uint8_t bScale = 1;
    int shift = 1;
    int length = 0;  // of the register that generates Xi_(rho+1)..Xi_r
    for (int r = rho + 1; r <= checks; ++r) {
        // deg sigma < r - rho, so Xi's index stays at rho + 1 or above on
        // sigma's terms.
        std::uint8_t delta = 0;
        for (int j = 0; j <= degree; ++j) delta ^= RSRowProduct(xiRows[r - j], sigmaTerms[j]);
        if (delta != 0) {
            const bool lengthens = 2 * length <= r - rho - 1;
            const int oldDegree = degree;
            if (lengthens) std::memcpy(spare, sigmaTerms, static_cast<std::size_t>(degree) + 1);
            // sigma + Delta x^shift B; deg T = bDegree + shift <= r - rho.
            RSMulAccumulate(sigmaTerms + shift, b, bDegree + 1, field.mul(delta, bScale), state);
            degree = std::max(degree, bDegree + shift);
            while (degree > 0 && sigmaTerms[degree] == 0) --degree;
            if (lengthens) {
                std::swap(b, spare);
                bDegree = oldDegree;  // the old sigma's top coefficient is not zero
                bScale = field.inv(delta);
                shift = 0;
                length = r - rho - length;
            }
        }
        ++shift;
        // Once r - rho >= length + t, t = (n - k - rho) / 2 errors within
        // the radius, sigma is final for every word within it: a register
        // that generated the first r - rho terms and failed on a later one
        // would force any generator of the whole sequence to more than t
        // stages (Massey), and the errors' locator is one of at most t.  A
        // word beyond the radius fails the final check either way.
        if (r - rho >= length + (checks - rho) / 2) break;
    }

    sigma.degree = degree;

    // Lambda = sigma Gamma, of degree below n - k + 1.
    if (rho > 0) {
        std::uint8_t product[256];
        std::memset(product, 0, static_cast<std::size_t>(degree + rho) + 1);
        for (int i = 0; i <= degree; ++i) RSMulAccumulate(product + i, gamma, rho + 1, sigmaTerms[i], state);
        std::memcpy(lambda.pCoeffs, product, static_cast<std::size_t>(degree + rho) + 1);
    } else {
        std::memcpy(lambda.pCoeffs, sigmaTerms, static_cast<std::size_t>(degree) + 1);
    }
    setNormalisedDegree(lambda, degree + rho);

    // Omega = sigma Xi mod x^(n-k+1).
    std::memset(omega.pCoeffs, 0, static_cast<std::size_t>(checks) + 1);
    for (int i = 0; i <= degree; ++i) RSMulAccumulate(omega.pCoeffs + i, xi, checks + 1 - i, sigmaTerms[i], state);
    setNormalisedDegree(omega, checks);
}

}  // namespace zevdi

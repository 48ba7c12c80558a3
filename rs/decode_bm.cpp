// SPDX-License-Identifier: MIT
// The Berlekamp-Massey iteration of the engine.
#include <cstring>

#include "decode_iterations.h"
#include "decode_stages.h"

namespace zevdi {

// Started from Gamma, every polynomial of the iteration is Gamma times one
// of the same iteration run from 1 on the modified syndromes Xi = Gamma S mod
// x^(n-k+1): the discrepancy (Lambda S)_r = (sigma Gamma S)_r is
// (sigma Xi)_r.  So the iteration runs on sigma, of the errors' degree, in
// the kernels (poly_ops.h), which keep sigma Xi beside sigma: its term r is
// the discrepancy of step r, and at the end it is Omega.  Lambda = sigma
// Gamma follows, the erasures' factors applied to sigma as they were to S.
bool RSBerlekampMassey(const PolyGF_8u& s, const ErasureList& erasures, PolyGF_8u& omega, PolyGF_8u& lambda,
                       PolyGF_8u& sigma, const RSDecodeState_8u& state) {
    const int checks = state.codeLength - state.dataLength;
    const int rho = erasures.count;

    // Xi = Gamma S mod x^(n-k+1), S with its constant 1.
    std::uint8_t xiStorage[256];
    PolyGF_8u xi = RSWorkPolynomial(xiStorage, checks + 1, state);
    copyCoefficients(s, s.degree, xi);
    RSMulErasureFactors(xi, erasures, checks, state);
    std::memset(xiStorage + xi.degree + 1, 0, static_cast<std::size_t>(checks - xi.degree));

    const int degree = kernels::activeKernels().berlekampMassey(sigma.pCoeffs, omega.pCoeffs, xiStorage, checks, rho,
                                                                state.tables.rows, state.mulbBasis);
    if (degree < 0) return false;
    sigma.degree = degree;
    setNormalisedDegree(omega, checks);

    // Lambda = sigma Gamma, of degree below n - k + 1.
    std::memcpy(lambda.pCoeffs, sigma.pCoeffs, static_cast<std::size_t>(degree) + 1);
    lambda.degree = degree;
    RSMulErasureFactors(lambda, erasures, checks, state);
    return true;
}

}  // namespace zevdi

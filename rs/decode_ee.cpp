// SPDX-License-Identifier: MIT
// The extended Euclidean iteration of the engine.
#include "decode_iterations.h"
#include "decode_stages.h"

namespace zevdi {

// Every remainder r and cofactor t of the chain from x^(n-k+1) and the
// modified syndromes satisfy t S~ = r mod x^(n-k+1); the kernels (poly_ops.h)
// run it on the pair [r | t] and return the last ones.
void RSEuclid(const PolyGF_8u& m, PolyGF_8u& omega, PolyGF_8u& sigma, int threshold, const RSDecodeState_8u& state) {
    const int checks = state.codeLength - state.dataLength;
    int sigmaDegree = 0;
    const int omegaDegree = kernels::activeKernels().euclid(omega.pCoeffs, sigma.pCoeffs, &sigmaDegree, m.pCoeffs,
                                                            m.degree, checks, threshold, state.tables.rows,
                                                            state.mulbBasis);
    setNormalisedDegree(omega, omegaDegree);
    sigma.degree = sigmaDegree;
}

}  // namespace zevdi

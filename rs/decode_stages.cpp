// SPDX-License-Identifier: MIT
#include "decode_stages.h"

#include <bit>
#include <cstring>

#include "kernels/gf_kernels.h"
#include "poly/poly_kernels.h"

namespace zevdi {
namespace {

// The positions above which Forney's formula evaluates at every trial point
// at once rather than at each position by Horner's rule.
constexpr int kFewPositions = 6;

// values[j] = p(h^-(n-1-j)) at the trial point of every position j < n.
void evaluateAtTrialPoints(std::uint8_t* values, const PolyGF_8u& p, const RSDecodeState_8u& state) {
    kernels::activeKernels().evaluate(values, state.codeLength, p.pCoeffs, p.degree, state.pSearchBlocks,
                                      state.pLaneBlocks, state.tables.rows);
}

}  // namespace

bool RSRemainder(std::uint8_t* remainder, const std::uint8_t* word, const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    const int k = state.dataLength;
    RSRemainderOfHead(remainder, word, n, k, state.tables);
    std::uint8_t any = 0;
    for (int t = 0; t < n - k; ++t) {
        remainder[t] ^= word[k + t];
        any |= remainder[t];
    }
    return any == 0;
}

// S_i = R(r_i): by the kernels' values at points where they have them, from
// the remainder as it is held, else by evaluate at the points r_0 h^i.
void RSSyndromes(PolyGF_8u& s, const std::uint8_t* remainder, const RSDecodeState_8u& state) {
    const int checks = state.codeLength - state.dataLength;
    const kernels::Kernels& k = kernels::activeKernels();
    std::uint8_t syndromes[256];
    if (k.pointValues != nullptr && state.mulbBasis.toMulb != 0) {
        k.pointValues(syndromes, state.pRoots, checks, remainder, checks - 1, state.mulbBasis);
    } else {
        std::uint8_t coefficients[256];
        for (int e = 0; e < checks; ++e) coefficients[e] = remainder[checks - 1 - e];
        k.evaluate(syndromes, checks, coefficients, checks - 1, state.pSyndromeBlocks, state.pLaneBlocks,
                   state.tables.rows);
    }
    s.pCoeffs[0] = 1;
    std::memcpy(s.pCoeffs + 1, syndromes, static_cast<std::size_t>(checks));
    setNormalisedDegree(s, checks);
}

void RSMulErasureFactors(PolyGF_8u& p, const ErasureList& erasures, int limit, const RSDecodeState_8u& state) {
    if (erasures.count == 0) return;
    const int n = state.codeLength;
    const RSStepExponents exponent(state);
    const std::uint8_t* exp = state.pGF->pExp;
    std::uint8_t locators[255];
    for (int l = 0; l < erasures.count; ++l) locators[l] = exp[exponent(n - 1 - erasures.positions[l])];
    p.degree = kernels::activeKernels().mulLinearFactors(p.pCoeffs, p.degree, locators, erasures.count, limit,
                                                         state.tables.rows, state.mulbBasis);
}

// The locator's roots among the trial points, listed in increasing j, as
// many as its degree at most: by the kernels' root search where it has one,
// else from the locator at the trial point of every position j < n at once,
// the values scanned eight at a time: for a byte b,
// ~(((b & 0x7F) + 0x7F) | b) has its high bit set exactly when b is zero, and
// no sum carries into the next byte.
int RSChienSearch(std::uint8_t* positions, const PolyGF_8u& locator, const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    const int degree = locator.degree;
    if (degree == 0 || degree > n - state.dataLength) return 0;
    const kernels::Kernels& k = kernels::activeKernels();
    if (k.rootIndices != nullptr && state.mulbBasis.toMulb != 0) {
        std::uint8_t indices[256];
        const int found = k.rootIndices(indices, state.pTrialPoints, n, locator.pCoeffs, degree, state.mulbBasis);
        for (int l = 0; l < found; ++l) positions[l] = static_cast<std::uint8_t>(n - 1 - indices[l]);
        return found;
    }
    std::uint8_t values[256];
    k.evaluate(values, n, locator.pCoeffs, degree, state.pSearchBlocks, state.pLaneBlocks, state.tables.rows);
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    int found = 0;
    for (int i = 0; i < n && found < degree; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, values + i, sizeof v);
        std::uint64_t zeros = ~(((v & kLow7) + kLow7) | v | kLow7);
        while (zeros != 0 && found < degree) {
            // The byte at the lowest address first, whatever the byte order.
            int byte;
            if constexpr (std::endian::native == std::endian::little) {
                byte = std::countr_zero(zeros) / 8;
                zeros &= zeros - 1;
            } else {
                byte = std::countl_zero(zeros) / 8;
                zeros &= ~(std::uint64_t{0x80} << (8 * (7 - byte)));
            }
            if (i + byte >= n) break;
            positions[found++] = static_cast<std::uint8_t>(n - 1 - (i + byte));
        }
    }
    return found;
}

void RSFormalDerivative(PolyGF_8u& p) {
    const int d = p.degree;
    std::uint8_t* c = p.pCoeffs;
    if (d == 0) {
        setZero(p);
        return;
    }
    for (int i = 0; i < d / 2; ++i) {
        c[2 * i] = c[2 * i + 1];
        c[2 * i + 1] = 0;
    }
    if (d % 2 == 1) c[d - 1] = c[d];
    setNormalisedDegree(p, d - 1);
}

bool RSForneyValues(const PolyGF_8u& derivative, const PolyGF_8u& evaluator, const std::uint8_t* positions,
                    std::uint8_t* values, int count, const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const unsigned order = field.n;  // of the multiplicative group
    const unsigned b0 = static_cast<unsigned>(state.firstPower);
    const unsigned t = (2 + order - b0 % order) % order;  // 2 - b0
    // The kernels may give the values at once, by products of two
    // variables, at the positions' trial points X^-1 = h^-e, where
    // X^(2-b0) = (X^-1)^(b0-2).
    const kernels::Kernels& k = kernels::activeKernels();
    if (k.forneyValues != nullptr && state.mulbBasis.toMulb != 0) {
        const RSStepExponents exponent(state);
        const std::uint8_t* exp = state.pGF->pExp;
        std::uint8_t points[256];
        for (int l = 0; l < count; ++l) points[l] = exp[exponent.inverse(positions[l])];
        return k.forneyValues(values, points, count, static_cast<int>((order - t) % order), evaluator.pCoeffs,
                              evaluator.degree, derivative.pCoeffs, derivative.degree, state.mulbBasis);
    }
    // Else, with many positions, both polynomials at every trial point of
    // the code (the value at h^-e at index n - 1 - e), or at each by Horner.
    const bool atEveryPoint = count > kFewPositions;
    const unsigned last = static_cast<unsigned>(state.codeLength) - 1;
    std::uint8_t deltas[256];
    std::uint8_t omegas[256];
    if (atEveryPoint) {
        evaluateAtTrialPoints(deltas, derivative, state);
        evaluateAtTrialPoints(omegas, evaluator, state);
    }
    for (int l = 0; l < count; ++l) {
        const unsigned e = positions[l];
        std::uint8_t delta;
        std::uint8_t omega;
        if (atEveryPoint) {
            delta = deltas[last - e];
            omega = omegas[last - e];
        } else {
            const std::uint8_t xInverse = RSLocatorInverse(state, static_cast<int>(e));
            delta = kernels::evaluate(derivative.pCoeffs, derivative.degree, xInverse, field);
            omega = kernels::evaluate(evaluator.pCoeffs, evaluator.degree, xInverse, field);
        }
        if (delta == 0) return false;
        const std::uint8_t xt = field.exp[(static_cast<unsigned>(state.step) * e % order) * t % order];
        values[l] = field.div(field.mul(xt, omega), delta);
    }
    return true;
}

bool RSCorrectionIsCodeword(const std::uint8_t* remainder, const std::uint8_t* positions, const std::uint8_t* values,
                            int count, const ErasureList& erasures, const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    const int checks = n - state.dataLength;
    // A byte an exponent rather than a bit: setting bits of a word in turn
    // would chain every erasure through that word in memory.
    std::uint8_t erased[256];
    const bool anyErased = erasures.count > 0;
    if (anyErased) {
        std::memset(erased, 0, sizeof erased);
        for (int l = 0; l < erasures.count; ++l) erased[n - 1 - erasures.positions[l]] = 1;
    }

    // E(x) = sum v x^e; a term above the remainder's degree contributes the
    // remainder run of codeword index n - 1 - e, a lower one itself.
    std::uint8_t highValues[256];
    std::uint8_t highRuns[256];
    int high = 0;
    int changedOutsideErasures = 0;
    for (int l = 0; l < count; ++l) {
        if (values[l] == 0) continue;
        changedOutsideErasures += anyErased ? erased[positions[l]] ^ 1 : 1;
        if (positions[l] >= checks) {
            highValues[high] = values[l];
            highRuns[high++] = static_cast<std::uint8_t>(n - 1 - positions[l]);
        }
    }
    if (2 * changedOutsideErasures + erasures.count > checks) return false;
    std::uint8_t found[256];
    const kernels::Kernels& k = kernels::activeKernels();
    if (k.mulbCombineRuns != nullptr && state.tables.mulbRemainders != nullptr) {
        k.mulbCombineRuns(found, highValues, highRuns, high, state.tables.mulbRemainders, checks, state.tables.basis);
    } else {
        k.combineRuns(found, highValues, highRuns, high, state.tables.remainders, remainderBlocks(checks),
                      state.tables.rows);
    }
    for (int l = 0; l < count; ++l) {
        if (positions[l] < checks) found[checks - 1 - positions[l]] ^= values[l];
    }
    return std::memcmp(found, remainder, static_cast<std::size_t>(checks)) == 0;
}

}  // namespace zevdi

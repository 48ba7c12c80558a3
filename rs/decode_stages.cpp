#include "decode_stages.h"

#include <cstring>

#include "field/gf_multiples.h"
#include "poly/poly_kernels.h"

namespace zevdi {
namespace {

// acc[i] ^= v * Y_i^e for i = 1..count, where Y_i = roots[i-1] = g^(b0+i-1):
// the contribution of the term v x^e to the syndromes.  The exponent of the
// product, log v + e (b0 + i - 1), grows by e from one syndrome to the next.
void accumulateSyndromes(std::uint8_t* acc, std::uint8_t v, unsigned e, unsigned b0, int count,
                         const FieldTables& field) {
    const unsigned n = field.n;
    unsigned exponent = (field.log[v] + (e * b0) % n) % n;
    const unsigned step = e % n;
    for (int i = 1; i <= count; ++i) {
        acc[i] ^= field.exp[exponent];
        exponent += step;
        if (exponent >= n) exponent -= n;
    }
}

// values[l] = c(Y_l) for every point, by Horner's rule from c[degree] down,
// all points at once.  The running values live in a local array, which
// nothing else can alias.
void evaluateAtPoints(const std::uint8_t* c, int degree, const BitMultiples& points, std::uint8_t* values) {
    const int count = points.count;
    std::uint8_t v[256] = {};
    for (int e = degree; e >= 0; --e) {
        const std::uint8_t coefficient = c[e];
        for (int l = 0; l < count; ++l) v[l] = points.times(v[l], l) ^ coefficient;
    }
    std::memcpy(values, v, static_cast<std::size_t>(count));
}

unsigned firstRootLog(const RSDecodeState_8u& state) {
    return state.pGF->pLog[state.pRoots[0]];
}

}  // namespace

void RSFormReceived(PolyGF_8u& r, const std::uint8_t* codeword, const ErasureList& erasures,
                    const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    for (int i = 0; i < n; ++i) r.pCoeffs[i] = codeword[n - 1 - i];
    for (int l = 0; l < erasures.count; ++l) {
        std::uint8_t& symbol = r.pCoeffs[n - 1 - erasures.positions[l]];
        if (!isElement(*state.pGF, symbol)) symbol = 0;
    }
    r.degree = n - 1;
}

void RSAcceptReceived(const PolyGF_8u& r, const ErasureList& erasures, std::uint8_t* codeword, int n) {
    for (int l = 0; l < erasures.count; ++l) {
        const int p = erasures.positions[l];
        codeword[p] = r.pCoeffs[n - 1 - p];
    }
}

void RSWriteBack(const PolyGF_8u& r, std::uint8_t* codeword, int n) {
    for (int j = 0; j < n; ++j) codeword[j] = r.pCoeffs[n - 1 - j];
}

void RSSyndromes(PolyGF_8u& s, const PolyGF_8u& r, const RSDecodeState_8u& state, int count) {
    BitMultiples roots;
    roots.set(state.pRoots, count, *state.pGF);
    std::uint8_t syndromes[256];
    evaluateAtPoints(r.pCoeffs, r.degree, roots, syndromes);
    s.pCoeffs[0] = 1;
    std::memcpy(s.pCoeffs + 1, syndromes, static_cast<std::size_t>(count));
    setNormalisedDegree(s, count);
}

void RSMulErasureFactors(PolyGF_8u& p, const ErasureList& erasures, const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const int n = state.codeLength;
    std::uint8_t* c = p.pCoeffs;
    for (int l = 0; l < erasures.count; ++l) {
        const std::uint8_t x = field.exp[n - 1 - erasures.positions[l]];
        const int d = p.degree;
        c[d + 1] = field.mul(x, c[d]);
        for (int i = d; i >= 1; --i) c[i] ^= field.mul(x, c[i - 1]);
        setNormalisedDegree(p, d + 1);
    }
}

// The locator at every trial point g^j, j = 1..n, at once; its roots are
// listed in increasing j, as many as its degree at most.
int RSChienSearch(std::uint8_t* positions, const PolyGF_8u& locator, const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    const int degree = locator.degree;
    if (degree == 0) return 0;
    BitMultiples trialPoints;
    trialPoints.set(state.pGF->pExp + 1, n, *state.pGF);
    std::uint8_t values[256];
    evaluateAtPoints(locator.pCoeffs, degree, trialPoints, values);
    int found = 0;
    for (int j = 1; j <= n && found < degree; ++j) {
        if (values[j - 1] == 0) positions[found++] = static_cast<std::uint8_t>(n - j);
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

bool RSForneyCorrect(PolyGF_8u& r, const PolyGF_8u& derivative, const PolyGF_8u& evaluator,
                     const std::uint8_t* positions, std::uint8_t* values, int count, const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const unsigned n = field.n;
    const unsigned b0 = firstRootLog(state);
    const unsigned t = (2 + n - b0 % n) % n;  // 2 - b0 modulo n
    for (int l = 0; l < count; ++l) {
        const unsigned e = positions[l];
        const std::uint8_t xInverse = field.exp[n - e];
        const std::uint8_t delta = kernels::evaluate(derivative.pCoeffs, derivative.degree, xInverse, field);
        if (delta == 0) return false;
        const std::uint8_t xt = field.exp[(e * t) % n];
        const std::uint8_t omega = kernels::evaluate(evaluator.pCoeffs, evaluator.degree, xInverse, field);
        const std::uint8_t v = field.div(field.mul(xt, omega), delta);
        values[l] = v;
        r.pCoeffs[e] ^= v;
    }
    return true;
}

bool RSCorrectionIsCodeword(const PolyGF_8u& syndromes, const std::uint8_t* positions, const std::uint8_t* values,
                            int count, const ErasureList& erasures, const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const int n = state.codeLength;
    const int checks = n - state.dataLength;
    bool erased[256] = {};
    for (int l = 0; l < erasures.count; ++l) erased[n - 1 - erasures.positions[l]] = true;

    std::uint8_t found[256] = {};
    int changedOutsideErasures = 0;
    for (int l = 0; l < count; ++l) {
        if (values[l] == 0) continue;
        accumulateSyndromes(found, values[l], positions[l], firstRootLog(state), checks, field);
        if (!erased[positions[l]]) ++changedOutsideErasures;
    }
    if (2 * changedOutsideErasures + erasures.count > checks) return false;
    for (int i = 1; i <= checks; ++i) {
        const std::uint8_t received = i <= syndromes.degree ? syndromes.pCoeffs[i] : 0;
        if (found[i] != received) return false;
    }
    return true;
}

Status RSCorrectAndWriteBack(PolyGF_8u& r, PolyGF_8u& locator, const PolyGF_8u& evaluator,
                             const std::uint8_t* positions, int count, const PolyGF_8u& syndromes,
                             const ErasureList& erasures, const RSDecodeState_8u& state, std::uint8_t* codeword) {
    std::uint8_t values[256];
    RSFormalDerivative(locator);
    if (!RSForneyCorrect(r, locator, evaluator, positions, values, count, state)) return StatusDecodeFailure;
    if (!RSCorrectionIsCodeword(syndromes, positions, values, count, erasures, state)) return StatusDecodeFailure;
    RSWriteBack(r, codeword, state.codeLength);
    return StatusOk;
}

}  // namespace zevdi

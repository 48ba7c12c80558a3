#include "decode_stages.h"

#include <cstring>

#include "kernels/gf_kernels.h"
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

unsigned firstRootLog(const RSDecodeState_8u& state) {
    return state.pGF->pLog[state.pRoots[0]];
}

}  // namespace

const std::uint8_t* RSReadableWord(const std::uint8_t* codeword, const ErasureList& erasures,
                                   const RSDecodeState_8u& state, std::uint8_t* storage) {
    const GFState_8u& field = *state.pGF;
    int l = 0;
    while (l < erasures.count && isElement(field, codeword[erasures.positions[l]])) ++l;
    if (l == erasures.count) return codeword;
    std::memcpy(storage, codeword, static_cast<std::size_t>(state.codeLength));
    for (; l < erasures.count; ++l) {
        std::uint8_t& symbol = storage[erasures.positions[l]];
        if (!isElement(field, symbol)) symbol = 0;
    }
    return storage;
}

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

void RSFormReceived(PolyGF_8u& r, const std::uint8_t* word, const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    for (int i = 0; i < n; ++i) r.pCoeffs[i] = word[n - 1 - i];
    r.degree = n - 1;
}

void RSAcceptReceived(std::uint8_t* codeword, const ErasureList& erasures, const RSDecodeState_8u& state) {
    for (int l = 0; l < erasures.count; ++l) {
        std::uint8_t& symbol = codeword[erasures.positions[l]];
        if (!isElement(*state.pGF, symbol)) symbol = 0;
    }
}

void RSWriteBack(const PolyGF_8u& r, std::uint8_t* codeword, int n) {
    for (int j = 0; j < n; ++j) codeword[j] = r.pCoeffs[n - 1 - j];
}

void RSSyndromes(PolyGF_8u& s, const std::uint8_t* remainder, const RSDecodeState_8u& state) {
    const int checks = state.codeLength - state.dataLength;
    std::uint8_t coefficients[256];
    for (int e = 0; e < checks; ++e) coefficients[e] = remainder[checks - 1 - e];
    std::uint8_t syndromes[256];
    kernels::activeKernels().evaluate(syndromes, checks, coefficients, checks - 1, state.pSyndromeBlocks,
                                      state.pLaneBlocks, state.tables.rows);
    s.pCoeffs[0] = 1;
    std::memcpy(s.pCoeffs + 1, syndromes, static_cast<std::size_t>(checks));
    setNormalisedDegree(s, checks);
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
// listed in increasing j, as many as its degree at most.  Eight values at a
// time are tested for a zero byte: (v - 0x01..01) & ~v & 0x80..80 is non-zero
// exactly when one of v's bytes is zero.
int RSChienSearch(std::uint8_t* positions, const PolyGF_8u& locator, const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    const int degree = locator.degree;
    if (degree == 0 || degree > n - state.dataLength) return 0;
    std::uint8_t values[256];
    kernels::activeKernels().evaluate(values, n, locator.pCoeffs, degree, state.pSearchBlocks, state.pLaneBlocks,
                                      state.tables.rows);
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    int found = 0;
    for (int i = 0; i < n && found < degree; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, values + i, sizeof v);
        if (((v - kOnes) & ~v & (kOnes << 7)) == 0) continue;
        for (int l = i; l < i + 8 && l < n && found < degree; ++l) {
            if (values[l] == 0) positions[found++] = static_cast<std::uint8_t>(n - 1 - l);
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

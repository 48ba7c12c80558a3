#include "engine.h"

#include <cstring>

#include "decode_iterations.h"
#include "decode_stages.h"
#include "kernels/gf_kernels.h"

namespace zevdi::engine {
namespace {

// The runs of the stored data positions, and the rows by which stored bytes
// multiply them.
const std::uint8_t* runsFrom(const RSDecodeState_8u& code, int virtualCount) {
    const int blocks = remainderBlocks(code.codeLength - code.dataLength);
    return code.tables.remainders + static_cast<long long>(kernels::kBlockBytes) * blocks * virtualCount;
}

// The remainder of the received word modulo g(x) as elements, highest power
// first (as RSRemainder); true when it is zero.
bool remainderOf(std::uint8_t* remainder, const RSDecodeState_8u& code, const SymbolMap* map,
                 const std::uint8_t* data, int virtualCount, const std::uint8_t* parity) {
    const int checks = code.codeLength - code.dataLength;
    kernels::activeKernels().combine(remainder, data, code.dataLength - virtualCount, runsFrom(code, virtualCount),
                                     remainderBlocks(checks), map != nullptr ? map->elementRows : code.tables.rows);
    std::uint8_t any = 0;
    if (map != nullptr) {
        for (int t = 0; t < checks; ++t) {
            remainder[t] ^= map->toElement[parity[t]];
            any |= remainder[t];
        }
    } else {
        for (int t = 0; t < checks; ++t) {
            remainder[t] ^= parity[t];
            any |= remainder[t];
        }
    }
    return any == 0;
}

std::uint8_t& symbolAt(const Word& word, int k, int position) {
    return position < k ? word.data[position - word.virtualCount] : word.parity[position - k];
}

// Sorts the corrections by position; they are few, and the root search
// already lists most in order.
void sortByPosition(Corrections& c) {
    for (int i = 1; i < c.count; ++i) {
        const std::uint8_t position = c.positions[i];
        const std::uint8_t delta = c.deltas[i];
        int j = i;
        for (; j > 0 && c.positions[j - 1] > position; --j) {
            c.positions[j] = c.positions[j - 1];
            c.deltas[j] = c.deltas[j - 1];
        }
        c.positions[j] = position;
        c.deltas[j] = delta;
    }
}

// The locator of the errors and erasures and the evaluator, by one of the
// two iterations; the exponents of the locator's roots in positions.
// Returns the number of roots, or -1 when the locator does not split into
// distinct roots at stored positions.
struct Locator {
    PolyGF_8u lambda;
    PolyGF_8u omega;
    int count;
};

// Work storage: the polynomials of n - k + 1 terms and one of rho + n - k + 1.
constexpr int kPolyBytes = 257;

Locator locate(const RSDecodeState_8u& code, Algorithm algorithm, const std::uint8_t* remainder,
               const ErasureList& erasures, std::uint8_t (*work)[2 * kPolyBytes], std::uint8_t* positions) {
    const int n = code.codeLength;
    const int checks = n - code.dataLength;
    const int rho = erasures.count;
    if (algorithm == Algorithm::BerlekampMassey) {
        PolyGF_8u s = RSWorkPolynomial(work[0], checks + 1, code);
        PolyGF_8u omega = RSWorkPolynomial(work[1], checks + 1, code);
        PolyGF_8u lambda = RSWorkPolynomial(work[2], checks + 1, code);
        RSSyndromes(s, remainder, code);
        setConstant(lambda, 1);
        RSMulErasureFactors(lambda, erasures, checks, code);
        RSBerlekampMassey(s, omega, lambda, code);
        const int found = RSChienSearch(positions, lambda, code);
        return {lambda, omega, found == lambda.degree ? found : -1};
    }
    PolyGF_8u m = RSWorkPolynomial(work[0], rho + checks + 1, code);
    PolyGF_8u omega = RSWorkPolynomial(work[1], checks + 1, code);
    PolyGF_8u sigma = RSWorkPolynomial(work[2], checks + 1, code);
    PolyGF_8u p = RSWorkPolynomial(work[3], checks + 2, code);
    RSSyndromes(m, remainder, code);
    // x^(n-k+1), and the modified syndromes Gamma(x) S(x) mod x^(n-k+1).
    std::memset(p.pCoeffs, 0, static_cast<std::size_t>(checks) + 1);
    p.pCoeffs[checks + 1] = 1;
    p.degree = checks + 1;
    RSMulErasureFactors(m, erasures, checks, code);
    RSEuclid(m, omega, sigma, p, (rho + checks) / 2, code);
    const int found = RSChienSearch(positions, sigma, code);
    if (found != sigma.degree) return {sigma, omega, -1};
    // The erasures' exponents follow, and sigma becomes Lambda = sigma Gamma.
    for (int i = 0; i < rho; ++i) positions[found + i] = static_cast<std::uint8_t>(n - 1 - erasures.positions[i]);
    RSMulErasureFactors(sigma, erasures, checks, code);
    return {sigma, omega, found + rho};
}

}  // namespace

long long symbolMapBytes() {
    return kTableAlignment - 1 + 2LL * 256 * kernels::kRowBytes + 2 * 256;
}

SymbolMap buildSymbolMap(std::uint8_t* storage, const std::uint8_t* toElement, const GFState_8u& field) {
    std::uint8_t* elementRows = alignForTables(storage);
    std::uint8_t* storedRows = elementRows + 256 * kernels::kRowBytes;
    std::uint8_t* toElementCopy = storedRows + 256 * kernels::kRowBytes;
    std::uint8_t* toStored = toElementCopy + 256;
    std::memcpy(toElementCopy, toElement, 256);
    for (int s = 0; s < 256; ++s) toStored[toElement[s]] = static_cast<std::uint8_t>(s);
    // The element rows of the field, each moved to the stored byte it belongs to.
    std::uint8_t fieldRows[256 * kernels::kRowBytes];
    kernels::buildProductRows(fieldRows, field);
    for (int s = 0; s < 256; ++s) {
        const std::uint8_t* row = fieldRows + kernels::kRowBytes * toElement[s];
        std::memcpy(elementRows + kernels::kRowBytes * s, row, kernels::kRowBytes);
        for (int x = 0; x < kernels::kRowBytes; ++x) storedRows[kernels::kRowBytes * s + x] = toStored[row[x]];
    }
    return {toElementCopy, toStored, elementRows, storedRows};
}

void encode(const RSDecodeState_8u& code, const SymbolMap* map, const std::uint8_t* data, int virtualCount,
            std::uint8_t* parity) {
    // The parity is the remainder of u(x) x^(n-k); through the map, the rows
    // give it in stored form.
    const int checks = code.codeLength - code.dataLength;
    std::uint8_t remainder[kernels::kLanes * kernels::kMaxBlocks];
    kernels::activeKernels().combine(remainder, data, code.dataLength - virtualCount, runsFrom(code, virtualCount),
                                     remainderBlocks(checks), map != nullptr ? map->storedRows : code.tables.rows);
    std::memcpy(parity, remainder, static_cast<std::size_t>(checks));
}

Status decode(const RSDecodeState_8u& code, const SymbolMap* map, Algorithm algorithm, const Word& word,
              const ErasureList& erasures, Corrections* corrections) {
    const int n = code.codeLength;
    const int k = code.dataLength;
    const int rho = erasures.count;
    Corrections local;
    Corrections& out = corrections != nullptr ? *corrections : local;
    out.count = 0;

    // An erased byte that is not an element (in fields below 256 elements)
    // reads as 0, from copies of the word.
    const std::uint8_t* data = word.data;
    const std::uint8_t* parity = word.parity;
    std::uint8_t dataCopy[255], parityCopy[255];
    int nonElements = 0;
    for (int l = 0; l < rho; ++l) nonElements += !isElement(*code.pGF, symbolAt(word, k, erasures.positions[l]));
    if (nonElements != 0) {
        const Word copy{dataCopy, parityCopy, word.virtualCount};
        std::memcpy(dataCopy, word.data, static_cast<std::size_t>(k - word.virtualCount));
        std::memcpy(parityCopy, word.parity, static_cast<std::size_t>(n - k));
        for (int l = 0; l < rho; ++l) {
            std::uint8_t& symbol = symbolAt(copy, k, erasures.positions[l]);
            if (!isElement(*code.pGF, symbol)) symbol = 0;
        }
        data = dataCopy;
        parity = parityCopy;
    }

    std::uint8_t remainder[256];
    std::uint8_t values[256];
    std::uint8_t positions[256];
    int count = 0;
    if (!remainderOf(remainder, code, map, data, word.virtualCount, parity)) {
        std::uint8_t work[4][2 * kPolyBytes];
        Locator locator = locate(code, algorithm, remainder, erasures, work, positions);
        if (locator.count < 0) return StatusDecodeFailure;
        count = locator.count;
        for (int l = 0; l < count; ++l) {
            if (n - 1 - positions[l] < word.virtualCount) return StatusDecodeFailure;
        }
        RSFormalDerivative(locator.lambda);
        if (!RSForneyValues(locator.lambda, locator.omega, positions, values, count, code)) return StatusDecodeFailure;
        if (!RSCorrectionIsCodeword(remainder, positions, values, count, erasures, code)) return StatusDecodeFailure;
    }

    // The word as read is corrected: a non-element erased byte r becomes
    // 0 + v, a change of r + v.
    for (int l = 0; l < count; ++l) {
        if (values[l] == 0) continue;
        out.positions[out.count] = static_cast<std::uint8_t>(n - 1 - positions[l]);
        out.deltas[out.count++] = map != nullptr ? map->toStored[values[l]] : values[l];
    }
    for (int l = 0; l < rho && nonElements != 0; ++l) {
        const std::uint8_t position = erasures.positions[l];
        const std::uint8_t received = symbolAt(word, k, position);
        if (isElement(*code.pGF, received)) continue;
        int i = 0;
        while (i < out.count && out.positions[i] != position) ++i;
        if (i == out.count) {
            out.positions[out.count] = position;
            out.deltas[out.count++] = 0;
        }
        out.deltas[i] ^= received;
    }
    for (int i = 0; i < out.count; ++i) symbolAt(word, k, out.positions[i]) ^= out.deltas[i];
    if (corrections != nullptr) sortByPosition(out);
    return StatusOk;
}

}  // namespace zevdi::engine

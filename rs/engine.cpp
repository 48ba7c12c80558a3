// SPDX-License-Identifier: MIT
// The engine's word pipeline: the remainder by one kernel sum over the stored
// data symbols, then the syndromes, a locator, its roots and Forney's values,
// written back only once the correction is known to give a codeword.
#include "engine.h"

#include <cstring>

#include "decode_iterations.h"
#include "decode_stages.h"
#include "kernels/gf_kernels.h"

namespace zevdi::engine {
namespace {

// The sum of the stored data symbols times their remainder runs: through a
// map by the rows of its stored form, else by the code's own means.
void sumOfRuns(std::uint8_t* remainder, const RSDecodeState_8u& code, const SymbolMap* map, const std::uint8_t* data,
               int virtualCount) {
    const int checks = code.codeLength - code.dataLength;
    const int count = code.dataLength - virtualCount;
    if (map == nullptr) {
        RSRemainderSum(remainder, data, count, virtualCount, checks, code.tables);
        return;
    }
    const int blocks = remainderBlocks(checks);
    kernels::activeKernels().combine(remainder, data, count,
                                     code.tables.remainders + static_cast<long long>(kernels::kBlockBytes) * blocks * virtualCount,
                                     blocks, map->storedRows);
}

// The remainder of the received word modulo g(x) as elements, highest power
// first (as RSRemainder); true when it is zero.  Through a map the sum is
// formed in stored form, where the received parity adds in as it is, and is
// mapped to elements only when it is not zero: the map is linear.
bool remainderOf(std::uint8_t* remainder, const RSDecodeState_8u& code, const SymbolMap* map,
                 const std::uint8_t* data, int virtualCount, const std::uint8_t* parity) {
    const int checks = code.codeLength - code.dataLength;
    sumOfRuns(remainder, code, map, data, virtualCount);
    std::uint8_t any = 0;
    for (int t = 0; t < checks; ++t) {
        remainder[t] ^= parity[t];
        any |= remainder[t];
    }
    if (any != 0 && map != nullptr) {
        for (int t = 0; t < checks; ++t) remainder[t] = map->toElement[remainder[t]];
    }
    return any == 0;
}

std::uint8_t& symbolAt(const Word& word, int k, int position) {
    return position < k ? word.data[position - word.virtualCount] : word.parity[position - k];
}

// The set bits of x, by sums of bit fields: a count the processor's own
// instruction would give, which the library's baseline does not assume.
int bitCount(std::uint64_t x) {
    x -= x >> 1 & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>(x * 0x0101010101010101u >> 56);
}

// Sorts the corrections by position.  The root search lists errors in
// order, so a list often is already.  Otherwise distinct positions are read
// back in order from a 256-bit set kept in four words (selected, not
// indexed, so that they stay in registers), each with its delta from a
// table by position; a list that names a position twice is sorted by
// insertion, which keeps such entries in their order.
void sortByPosition(Corrections& c) {
    bool ordered = true;
    for (int i = 1; i < c.count; ++i) ordered &= c.positions[i - 1] < c.positions[i];
    if (ordered) return;
    std::uint64_t words[4] = {};
    std::uint8_t deltaAt[256];
    for (int i = 0; i < c.count; ++i) {
        const unsigned p = c.positions[i];
        const std::uint64_t bit = std::uint64_t{1} << (p % 64);
        for (unsigned w = 0; w < 4; ++w) words[w] |= p / 64 == w ? bit : 0;
        deltaAt[p] = c.deltas[i];
    }
    if (bitCount(words[0]) + bitCount(words[1]) + bitCount(words[2]) + bitCount(words[3]) == c.count) {
        int w = 0;
        std::uint64_t bits = words[0];
        for (int i = 0; i < c.count; ++i) {
            while (bits == 0) bits = words[++w];
            const int p = 64 * w + __builtin_ctzll(bits);
            bits &= bits - 1;
            c.positions[i] = static_cast<std::uint8_t>(p);
            c.deltas[i] = deltaAt[p];
        }
        return;
    }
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

// The error-and-erasure locator Lambda and the evaluator Omega, by one of
// the two iterations, and the exponents of Lambda's roots.
struct Locator {
    PolyGF_8u lambda;
    PolyGF_8u omega;
    int count;  // roots found, or -1 when Lambda has not deg Lambda distinct roots at stored positions
};

// Work storage: polynomials of n - k + 1 terms and one of rho + n - k + 1.
constexpr int kPolyBytes = 257;

// s holds the syndromes S(x) = 1 + S_1 x + ..., with room for rho + n - k + 1
// terms; Euclid overwrites it.
Locator locate(const RSDecodeState_8u& code, Algorithm algorithm, PolyGF_8u& s, const ErasureList& erasures,
               std::uint8_t (*work)[2 * kPolyBytes], std::uint8_t* positions) {
    const int n = code.codeLength;
    const int checks = n - code.dataLength;
    const int rho = erasures.count;
    PolyGF_8u omega = RSWorkPolynomial(work[1], checks + 1, code);
    if (algorithm == Algorithm::BerlekampMassey) {
        PolyGF_8u lambda = RSWorkPolynomial(work[2], checks + 1, code);
        PolyGF_8u sigma = RSWorkPolynomial(work[3], checks + 1, code);
        if (!RSBerlekampMassey(s, erasures, omega, lambda, sigma, code)) return {lambda, omega, -1};
        // Lambda = sigma Gamma: the erasures are roots already known, so the
        // search looks for sigma's (none when sigma is constant), and the
        // erasures' exponents follow.
        int found = 0;
        if (sigma.degree > 0) {
            found = RSChienSearch(positions, sigma, code);
            if (found != sigma.degree) return {lambda, omega, -1};
        }
        for (int i = 0; i < rho; ++i) positions[found + i] = static_cast<std::uint8_t>(n - 1 - erasures.positions[i]);
        return {lambda, omega, found + rho};
    }
    PolyGF_8u& m = s;
    PolyGF_8u sigma = RSWorkPolynomial(work[2], checks + 1, code);
    // The modified syndromes Gamma(x) S(x) mod x^(n-k+1).
    RSMulErasureFactors(m, erasures, checks, code);
    RSEuclid(m, omega, sigma, (rho + checks) / 2, code);
    const int found = RSChienSearch(positions, sigma, code);
    if (found != sigma.degree) return {sigma, omega, -1};
    // The erasures' exponents follow, and sigma becomes Lambda = sigma Gamma.
    for (int i = 0; i < rho; ++i) positions[found + i] = static_cast<std::uint8_t>(n - 1 - erasures.positions[i]);
    RSMulErasureFactors(sigma, erasures, checks, code);
    return {sigma, omega, found + rho};
}

// s^-1 modulo m, for s prime to m.
int inverseModulo(int s, int m) {
    int r0 = m, r1 = s % m, t0 = 0, t1 = 1;
    while (r1 != 0) {
        const int q = r0 / r1;
        const int r = r0 - q * r1;
        r0 = r1;
        r1 = r;
        const int t = t0 - q * t1;
        t0 = t1;
        t1 = t;
    }
    return t0 < 0 ? t0 + m : t0;
}

// One error of value Y at exponent e gives the syndromes S_i = Y X^(b0+i-1),
// X = h^e: a geometric sequence of ratio X.  When the n - k >= 2 syndromes
// are one, the shortest register that generates them is 1 + X x, which is
// what either iteration would find; its root is read off by a logarithm
// instead of a search.  Returns false when the syndromes are not such a
// sequence; otherwise *exponent and *value, the exponent being -1 when X is
// not the locator of a stored position.
bool singleError(const PolyGF_8u& s, const RSDecodeState_8u& code, int* exponent, std::uint8_t* value) {
    const int checks = code.codeLength - code.dataLength;
    const std::uint8_t* S = s.pCoeffs;
    if (checks < 2 || S[1] == 0 || S[2] == 0) return false;
    const FieldTables field(*code.pGF);
    const std::uint8_t x = field.div(S[2], S[1]);
    const std::uint8_t* byX = RSProductRow(code, x);
    for (int i = 2; i < checks; ++i) {
        if (RSRowProduct(byX, S[i]) != S[i + 1]) return false;
    }
    const int N = static_cast<int>(field.n);
    const int e = static_cast<int>(static_cast<long long>(field.log[x]) * inverseModulo(code.step, N) % N);
    *exponent = e < code.codeLength ? e : -1;
    // Y = S_1 / X^b0.
    const std::uint8_t xb0 = field.exp[static_cast<long long>(field.log[x]) * code.firstPower % N];
    *value = field.div(S[1], xb0);
    return true;
}

}  // namespace

long long symbolMapBytes() {
    return kTableAlignment - 1 + 256LL * kernels::kRowBytes + 2 * 256;
}

SymbolMap buildSymbolMap(std::uint8_t* storage, const std::uint8_t* toElement, const GFState_8u& field) {
    std::uint8_t* storedRows = alignForTables(storage);
    std::uint8_t* toElementCopy = storedRows + 256 * kernels::kRowBytes;
    std::uint8_t* toStored = toElementCopy + 256;
    std::memcpy(toElementCopy, toElement, 256);
    for (int s = 0; s < 256; ++s) toStored[toElement[s]] = static_cast<std::uint8_t>(s);
    // The row of each element, mapped to stored form and moved to the stored
    // byte it belongs to.
    std::uint8_t fieldRows[256 * kernels::kRowBytes];
    kernels::buildProductRows(fieldRows, field);
    for (int s = 0; s < 256; ++s) {
        const std::uint8_t* row = fieldRows + kernels::kRowBytes * toElement[s];
        for (int x = 0; x < kernels::kRowBytes; ++x) storedRows[kernels::kRowBytes * s + x] = toStored[row[x]];
    }
    return {toElementCopy, toStored, storedRows};
}

void encode(const RSDecodeState_8u& code, const SymbolMap* map, const std::uint8_t* data, int virtualCount,
            std::uint8_t* parity) {
    // The parity is the remainder of u(x) x^(n-k); through the map, the rows
    // give it in stored form.
    const int checks = code.codeLength - code.dataLength;
    std::uint8_t remainder[kernels::kLanes * kernels::kMaxBlocks];
    sumOfRuns(remainder, code, map, data, virtualCount);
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
    for (int l = 0; l < rho && code.pGF->order < 256; ++l) {
        nonElements += !isElement(*code.pGF, symbolAt(word, k, erasures.positions[l]));
    }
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
        const int checks = n - k;
        std::uint8_t work[4][2 * kPolyBytes];
        PolyGF_8u syndromes = RSWorkPolynomial(work[0], rho + checks + 1, code);
        RSSyndromes(syndromes, remainder, code);
        int exponent = -1;
        if (rho == 0 && singleError(syndromes, code, &exponent, values)) {
            if (exponent < 0) return StatusDecodeFailure;
            positions[0] = static_cast<std::uint8_t>(exponent);
            count = 1;
        } else {
            Locator locator = locate(code, algorithm, syndromes, erasures, work, positions);
            if (locator.count < 0) return StatusDecodeFailure;
            count = locator.count;
            RSFormalDerivative(locator.lambda);
            if (!RSForneyValues(locator.lambda, locator.omega, positions, values, count, code)) {
                return StatusDecodeFailure;
            }
        }
        for (int l = 0; l < count; ++l) {
            if (n - 1 - positions[l] < word.virtualCount) return StatusDecodeFailure;
        }
        if (!RSCorrectionIsCodeword(remainder, positions, values, count, erasures, code)) return StatusDecodeFailure;
    }

    // The word as read is corrected: a non-element erased byte r becomes
    // 0 + v, a change of r + v.
    for (int l = 0; l < count; ++l) {
        if (values[l] == 0) continue;
        out.positions[out.count] = static_cast<std::uint8_t>(n - 1 - positions[l]);
        out.deltas[out.count++] = map != nullptr ? map->toStored[values[l]] : values[l];
    }
    // The core's callers may list a position twice; it is read as zero once.
    std::uint64_t zeroed[4] = {};
    for (int l = 0; l < rho && nonElements != 0; ++l) {
        const std::uint8_t position = erasures.positions[l];
        const std::uint8_t received = symbolAt(word, k, position);
        if (isElement(*code.pGF, received) || (zeroed[position / 64] >> (position % 64) & 1)) continue;
        zeroed[position / 64] |= std::uint64_t{1} << (position % 64);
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

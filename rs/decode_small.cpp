// SPDX-License-Identifier: MIT
#include "decode_small.h"

#include <cstring>
#include <utility>

#include "kernels/gf_kernels.h"

namespace zevdi {
namespace {

constexpr int kMaxLength = 15;  // n = 2^m - 1, m <= 4
constexpr int kMaxChecks = kMaxLength - 1;

// The lengths of a code, fixed at compile time for the common codes, so
// that every loop bounded by them unrolls, or read at run time for the rest.
template <int N, int C>
struct FixedShape {
    static constexpr int length = N;
    static constexpr int checks = C;
};
struct RuntimeShape {
    int length;
    int checks;
};

// Products by the decoder's rows: in a field of at most 16 elements the high
// nibble of a factor is zero, and a c = row(a)[c], one load with no branch.
struct SmallField {
    const std::uint8_t* rows;
    FieldTables tables;

    const std::uint8_t* row(std::uint8_t a) const { return rows + std::size_t{a} * kernels::kRowBytes; }
    std::uint8_t mul(std::uint8_t a, std::uint8_t c) const { return row(a)[c]; }
    std::uint8_t inv(std::uint8_t a) const { return tables.inv(a); }
};

// Sums of table entries, eight bytes at a time: a sum of products is the
// XOR of its terms, byte by byte, whatever the order of the bytes in a word.
struct Packed {
    std::uint64_t words[2] = {};

    void add(const std::uint8_t* entry) {
        std::uint64_t w[2];
        std::memcpy(w, entry, sizeof w);
        words[0] ^= w[0];
        words[1] ^= w[1];
    }
    bool isZero() const { return (words[0] | words[1]) == 0; }
    bool operator==(const Packed& other) const { return words[0] == other.words[0] && words[1] == other.words[1]; }
    void unpack(std::uint8_t* bytes) const { std::memcpy(bytes, words, sizeof words); }
};

// The decoder's small-field tables, after the root search's blocks.
struct SmallTables {
    const std::uint8_t* syndromeTerms;  // position j, element c: + kSmallTableBytes j + kSmallTableEntry c
    const std::uint8_t* pointTerms;     // power i, element c

    explicit SmallTables(const RSDecodeState_8u& state)
        : syndromeTerms(state.pSearchBlocks +
                        kernels::kBlockBytes * (state.codeLength - state.dataLength + 1)),
          pointTerms(syndromeTerms + kSmallTableBytes * state.codeLength) {}
    const std::uint8_t* syndromes(int j, std::uint8_t c) const {
        return syndromeTerms + kSmallTableBytes * j + kSmallTableEntry * c;
    }
    const std::uint8_t* points(int i, std::uint8_t c) const {
        return pointTerms + kSmallTableBytes * i + kSmallTableEntry * c;
    }
};

// Polynomials in arrays, coefficient of x^i at i, zero past their degree.
using Poly = std::uint8_t[kMaxLength + 2];

int topDegree(const std::uint8_t* p, int degree) {
    while (degree > 0 && p[degree] == 0) --degree;
    return degree;
}

// Berlekamp-Massey from the erasure locator Gamma (degree rho) in lambda:
// on return lambda is the locator.  The correction polynomial T is held
// whole, so that every product loop runs over the n - k + 1 terms an array
// has: T's and Lambda's terms past their degrees are zero.  s holds S_0 = 1
// at s[0] and zeros below it.
template <class Shape>
void berlekampMassey(const Shape& shape, const std::uint8_t* s, int rho, Poly& lambda, const SmallField& field) {
    const int checks = shape.checks;
    Poly t = {};
    for (int i = 0; i < checks; ++i) t[i + 1] = lambda[i];  // x Gamma; deg Gamma = rho < n - k here
    int length = rho;
    for (int r = rho + 1; r <= checks; ++r) {
        // deg Lambda < r: the terms j < n - k reach every coefficient.
        std::uint8_t delta = 0;
        for (int j = 0; j < checks; ++j) delta ^= field.mul(lambda[j], s[r - j]);
        if (delta != 0) {
            const std::uint8_t* deltaRow = field.row(delta);
            if (2 * length <= r + rho - 1) {
                const std::uint8_t* inverseRow = field.row(field.inv(delta));
                for (int i = 0; i <= checks; ++i) {
                    const std::uint8_t old = lambda[i];
                    lambda[i] = static_cast<std::uint8_t>(old ^ deltaRow[t[i]]);
                    t[i] = inverseRow[old];
                }
                length = r + rho - length;
            } else {
                for (int i = 0; i <= checks; ++i) lambda[i] ^= deltaRow[t[i]];
            }
        }
        // T = x T: its top term is zero, deg T <= r < n - k + 1.
        for (int i = checks; i >= 1; --i) t[i] = t[i - 1];
        t[0] = 0;
    }
}

// Euclid on x^(n-k+1) and the modified syndromes xi = Gamma S mod
// x^(n-k+1), stopped once the remainder's degree is at most (rho + n - k) / 2;
// the last remainder is the evaluator, and the last cofactor sigma, times
// Gamma mod x^(n-k+1), the locator.  Returns the evaluator's degree.  The
// products by a quotient term run over fixed counts of terms, zero past
// their degrees, into arrays with room for the overrun: the divisor's n - k
// + 1 (its degree is below n - k + 1), and the cofactor's n - k - (n - k) / 2
// + 1, since a cofactor's degree is n - k + 1 less its divisor's, and every
// divisor of the chain has a degree above the threshold >= (n - k) / 2.
template <class Shape>
int euclid(const Shape& shape, const std::uint8_t* s, int rho, Poly& lambda, Poly& omega, const SmallField& field) {
    using Wide = std::uint8_t[2 * kMaxLength + 2];
    const int checks = shape.checks;
    const int threshold = (rho + checks) / 2;
    Wide first = {};
    Wide second = {};
    std::uint8_t* a = first;
    std::uint8_t* b = second;
    a[checks + 1] = 1;
    int dA = checks + 1;
    if (rho == 0) {
        for (int i = 0; i <= checks; ++i) b[i] = s[i];  // Gamma = 1
    } else {
        for (int i = 0; i <= checks; ++i) {
            std::uint8_t sum = 0;
            for (int j = 0; j <= i; ++j) sum ^= field.mul(lambda[j], s[i - j]);
            b[i] = sum;
        }
    }
    int dB = topDegree(b, checks);

    Wide cofactors[2] = {{}, {1}};
    std::uint8_t* tPrev = cofactors[0];
    std::uint8_t* tCur = cofactors[1];
    int dPrev = 0;
    int dCur = 0;
    while (dB > threshold) {
        // a = q b + remainder in place: each quotient term clears a's top,
        // and tPrev + q tCur is gathered into tPrev term by term.
        const std::uint8_t* byLeadInverse = field.row(field.inv(b[dB]));
        for (int j = dA; j >= dB; --j) {
            const std::uint8_t* qRow = field.row(byLeadInverse[a[j]]);
            std::uint8_t* remainderTerms = a + (j - dB);
            std::uint8_t* cofactorTerms = tPrev + (j - dB);
            for (int i = 0; i <= checks; ++i) remainderTerms[i] ^= qRow[b[i]];
            for (int i = 0; i <= checks - checks / 2; ++i) cofactorTerms[i] ^= qRow[tCur[i]];
        }
        const int dNext = dA - dB + dCur > dPrev ? dA - dB + dCur : dPrev;
        dPrev = dCur;
        dCur = topDegree(tPrev, dNext);
        std::swap(tPrev, tCur);
        dA = dB;
        dB = topDegree(a, dB - 1);
        std::swap(a, b);
    }
    for (int i = 0; i <= dB; ++i) omega[i] = b[i];

    // Lambda = sigma Gamma mod x^(n-k+1).
    if (rho == 0) {
        for (int i = 0; i <= checks; ++i) lambda[i] = tCur[i];
        return dB;
    }
    Poly product = {};
    for (int i = 0; i <= dCur; ++i) {
        const std::uint8_t* row = field.row(tCur[i]);
        for (int j = 0; i + j <= checks; ++j) product[i + j] ^= row[lambda[j]];
    }
    std::memcpy(lambda, product, sizeof product);
    return dB;
}

template <DecoderAlgorithm kAlgorithm, class Shape>
Status decodeShape(const Shape& shape, const ErasureList& erasures, std::uint8_t* codeword,
                   const RSDecodeState_8u& state) {
    const SmallField field{state.tables.rows, FieldTables(*state.pGF)};
    const unsigned n = field.tables.n;
    const int length = shape.length;
    const int checks = shape.checks;
    const int rho = erasures.count;

    // The received word, an erased byte that is not an element read as 0.
    std::uint8_t received[kMaxLength];
    for (int j = 0; j < length; ++j) received[j] = codeword[j];
    bool erasedNonElement = false;
    for (int l = 0; l < rho; ++l) {
        std::uint8_t& symbol = received[erasures.positions[l]];
        if (!isElement(*state.pGF, symbol)) {
            symbol = 0;
            erasedNonElement = true;
        }
    }

    // S_i = sum_j R_j roots[i - 1]^(n-1-j): one table entry per position.
    // S(x) = 1 + S_1 x + ... + S_(n-k) x^(n-k) at s, zeros below it.
    const SmallTables tables(state);
    Packed syndromes;
    for (int j = 0; j < length; ++j) syndromes.add(tables.syndromes(j, received[j]));
    if (syndromes.isZero()) {
        if (erasedNonElement) {
            for (int l = 0; l < rho; ++l) codeword[erasures.positions[l]] = received[erasures.positions[l]];
        }
        return StatusOk;
    }
    std::uint8_t syndromeStorage[kMaxChecks + 1 + kSmallTableEntry] = {};
    std::uint8_t* s = syndromeStorage + kMaxChecks;
    s[0] = 1;
    syndromes.unpack(s + 1);

    // One error of value Y at exponent e gives S_i = Y X^(b0+i-1), X = g^e:
    // a geometric sequence of ratio X, whose shortest register 1 + X x
    // either iteration would find.  Its position is read off by a logarithm
    // and its value is S_1 / X^b0; the word then has the syndromes of that
    // one change, so the change gives a codeword.
    if (rho == 0 && checks >= 2 && s[1] != 0 && s[2] != 0) {
        const std::uint8_t x = field.tables.div(s[2], s[1]);
        bool geometric = true;
        for (int i = 2; i < checks; ++i) geometric = geometric && field.mul(x, s[i]) == s[i + 1];
        const unsigned e = field.tables.log[x];
        if (geometric && e < static_cast<unsigned>(length)) {
            const unsigned b0 = field.tables.log[state.pRoots[0]];
            codeword[length - 1 - e] ^= field.tables.div(s[1], field.tables.exp[e * b0 % n]);
            return StatusOk;
        }
    }

    // The erasure locator Gamma(x) = prod (1 + X_p x), X_p = g^(n-1-p).
    Poly lambda = {1};
    for (int l = 0; l < rho; ++l) {
        const std::uint8_t* row = field.row(field.tables.exp[length - 1 - erasures.positions[l]]);
        for (int i = l + 1; i >= 1; --i) lambda[i] ^= row[lambda[i - 1]];
    }

    // The locator, and the evaluator: Lambda S mod x^(n-k+1) after
    // Berlekamp-Massey, Euclid's last remainder after Euclid.
    Poly omega = {};
    int omegaDegree = checks;
    if constexpr (kAlgorithm == DecoderAlgorithm::BerlekampMassey) {
        berlekampMassey(shape, s, rho, lambda, field);
        for (int i = 0; i <= checks; ++i) {
            std::uint8_t sum = 0;
            for (int j = 0; j <= i; ++j) sum ^= field.mul(lambda[j], s[i - j]);
            omega[i] = sum;
        }
    } else {
        omegaDegree = euclid(shape, s, rho, lambda, omega, field);
    }
    const int degree = topDegree(lambda, checks);
    if (degree == 0) return StatusDecodeFailure;

    // The roots X^-1 = g^(j+1) of Lambda give codeword indices j: its values
    // at every point, one table entry per coefficient.
    Packed locatorValues;
    for (int i = 0; i <= checks; ++i) locatorValues.add(tables.points(i, lambda[i]));
    std::uint8_t values[kSmallTableEntry];
    locatorValues.unpack(values);
    std::uint8_t indices[kMaxLength];
    int found = 0;
    for (int j = 0; j < length; ++j) {
        indices[found] = static_cast<std::uint8_t>(j);
        found += values[j] == 0;
    }
    if (found != degree) return StatusDecodeFailure;

    // Forney: v = X^(2-b0) Omega(X^-1) / Lambda'(X^-1), X = g^e, at the
    // found indices, Omega and Lambda' (the odd terms of Lambda, each a
    // power lower) at every point from the tables.
    Packed omegaSums;
    for (int i = 0; i <= omegaDegree; ++i) omegaSums.add(tables.points(i, omega[i]));
    Packed derivativeSums;
    for (int i = 1; i <= checks; i += 2) derivativeSums.add(tables.points(i - 1, lambda[i]));
    std::uint8_t omegaValues[kSmallTableEntry];
    std::uint8_t derivativeValues[kSmallTableEntry];
    omegaSums.unpack(omegaValues);
    derivativeSums.unpack(derivativeValues);
    const unsigned b0 = field.tables.log[state.pRoots[0]];
    const unsigned power = (2 + n - b0) % n;  // 2 - b0 modulo n = length
    unsigned erased = 0;
    for (int l = 0; l < rho; ++l) erased |= 1u << erasures.positions[l];
    std::uint8_t corrections[kMaxLength];
    int changedOutsideErasures = 0;
    for (int l = 0; l < found; ++l) {
        const int j = indices[l];
        const std::uint8_t d = derivativeValues[j];
        if (d == 0) return StatusDecodeFailure;
        const auto e = static_cast<unsigned>(length - 1 - j);
        const std::uint8_t xPower = field.tables.exp[(e * power) % length];
        const std::uint8_t v = field.mul(field.mul(xPower, omegaValues[j]), field.inv(d));
        corrections[l] = v;
        changedOutsideErasures += v != 0 && (erased >> j & 1) == 0;
    }
    if (2 * changedOutsideErasures + rho > checks) return StatusDecodeFailure;

    // R - E is a codeword exactly when E has R's syndromes.
    Packed syndromesOfErrors;
    for (int l = 0; l < found; ++l) syndromesOfErrors.add(tables.syndromes(indices[l], corrections[l]));
    if (!(syndromesOfErrors == syndromes)) return StatusDecodeFailure;

    // The word differs from the caller's only at the erased bytes that were
    // not elements, and at the corrected ones.
    if (erasedNonElement) {
        for (int l = 0; l < rho; ++l) codeword[erasures.positions[l]] = received[erasures.positions[l]];
    }
    for (int l = 0; l < found; ++l) {
        codeword[indices[l]] = static_cast<std::uint8_t>(received[indices[l]] ^ corrections[l]);
    }
    return StatusOk;
}

template <DecoderAlgorithm kAlgorithm>
Status decodeWith(const ErasureList& erasures, std::uint8_t* codeword, const RSDecodeState_8u& state) {
    const int n = state.codeLength;
    const int checks = n - state.dataLength;
    switch (n * 16 + checks) {
        case 7 * 16 + 2: return decodeShape<kAlgorithm>(FixedShape<7, 2>{}, erasures, codeword, state);
        case 7 * 16 + 4: return decodeShape<kAlgorithm>(FixedShape<7, 4>{}, erasures, codeword, state);
        case 7 * 16 + 6: return decodeShape<kAlgorithm>(FixedShape<7, 6>{}, erasures, codeword, state);
        case 15 * 16 + 2: return decodeShape<kAlgorithm>(FixedShape<15, 2>{}, erasures, codeword, state);
        case 15 * 16 + 4: return decodeShape<kAlgorithm>(FixedShape<15, 4>{}, erasures, codeword, state);
        case 15 * 16 + 6: return decodeShape<kAlgorithm>(FixedShape<15, 6>{}, erasures, codeword, state);
        case 15 * 16 + 8: return decodeShape<kAlgorithm>(FixedShape<15, 8>{}, erasures, codeword, state);
        default: return decodeShape<kAlgorithm>(RuntimeShape{n, checks}, erasures, codeword, state);
    }
}

}  // namespace

void RSBuildSmallFieldTables(std::uint8_t* storage, const std::uint8_t* roots, int n, int k, const FieldTables& field) {
    const int checks = n - k;
    std::memset(storage, 0, static_cast<std::size_t>(RSSmallFieldTablesBytes(n, k)));
    std::uint8_t* syndromeTerms = storage;
    std::uint8_t* pointTerms = storage + kSmallTableBytes * n;
    for (int c = 0; c < n + 1; ++c) {
        const auto element = static_cast<std::uint8_t>(c);
        for (int j = 0; j < n; ++j) {
            std::uint8_t* entry = syndromeTerms + kSmallTableBytes * j + kSmallTableEntry * c;
            const auto exponent = static_cast<unsigned>(n - 1 - j);
            for (int i = 0; i < checks; ++i) {
                entry[i] = field.mul(element, field.exp[(field.log[roots[i]] * exponent) % field.n]);
            }
        }
        for (int i = 0; i <= checks; ++i) {
            std::uint8_t* entry = pointTerms + kSmallTableBytes * i + kSmallTableEntry * c;
            for (int j = 0; j < n; ++j) entry[j] = field.mul(element, field.exp[(i * (j + 1)) % n]);
        }
    }
}

Status RSDecodeSmall(const ErasureList& erasures, std::uint8_t* codeword, const RSDecodeState_8u& state,
                     DecoderAlgorithm algorithm) {
    if (algorithm == DecoderAlgorithm::BerlekampMassey) {
        return decodeWith<DecoderAlgorithm::BerlekampMassey>(erasures, codeword, state);
    }
    return decodeWith<DecoderAlgorithm::Euclid>(erasures, codeword, state);
}

}  // namespace zevdi

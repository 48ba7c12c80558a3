#include "decode_small.h"

#include "decode_stages.h"
#include "kernels/gf_kernels.h"

namespace zevdi {
namespace {

constexpr int kMaxLength = 15;  // n = 2^m - 1, m <= 4

// Products by the decoder's rows: in a field of at most 16 elements the high
// nibble of a factor is zero, and a c = row(a)[c], one load with no branch.
struct SmallField {
    const std::uint8_t* rows;
    FieldTables tables;

    const std::uint8_t* row(std::uint8_t a) const { return rows + std::size_t{a} * kernels::kRowBytes; }
    std::uint8_t mul(std::uint8_t a, std::uint8_t c) const { return row(a)[c]; }
    std::uint8_t inv(std::uint8_t a) const { return tables.inv(a); }
};

// w(x) at x by Horner's rule, w(x) = w[0] x^(count-1) + ... + w[count-1].
std::uint8_t evaluateWord(const std::uint8_t* w, int count, std::uint8_t x, const SmallField& field) {
    const std::uint8_t* row = field.row(x);
    std::uint8_t v = 0;
    for (int j = 0; j < count; ++j) v = static_cast<std::uint8_t>(row[v] ^ w[j]);
    return v;
}

// p(x) = p[0] + p[1] x + ... + p[degree] x^degree by Horner's rule.
std::uint8_t evaluate(const std::uint8_t* p, int degree, std::uint8_t x, const SmallField& field) {
    const std::uint8_t* row = field.row(x);
    std::uint8_t v = 0;
    for (int i = degree; i >= 0; --i) v = static_cast<std::uint8_t>(row[v] ^ p[i]);
    return v;
}

int topDegree(const std::uint8_t* p, int degree) {
    while (degree > 0 && p[degree] == 0) --degree;
    return degree;
}

}  // namespace

Status RSDecodeSmall(const ErasureList& erasures, std::uint8_t* codeword, const RSDecodeState_8u& state) {
    const SmallField field{state.tables.rows, FieldTables(*state.pGF)};
    const unsigned n = field.tables.n;
    const int length = state.codeLength;
    const int checks = length - state.dataLength;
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

    // A codeword has remainder zero.  Otherwise S(x) = 1 + S_1 x + ... +
    // S_(n-k) x^(n-k), S_i = R(roots[i - 1]) = (R mod g)(roots[i - 1]): n - k
    // terms by Horner's rule instead of n.
    std::uint8_t remainder[256];
    if (RSRemainder(remainder, received, state)) {
        if (erasedNonElement) {
            for (int l = 0; l < rho; ++l) codeword[erasures.positions[l]] = received[erasures.positions[l]];
        }
        return StatusOk;
    }
    std::uint8_t s[kMaxLength + 1] = {1};
    for (int i = 1; i <= checks; ++i) s[i] = evaluateWord(remainder, checks, state.pRoots[i - 1], field);

    // The erasure locator Gamma(x) = prod (1 + X_p x), X_p = g^(n-1-p).
    std::uint8_t lambda[kMaxLength + 2] = {1};
    for (int l = 0; l < rho; ++l) {
        const std::uint8_t* row = field.row(field.tables.exp[length - 1 - erasures.positions[l]]);
        for (int i = l + 1; i >= 1; --i) lambda[i] ^= row[lambda[i - 1]];
    }
    int degree = rho;

    // Berlekamp-Massey from Gamma, with the correction polynomial held as
    // T(x) = x^shift B(x): multiplying by x moves nothing, and a new B
    // takes the spare array's place.
    std::uint8_t first[kMaxLength + 2] = {};
    std::uint8_t second[kMaxLength + 2];
    std::uint8_t* b = first;
    std::uint8_t* spare = second;
    for (int i = 0; i <= degree; ++i) b[i] = lambda[i];
    int bDegree = degree;
    int shift = 1;
    int locatorLength = rho;
    for (int r = rho + 1; r <= checks; ++r) {
        const int top = degree < r - 1 ? degree : r - 1;
        std::uint8_t delta = 0;
        for (int j = 0; j <= top; ++j) delta ^= field.mul(lambda[j], s[r - j]);
        if (delta != 0) {
            // Lambda's entries above its degree are zero.
            const bool lengthens = 2 * locatorLength <= r + rho - 1;
            const int oldDegree = degree;
            if (lengthens) {
                const std::uint8_t* inverseRow = field.row(field.inv(delta));
                for (int i = 0; i <= degree; ++i) spare[i] = inverseRow[lambda[i]];
            }
            // deg T = bDegree + shift <= r <= n - k: the bound on i only
            // states for the compiler that T lies within lambda's bytes.
            const std::uint8_t* deltaRow = field.row(delta);
            const int tDegree = bDegree + shift < kMaxLength + 1 ? bDegree + shift : kMaxLength + 1;
            for (int i = shift; i <= tDegree; ++i) lambda[i] ^= deltaRow[b[i - shift]];
            const int candidateDegree = degree > bDegree + shift ? degree : bDegree + shift;
            degree = topDegree(lambda, candidateDegree);
            if (lengthens) {
                std::uint8_t* previous = b;
                b = spare;
                spare = previous;
                bDegree = oldDegree;
                shift = 0;
                locatorLength = r + rho - locatorLength;
            }
        }
        ++shift;
    }
    if (degree == 0 || degree > checks) return StatusDecodeFailure;

    // The roots X^-1 = g^(j+1) of Lambda give codeword indices j.  Term i
    // of Lambda(g^(j+1)) is the one before times g^i: one independent chain
    // of products per coefficient, not one serial Horner chain per point.
    std::uint8_t terms[kMaxLength + 2];
    const std::uint8_t* steps[kMaxLength + 2];
    for (int i = 0; i <= degree; ++i) {
        steps[i] = field.row(field.tables.exp[i]);
        terms[i] = lambda[i];
    }
    std::uint8_t indices[kMaxLength];
    int found = 0;
    for (int j = 0; j < length; ++j) {
        std::uint8_t value = 0;
        for (int i = 0; i <= degree; ++i) {
            terms[i] = steps[i][terms[i]];
            value ^= terms[i];
        }
        if (value == 0) indices[found++] = static_cast<std::uint8_t>(j);
    }
    if (found != degree) return StatusDecodeFailure;

    // Omega = Lambda S mod x^(n-k+1), and Lambda' from the odd terms.
    std::uint8_t omega[kMaxLength + 1] = {};
    for (int j = 0; j <= degree; ++j) {
        const std::uint8_t* row = field.row(lambda[j]);
        for (int i = 0; i + j <= checks; ++i) omega[i + j] ^= row[s[i]];
    }
    std::uint8_t derivative[kMaxLength + 1] = {};
    for (int i = 1; i <= degree; i += 2) derivative[i - 1] = lambda[i];

    // Forney: v = X^(2-b0) Omega(X^-1) / Lambda'(X^-1), X = g^e, into the
    // error word E at the found indices.
    const unsigned b0 = field.tables.log[state.pRoots[0]];
    const unsigned power = (2 + n - b0) % n;
    std::uint16_t erased = 0;
    for (int l = 0; l < rho; ++l) erased = static_cast<std::uint16_t>(erased | 1u << erasures.positions[l]);
    std::uint8_t errors[kMaxLength] = {};
    int changedOutsideErasures = 0;
    for (int l = 0; l < found; ++l) {
        const unsigned e = static_cast<unsigned>(length - 1 - indices[l]);
        const std::uint8_t xInverse = field.tables.exp[n - e];
        const std::uint8_t d = evaluate(derivative, degree - 1, xInverse, field);
        if (d == 0) return StatusDecodeFailure;
        const std::uint8_t o = evaluate(omega, checks, xInverse, field);
        const std::uint8_t v = field.mul(field.mul(field.tables.exp[(e * power) % n], o), field.inv(d));
        errors[indices[l]] = v;
        if (v != 0 && (erased >> indices[l] & 1) == 0) ++changedOutsideErasures;
    }
    if (2 * changedOutsideErasures + rho > checks) return StatusDecodeFailure;

    // R - E is a codeword exactly when E has R's syndromes, g's roots being
    // the n - k points roots[i] = root g^i: the value v at X = g^e adds
    // v X^b0 X^(i-1) to S_i.
    std::uint8_t syndromesOfErrors[kMaxLength + 1] = {};
    for (int l = 0; l < found; ++l) {
        const std::uint8_t v = errors[indices[l]];
        if (v == 0) continue;
        const unsigned e = static_cast<unsigned>(length - 1 - indices[l]);
        const std::uint8_t* xRow = field.row(field.tables.exp[e]);
        std::uint8_t term = field.mul(v, field.tables.exp[(e * b0) % n]);
        for (int i = 1; i <= checks; ++i) {
            syndromesOfErrors[i] ^= term;
            term = xRow[term];
        }
    }
    for (int i = 1; i <= checks; ++i) {
        if (syndromesOfErrors[i] != s[i]) return StatusDecodeFailure;
    }
    for (int j = 0; j < length; ++j) codeword[j] = static_cast<std::uint8_t>(received[j] ^ errors[j]);
    return StatusOk;
}

}  // namespace zevdi

#include "decode_small.h"

namespace zevdi {
namespace {

constexpr int kMaxLength = 15;  // n = 2^m - 1, m <= 4

// a mod n for 0 <= a < 2n by one conditional subtraction.
inline unsigned reduceOnce(unsigned a, unsigned n) {
    return a >= n ? a - n : a;
}

// p(g^j) = sum p_i g^(i j) for j = 1..n, from the logarithms of p's
// coefficients (kLogOfZero for a zero one): values[j - 1].
void evaluateAtTrialPoints(std::uint8_t* values, const std::uint8_t* p, int degree, const FieldTables& field) {
    const unsigned n = field.n;
    unsigned exponents[kMaxLength + 1];  // log p_i + i j mod n
    unsigned steps[kMaxLength + 1];      // i, below n
    int terms = 0;
    for (int i = 0; i <= degree; ++i) {
        if (p[i] == 0) continue;
        steps[terms] = static_cast<unsigned>(i);
        exponents[terms++] = field.log[p[i]];
    }
    for (unsigned j = 1; j <= n; ++j) {
        std::uint8_t v = 0;
        for (int l = 0; l < terms; ++l) {
            exponents[l] = reduceOnce(exponents[l] + steps[l], n);
            v ^= field.exp[exponents[l]];
        }
        values[j - 1] = v;
    }
}

// p(x) for x != 0 by Horner's rule.
std::uint8_t evaluate(const std::uint8_t* p, int degree, std::uint8_t x, const FieldTables& field) {
    std::uint8_t v = 0;
    for (int i = degree; i >= 0; --i) v = static_cast<std::uint8_t>(field.mul(v, x) ^ p[i]);
    return v;
}

int topDegree(const std::uint8_t* p, int degree) {
    while (degree > 0 && p[degree] == 0) --degree;
    return degree;
}

}  // namespace

Status RSDecodeSmall(const ErasureList& erasures, std::uint8_t* codeword, const RSDecodeState_8u& state) {
    const FieldTables field(*state.pGF);
    const unsigned n = field.n;
    const int length = state.codeLength;
    const int checks = length - state.dataLength;
    const int rho = erasures.count;
    const unsigned b0 = field.log[state.pRoots[0]];  // log roots[i] = b0 + i mod n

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

    // S_i = R(roots[i - 1]), i = 1..n - k: byte j of exponent e = n - 1 - j
    // adds r_j roots[i - 1]^e, whose logarithm grows by e with i.
    std::uint8_t s[kMaxLength + 1] = {1};
    for (int j = 0; j < length; ++j) {
        if (received[j] == 0) continue;
        const unsigned e = static_cast<unsigned>(length - 1 - j);
        unsigned a = (field.log[received[j]] + e * b0) % n;
        for (int i = 1; i <= checks; ++i) {
            s[i] ^= field.exp[a];
            a = reduceOnce(a + e, n);
        }
    }
    std::uint8_t anySyndrome = 0;
    for (int i = 1; i <= checks; ++i) anySyndrome |= s[i];
    if (anySyndrome == 0) {
        if (erasedNonElement) {
            for (int l = 0; l < rho; ++l) codeword[erasures.positions[l]] = received[erasures.positions[l]];
        }
        return StatusOk;
    }

    // The erasure locator Gamma(x) = prod (1 + X_p x), X_p = g^(n-1-p).
    std::uint8_t lambda[kMaxLength + 2] = {1};
    for (int l = 0; l < rho; ++l) {
        const unsigned logX = static_cast<unsigned>(length - 1 - erasures.positions[l]);
        for (int i = l + 1; i >= 1; --i) {
            const std::uint8_t c = lambda[i - 1];
            if (c != 0) lambda[i] ^= field.exp[reduceOnce(field.log[c] + logX, n)];
        }
    }
    int degree = rho;

    // Berlekamp-Massey from Gamma: T(x) = x B(x), the correction polynomial.
    std::uint8_t t[kMaxLength + 2] = {};
    for (int i = 0; i <= degree; ++i) t[i + 1] = lambda[i];
    int tDegree = degree + 1;
    int locatorLength = rho;
    for (int r = rho + 1; r <= checks; ++r) {
        const int top = degree < r - 1 ? degree : r - 1;
        std::uint8_t delta = 0;
        for (int j = 0; j <= top; ++j) delta ^= field.mul(lambda[j], s[r - j]);
        if (delta != 0) {
            std::uint8_t candidate[kMaxLength + 2] = {};
            const int candidateDegree = degree > tDegree ? degree : tDegree;
            const unsigned logDelta = field.log[delta];
            for (int i = 0; i <= degree; ++i) candidate[i] = lambda[i];
            for (int i = 0; i <= tDegree; ++i) {
                if (t[i] != 0) candidate[i] ^= field.exp[reduceOnce(field.log[t[i]] + logDelta, n)];
            }
            if (2 * locatorLength <= r + rho - 1) {
                const unsigned logInverse = n - logDelta;
                for (int i = 0; i <= degree; ++i) {
                    t[i] = lambda[i] == 0 ? 0 : field.exp[reduceOnce(field.log[lambda[i]] + logInverse, n)];
                }
                for (int i = degree + 1; i <= tDegree; ++i) t[i] = 0;
                tDegree = degree;
                locatorLength = r + rho - locatorLength;
            }
            for (int i = 0; i <= candidateDegree; ++i) lambda[i] = candidate[i];
            degree = topDegree(lambda, candidateDegree);
        }
        // T = x T; its degree stays below n - k + 2.
        for (int i = tDegree + 1; i >= 1; --i) t[i] = t[i - 1];
        t[0] = 0;
        ++tDegree;
    }
    if (degree == 0 || degree > checks) return StatusDecodeFailure;

    // The roots X^-1 = g^(j+1) of Lambda give codeword indices j.
    std::uint8_t values[kMaxLength];
    evaluateAtTrialPoints(values, lambda, degree, field);
    std::uint8_t indices[kMaxLength];
    int found = 0;
    for (int j = 0; j < length; ++j) {
        if (values[j] == 0) indices[found++] = static_cast<std::uint8_t>(j);
    }
    if (found != degree) return StatusDecodeFailure;

    // Omega = Lambda S mod x^(n-k+1), and Lambda' from the odd terms.
    std::uint8_t omega[kMaxLength + 1] = {};
    for (int j = 0; j <= degree; ++j) {
        if (lambda[j] == 0) continue;
        const unsigned logL = field.log[lambda[j]];
        for (int i = 0; i + j <= checks; ++i) {
            if (s[i] != 0) omega[i + j] ^= field.exp[reduceOnce(field.log[s[i]] + logL, n)];
        }
    }
    std::uint8_t derivative[kMaxLength + 1] = {};
    for (int i = 1; i <= degree; i += 2) derivative[i - 1] = lambda[i];

    // Forney: v = X^(2-b0) Omega(X^-1) / Lambda'(X^-1), X = g^e.
    const unsigned power = (2 + n - b0 % n) % n;
    std::uint8_t corrections[kMaxLength];
    int changedOutsideErasures = 0;
    std::uint16_t erased = 0;
    for (int l = 0; l < rho; ++l) erased = static_cast<std::uint16_t>(erased | 1u << erasures.positions[l]);
    for (int l = 0; l < found; ++l) {
        const unsigned e = static_cast<unsigned>(length - 1 - indices[l]);
        const std::uint8_t xInverse = field.exp[n - e];
        const std::uint8_t d = evaluate(derivative, degree - 1, xInverse, field);
        if (d == 0) return StatusDecodeFailure;
        const std::uint8_t o = evaluate(omega, checks, xInverse, field);
        corrections[l] = field.div(field.mul(field.exp[(e * power) % n], o), d);
        if (corrections[l] != 0 && (erased >> indices[l] & 1) == 0) ++changedOutsideErasures;
    }
    if (2 * changedOutsideErasures + rho > checks) return StatusDecodeFailure;

    // The corrected word is a codeword exactly when E(x) = sum v x^e has the
    // received syndromes: g's roots are the n - k points roots[i].
    std::uint8_t check[kMaxLength + 1] = {};
    for (int l = 0; l < found; ++l) {
        if (corrections[l] == 0) continue;
        const unsigned e = static_cast<unsigned>(length - 1 - indices[l]);
        unsigned a = (field.log[corrections[l]] + e * b0) % n;
        for (int i = 1; i <= checks; ++i) {
            check[i] ^= field.exp[a];
            a = reduceOnce(a + e, n);
        }
    }
    for (int i = 1; i <= checks; ++i) {
        if (check[i] != s[i]) return StatusDecodeFailure;
    }
    for (int l = 0; l < rho; ++l) codeword[erasures.positions[l]] = received[erasures.positions[l]];
    for (int l = 0; l < found; ++l) codeword[indices[l]] ^= corrections[l];
    return StatusOk;
}

}  // namespace zevdi

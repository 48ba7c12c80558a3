// SPDX-License-Identifier: MIT
// Field construction on arbitrary bytes, and the two GF(2) polynomial tests
// on arbitrary polynomials, against references computed here.
//
// Field construction: the status the header promises (an irreducible
// polynomial is decided by trial division), a refused call leaves the block
// as it was, and a built field has the tables of the reference: g^p for
// every power, logarithms, products, quotients, inverses and powers.
// Irreducibility over GF(2^m) of a polynomial read over GF(2) holds exactly
// when it is irreducible over GF(2) and its degree is prime to m; the
// primitivity test answers whether x has order 2^n - 1 modulo it.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "fuzz_support.h"
#include "zevdi.h"

namespace {

using fuzz::Block;
using fuzz::Input;
using fuzz::RefField;

// ---- GF(2) polynomials of any degree as words of bits ----------------------

struct Bits {
    // Word i holds the coefficients of x^(64i) to x^(64i + 63), lowest bit first, so x^70 is bit 6
    // of w[1]. High words may be zero after a cancellation, so the size of w says nothing about
    // the degree.
    std::vector<std::uint64_t> w;

    // Scans down from the last word past zero words. The zero polynomial gives -1, stored or
    // empty, and gcd() stops on that value.
    int degree() const {
        for (int i = static_cast<int>(w.size()) - 1; i >= 0; --i) {
            if (w[static_cast<std::size_t>(i)] != 0) return i * 64 + fuzz::degree2(w[static_cast<std::size_t>(i)]);
        }
        return -1;
    }
    // A position beyond the stored words reads as 0, so callers need not compare i with the size
    // first; i must not be negative.
    bool bit(int i) const {
        const auto word = static_cast<std::size_t>(i / 64);
        return word < w.size() && ((w[word] >> (i % 64)) & 1u);
    }
    // Toggles the coefficient, so flipping the same position twice removes it. The storage grows
    // to reach i.
    void flip(int i) {
        if (static_cast<std::size_t>(i / 64) >= w.size()) w.resize(static_cast<std::size_t>(i / 64) + 1, 0);
        w[static_cast<std::size_t>(i / 64)] ^= std::uint64_t{1} << (i % 64);
    }
    bool isOne() const { return degree() == 0; }
    // this ^= b * x^s, a word at a time.
    void addShifted(const Bits& b, int s) {
        // b must be another object than this one: words here are written while later words of b
        // are still to be read.
        const int top = b.degree();
        if (top < 0) return;
        const auto words = static_cast<std::size_t>(s / 64);
        const int bits = s % 64;
        // Just the words that the top coefficient x^(top + s) needs. With top = 60 and s = 10 the
        // result reaches x^70, which takes 70 / 64 + 1 = 2 words.
        const auto size = static_cast<std::size_t>((top + s) / 64 + 1);
        if (w.size() < size) w.resize(size, 0);
        for (std::size_t i = 0; i <= static_cast<std::size_t>(top / 64); ++i) {
            w[i + words] ^= b.w[i] << bits;
            // The bits pushed out of the word go to the next one. With bits == 0 nothing spills,
            // and the shift by 64 would be undefined; past the last word the spill is zero, so the
            // bound drops nothing. For top = 60 and s = 10, bits 54 to 60 land in the second word.
            if (bits != 0 && i + words + 1 < size) w[i + words + 1] ^= b.w[i] >> (64 - bits);
        }
    }
};

// f must not be zero. Adding f shifted by da - df cancels the leading term, so the degree falls at
// each step until it is below df; with f = 0 and a = 0 the loop would not end.
Bits mod(Bits a, const Bits& f) {
    const int df = f.degree();
    for (int da = a.degree(); da >= df; da = a.degree()) a.addShifted(f, da - df);
    return a;
}

// Shift-and-add: the whole product is built first and reduced once. It collects in p, so passing
// the same polynomial as a and b, as the squarings do, is fine.
Bits mulMod(const Bits& a, const Bits& b, const Bits& f) {
    Bits p;
    for (int i = 0, d = b.degree(); i <= d; ++i) {
        if (b.bit(i)) p.addShifted(a, i);
    }
    return mod(p, f);
}

// Euclid's algorithm. The one non-zero constant over GF(2) is 1, so the result needs no scaling
// and isOne() on it means that the operands are coprime.
Bits gcd(Bits a, Bits b) {
    while (b.degree() >= 0) {
        Bits r = mod(a, b);
        a = b;
        b = r;
    }
    return a;
}

Bits xPolynomial() {
    Bits x;
    x.flip(1);
    return x;
}

// Ben-Or over GF(2): gcd(f, x^(2^i) - x) = 1 for i = 1..n/2.
bool irreducibleBits(const Bits& f) {
    const int n = f.degree();
    if (n < 1) return false;
    // A degree up to 16 fits in the low word, which is passed on as a mask.
    if (n <= 16) return fuzz::irreducible2(f.w.empty() ? 0 : f.w[0]);
    const Bits x = xPolynomial();
    Bits u = x;
    // After i squarings u is x^(2^i) mod f, and adding x is the same as subtracting it. That
    // difference is divisible by the irreducible polynomials whose degree divides i, and a
    // reducible f has a factor of degree at most n/2, so some gcd differs from 1. Should t become
    // 0, the gcd is f itself, which is refused as well.
    for (int i = 1; i <= n / 2; ++i) {
        u = mulMod(u, u, f);
        Bits t = u;
        t.addShifted(x, 0);
        if (!gcd(f, t).isOne()) return false;
    }
    return true;
}

// ---- The order of x modulo f, exactly, for deg f <= 64 ----------------------

__extension__ typedef unsigned __int128 Wide;

// The product is formed in 128 bits, since two factors near 2^64 would wrap in 64. m must not be
// zero.
std::uint64_t mulMod64(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(static_cast<Wide>(a) * b % m);
}

std::uint64_t powMod64(std::uint64_t a, std::uint64_t e, std::uint64_t m) {
    // The remainder makes the result 0 for m = 1, even with e = 0.
    std::uint64_t r = 1 % m;
    for (a %= m; e != 0; e >>= 1) {
        if (e & 1u) r = mulMod64(r, a, m);
        a = mulMod64(a, a, m);
    }
    return r;
}

// Miller-Rabin with the first twelve primes as bases, exact below 2^64.
bool isPrime(std::uint64_t n) {
    if (n < 2) return false;
    const std::uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (std::uint64_t p : bases) {
        // Settles the small primes and their multiples, and leaves bases that are coprime to n for
        // the rounds below.
        if (n % p == 0) return n == p;
    }
    // Writes n - 1 as d * 2^s with d odd. For n = 41 that is 5 * 2^3; base 2 gives 2^5 = 32, whose
    // square is 40 = n - 1 modulo 41, so this base does not expose 41 as composite.
    std::uint64_t d = n - 1;
    int s = 0;
    for (; d % 2 == 0; d /= 2) ++s;
    for (std::uint64_t a : bases) {
        std::uint64_t x = powMod64(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        for (int r = 1; r < s && composite; ++r) {
            x = mulMod64(x, x, n);
            composite = x != n - 1;
        }
        if (composite) return false;
    }
    return true;
}

// A non-trivial factor of the odd composite n, by Pollard's rho.
std::uint64_t rhoFactor(std::uint64_t n) {
    // n must be composite: for a prime the gcd is 1 or n, and the loop over c would not end. x
    // takes one step of the walk and y two, and a difference sharing a factor with n shows up as d
    // > 1. When d comes out as n, the walk met itself without separating the factors, and the next
    // c starts another walk.
    for (std::uint64_t c = 1;; ++c) {
        std::uint64_t x = 2;
        std::uint64_t y = 2;
        std::uint64_t d = 1;
        while (d == 1) {
            x = (mulMod64(x, x, n) + c) % n;
            y = (mulMod64(y, y, n) + c) % n;
            y = (mulMod64(y, y, n) + c) % n;
            d = std::gcd(x > y ? x - y : y - x, n);
        }
        if (d != n) return d;
    }
}

// Appends distinct primes. Small primes are divided out first, which also makes the rest odd for
// rhoFactor(). For 2^18 - 1 = 262143 this takes out 3^3 and 7 and leaves 1387 = 19 * 73 to be
// split.
void primeFactors(std::uint64_t n, std::vector<std::uint64_t>& primes) {
    if (n == 1) return;
    for (std::uint64_t p : {2u, 3u, 5u, 7u}) {
        if (n % p != 0) continue;
        primes.push_back(p);
        while (n % p == 0) n /= p;
    }
    if (n == 1) return;
    if (isPrime(n)) {
        primes.push_back(n);
        return;
    }
    const std::uint64_t d = rhoFactor(n);
    // The two cofactors may share a prime, so they are gathered apart and merged without
    // duplicates.
    std::vector<std::uint64_t> found;
    primeFactors(d, found);
    primeFactors(n / d, found);
    for (std::uint64_t p : found) {
        if (std::find(primes.begin(), primes.end(), p) == primes.end()) primes.push_back(p);
    }
}

// The distinct primes dividing 2^n - 1, worked out once for each n.
const std::vector<std::uint64_t>& mersennePrimeFactors(int n) {
    // Kept between runs. The returned reference stays valid when further rows are added, since a
    // std::map does not move its elements.
    static std::map<int, std::vector<std::uint64_t>> rows;
    auto it = rows.find(n);
    if (it == rows.end()) {
        std::vector<std::uint64_t> primes;
        // A shift by 64 would be undefined, so 2^64 - 1 is written as all ones.
        primeFactors(n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1, primes);
        it = rows.emplace(n, primes).first;
    }
    return it->second;
}

// x^e mod f by square-and-multiply.
Bits powerOfX(std::uint64_t e, const Bits& f) {
    Bits r;
    r.flip(0);
    r = mod(r, f);
    // Takes the exponent from the top bit down: square, then multiply by x where the bit is set,
    // which is a shift by one place. The leading zero bits just square 1. For e = 5 the values are
    // 1, x, x^2, x^4 and then x^5.
    for (int bit = 63; bit >= 0; --bit) {
        r = mulMod(r, r, f);
        if ((e >> bit) & 1u) {
            Bits shifted;
            shifted.addShifted(r, 1);
            r = mod(shifted, f);
        }
    }
    return r;
}

// Whether x has order 2^n - 1 modulo f of degree 2 <= n <= 64: by counting
// up to n = 16, above by x^E = 1 and x^(E/p) != 1 for every prime p | E.
bool xHasFullOrder(const Bits& f) {
    const int n = f.degree();
    // Without a constant term x divides f, so no power of x is 1 modulo f and x has no order.
    if (!f.bit(0)) return false;
    if (n > 16) {
        const std::uint64_t e = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        // x^E = 1 makes the order a divisor of E. A proper divisor of E also divides E/p for some
        // prime p, so if no x^(E/p) is 1 the order is E itself.
        if (!powerOfX(e, f).isOne()) return false;
        for (std::uint64_t p : mersennePrimeFactors(n)) {
            if (powerOfX(e / p, f).isOne()) return false;
        }
        return true;
    }
    // The mask includes the leading bit, so the XOR below clears bit n after a shift. p is x^k
    // throughout; the bound on k ends the loop if p does not return to 1.
    const std::uint64_t mask = f.w[0];
    std::uint64_t p = 2;
    std::uint64_t k = 1;
    while (p != 1 && k < (std::uint64_t{1} << n)) {
        p <<= 1;
        if (p >> n) p ^= mask;
        ++k;
    }
    // For x^2 + x + 1 the powers are 2, 3, 1, so k = 3 = 2^2 - 1 and the order is full. For x^4 +
    // x^3 + x^2 + x + 1 they are 2, 4, 8, 15, 1: k = 5, not 15, although that polynomial is
    // irreducible.
    return p == 1 && k == (std::uint64_t{1} << n) - 1;
}

// ---- Field construction ---------------------------------------------------

void checkElementOperations(Input& in, int m, const GFState_8u* gf, const RefField& ref) {
    // The order is a power of two, so n = order - 1 serves both as the order of the multiplicative
    // group and as the mask that brings a byte into the field.
    const unsigned order = ref.order;
    const unsigned n = order - 1;
    const std::uint8_t g = ref.primitiveElement();
    // Goes one past the last distinct power, so that g^(order - 1) = 1 is checked too. Comparing
    // with the reference's g requires the library to have picked the same generator.
    for (unsigned p = 0; p < order; ++p) {
        std::uint8_t r = 0xEE;
        const Status s = zevsGFExpAlpha_8u(static_cast<std::uint8_t>(p), &r, gf);
        FUZZ_CHECK(s == StatusOk && r == ref.pow(g, p), "m=%d: g^%u = %u, reference %u (g = %u)", m, p, r,
                   ref.pow(g, p), g);
    }
    for (unsigned a = 1; a < order; ++a) {
        std::uint8_t l = 0xEE;
        const Status s = zevsGFLogAlpha_8u(static_cast<std::uint8_t>(a), &l, gf);
        // The logarithm is checked by raising g to it again; l < n also rejects a correct but
        // unreduced exponent.
        FUZZ_CHECK(s == StatusOk && (l < n || (n == 1 && l == 0)) && ref.pow(g, l) == a, "m=%d: log %u = %u", m, a, l);
    }
    std::uint8_t untouched = 0xEE;
    FUZZ_CHECK(zevsGFLogAlpha_8u(0, &untouched, gf) == StatusBadArgument && untouched == 0xEE, "log 0");
    // For m = 8 the order does not fit in a byte, so there is no exponent out of range to pass.
    if (order < 256) {
        FUZZ_CHECK(zevsGFExpAlpha_8u(static_cast<std::uint8_t>(order), &untouched, gf) == StatusOutOfRange &&
                       untouched == 0xEE,
                   "g^order");
    }

    for (int round = 0; round < 8 && in.remaining() > 0; ++round) {
        // A raw byte may lie outside the field; the masked one is an element.
        const std::uint8_t a = in.flag() ? in.byte() : static_cast<std::uint8_t>(in.byte() & n);
        const std::uint8_t b = in.flag() ? in.byte() : static_cast<std::uint8_t>(in.byte() & n);
        const std::int32_t power = in.flag() ? in.int32() : static_cast<std::int32_t>(in.below(64)) - 32;
        const bool elements = a < order && b < order;
        std::uint8_t r = 0xEE;
        Status s = zevsGFMul_8u(a, b, &r, gf);
        // The remaining checks compute with the reference on a and b, so a pair with a non-element
        // ends at Mul.
        if (!elements) {
            FUZZ_CHECK(s == StatusOutOfRange && r == 0xEE, "Mul(%u, %u) outside the field: status %d", a, b, s);
            continue;
        }
        FUZZ_CHECK(s == StatusOk && r == ref.mul(a, b), "m=%d: %u * %u = %u", m, a, b, r);
        r = 0xEE;
        s = zevsGFAdd_8u(a, b, &r, gf);
        FUZZ_CHECK(s == StatusOk && r == (a ^ b), "%u + %u = %u", a, b, r);
        r = 0xEE;
        s = zevsGFDiv_8u(a, b, &r, gf);
        if (b == 0) {
            FUZZ_CHECK(s == StatusDivideByZero && r == 0xEE, "%u / 0: status %d", a, s);
        } else {
            // Multiplying back by b checks the quotient without relying on a reference division.
            FUZZ_CHECK(s == StatusOk && ref.mul(r, b) == a, "m=%d: %u / %u = %u", m, a, b, r);
        }
        r = 0xEE;
        s = zevsGFInv_8u(a, &r, gf);
        if (a == 0) {
            FUZZ_CHECK(s == StatusDivideByZero && r == 0xEE, "1 / 0: status %d", s);
        } else {
            FUZZ_CHECK(s == StatusOk && ref.mul(r, a) == 1, "m=%d: 1 / %u = %u", m, a, r);
        }
        r = 0xEE;
        s = zevsGFPow_8u(a, power, &r, gf);
        // A zero base is expected to give 0 for whatever power, zero and negative ones included.
        std::uint8_t expected = 0;
        if (a != 0) {
            // Brings the exponent into 0..n-1, which is valid because a^n = 1. The widening keeps
            // a negative power signed, where n alone would turn it unsigned. With n = 7 and power
            // = -1 this gives 6, and a^6 is the inverse of a.
            const long long e = ((static_cast<long long>(power) % n) + n) % n;
            expected = ref.pow(a, static_cast<unsigned>(e));
        }
        FUZZ_CHECK(s == StatusOk && r == expected, "m=%d: %u^%d = %u, reference %u", m, a, power, r, expected);
    }
}

void fieldConstruction(Input& in) {
    // Runs from -1 to 10, so both sides of the accepted range 1..8 occur.
    const int m = static_cast<int>(in.below(12)) - 1;
    const bool mInRange = m >= 1 && m <= 8;
    // 0 passes a null polynomial and 1 a null state; the other values pass both pointers.
    const unsigned nulls = in.below(32);
    const bool raw = in.below(4) == 0;
    const std::size_t count = mInRange ? static_cast<std::size_t>(m) + 1 : 1 + in.below(4);
    Block polynomial(count);
    for (std::size_t i = 0; i < count; ++i) polynomial.data()[i] = raw ? in.byte() : in.byte() & 1u;
    // Sets the leading coefficient in most cases, since a polynomial without it is refused before
    // its irreducibility matters.
    if (mInRange && !raw && in.below(8) != 0) polynomial.data()[m] = 1;

    int size = -1;
    const Status sizeStatus = zevsGFGetSize_8u(m, &size);
    FUZZ_CHECK(mInRange ? sizeStatus == StatusOk && size > 0 : sizeStatus == StatusOutOfRange && size == -1,
               "GetSize(%d): status %d, size %d", m, sizeStatus, size);
    // Without a size from the library an arbitrary 64 bytes stand in. The fill and the snapshot
    // make a write by a refused call visible.
    Block block(mInRange ? static_cast<std::size_t>(size) : 64, 0xC5);
    const std::vector<std::uint8_t> before = block.snapshot();

    Status expected = StatusOk;
    std::uint32_t mask = 0;
    // The branches follow the precedence of the refusals: a null pointer wins over a bad m, and a
    // bad m over a bad polynomial.
    if (nulls == 0 || nulls == 1) {
        expected = StatusNullPointer;
    } else if (!mInRange) {
        expected = StatusOutOfRange;
    } else {
        bool bits = true;
        // The mask takes the low bit of each coefficient, so bits records apart from it whether
        // one was neither 0 nor 1. Coefficients 1, 1, 0, 1 with m = 3 give 0xb, that is x^3 + x +
        // 1.
        for (int i = 0; i <= m; ++i) {
            bits = bits && polynomial.data()[i] <= 1;
            mask |= static_cast<std::uint32_t>(polynomial.data()[i] & 1u) << i;
        }
        if (polynomial.data()[m] != 1 || !bits || !fuzz::irreducible2(mask)) expected = StatusBadArgument;
    }
    auto* gf = reinterpret_cast<GFState_8u*>(block.data());
    const Status s = zevsGFInit_8u(m, nulls == 0 ? nullptr : polynomial.data(), nulls == 1 ? nullptr : gf);
    FUZZ_CHECK(s == expected, "GFInit(m=%d, polynomial 0x%x): status %d, expected %d", m, mask, s, expected);
    if (s != StatusOk) {
        FUZZ_CHECK(block.equals(before), "refused GFInit (status %d) wrote its block", s);
        return;
    }
    checkElementOperations(in, m, gf, RefField(m, mask));
}

// ---- The GF(2) tests ------------------------------------------------------

const GFState_8u* testField(Input& in, int& m) {
    // Both caches outlive a run. The mask alone is the key, which needs masks to carry their
    // leading bit so that different m cannot collide.
    static std::map<std::uint32_t, std::unique_ptr<fuzz::LibraryField>> fields;
    static std::map<int, std::vector<std::uint32_t>> lists;
    m = 1 + static_cast<int>(in.below(8));
    auto list = lists.find(m);
    if (list == lists.end()) list = lists.emplace(m, fuzz::irreduciblePolynomials(m)).first;
    const std::uint32_t mask = list->second[in.below(static_cast<unsigned>(list->second.size()))];
    auto it = fields.find(mask);
    if (it == fields.end()) it = fields.emplace(mask, std::make_unique<fuzz::LibraryField>(m, mask)).first;
    return it->second->get();
}

// Random polynomials of degree above 16 are rarely irreducible, and the
// primitivity test's factor stage sees only those: c becomes the first
// irreducible polynomial over GF(2) of its degree (at most 64) at or after
// it, counting in the coefficients of x^1..x^(n-1) with x^0 and x^n set.
void moveToIrreducible(std::vector<std::uint8_t>& c) {
    const int n = static_cast<int>(c.size()) - 1;
    // Up to degree 64 the n - 1 middle coefficients fit in one 64-bit counter.
    if (n < 2 || n > 64) return;
    std::uint64_t middle = 0;
    for (int i = 1; i < n; ++i) middle |= static_cast<std::uint64_t>(c[static_cast<std::size_t>(i)] != 0) << (i - 1);
    const std::uint64_t limit = n == 64 ? ~std::uint64_t{0} >> 1 : (std::uint64_t{1} << (n - 1)) - 1;
    // If no irreducible polynomial follows, c stays as it was. For n = 2 and middle = 0 the first
    // candidate x^2 + 1 is reducible, the next, x^2 + x + 1, is taken, and c becomes 1, 1, 1.
    for (std::uint64_t v = middle; v <= limit; ++v) {
        Bits f;
        f.flip(0);
        f.flip(n);
        for (int i = 1; i < n; ++i) {
            if ((v >> (i - 1)) & 1u) f.flip(i);
        }
        if (!irreducibleBits(f)) continue;
        for (int i = 0; i <= n; ++i) c[static_cast<std::size_t>(i)] = f.bit(i);
        return;
    }
}

void polynomialTests(Input& in) {
    int m = 0;
    const GFState_8u* gf = testField(in, m);
    const unsigned order = 1u << m;
    const unsigned declaration = in.below(8);
    // Half of the draws declare the polynomial irreducible with 1. The others try 0 and values
    // that are neither, which the reference below treats as not declared.
    const int isIrreducible = declaration < 4 ? 1 : declaration == 4 ? 0 : declaration == 5 ? 2
                                                : declaration == 6 ? -1 : in.int32();
    // 0 passes a null polynomial, 1 a null result pointer and 2 the field context in place of the
    // polynomial; the rest are proper calls.
    const unsigned misuse = in.below(32);
    const bool irreducibleNearby = in.below(4) == 0;

    // The coefficients use up the rest of the input, so the choices above have to be drawn first.
    std::vector<std::uint8_t> c;
    while (in.remaining() > 0) c.push_back(static_cast<std::uint8_t>(in.byte() & (order - 1)));
    if (c.empty()) c.push_back(0);
    if (irreducibleNearby) moveToIrreducible(c);
    const int degree = static_cast<int>(c.size()) - 1;
    int size = 0;
    FUZZ_CHECK(zevsPolyGFGetSize_8u(degree, &size) == StatusOk, "polynomial size");
    Block block(static_cast<std::size_t>(size));
    auto* poly = reinterpret_cast<PolyGF_8u*>(block.data());
    FUZZ_CHECK(zevsPolyGFInit_8u(gf, degree, poly) == StatusOk, "polynomial init");
    FUZZ_CHECK(zevsPolyGFSetCoeffs_8u(c.data(), degree, poly) == StatusOk, "set coefficients");

    Bits f;
    for (int i = 0; i <= degree; ++i) {
        if (c[static_cast<std::size_t>(i)] != 0) f.flip(i);
    }
    // The true degree, which leading zero coefficients can make lower than the stored one; the
    // zero polynomial counts as 0.
    const int n = f.degree() < 0 ? 0 : f.degree();
    // x^2 + x + 1 is irreducible over GF(2) but splits over GF(4), where gcd(2, 2) = 2.
    const bool irreducible = n >= 1 && irreducibleBits(f) && std::gcd(n, m) == 1;

    const std::vector<std::uint8_t> before = block.snapshot();
    const PolyGF_8u* src = misuse == 0 ? nullptr : misuse == 2 ? reinterpret_cast<const PolyGF_8u*>(gf) : poly;
    const Status misuseStatus = misuse <= 1 ? StatusNullPointer : misuse == 2 ? StatusContextMismatch : StatusOk;

    // Neither 0 nor 1, so it cannot be mistaken for an answer.
    constexpr int kUntouched = 0x5A5A5A5A;
    int isIrreducibleResult = kUntouched;
    Status s = zevsPolyGFIrreducible_8u(src, misuse == 1 ? nullptr : &isIrreducibleResult);
    FUZZ_CHECK(block.equals(before), "the irreducibility test wrote its polynomial");
    if (misuseStatus != StatusOk) {
        FUZZ_CHECK(s == misuseStatus && isIrreducibleResult == kUntouched, "Irreducible: status %d", s);
    } else {
        FUZZ_CHECK(s == StatusOk && isIrreducibleResult == static_cast<int>(irreducible),
                   "Irreducible over GF(2^%d), degree %d: %d, reference %d (status %d)", m, n, isIrreducibleResult,
                   irreducible, s);
    }

    int isPrimitive = kUntouched;
    s = zevsPolyGFPrimitive_8u(src, isIrreducible, misuse == 1 ? nullptr : &isPrimitive);
    FUZZ_CHECK(block.equals(before), "the primitivity test wrote its polynomial");
    // Above degree 64 the number 2^n - 1 no longer fits in 64 bits, and the call is expected to
    // refuse. Misuse of the pointers takes precedence.
    if (misuseStatus != StatusOk || n > 64) {
        const Status expected = misuseStatus != StatusOk ? misuseStatus : StatusOutOfRange;
        FUZZ_CHECK(s == expected && isPrimitive == kUntouched, "Primitive degree %d: status %d, expected %d", n, s,
                   expected);
        return;
    }
    FUZZ_CHECK(s == StatusOk && (isPrimitive == 0 || isPrimitive == 1), "Primitive: status %d, result %d", s,
               isPrimitive);
    // A declaration of 1 is taken at its word: a reducible polynomial then still goes through the
    // order test. x^2 + 1 declared irreducible has x^2 = 1, order 2 instead of 3, and so the
    // answer 0.
    const bool declared = isIrreducible == 1;
    int reference;
    if (!declared && !irreducible) {
        reference = 0;
    } else if (n == 0) {
        reference = 1;  // declared irreducible: 2^0 - 1 = 0 and x^0 = 1
    } else if (n == 1) {
        reference = 0;
    } else {
        reference = xHasFullOrder(f);
    }
    FUZZ_CHECK(isPrimitive == reference, "Primitive over GF(2^%d), degree %d%s: %d, reference %d", m, n,
               declared ? " declared irreducible" : "", isPrimitive, reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // The first draw selects the test, and the same Input then supplies its parameters.
    if (in.flag()) {
        fieldConstruction(in);
    } else {
        polynomialTests(in);
    }
    return 0;
}

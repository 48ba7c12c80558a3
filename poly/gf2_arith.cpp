// SPDX-License-Identifier: MIT
#include "gf2_arith.h"

#include <algorithm>
#include <bit>

namespace zevdi::gf2 {

// Defined in gf2_clmul.cpp, which alone is compiled for PCLMULQDQ: its
// kernels where the build has them, else null.
const Kernels* builtCarrylessKernels();

namespace {

// The 32 bits of a spread to the even bit positions: a^2 over GF(2).
Word spreadBits(std::uint32_t a) {
    Word w = a;
    w = (w | (w << 16)) & 0x0000FFFF0000FFFFull;
    w = (w | (w << 8)) & 0x00FF00FF00FF00FFull;
    w = (w | (w << 4)) & 0x0F0F0F0F0F0F0F0Full;
    w = (w | (w << 2)) & 0x3333333333333333ull;
    w = (w | (w << 1)) & 0x5555555555555555ull;
    return w;
}

// The products a * i for i < 16, 67 bits each: the low words and the
// three bits above them.
struct WindowTable {
    Word low[16];
    Word high[16];

    explicit WindowTable(Word a) {
        low[0] = high[0] = 0;
        low[1] = a;
        high[1] = 0;
        for (int i = 2; i < 16; i += 2) {
            low[i] = low[i / 2] << 1;
            high[i] = (high[i / 2] << 1) | (low[i / 2] >> 63);
            low[i + 1] = low[i] ^ a;
            high[i + 1] = high[i];
        }
    }

    // a * b = low + high x^64, four bits of b at a time.
    void product(Word b, Word& productLow, Word& productHigh) const {
        Word lo = low[b & 15];
        Word hi = high[b & 15];
        for (int s = 4; s < kWordBits; s += 4) {
            const unsigned i = (b >> s) & 15;
            lo ^= low[i] << s;
            hi ^= (high[i] << s) | (low[i] >> (kWordBits - s));
        }
        productLow = lo;
        productHigh = hi;
    }
};

// Row by row: a[i] b[j] adds its low word to word i + j and its high word
// to word i + j + 1, so only the j with i + j in [from - 1, to) count.
void portableMultiply(const Word* a, int na, const Word* b, int nb, Word* p, int from, int to) {
    std::fill(p + from, p + to, Word{0});
    for (int i = 0; i < na; ++i) {
        const int first = std::max(0, from - 1 - i);
        const int last = std::min(nb - 1, to - 1 - i);
        if (a[i] == 0 || first > last) continue;
        const WindowTable table(a[i]);
        for (int j = first; j <= last; ++j) {
            Word lo = 0;
            Word hi = 0;
            table.product(b[j], lo, hi);
            if (i + j >= from) p[i + j] ^= lo;
            if (i + j + 1 < to) p[i + j + 1] ^= hi;
        }
    }
}

void portableSquare(const Word* a, int n, Word* p) {
    for (int i = 0; i < n; ++i) {
        p[2 * i] = spreadBits(static_cast<std::uint32_t>(a[i]));
        p[2 * i + 1] = spreadBits(static_cast<std::uint32_t>(a[i] >> 32));
    }
}

// a[0..n] packed, every non-zero byte a 1.
void pack(const std::uint8_t* a, int n, Word* packed) {
    std::fill(packed, packed + wordsFor(n + 1), Word{0});
    for (int i = 0; i <= n; ++i) packed[i / kWordBits] |= Word{a[i] != 0} << (i % kWordBits);
}

// ---- Degree up to 32: a residue in one word, a product in one word --------

class SingleWordModulus {
public:
    using Residue = Word;
    // A handful of passes: one gcd, after the last.
    static constexpr bool kGcdAtDoublings = false;

    // fold_[t][j] = j x^(n + 4t) mod f, from the powers x^n, x^(n+1), ...
    // mod f, each x times the one before.
    SingleWordModulus(const std::uint8_t* f, int n) : n_(n), folds_((n + 2) / 4) {
        pack(f, n, &f_);
        Word power = f_ ^ (Word{1} << n);  // x^n mod f
        for (int t = 0; t < folds_; ++t) {
            Word* table = fold_[t];
            table[0] = 0;
            for (int b = 0; b < 4; ++b, timesX(power)) {
                const int bit = 1 << b;
                for (int j = bit; j < 2 * bit; ++j) table[j] = table[j - bit] ^ power;
            }
        }
    }

    Word residue(int) const { return 0; }
    void setX(Word& u) const { u = 2; }
    void setOne(Word& u) const { u = 1; }
    void addX(Word& u) const { u ^= 2; }
    bool isOne(Word u) const { return u == 1; }
    void square(Word& u) const { u = reduce(spreadBits(static_cast<std::uint32_t>(u))); }
    void multiply(Word& u, Word v) const {
        Word p = 0;
        for (int bit = n_ - 1; bit >= 0; --bit) p = (p << 1) ^ (u & (0 - ((v >> bit) & 1u)));
        u = reduce(p);
    }
    void timesX(Word& u) const {
        u <<= 1;
        if ((u >> n_) & 1u) u ^= f_;
    }

    // gcd(u, f) = 1, by Euclid with shifted subtractions.
    bool coprime(Word u) const {
        Word a = f_;
        Word b = u;
        while (b != 0) {
            const int db = std::bit_width(b);
            for (int da = std::bit_width(a); da >= db; da = std::bit_width(a)) a ^= b << (da - db);
            std::swap(a, b);
        }
        return a == 1;
    }

private:
    // a of degree at most 2n - 2 modulo f: the terms from x^n up, four at a
    // time, replaced by their remainders.
    Word reduce(Word a) const {
        const Word high = a >> n_;
        Word r = a ^ (high << n_);
        for (int t = 0; t < folds_; ++t) r ^= fold_[t][(high >> (4 * t)) & 15];
        return r;
    }

    Word f_ = 0;
    int n_;
    int folds_;  // ceil((n - 1) / 4): the terms x^n .. x^(2n-2)
    Word fold_[(kMaxSingleWordDegree + 2) / 4][16];
};

// ---- Any degree: words in a workspace, products by the kernels -------------

// The highest set bit of a[0..] at or below bit `from`, -1 when none is.
int degreeAtMost(const Word* a, int from) {
    for (int w = from / kWordBits; w >= 0; --w) {
        if (a[w] != 0) return w * kWordBits + std::bit_width(a[w]) - 1;
    }
    return -1;
}

// a ^= b x^shift, where b has degree db >= 0 and b x^shift has degree da.
void subtractShifted(Word* a, int da, const Word* b, int db, int shift) {
    const int offset = shift / kWordBits;
    const int bits = shift % kWordBits;
    const int words = db / kWordBits + 1;
    if (bits == 0) {
        for (int i = 0; i < words; ++i) a[i + offset] ^= b[i];
        return;
    }
    Word carry = 0;
    for (int i = 0; i < words; ++i) {
        a[i + offset] ^= (b[i] << bits) | carry;
        carry = b[i] >> (kWordBits - bits);
    }
    // Beyond the word of da the carry is zero.
    if (words + offset <= da / kWordBits) a[words + offset] ^= carry;
}

class WideModulus {
public:
    using Residue = Word*;
    static constexpr bool kGcdAtDoublings = true;

    WideModulus(const std::uint8_t* f, int n, const Kernels& kernels, const Workspace& workspace)
        : kernels_(kernels),
          n_(n),
          residueWords_(wordsFor(n)),
          modulusWords_(wordsFor(n + 1)),
          f_(workspace.modulus),
          mu_(workspace.modulus + modulusWords_),
          residues_(workspace.residues),
          quotient_(workspace.residues + 2 * residueWords_),
          product_(workspace.products),
          multiple_(workspace.products + residueWords_ + modulusWords_) {
        pack(f, n, f_);
        // mu = floor(x^(2n) / f), bit by bit: x^n = f + (x^n mod f) gives
        // bit n; then each step multiplies the remainder by x, and the
        // quotient bit is the bit that reaches x^n.
        std::fill(mu_, mu_ + modulusWords_, Word{0});
        mu_[n / kWordBits] = Word{1} << (n % kWordBits);
        Word* r = quotient_;
        std::copy(f_, f_ + residueWords_, r);
        if (n % kWordBits != 0) r[residueWords_ - 1] &= ~(Word{1} << (n % kWordBits));
        for (int j = n - 1; j >= 0; --j) {
            if (timesX(r)) mu_[j / kWordBits] |= Word{1} << (j % kWordBits);
        }
    }

    Word* residue(int i) const { return residues_ + i * residueWords_; }
    void setX(Word* u) const {
        setOne(u);
        u[0] = 2;
    }
    void setOne(Word* u) const {
        std::fill(u, u + residueWords_, Word{0});
        u[0] = 1;
    }
    void addX(Word* u) const { u[0] ^= 2; }
    bool isOne(const Word* u) const {
        return u[0] == 1 && std::all_of(u + 1, u + residueWords_, [](Word w) { return w == 0; });
    }
    void square(Word* u) const {
        kernels_.square(u, residueWords_, product_);
        reduceProduct(u);
    }
    void multiply(Word* u, const Word* v) const {
        kernels_.multiply(u, residueWords_, v, residueWords_, product_, 0, 2 * residueWords_);
        reduceProduct(u);
    }
    // u = u x mod f; true when the x^n term was reduced.
    bool timesX(Word* u) const {
        const bool top = (u[(n_ - 1) / kWordBits] >> ((n_ - 1) % kWordBits)) & 1u;
        for (int i = residueWords_ - 1; i > 0; --i) u[i] = (u[i] << 1) | (u[i - 1] >> (kWordBits - 1));
        u[0] <<= 1;
        // f's bit n clears the shifted-in x^n, or lies beyond the words.
        if (top) {
            for (int i = 0; i < residueWords_; ++i) u[i] ^= f_[i];
        }
        return top;
    }

    // gcd(u, f) = 1, by Euclid with shifted subtractions in the product
    // words.
    bool coprime(const Word* u) const {
        Word* a = product_;
        Word* b = multiple_;
        std::copy(f_, f_ + modulusWords_, a);
        std::copy(u, u + residueWords_, b);
        int da = n_;
        int db = degreeAtMost(b, n_ - 1);
        while (db >= 0) {
            while (da >= db) {
                subtractShifted(a, da, b, db, da - db);
                da = degreeAtMost(a, da);
            }
            std::swap(a, b);
            std::swap(da, db);
        }
        return da == 0;
    }

private:
    // q[0..residueWords) = floor(a / x^n), a of `words` words.
    void shiftDown(const Word* a, int words, Word* q) const {
        const int offset = n_ / kWordBits;
        const int bits = n_ % kWordBits;
        for (int i = 0; i < residueWords_; ++i) {
            const int w = i + offset;
            Word v = w < words ? a[w] >> bits : 0;
            if (bits != 0 && w + 1 < words) v |= a[w + 1] << (kWordBits - bits);
            q[i] = v;
        }
    }

    // u = the product of degree at most 2n - 2 modulo f: the quotient is
    // floor(floor(a / x^n) mu / x^n), and a - quotient * f has degree below
    // n.  Only the words of quotient * mu from x^n up and the low words of
    // quotient * f are formed.
    void reduceProduct(Word* u) const {
        const int productWords = residueWords_ + modulusWords_;
        shiftDown(product_, 2 * residueWords_, quotient_);
        const int high = n_ / kWordBits;
        kernels_.multiply(quotient_, residueWords_, mu_, modulusWords_, multiple_, high,
                          std::min(productWords, high + residueWords_ + 1));
        shiftDown(multiple_, productWords, quotient_);
        kernels_.multiply(quotient_, residueWords_, f_, modulusWords_, multiple_, 0, residueWords_);
        for (int i = 0; i < residueWords_; ++i) u[i] = product_[i] ^ multiple_[i];
    }

    const Kernels& kernels_;
    int n_;
    int residueWords_;
    int modulusWords_;
    Word* f_;
    Word* mu_;
    Word* residues_;  // two of them, then the quotient
    Word* quotient_;
    Word* product_;
    Word* multiple_;
};

// ---- The tests, written once for both representations ---------------------

// gcd(f, x^(q^i) - x) = 1 for every i is checked on the product of the
// x^(q^i) - x modulo f: an irreducible factor of f divides the product
// exactly when it divides one of them.  The gcd runs at i = 1, 2, 4, ... and
// at the last pass, so a small factor still ends a long test early.
template <class Modulus>
int benOr(const Modulus& modulus, int n, int m) {
    typename Modulus::Residue power = modulus.residue(0);    // x^(q^i) mod f
    typename Modulus::Residue product = modulus.residue(1);  // prod (x^(q^j) - x) mod f, j <= i
    modulus.setX(power);
    modulus.setOne(product);
    const int passes = n / 2;
    for (int i = 1; i <= passes; ++i) {
        for (int s = 0; s < m; ++s) modulus.square(power);
        modulus.addX(power);
        modulus.multiply(product, power);
        modulus.addX(power);
        const bool checkpoint = i == passes || (Modulus::kGcdAtDoublings && (i & (i - 1)) == 0);
        if (checkpoint && !modulus.coprime(product)) return 0;
    }
    return 1;
}

// x^e mod f = 1, by square-and-multiply from x, unreduced, down from the
// highest bit of e.
template <class Modulus>
bool powerOfXIsOne(const Modulus& modulus, typename Modulus::Residue r, std::uint64_t e) {
    if (e == 0) return true;
    modulus.setX(r);
    for (int bit = kWordBits - 2 - std::countl_zero(e); bit >= 0; --bit) {
        modulus.square(r);
        if ((e >> bit) & 1u) modulus.timesX(r);
    }
    return modulus.isOne(r);
}

template <class Modulus>
int orderOfX(const Modulus& modulus, int n, std::uint64_t order, const std::uint64_t* divisors, int count) {
    typename Modulus::Residue r = modulus.residue(0);
    if (!powerOfXIsOne(modulus, r, order)) return 0;
    for (int j = 0; j < count; ++j) {
        const std::uint64_t e = order / divisors[j];
        if (e < static_cast<std::uint64_t>(n)) continue;
        if (powerOfXIsOne(modulus, r, e)) return 0;
    }
    return 1;
}

}  // namespace

const Kernels kPortableKernels = {portableMultiply, portableSquare};

const Kernels* carrylessKernels() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("pclmul")) return builtCarrylessKernels();
#endif
    return nullptr;
}

const Kernels& fastestKernels() {
    const Kernels* carryless = carrylessKernels();
    return carryless != nullptr ? *carryless : kPortableKernels;
}

int benOrIrreducible(const std::uint8_t* f, int n, int m, const Kernels& kernels, const Workspace& workspace) {
    if (n <= kMaxSingleWordDegree) return benOr(SingleWordModulus(f, n), n, m);
    return benOr(WideModulus(f, n, kernels, workspace), n, m);
}

int orderOfXIs(const std::uint8_t* f, int n, std::uint64_t order, const std::uint64_t* divisors, int count,
               const Kernels& kernels, const Workspace& workspace) {
    if (n <= kMaxSingleWordDegree) return orderOfX(SingleWordModulus(f, n), n, order, divisors, count);
    return orderOfX(WideModulus(f, n, kernels, workspace), n, order, divisors, count);
}

}  // namespace zevdi::gf2

// SPDX-License-Identifier: MIT
// The packed GF(2) arithmetic beneath the polynomial tests: the carry-less
// kernels against the portable ones and against a bit-by-bit product, the
// large-degree tests on both kernels, and the entry point over every size
// class (one word, words on the stack, words in the scratch blocks) against
// a byte-per-coefficient Ben-Or.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fixtures.h"
#include "poly/gf2_arith.h"
#include "poly/poly_state.h"
#include "test_allocator.h"
#include "zevdi.h"

namespace {

using zevdi::gf2::Kernels;
using zevdi::gf2::Word;
using Words = std::vector<Word>;
using Coefficients = std::vector<std::uint8_t>;

Words randomWords(std::mt19937_64& random, int n) {
    Words w(static_cast<std::size_t>(n));
    for (Word& v : w) v = random();
    return w;
}

// a * b one bit of b at a time.
Words bitwiseProduct(const Words& a, const Words& b) {
    Words p(a.size() + b.size(), 0);
    for (std::size_t j = 0; j < b.size() * 64; ++j) {
        if (((b[j / 64] >> (j % 64)) & 1u) == 0) continue;
        for (std::size_t i = 0; i < a.size(); ++i) {
            p[i + j / 64] ^= a[i] << (j % 64);
            if (j % 64 != 0) p[i + j / 64 + 1] ^= a[i] >> (64 - j % 64);
        }
    }
    return p;
}

Words product(const Kernels& k, const Words& a, const Words& b) {
    Words p(a.size() + b.size());
    k.multiply(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), p.data(), 0,
               static_cast<int>(p.size()));
    return p;
}

Words square(const Kernels& k, const Words& a) {
    Words p(2 * a.size());
    k.square(a.data(), static_cast<int>(a.size()), p.data());
    return p;
}

// The kernels the processor runs, each with its name.
std::vector<std::pair<const char*, const Kernels*>> availableKernels() {
    std::vector<std::pair<const char*, const Kernels*>> all = {{"portable", &zevdi::gf2::kPortableKernels}};
    if (const Kernels* carryless = zevdi::gf2::carrylessKernels()) all.emplace_back("carry-less", carryless);
    return all;
}

TEST(Gf2Kernels, ProductsAndSquaresAgreeWithTheBitwiseProduct) {
    const unsigned seed = 1279;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    for (int na = 1; na <= 9; ++na) {
        for (int nb = 1; nb <= 9; ++nb) {
            const Words a = randomWords(random, na);
            const Words b = randomWords(random, nb);
            const Words expected = bitwiseProduct(a, b);
            for (const auto& [name, kernels] : availableKernels()) {
                ASSERT_EQ(expected, product(*kernels, a, b)) << name << ", " << na << " x " << nb << " words";
                ASSERT_EQ(bitwiseProduct(a, a), square(*kernels, a)) << name << ", " << na << " words";
            }
        }
    }
    // All ones: every bit of every partial product meets every other.
    const Words ones(5, ~Word{0});
    for (const auto& [name, kernels] : availableKernels()) EXPECT_EQ(bitwiseProduct(ones, ones), product(*kernels, ones, ones)) << name;
}

// Words from..to-1 alone, the others of the destination left as they were.
TEST(Gf2Kernels, PartialProductsWriteTheirWordsOnly) {
    const unsigned seed = 521;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    for (int i = 0; i < 200; ++i) {
        const int na = 1 + static_cast<int>(random() % 12);
        const int nb = 1 + static_cast<int>(random() % 12);
        const int from = static_cast<int>(random() % static_cast<unsigned>(na + nb));
        const int to = from + 1 + static_cast<int>(random() % static_cast<unsigned>(na + nb - from));
        const Words a = randomWords(random, na);
        const Words b = randomWords(random, nb);
        const Words full = bitwiseProduct(a, b);
        const Words before = randomWords(random, na + nb);
        Words expected = before;
        std::copy(full.begin() + from, full.begin() + to, expected.begin() + from);
        for (const auto& [name, kernels] : availableKernels()) {
            Words p = before;
            kernels->multiply(a.data(), na, b.data(), nb, p.data(), from, to);
            ASSERT_EQ(expected, p) << name << ", " << na << " x " << nb << " words, words " << from << " to " << to;
        }
    }
}

TEST(Gf2Kernels, CarrylessAgreesWithPortableOnLongOperands) {
    const Kernels* carryless = zevdi::gf2::carrylessKernels();
    if (carryless == nullptr) GTEST_SKIP() << "the processor has no carry-less multiplication";
    const unsigned seed = 2281;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 random(seed);
    for (int i = 0; i < 40; ++i) {
        const int na = 1 + static_cast<int>(random() % 48);
        const int nb = 1 + static_cast<int>(random() % 48);
        const Words a = randomWords(random, na);
        const Words b = randomWords(random, nb);
        ASSERT_EQ(product(zevdi::gf2::kPortableKernels, a, b), product(*carryless, a, b)) << na << " x " << nb;
        ASSERT_EQ(square(zevdi::gf2::kPortableKernels, a), square(*carryless, a)) << na;
    }
}

// ---- The tests on packed words ---------------------------------------------

using Terms = std::vector<int>;

Coefficients withTerms(const Terms& terms) {
    int degree = 0;
    for (int t : terms) degree = std::max(degree, t);
    Coefficients c(static_cast<std::size_t>(degree) + 1, 0);
    for (int t : terms) c[static_cast<std::size_t>(t)] ^= 1;
    return c;
}

Coefficients times(const Coefficients& a, const Coefficients& b) {
    Coefficients p(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) p[i + j] ^= a[i] & b[j];
    }
    return p;
}

int degreeOf(const Coefficients& c) {
    return static_cast<int>(c.size()) - 1;
}

int benOr(const Coefficients& f, int m, const Kernels& kernels) {
    const int n = degreeOf(f);
    Words storage(static_cast<std::size_t>(zevdi::gf2::workspaceWords(n)));
    return zevdi::gf2::benOrIrreducible(f.data(), n, m, kernels,
                                        zevdi::gf2::contiguousWorkspace(storage.data(), n));
}

// Trinomials of Mersenne-prime degree (x^127 + x + 1 and x^521 + x^32 + 1
// among them) are irreducible, and so stay over GF(2^m) for every m prime
// to the degree; x^33 + x^13 + 1 splits over GF(8) and GF(2^6), and
// x^2 + x + 1 divides x^1279 + x^215 + 1 (1279 and 215 are 1 and 2 mod 3).
struct Irreducible {
    Terms terms;
    int m;
    int expected;
};

TEST(Gf2Tests, LargeTrinomialsOnEveryKernel) {
    const Irreducible cases[] = {
        {{33, 13, 0}, 1, 1},   {{33, 13, 0}, 2, 1},   {{33, 13, 0}, 3, 0},   {{33, 13, 0}, 6, 0},
        {{65, 18, 0}, 1, 1},   {{65, 18, 0}, 5, 0},   {{127, 1, 0}, 8, 1},   {{521, 32, 0}, 1, 1},
        {{1279, 216, 0}, 1, 1}, {{2281, 715, 0}, 1, 1}, {{1279, 215, 0}, 1, 0},
    };
    for (const Irreducible& c : cases) {
        const Coefficients f = withTerms(c.terms);
        for (const auto& [name, kernels] : availableKernels()) {
            EXPECT_EQ(c.expected, benOr(f, c.m, *kernels)) << name << ", degree " << degreeOf(f) << ", m " << c.m;
        }
    }
}

// Products of known irreducible polynomials and random ones are reducible,
// whatever the degree of their smallest factor: the gcd that finds it may
// come several passes after the one that could.
TEST(Gf2Tests, ProductsAreReducibleOnEveryKernel) {
    const unsigned seed = 607;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const Coefficients irreducible[] = {withTerms({33, 13, 0}), withTerms({127, 1, 0}), withTerms({521, 32, 0})};
    for (int i = 0; i < 12; ++i) {
        const Coefficients& g = irreducible[random() % 3];
        const int degree = 1 + static_cast<int>(random() % 200);
        Coefficients h(static_cast<std::size_t>(degree) + 1);
        for (std::uint8_t& c : h) c = random() & 1u;
        h.back() = 1;
        const Coefficients f = times(g, h);
        for (const auto& [name, kernels] : availableKernels()) {
            EXPECT_EQ(0, benOr(f, 1, *kernels)) << name << ", factors of degree " << degreeOf(g) << " and " << degree;
        }
    }
    const Coefficients square = times(irreducible[1], irreducible[1]);
    const Coefficients coprimeFactors = times(irreducible[1], irreducible[2]);
    for (const auto& [name, kernels] : availableKernels()) {
        EXPECT_EQ(0, benOr(square, 1, *kernels)) << name;
        EXPECT_EQ(0, benOr(coprimeFactors, 1, *kernels)) << name;
    }
}

// The order of x: x^64 + x^4 + x^3 + x + 1 is primitive, and for
// x^64 + x^57 + x^2 + x + 1 x has order (2^64 - 1) / 3.
TEST(Gf2Tests, OrderOfXOnEveryKernel) {
    const std::uint64_t order = ~std::uint64_t{0};
    const std::uint64_t divisors[] = {3, 5, 17, 257, 641, 65537, 6700417, order};
    for (const auto& [terms, expected] : {std::pair{Terms{64, 4, 3, 1, 0}, 1}, std::pair{Terms{64, 57, 2, 1, 0}, 0}}) {
        const Coefficients f = withTerms(terms);
        Words storage(static_cast<std::size_t>(zevdi::gf2::workspaceWords(64)));
        for (const auto& [name, kernels] : availableKernels()) {
            EXPECT_EQ(expected, zevdi::gf2::orderOfXIs(f.data(), 64, order, divisors, 8, *kernels,
                                                       zevdi::gf2::contiguousWorkspace(storage.data(), 64)))
                << name << ", x^64 + x^" << terms[1] << " + ...";
        }
    }
}

// ---- The entry point against a byte-per-coefficient Ben-Or -----------------

// a mod d, d of degree >= 1 with leading coefficient 1.
Coefficients remainder(Coefficients a, const Coefficients& d) {
    const int dd = degreeOf(d);
    for (int i = degreeOf(a); i >= dd; --i) {
        if (a[static_cast<std::size_t>(i)] == 0) continue;
        for (int j = 0; j <= dd; ++j) a[static_cast<std::size_t>(i - dd + j)] ^= d[static_cast<std::size_t>(j)];
    }
    a.resize(static_cast<std::size_t>(dd));
    while (a.size() > 1 && a.back() == 0) a.pop_back();
    return a;
}

bool isZero(const Coefficients& a) {
    return a.size() == 1 && a[0] == 0;
}

// gcd(a, b) = 1, b of degree >= 1 with leading coefficient 1.
bool coprime(Coefficients a, Coefficients b) {
    while (!isZero(a)) {
        Coefficients r = remainder(b, a);
        b = std::move(a);
        a = std::move(r);
        if (degreeOf(b) == 0) return true;
    }
    return degreeOf(b) == 0;
}

int referenceBenOr(const Coefficients& f, int m) {
    const int n = degreeOf(f);
    Coefficients u = {0, 1};
    for (int i = 1; i <= n / 2; ++i) {
        for (int s = 0; s < m; ++s) u = remainder(times(u, u), f);
        Coefficients d = u;
        d.resize(std::max<std::size_t>(d.size(), 2), 0);
        d[1] ^= 1;
        while (d.size() > 1 && d.back() == 0) d.pop_back();
        if (!coprime(d, f)) return 0;
    }
    return 1;
}

// f over GF(2^m) through the entry point, with its scratch requests: those
// of the byte-per-coefficient test, F, G, T and U.
int entryPoint(const GFState_8u* field, const Coefficients& f) {
    const int n = degreeOf(f);
    fixtures::Poly p(field, n);
    p.set(f, n);
    testalloc::reset();
    int result = -1;
    EXPECT_EQ(StatusOk, zevsPolyGFIrreducible_8u(p.get(), &result));
    const int header = static_cast<int>(sizeof(PolyGF_8u));
    EXPECT_EQ((std::vector<int>{header + n + 1, header + n + 1, header + 2 * n - 1, header + n}),
              testalloc::requestSizes());
    EXPECT_EQ(0, testalloc::liveBlocks());
    return result;
}

// Degrees around the edges of the size classes: one word up to degree 32,
// 32 words of stack up to degree 192, the scratch blocks above.  Random
// polynomials, mostly reducible, and at each degree the first irreducible
// trinomial x^n + x^k + 1, if there is one, which takes every pass.
TEST(Gf2Tests, EntryPointAgreesWithByteArithmeticAtEverySize) {
    const unsigned seed = 89;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    fixtures::Field binary(1, 0x3);
    fixtures::Field gf16(4, 0x13);
    const int degrees[] = {2, 31, 32, 33, 63, 64, 65, 127, 128, 129, 191, 192, 193, 194, 255, 256, 257, 300};
    int trinomials = 0;
    for (int n : degrees) {
        for (int i = 0; i < 6; ++i) {
            Coefficients f(static_cast<std::size_t>(n) + 1, 0);
            for (std::uint8_t& c : f) c = random() & 1u;
            f[0] = 1;
            f.back() = 1;
            const int m = i % 2 == 0 ? 1 : 4;
            ASSERT_EQ(referenceBenOr(f, m), entryPoint(m == 1 ? binary.get() : gf16.get(), f))
                << "degree " << n << ", m " << m << ", case " << i;
        }
        for (int k = 1; k < n; ++k) {
            const Coefficients f = withTerms({n, k, 0});
            if (entryPoint(binary.get(), f) == 1) {
                ASSERT_EQ(1, referenceBenOr(f, 1)) << "x^" << n << " + x^" << k << " + 1";
                ++trinomials;
                break;
            }
        }
    }
    EXPECT_GE(trinomials, 10);
}

}  // namespace

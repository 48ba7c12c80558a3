// SPDX-License-Identifier: MIT
// The irreducibility and primitivity tests: worked answers, the degrees that
// 64-bit exponents reach, polynomials stored with zero leading coefficients,
// a seeded cross-check against brute force, and every failing scratch
// request, with nothing left allocated on any path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "fixtures.h"
#include "poly/poly_state.h"
#include "test_allocator.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;
using Terms = std::vector<int>;  // the exponents of the terms with coefficient 1

// Used to predict the exact size of each scratch request.
constexpr int kHeader = static_cast<int>(sizeof(PolyGF_8u));

// GF(2^m) for m = 1..8, built once.  Construction runs both tests, so the
// tests that count requests fetch their fields before they start counting.
const GFState_8u* field(int m) {
    // Built on the first call and kept for the whole run, so the returned pointers stay valid from
    // test to test.
    static const std::vector<fixtures::Field> fields = [] {
        // Entry k - 1 has bit k as its leading term: 0x13, at index 3, is x^4 + x + 1 for GF(16).
        const std::uint32_t masks[] = {0x3, 0x7, 0xB, 0x13, 0x25, 0x43, 0x89, 0x11D};
        std::vector<fixtures::Field> built;
        // Reserving all eight slots keeps the vector from moving fields that are already built
        // while it grows.
        built.reserve(8);
        for (int k = 1; k <= 8; ++k) built.emplace_back(k, masks[k - 1]);
        return built;
    }();
    // m indexes the vector directly, so it must lie in 1 to 8.
    return fields[static_cast<std::size_t>(m) - 1].get();
}

// x^degree plus the terms of low, bit i standing for x^i.
Terms withLow(int degree, std::uint64_t low) {
    // withLow(4, 3) gives {4, 1, 0}. The leading exponent is passed apart from the mask, which
    // lets a degree-64 polynomial be written with a 64-bit mask.
    Terms t{degree};
    for (int i = 63; i >= 0; --i) {
        if ((low >> i) & 1u) t.push_back(i);
    }
    return t;
}

// The degree a polynomial with the given terms is stored with: stored, or its
// true degree when stored is -1.
int storedDegree(const Terms& terms, int stored) {
    if (stored >= 0) return stored;
    // The zero polynomial has no terms and gets degree 0; without that branch max_element would
    // return the end of the range and be dereferenced.
    return terms.empty() ? 0 : *std::max_element(terms.begin(), terms.end());
}

// A polynomial with the given terms over GF(2^m), stored with degree stored
// (its true degree when stored is -1).
struct Poly : fixtures::Poly {
    // The base must be given its degree before the body runs, hence the second call below. The
    // qualified ::field is needed because the base has a member field of its own, which would be
    // found first.
    Poly(int m, const Terms& terms, int stored = -1) : fixtures::Poly(::field(m), storedDegree(terms, stored)) {
        const int degree = storedDegree(terms, stored);
        // Coefficients between the true and the stored degree stay 0, which gives the leading
        // zeros. A stored degree given explicitly must not be below the highest exponent, or the
        // writes that follow would run past c.
        Bytes c(static_cast<std::size_t>(degree) + 1, 0);
        for (int t : terms) c[static_cast<std::size_t>(t)] = 1;
        set(c, degree);
    }
};

// Neither 0 nor 1, so a result word the library did not write can't pass for an answer.
constexpr int kUntouched = -99;

// If the call is refused, the caller gets kUntouched and its own comparison fails as well.
int irreducible(Poly& p) {
    int r = kUntouched;
    EXPECT_EQ(StatusOk, zevsPolyGFIrreducible_8u(p.get(), &r));
    return r;
}

// isIrreducible is passed on unchanged, because values other than 0 and 1 are tested too.
int primitive(Poly& p, int isIrreducible) {
    int r = kUntouched;
    EXPECT_EQ(StatusOk, zevsPolyGFPrimitive_8u(p.get(), isIrreducible, &r));
    return r;
}

// Every test ends with every scratch block released.
class PolyTests : public ::testing::Test {
protected:
    void SetUp() override {
        // One call builds all eight fields. It has to come before the reset, or the requests made
        // while building them would count towards the first test that uses a field.
        field(1);
        testalloc::reset();
    }
    // Sees the blocks taken since the last reset only, as reset also zeroes the live count. Tests
    // that reset in a loop therefore check the count before each new round.
    void TearDown() override { EXPECT_EQ(0, testalloc::liveBlocks()); }
};

// ---- Worked answers --------------------------------------------------------

struct IrreducibleCase {
    const char* what;
    int m;
    Terms terms;
    int stored;
    int expected;
};

TEST_F(PolyTests, IrreducibilityAnswers) {
    // Over GF(2^m) an irreducible polynomial of degree n over GF(2) stays irreducible just when
    // gcd(n, m) = 1. So x^3 + x + 1 survives over GF(4), where the gcd is 1, and x^4 + x + 1 does
    // not over GF(256), where it is 4.
    const IrreducibleCase cases[] = {
        {"x^2 + x + 1", 1, {2, 1, 0}, -1, 1},
        {"x^2 + 1", 1, {2, 0}, -1, 0},
        {"x^2 + x", 1, {2, 1}, -1, 0},
        {"x^4 + x + 1", 1, {4, 1, 0}, -1, 1},
        {"x^4 + x^3 + x^2 + x + 1", 1, {4, 3, 2, 1, 0}, -1, 1},
        {"x^4 + x^2 + 1, a square", 1, {4, 2, 0}, -1, 0},
        {"x^8 + x^4 + x^3 + x^2 + 1", 1, {8, 4, 3, 2, 0}, -1, 1},
        {"x^8 + x^4 + x^3 + x + 1", 1, {8, 4, 3, 1, 0}, -1, 1},
        {"x", 1, {1}, -1, 1},
        {"x + 1", 1, {1, 0}, -1, 1},
        {"x^2 + x + 1 over GF(4), which it splits", 2, {2, 1, 0}, -1, 0},
        {"x^3 + x + 1 over GF(4)", 2, {3, 1, 0}, -1, 1},
        {"x^3 + x + 1 over GF(8), which it splits", 3, {3, 1, 0}, -1, 0},
        {"x^2 + x + 1 over GF(8)", 3, {2, 1, 0}, -1, 1},
        {"x^3 + x + 1 over GF(256)", 8, {3, 1, 0}, -1, 1},
        {"x^4 + x + 1 over GF(256)", 8, {4, 1, 0}, -1, 0},
        // The polynomial held decides, not its stored degree.
        {"x^2 + x + 1 stored with degree 4", 1, {2, 1, 0}, 4, 1},
        {"x^3 + x + 1 stored with degree 4", 1, {3, 1, 0}, 4, 1},
        {"x^3 + x + 1 stored with degree 6", 1, {3, 1, 0}, 6, 1},
        {"x + 1 stored with degree 2", 1, {1, 0}, 2, 1},
        {"x^4 + x^2 + 1 stored with degree 9", 1, {4, 2, 0}, 9, 0},
        {"the constant 1", 1, {0}, -1, 0},
        {"the constant 1 stored with degree 2", 1, {0}, 2, 0},
        {"zero", 1, {}, 0, 0},
        {"zero stored with degree 1", 1, {}, 1, 0},
        {"zero stored with degree 5", 1, {}, 5, 0},
        // No degree limit.
        {"x^32 + x^22 + x^2 + x + 1", 1, {32, 22, 2, 1, 0}, -1, 1},
        {"x^33 + x^13 + 1", 1, {33, 13, 0}, -1, 1},
        {"x^64 + x^4 + x^3 + x + 1", 1, {64, 4, 3, 1, 0}, -1, 1},
        {"(x^32 + x^22 + x^2 + x + 1)^2", 1, {64, 44, 4, 2, 0}, -1, 0},
        {"x^65 + x^18 + 1", 1, {65, 18, 0}, -1, 1},
    };
    for (const IrreducibleCase& c : cases) {
        Poly p(c.m, c.terms, c.stored);
        EXPECT_EQ(c.expected, irreducible(p)) << c.what;
    }
}

// The two answers differ where the irreducibility stage says no but the order of x passes. Over
// GF(4), x^2 + x + 1 splits, yet x still has order 3 = 2^2 - 1, giving 0 when tested and 1 when
// declared. The constant 1 behaves the same way.
struct PrimitiveCase {
    const char* what;
    int m;
    Terms terms;
    int stored;
    int whenTested;    // isIrreducible = 0: the irreducibility stage runs
    int whenDeclared;  // isIrreducible = 1
};

TEST_F(PolyTests, PrimitivityAnswers) {
    // In the irreducible but not primitive entries of degree 2 or more, x misses the full order by
    // some factor. It is 3 for order 5 of 15, and 6700417, the largest prime factor of 2^64 - 1,
    // for the last such entry. A check that tried small primes only would wrongly accept that one.
    const PrimitiveCase cases[] = {
        {"x^2 + x + 1", 1, {2, 1, 0}, -1, 1, 1},
        {"x^4 + x + 1", 1, {4, 1, 0}, -1, 1, 1},
        {"x^4 + x^3 + x^2 + x + 1, x of order 5", 1, {4, 3, 2, 1, 0}, -1, 0, 0},
        {"x^6 + x + 1", 1, {6, 1, 0}, -1, 1, 1},
        {"x^6 + x^4 + x^2 + x + 1, x of order 21", 1, {6, 4, 2, 1, 0}, -1, 0, 0},
        {"x^8 + x^4 + x^3 + x^2 + 1", 1, {8, 4, 3, 2, 0}, -1, 1, 1},
        {"x^8 + x^4 + x^3 + x + 1, x of order 51", 1, {8, 4, 3, 1, 0}, -1, 0, 0},
        {"x^4 + x^2 + 1, reducible", 1, {4, 2, 0}, -1, 0, 0},
        {"x^2 + 1, x^3 = x", 1, {2, 0}, -1, 0, 0},
        {"x", 1, {1}, -1, 0, 0},
        {"x + 1", 1, {1, 0}, -1, 0, 0},
        {"the constant 1", 1, {0}, -1, 0, 1},
        {"the constant 1 stored with degree 3", 1, {0}, 3, 0, 1},
        {"x^3 + x + 1 over GF(4)", 2, {3, 1, 0}, -1, 1, 1},
        {"x^2 + x + 1 over GF(4)", 2, {2, 1, 0}, -1, 0, 1},
        {"x^2 + x + 1 over GF(8)", 3, {2, 1, 0}, -1, 1, 1},
        {"x^3 + x + 1 stored with degree 6", 1, {3, 1, 0}, 6, 1, 1},
        {"x^4 + x^3 + x^2 + x + 1 stored with degree 5", 1, {4, 3, 2, 1, 0}, 5, 0, 0},
        {"x^20 + x^3 + 1", 1, {20, 3, 0}, -1, 1, 1},
        {"x^20 + x^17 + x^9 + x + 1, x of order (2^20 - 1)/11", 1, {20, 17, 9, 1, 0}, -1, 0, 0},
        {"x^20 + x^13 + x^11 + x + 1, x of order (2^20 - 1)/31", 1, {20, 13, 11, 1, 0}, -1, 0, 0},
        {"x^32 + x^22 + x^2 + x + 1", 1, {32, 22, 2, 1, 0}, -1, 1, 1},
        {"x^32 + x^25 + x^2 + x + 1, x of order (2^32 - 1)/15", 1, {32, 25, 2, 1, 0}, -1, 0, 0},
        {"x^33 + x^13 + 1", 1, {33, 13, 0}, -1, 1, 1},
        {"x^33 + x^10 + 1, x of order (2^33 - 1)/7", 1, {33, 10, 0}, -1, 0, 0},
        {"degree 33, x of order (2^33 - 1)/599479", 1, withLow(33, 0xAF5480C9), -1, 0, 0},
        {"x^64 + x^4 + x^3 + x + 1", 1, {64, 4, 3, 1, 0}, -1, 1, 1},
        {"x^64 + x^57 + x^2 + x + 1, x of order (2^64 - 1)/3", 1, {64, 57, 2, 1, 0}, -1, 0, 0},
        {"degree 64, x of order (2^64 - 1)/6700417", 1, withLow(64, 0x9B1C929E5D574CB5), -1, 0, 0},
        {"(x^32 + x^22 + x^2 + x + 1)^2", 1, {64, 44, 4, 2, 0}, -1, 0, 0},
        {"x^64 + x^4 + x^3 + x + 1 stored with degree 70", 1, {64, 4, 3, 1, 0}, 70, 1, 1},
    };
    for (const PrimitiveCase& c : cases) {
        Poly p(c.m, c.terms, c.stored);
        EXPECT_EQ(c.whenTested, primitive(p, 0)) << c.what;
        EXPECT_EQ(c.whenDeclared, primitive(p, 1)) << c.what;
    }
}

TEST_F(PolyTests, OnlyOneDeclaresIrreducibility) {
    Poly p(2, {2, 1, 0});  // reducible over GF(4), x of order 3
    EXPECT_EQ(1, primitive(p, 1));
    // The argument is not a truth value: 2 and -1 run the irreducibility stage just as 0 does.
    for (int isIrreducible : {0, 2, -1}) EXPECT_EQ(0, primitive(p, isIrreducible)) << isIrreducible;
}

// ---- Brute force over GF(2), polynomials as bit masks ----------------------

using fixtures::degreeOf;
using fixtures::irreducibleByTrialDivision;
using fixtures::reduce;

// The least k >= 1 with x^k = 1 modulo p (degree >= 2), 0 when there is none.
std::uint64_t orderOfX(std::uint64_t p) {
    // There are fewer than 2^degree non-zero residues, so the powers of x either reach 1 within
    // this many steps or never do. They never do when x divides p.
    const std::uint64_t limit = std::uint64_t{1} << degreeOf(p);
    // x itself, already reduced because the degree is at least 2.
    std::uint64_t r = 2;
    // r is x^k at the top of each round. For p = 7 it runs 2, 3, 1, so the order is 3.
    for (std::uint64_t k = 1; k <= limit; ++k, r = reduce(r << 1, p)) {
        if (r == 1) return k;
    }
    return 0;
}

std::uint64_t maskOf(const Terms& terms) {
    std::uint64_t mask = 0;
    // Exponents must be below 64, so the degree-64 and degree-65 cases can't be checked this way.
    for (int t : terms) mask |= std::uint64_t{1} << t;
    return mask;
}

// The degree-20 fixtures above are what they claim to be.
TEST(PolyTestFixtures, Degree20PolynomialsHaveTheStatedOrders) {
    // 2^20 - 1 = 1048575, which both 11 and 31 divide exactly, giving orders 95325 and 33825.
    const std::uint64_t e = (1u << 20) - 1;
    const std::pair<Terms, std::uint64_t> fixtures[] = {
        {{20, 3, 0}, e}, {{20, 17, 9, 1, 0}, e / 11}, {{20, 13, 11, 1, 0}, e / 31}};
    for (const auto& [terms, order] : fixtures) {
        EXPECT_TRUE(irreducibleByTrialDivision(maskOf(terms))) << order;
        EXPECT_EQ(order, orderOfX(maskOf(terms)));
    }
}

// Random polynomials of degree 2 to 14 over GF(2^m), some stored with zero
// leading coefficients and some with other non-zero coefficient values, all
// read over GF(2): f is irreducible over GF(2^m) when it is over GF(2) and
// gcd(deg f, m) = 1, and primitive when x has order 2^deg f - 1.
TEST_F(PolyTests, AgreeWithBruteForce) {
    // The generator's sequence is set by the C++ standard, and the values are cut down with %
    // instead of a library distribution, so a failing case comes back the same on another
    // platform.
    const unsigned seed = 4242;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int i = 0; i < 300; ++i) {
        // n is 2 to 14; orderOfX needs at least 2, and the upper end keeps 300 brute-force runs
        // short.
        const int n = 2 + static_cast<int>(random() % 13);
        const int m = 1 + static_cast<int>(random() % 8);
        // Bit n is always set, so the degree is exactly n whatever the random low bits are.
        const std::uint64_t mask = (std::uint64_t{1} << n) | (random() & ((1u << n) - 1));
        // Adds none, one or two zero leading coefficients.
        const int stored = n + static_cast<int>(random() % 3);
        Terms terms;
        for (int t = 0; t <= n; ++t) {
            if ((mask >> t) & 1u) terms.push_back(t);
        }
        Poly p(m, terms, stored);
        std::uint8_t* c = p.coefficients();
        for (int t : terms) {
            // Stays in 1 to 2^m - 1, so no term vanishes and the mask still describes the
            // polynomial. For m = 1 the expression can only give 1.
            if (random() % 2) c[t] = static_cast<std::uint8_t>(1 + random() % ((1u << m) - 1));
        }
        const bool overGF2 = irreducibleByTrialDivision(mask);
        // Over GF(2^m) an irreducible f of degree n falls into gcd(n, m) factors of equal degree:
        // n = 4 and m = 6 give two quadratics.
        const bool overField = overGF2 && std::gcd(n, m) == 1;
        const bool xGenerates = orderOfX(mask) == (std::uint64_t{1} << n) - 1;
        SCOPED_TRACE(testing::Message() << "case " << i << ": m = " << m << ", f = 0x" << std::hex << mask
                                        << std::dec << ", stored degree " << stored);
        ASSERT_EQ(overField ? 1 : 0, irreducible(p));
        ASSERT_EQ(overField && xGenerates ? 1 : 0, primitive(p, 0));
        // Declared irreducible, the answer depends on the order alone. Order 2^n - 1 means the
        // powers of x reach every non-zero residue, which already forces f to be irreducible over
        // GF(2). The two primitivity answers can thus differ only when gcd(n, m) exceeds 1.
        ASSERT_EQ(xGenerates ? 1 : 0, primitive(p, 1));
    }
}

// ---- Refusals --------------------------------------------------------------

TEST_F(PolyTests, StatusesInValidationOrder) {
    Poly p(1, {2, 1, 0});
    // All zeros, so it carries neither context's tag.
    std::vector<std::uint8_t> raw(64, 0);
    auto* notAPoly = reinterpret_cast<PolyGF_8u*>(raw.data());
    auto* aField = reinterpret_cast<const PolyGF_8u*>(field(8));
    int r = kUntouched;
    EXPECT_EQ(StatusNullPointer, zevsPolyGFIrreducible_8u(nullptr, &r));
    EXPECT_EQ(StatusNullPointer, zevsPolyGFIrreducible_8u(p.get(), nullptr));
    // The wrong context together with a null result gives the null status, so both pointers are
    // checked before the tag is read.
    EXPECT_EQ(StatusNullPointer, zevsPolyGFIrreducible_8u(aField, nullptr));
    EXPECT_EQ(StatusContextMismatch, zevsPolyGFIrreducible_8u(aField, &r));
    EXPECT_EQ(StatusContextMismatch, zevsPolyGFIrreducible_8u(notAPoly, &r));
    for (int isIrreducible : {0, 1}) {
        EXPECT_EQ(StatusNullPointer, zevsPolyGFPrimitive_8u(nullptr, isIrreducible, &r));
        EXPECT_EQ(StatusNullPointer, zevsPolyGFPrimitive_8u(p.get(), isIrreducible, nullptr));
        EXPECT_EQ(StatusNullPointer, zevsPolyGFPrimitive_8u(aField, isIrreducible, nullptr));
        EXPECT_EQ(StatusContextMismatch, zevsPolyGFPrimitive_8u(aField, isIrreducible, &r));
        EXPECT_EQ(StatusContextMismatch, zevsPolyGFPrimitive_8u(notAPoly, isIrreducible, &r));
    }
    // r is shared by all the calls above, so this one check covers every refusal.
    EXPECT_EQ(kUntouched, r);
    // Refusals come before the first scratch request, which leaves nothing to release.
    EXPECT_EQ(0, testalloc::requests());
}

TEST_F(PolyTests, PrimitivityAboveDegree64IsOutOfRange) {
    // The full order would be 2^65 - 1, too large for a 64-bit exponent, while 2^64 - 1 just fits.
    Poly p(1, {65, 18, 0});
    // The true degree decides here too: 65 stored as 80 is refused, whereas the table above
    // accepts 64 stored as 70.
    Poly stored(1, {65, 18, 0}, 80);
    for (Poly* q : {&p, &stored}) {
        for (int isIrreducible : {0, 1}) {
            int r = kUntouched;
            EXPECT_EQ(StatusOutOfRange, zevsPolyGFPrimitive_8u(q->get(), isIrreducible, &r));
            EXPECT_EQ(kUntouched, r);
        }
    }
    // Even with isIrreducible = 0 the degree is refused before the irreducibility stage, which has
    // no such limit, requests any scratch.
    EXPECT_EQ(0, testalloc::requests());
}

// Non-zero coefficients count as 1, whatever their value: those of a larger
// field and bytes written through the coefficient pointer alike.
TEST_F(PolyTests, AnyNonZeroCoefficientIsReadAsOne) {
    Poly inGF8(3, {2, 1, 0});
    inGF8.coefficients()[0] = 3;
    inGF8.coefficients()[1] = 5;
    inGF8.coefficients()[2] = 7;
    EXPECT_EQ(1, irreducible(inGF8));
    EXPECT_EQ(1, primitive(inGF8, 0));

    // Read as x^2 + 1 = (x + 1)^2, so the values 6 and 7 must not hide the square.
    Poly split(3, {2, 0});
    split.coefficients()[0] = 6;
    split.coefficients()[2] = 7;
    EXPECT_EQ(0, irreducible(split));

    Poly overGF2(1, {4, 1, 0});
    // Neither this nor 0x80 is an element of GF(2); writing through the pointer skips the check
    // that setting coefficients makes. The lowest bit of 0x80 is 0, so code that looked at that
    // bit alone would lose the leading term.
    overGF2.coefficients()[1] = 0xFF;
    overGF2.coefficients()[4] = 0x80;
    EXPECT_EQ(1, irreducible(overGF2));
    EXPECT_EQ(1, primitive(overGF2, 0));
    EXPECT_EQ(1, primitive(overGF2, 1));
}

// ---- Failing scratch requests ----------------------------------------------

int blockSize(int maxDegree) {
    // The size of a polynomial context: blockSize(8) is kHeader + 9.
    return kHeader + maxDegree + 1;
}

// F, G, T and U for degree 8, then A, B and T of the primitivity test.
const std::vector<int> kIrreducibilityRequests = {blockSize(8), blockSize(8), blockSize(14), blockSize(7)};
// The log is compared entry by entry, so number, sizes and order all count. Changing the library's
// scratch polynomials means changing these lists as well.
const std::vector<int> kPrimitivityRequests = {blockSize(8), blockSize(8), blockSize(16)};

std::vector<int> joined(const std::vector<int>& a, const std::vector<int>& b) {
    // Works on a copy, since both lists are constants that later tests use again.
    std::vector<int> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST_F(PolyTests, IrreducibilityReleasesEveryBlockWhenARequestFails) {
    Poly p(1, {8, 4, 3, 2, 0});
    // One round for each entry of kIrreducibilityRequests.
    for (int failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE(testing::Message() << "request " << failing << " fails");
        testalloc::reset();
        testalloc::failRequest(failing);
        int r = kUntouched;
        EXPECT_EQ(StatusNoMemory, zevsPolyGFIrreducible_8u(p.get(), &r));
        EXPECT_EQ(kUntouched, r);
        // All four sizes appear even when the first request fails, so the blocks are requested
        // together and the failure is acted on afterwards. The release must then cope with a mix
        // of null and real blocks.
        EXPECT_EQ(kIrreducibilityRequests, testalloc::requestSizes());
        EXPECT_EQ(0, testalloc::liveBlocks());
    }
    // Also disarms the failure, so the same polynomial now succeeds with the same four requests.
    testalloc::reset();
    EXPECT_EQ(1, irreducible(p));
    EXPECT_EQ(kIrreducibilityRequests, testalloc::requestSizes());
}

TEST_F(PolyTests, PrimitivityReleasesEveryBlockWhenARequestFails) {
    Poly p(1, {8, 4, 3, 2, 0});
    // Four requests for the irreducibility stage and three for the order of x.
    for (int failing = 1; failing <= 7; ++failing) {
        SCOPED_TRACE(testing::Message() << "request " << failing << " fails");
        testalloc::reset();
        testalloc::failRequest(failing);
        int r = kUntouched;
        EXPECT_EQ(StatusNoMemory, zevsPolyGFPrimitive_8u(p.get(), 0, &r));
        // A failure in the irreducibility stage ends the call there; one
        // after it leaves the result word untouched all the same.
        EXPECT_EQ(kUntouched, r);
        // If request 2 fails, four requests are logged; if request 5 fails, all seven are.
        EXPECT_EQ(failing <= 4 ? kIrreducibilityRequests : joined(kIrreducibilityRequests, kPrimitivityRequests),
                  testalloc::requestSizes());
        EXPECT_EQ(0, testalloc::liveBlocks());
    }
    // With irreducibility declared, the first stage is skipped and request 1 is already the first
    // of the order stage.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(testing::Message() << "declared irreducible, request " << failing << " fails");
        testalloc::reset();
        testalloc::failRequest(failing);
        int r = kUntouched;
        EXPECT_EQ(StatusNoMemory, zevsPolyGFPrimitive_8u(p.get(), 1, &r));
        EXPECT_EQ(kUntouched, r);
        EXPECT_EQ(kPrimitivityRequests, testalloc::requestSizes());
        EXPECT_EQ(0, testalloc::liveBlocks());
    }
    testalloc::reset();
    EXPECT_EQ(1, primitive(p, 0));
    EXPECT_EQ(joined(kIrreducibilityRequests, kPrimitivityRequests), testalloc::requestSizes());
}

// Every path of both tests gives back what it took.
TEST_F(PolyTests, NoPathLeaves) {
    // A constant, a linear polynomial, a square, an irreducible one with x of order 51 and a
    // primitive one, so the tests finish with different answers at different stages.
    Poly cases[] = {{1, {0}}, {1, {1, 0}}, {1, {4, 2, 0}}, {1, {8, 4, 3, 1, 0}}, {1, {8, 4, 3, 2, 0}}};
    for (Poly& p : cases) {
        irreducible(p);
        EXPECT_EQ(0, testalloc::liveBlocks());
        for (int isIrreducible : {0, 1}) {
            primitive(p, isIrreducible);
            EXPECT_EQ(0, testalloc::liveBlocks());
        }
    }
    // Without this the test would also pass if no request ever reached the counting allocator, as
    // the live count would then simply stay 0.
    EXPECT_GT(testalloc::requests(), 0);
}

TEST_F(PolyTests, FieldConstructionLeavesTheBlockUnchangedWhenARequestFails) {
    // Index i holds the coefficient of x^i, constant term first.
    const std::uint8_t polynomial[] = {1, 1, 0, 1, 1, 0, 0, 0, 1};  // x^8 + x^4 + x^3 + x + 1
    int size = 0;
    ASSERT_EQ(StatusOk, zevsGFGetSize_8u(8, &size));
    // A known fill, so that a single byte written before a failed request would show in the
    // comparison.
    Bytes block(static_cast<std::size_t>(size), 0x5A);
    const Bytes before = block;
    auto* gf = reinterpret_cast<GFState_8u*>(block.data());
    // Initialising the field runs both tests on its degree-8 polynomial, hence 4 + 3 requests.
    for (int failing = 1; failing <= 7; ++failing) {
        SCOPED_TRACE(testing::Message() << "request " << failing << " fails");
        testalloc::reset();
        testalloc::failRequest(failing);
        EXPECT_EQ(StatusNoMemory, zevsGFInit_8u(8, polynomial, gf));
        EXPECT_EQ(before, block);
        // A failure in the first stage stops before the second one asks for anything.
        EXPECT_EQ(failing <= 4 ? 4 : 7, testalloc::requests());
        EXPECT_EQ(0, testalloc::liveBlocks());
    }
    testalloc::reset();
    EXPECT_EQ(StatusOk, zevsGFInit_8u(8, polynomial, gf));
    EXPECT_EQ(joined(kIrreducibilityRequests, kPrimitivityRequests), testalloc::requestSizes());
    // x has order 51 in this field, so 2 does not generate it; x + 1, stored as 3, does.
    EXPECT_EQ(3u, gf->primitiveElement);
}

}  // namespace

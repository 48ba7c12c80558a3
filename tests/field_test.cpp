// SPDX-License-Identifier: MIT
// Field contexts: the size query, the word-level routines and the Mersenne
// factor table, the nine element operations, and field construction with an
// exhaustive check over every polynomial of degree 1 to 8.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "field/gf_state.h"
#include "field/gf_word.h"
#include "tests/fixtures.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;

// Reference arithmetic on polynomials over GF(2) held as bit masks, bit i
// the coefficient of x^i.
using fixtures::irreducibleByTrialDivision;
using fixtures::reduce;

// Long multiplication in which XOR replaces addition, so no carries arise: 3 * 3 gives 5, because
// (x + 1)^2 = x^2 + 1. Two factors of 8 bits give at most 15 bits, well within the word.
std::uint32_t carrylessProduct(std::uint32_t a, std::uint32_t b) {
    std::uint32_t r = 0;
    for (; b != 0; b >>= 1, a <<= 1) {
        if (b & 1u) r ^= a;
    }
    return r;
}

// Multiplies in full first and takes the remainder by p afterwards, unlike a routine that reduces
// at each shift, so a slip in one method is unlikely to be repeated by the other.
std::uint8_t refMul(unsigned a, unsigned b, std::uint32_t p) {
    return static_cast<std::uint8_t>(reduce(carrylessProduct(a, b), p));
}

// a^e for a != 0.
std::uint8_t refPow(unsigned a, std::uint64_t e, std::uint32_t p) {
    // Square and multiply from the lowest exponent bit. For e = 5, binary 101, r takes a, skips
    // a^2 and then takes a^4. An exponent of 0 gives 1.
    unsigned r = 1;
    for (; e != 0; e >>= 1, a = refMul(a, a, p)) {
        if (e & 1u) r = refMul(r, a, p);
    }
    return static_cast<std::uint8_t>(r);
}

// The multiplicative order of a != 0: the least divisor d of 2^m - 1 with a^d = 1.
unsigned elementOrder(unsigned a, std::uint32_t p, int m) {
    // The order of an element divides the group order n, so only divisors need testing, and if no
    // smaller one fits the answer must be n. With polynomial 0x11B, x gives 51, a divisor of 255.
    const unsigned n = (1u << m) - 1;
    for (unsigned d = 1; d < n; ++d) {
        if (n % d == 0 && refPow(a, d, p) == 1) return d;
    }
    return n;
}

// x when it generates the field, else the smallest element that does; 2 for m = 1.
unsigned expectedPrimitiveElement(std::uint32_t p, int m) {
    const unsigned n = (1u << m) - 1;
    // GF(2) is settled first because 2 is not one of its elements; the value is merely what the
    // library is expected to store there.
    if (m == 1 || elementOrder(2, p, m) == n) return 2;
    for (unsigned a = 3; a <= n; ++a) {
        if (elementOrder(a, p, m) == n) return a;
    }
    // Not reached for an irreducible p: the nonzero elements of a finite field form a cyclic
    // group, so some generator is found above.
    return 0;
}

constexpr std::uint8_t kPattern = 0x5A;

// A field whose construction is under test, its block first filled with
// kPattern, and its tables.
struct Field : fixtures::Field {
    Field(int m, std::uint32_t mask) : fixtures::Field(m, mask, fixtures::UnderTest{kPattern}) {}
    // Meaningful only once construction has succeeded. After a refused one the block still holds
    // the fill pattern, and the pointer read from it would be made of those bytes.
    const std::uint8_t* exp() { return get()->pExp; }
    const std::uint8_t* log() { return get()->pLog; }
};

// ---- Size query ------------------------------------------------------------

TEST(FieldSize, IsTheFixedPartAndTwoTables) {
    for (int m = 1; m <= 8; ++m) {
        int size = -1;
        EXPECT_EQ(StatusOk, zevsGFGetSize_8u(m, &size));
        // Two tables with one byte per element, powers and logarithms. For m = 8 that is 2 * 256 =
        // 512 bytes after the fixed part.
        EXPECT_EQ(static_cast<int>(sizeof(GFState_8u)) + 2 * (1 << m), size) << "m = " << m;
    }
    for (int m : {0, 9, -1, INT_MIN, INT_MAX}) {
        int size = -1;
        EXPECT_EQ(StatusOutOfRange, zevsGFGetSize_8u(m, &size)) << "m = " << m;
        EXPECT_EQ(-1, size);
    }
    // Here m is out of range as well, so the status shows that the null check comes first.
    EXPECT_EQ(StatusNullPointer, zevsGFGetSize_8u(9, nullptr));
    EXPECT_EQ(StatusNullPointer, zevsGFGetSize_8u(8, nullptr));
}

// ---- Word-level routines ---------------------------------------------------

TEST(FieldWord, PackPolyReadsCoefficientsLowestFirst) {
    const std::uint8_t c[] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
    // Bits 0, 2, 3, 4 and 8 are set, which gives 1 + 4 + 8 + 16 + 256 = 0x11D. With degree 7 the
    // ninth coefficient is not read and 0x1D remains.
    EXPECT_EQ(0x11Du, zevdi::GFPackPoly(c, 8));
    EXPECT_EQ(0x1Du, zevdi::GFPackPoly(c, 7));
    EXPECT_EQ(1u, zevdi::GFPackPoly(c, 0));
    EXPECT_EQ(0u, zevdi::GFPackPoly(c, -1));
    // Degree 32 needs 33 coefficients, one more than a 32-bit word can hold. The array is long
    // enough for it, but the expected answer is 0, the same as for a negative degree.
    const Bytes ones(33, 1);
    EXPECT_EQ(0xFFFFFFFFu, zevdi::GFPackPoly(ones.data(), 31));
    EXPECT_EQ(0u, zevdi::GFPackPoly(ones.data(), 32));
}

TEST(FieldWord, CountLeadingZeros) {
    EXPECT_EQ(32, zevdi::CountLeadingZeros32(0));
    for (int k = 0; k < 32; ++k) {
        const std::uint32_t bit = std::uint32_t{1} << k;
        EXPECT_EQ(31 - k, zevdi::CountLeadingZeros32(bit)) << "k = " << k;
        // Filling in all the bits below the top one must not change the count, since only the
        // highest set bit matters.
        EXPECT_EQ(31 - k, zevdi::CountLeadingZeros32(bit | (bit - 1))) << "k = " << k;
    }
}

TEST(FieldWord, MulAndPowPackedWorkedExamples) {
    // This is x * x^7 = x^8, and x^8 reduces to x^4 + x^3 + x^2 + 1 = 0x1D under this polynomial.
    EXPECT_EQ(0x1D, zevdi::GFMulPacked(2, 0x80, 0x11D, 8));
    EXPECT_EQ(0, zevdi::GFMulPacked(0, 0x80, 0x11D, 8));
    // The library's convention is 0 for base 0 even with exponent 0, while a nonzero base with
    // exponent 0 gives 1. refPow would return 1 here, so callers must keep a zero base away from
    // it.
    EXPECT_EQ(0, zevdi::GFPowPacked(0, 0, 0x11D, 8));
    EXPECT_EQ(0, zevdi::GFPowPacked(0, 7, 0x11D, 8));
    EXPECT_EQ(1, zevdi::GFPowPacked(0xC3, 0, 0x11D, 8));
    EXPECT_EQ(0xC3, zevdi::GFPowPacked(0xC3, 1, 0x11D, 8));
    EXPECT_EQ(1, zevdi::GFPowPacked(2, 255, 0x11D, 8));
    EXPECT_EQ(0x1D, zevdi::GFPowPacked(2, 8, 0x11D, 8));
}

TEST(FieldWord, PowPackedMatchesReferenceForAnyExponent) {
    const unsigned seed = 20240611;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for (int i = 0; i < 2000; ++i) {
        // The 1 + keeps the base between 1 and 255, as the reference power needs. The exponent is
        // left at its full 32 bits, far beyond the group order of 255.
        const auto a = static_cast<std::uint8_t>(1 + random() % 255);
        const std::uint32_t e = random();
        ASSERT_EQ(refPow(a, e, 0x11B), zevdi::GFPowPacked(a, e, 0x11B, 8)) << "a = " << int{a} << ", e = " << e;
    }
}

TEST(FieldWord, PrimitiveElementTest) {
    EXPECT_EQ(0, zevdi::GFIsPrimitiveElement(2, 0x11B, 8));  // x has order 51
    EXPECT_EQ(1, zevdi::GFIsPrimitiveElement(3, 0x11B, 8));
    // In GF(2) the element 1 does generate the group, which has one member, yet the routine is
    // expected to answer 0 for it. The exhaustive test at the end allows for the same exception.
    EXPECT_EQ(0, zevdi::GFIsPrimitiveElement(1, 0x3, 1));
    // 2^m - 1 is prime: every element but 0 and 1 generates the group.
    const std::pair<int, std::uint32_t> fields[] = {{2, 0x7}, {3, 0xB}, {5, 0x25}, {7, 0x89}};
    for (const auto& [m, p] : fields) {
        EXPECT_EQ(0, zevdi::GFIsPrimitiveElement(1, p, m));
        for (unsigned a = 2; a < (1u << m); ++a) {
            EXPECT_EQ(1, zevdi::GFIsPrimitiveElement(static_cast<std::uint8_t>(a), p, m)) << "m " << m << " a " << a;
        }
    }
}

// ---- Mersenne factor table -------------------------------------------------

// x + y mod n for x, y below n, without overflow.
std::uint64_t addMod(std::uint64_t x, std::uint64_t y, std::uint64_t n) {
    // The plain sum could wrap, because n goes up to 2^64 - 1. Comparing x with n - y avoids
    // forming it: for x = 5, y = 4, n = 7 the test is 5 >= 3 and the result 5 - 3 = 2.
    return x >= n - y ? x - (n - y) : x + y;
}

// Multiplies by doubling and adding, so no intermediate value reaches n and no wider integer type
// is needed. a must already be below n, which powMod ensures with its first step.
std::uint64_t mulMod(std::uint64_t a, std::uint64_t b, std::uint64_t n) {
    std::uint64_t r = 0;
    for (; b != 0; b >>= 1, a = addMod(a, a, n)) {
        if (b & 1u) r = addMod(r, a, n);
    }
    return r;
}

std::uint64_t powMod(std::uint64_t a, std::uint64_t e, std::uint64_t n) {
    std::uint64_t r = 1;
    for (a %= n; e != 0; e >>= 1, a = mulMod(a, a, n)) {
        if (e & 1u) r = mulMod(r, a, n);
    }
    return r;
}

// Miller-Rabin with the first twelve primes as bases: exact below 3.3e24.
bool isPrime(std::uint64_t n) {
    const std::uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    if (n < 2) return false;
    for (std::uint64_t p : bases) {
        // Settles small and even numbers at once. What passes is odd and not divisible by any
        // base, so n - 1 below is even and a base cannot vanish modulo n.
        if (n % p == 0) return n == p;
    }
    std::uint64_t d = n - 1;
    int s = 0;
    // Writes n - 1 as d * 2^s with d odd. For n = 41 this is 5 * 8, so d = 5 and s = 3.
    for (; d % 2 == 0; d /= 2) ++s;
    for (std::uint64_t a : bases) {
        std::uint64_t x = powMod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool composite = true;
        // Starting from a^d, a prime must show n - 1 within s - 1 squarings. For n = 41 and a = 2,
        // x starts at 32 and 32^2 = 1024 = 40 modulo 41, so this base finds nothing against 41.
        for (int r = 1; r < s && composite; ++r) {
            x = mulMod(x, x, n);
            composite = x != n - 1;
        }
        if (composite) return false;
    }
    return true;
}

TEST(MersenneFactorTable, EveryRowFactorsItsMersenneNumber) {
    for (int n = 1; n <= 64; ++n) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        // Shifting a 64-bit value by 64 is undefined, so the last number, all ones, is written
        // directly.
        const std::uint64_t mersenne = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        const std::uint64_t* row = zevdi::MersenneFactorRow(n);
        const int length = zevdi::MersenneFactorCount(n);
        ASSERT_NE(nullptr, row);
        // A row starts with 1 and ends with the Mersenne number itself, with its distinct primes
        // in between. For n = 6, where 63 = 3^2 * 7, the checks below ask for 1, 3, 7, 63. At
        // least the two outer entries must be there.
        ASSERT_GE(length, 2);
        EXPECT_EQ(1u, row[0]);
        EXPECT_EQ(mersenne, row[length - 1]);
        // The primes in ascending order; dividing out every power of each leaves 1.
        std::uint64_t rest = mersenne;
        for (int i = 1; i < length - 1; ++i) {
            EXPECT_TRUE(isPrime(row[i])) << row[i];
            // The strict comparison also rules out a repeated prime, so a factor such as 3^2
            // appears once and its further powers are divided out in the loop below.
            EXPECT_LT(row[i - 1], row[i]);
            EXPECT_EQ(0u, rest % row[i]) << row[i];
            while (rest % row[i] == 0) rest /= row[i];
        }
        // Nothing between the outer entries claims that the number has no smaller prime factor, so
        // it must itself be prime. n = 1 is the exception, as its number is 1.
        if (length == 2) {
            EXPECT_TRUE(n == 1 || isPrime(mersenne));
        } else {
            EXPECT_EQ(1u, rest);
        }
    }
    for (int n : {0, -1, 65, INT_MAX}) {
        EXPECT_EQ(nullptr, zevdi::MersenneFactorRow(n)) << n;
        EXPECT_EQ(0, zevdi::MersenneFactorCount(n)) << n;
    }
}

// ---- Element operations ----------------------------------------------------

using ElementCall = Status (*)(std::uint8_t, std::uint8_t, std::uint8_t*, const GFState_8u*);

// The unary operations take the same four arguments, ignoring the second.
Status inv(std::uint8_t a, std::uint8_t, std::uint8_t* r, const GFState_8u* f) {
    return zevsGFInv_8u(a, r, f);
}
Status neg(std::uint8_t a, std::uint8_t, std::uint8_t* r, const GFState_8u* f) {
    return zevsGFNeg_8u(a, r, f);
}
Status powSmall(std::uint8_t a, std::uint8_t power, std::uint8_t* r, const GFState_8u* f) {
    // The exponent arrives as a byte, so through this adapter only 0 to 255 can be tried. Negative
    // and large powers are tested by calling the library function directly.
    return zevsGFPow_8u(a, power, r, f);
}
Status expAlpha(std::uint8_t power, std::uint8_t, std::uint8_t* r, const GFState_8u* f) {
    return zevsGFExpAlpha_8u(power, r, f);
}
Status logAlpha(std::uint8_t a, std::uint8_t, std::uint8_t* r, const GFState_8u* f) {
    return zevsGFLogAlpha_8u(a, r, f);
}

// One row per operation for the checks that all nine share. Pow has the flag off because its
// second argument is an exponent and may exceed the order.
struct ElementOp {
    const char* name;
    ElementCall call;
    bool secondElement;  // the second argument is an element checked against the order
};
const ElementOp kElementOps[] = {
    {"Add", zevsGFAdd_8u, true},    {"Sub", zevsGFSub_8u, true}, {"Mul", zevsGFMul_8u, true},
    {"Div", zevsGFDiv_8u, true},    {"Inv", inv, false},         {"Neg", neg, false},
    {"Pow", powSmall, false},       {"ExpAlpha", expAlpha, false}, {"LogAlpha", logAlpha, false},
};

// Lies outside GF(16) and GF(2), where it cannot be a result. In GF(256) it is an ordinary
// element, so there the returned status is what tells an untouched output from a computed one.
constexpr std::uint8_t kSentinel = 0xEE;

struct ElementCase {
    const char* op;
    ElementCall call;
    std::uint8_t a, b;
    Status status;
    std::uint8_t result;  // kSentinel: untouched
};

void expectCases(GFState_8u* field, std::initializer_list<ElementCase> cases) {
    for (const ElementCase& c : cases) {
        // Set afresh for each case, so that a result left by the previous case cannot pass for
        // this one. The int braces in the messages print numbers; a bare uint8_t would be printed
        // as a character.
        std::uint8_t r = kSentinel;
        EXPECT_EQ(c.status, c.call(c.a, c.b, &r, field)) << c.op << "(" << int{c.a} << ", " << int{c.b} << ")";
        EXPECT_EQ(int{c.result}, int{r}) << c.op << "(" << int{c.a} << ", " << int{c.b} << ")";
    }
}

TEST(FieldElements, WorkedExamplesInGF256) {
    Field f(8, 0x11D);
    ASSERT_EQ(StatusOk, f.status);
    // The inverse of 2 can be checked by hand: 2 * 0x8E = 0x11C, which reduces to 1. The exponent
    // 255 is accepted and wraps to a^0 = 1. Division by zero and the logarithm of zero are refused
    // with different statuses, and both leave the output alone.
    expectCases(f.get(), {
                             {"Add", zevsGFAdd_8u, 0x53, 0xCA, StatusOk, 0x99},
                             {"Sub", zevsGFSub_8u, 0x53, 0xCA, StatusOk, 0x99},
                             {"Mul", zevsGFMul_8u, 2, 0x80, StatusOk, 0x1D},
                             {"Mul", zevsGFMul_8u, 0, 7, StatusOk, 0},
                             {"Mul", zevsGFMul_8u, 7, 0, StatusOk, 0},
                             {"Div", zevsGFDiv_8u, 5, 5, StatusOk, 1},
                             {"Div", zevsGFDiv_8u, 0x1D, 2, StatusOk, 0x80},
                             {"Div", zevsGFDiv_8u, 0, 5, StatusOk, 0},
                             {"Div", zevsGFDiv_8u, 5, 0, StatusDivideByZero, kSentinel},
                             {"Div", zevsGFDiv_8u, 0, 0, StatusDivideByZero, kSentinel},
                             {"Inv", inv, 1, 0, StatusOk, 1},
                             {"Inv", inv, 2, 0, StatusOk, 0x8E},
                             {"Inv", inv, 0, 0, StatusDivideByZero, kSentinel},
                             {"Neg", neg, 0x37, 0, StatusOk, 0x37},
                             {"ExpAlpha", expAlpha, 0, 0, StatusOk, 1},
                             {"ExpAlpha", expAlpha, 8, 0, StatusOk, 0x1D},
                             {"ExpAlpha", expAlpha, 255, 0, StatusOk, 1},
                             {"LogAlpha", logAlpha, 1, 0, StatusOk, 0},
                             {"LogAlpha", logAlpha, 0x1D, 0, StatusOk, 8},
                             {"LogAlpha", logAlpha, 0, 0, StatusBadArgument, kSentinel},
                         });
}

TEST(FieldElements, WorkedExamplesInGF2) {
    Field f(1, 0x3);
    ASSERT_EQ(StatusOk, f.status);
    // Exponents follow the range rule of the elements: 1 is accepted and gives 1, as the group has
    // only that member, while 2 is refused for being no smaller than the order.
    expectCases(f.get(), {
                             {"Mul", zevsGFMul_8u, 1, 1, StatusOk, 1},
                             {"Div", zevsGFDiv_8u, 1, 1, StatusOk, 1},
                             {"Inv", inv, 1, 0, StatusOk, 1},
                             {"ExpAlpha", expAlpha, 1, 0, StatusOk, 1},
                             {"LogAlpha", logAlpha, 1, 0, StatusOk, 0},
                             {"Add", zevsGFAdd_8u, 1, 2, StatusOutOfRange, kSentinel},
                             {"ExpAlpha", expAlpha, 2, 0, StatusOutOfRange, kSentinel},
                         });
    std::uint8_t r = kSentinel;
    // Called directly because the adapter cannot carry a negative power. Modulo a group order of 1
    // any exponent becomes 0, so the result is 1.
    EXPECT_EQ(StatusOk, zevsGFPow_8u(1, -5, &r, f.get()));
    EXPECT_EQ(1, r);
}

TEST(FieldElements, PowWorkedExamples) {
    Field f(8, 0x11D);
    ASSERT_EQ(StatusOk, f.status);
    struct Case {
        std::uint8_t a;
        int power;
        std::uint8_t result;
    };
    // Exponents count modulo 255: 256 becomes 1, and -1 becomes 254, which is the inverse 0x8E of
    // 2. Base 0 gives 0 for zero and negative powers too, with no division error.
    const Case cases[] = {
        {2, 8, 0x1D},  {2, 255, 1}, {2, 256, 2},   {2, -1, 0x8E}, {7, 0, 1},
        {0, 0, 0},     {0, -3, 0},  {0, INT_MIN, 0},
        {2, INT_MIN, refPow(2, 127, 0x11D)},  // -2^31 = 127 modulo 255
        {3, INT_MAX, refPow(3, 127, 0x11D)},  // 2^31 - 1 = 127 modulo 255
    };
    for (const Case& c : cases) {
        std::uint8_t r = kSentinel;
        EXPECT_EQ(StatusOk, zevsGFPow_8u(c.a, c.power, &r, f.get())) << int{c.a} << "^" << c.power;
        EXPECT_EQ(int{c.result}, int{r}) << int{c.a} << "^" << c.power;
    }
}

TEST(FieldElements, PowReducesEveryPowerModuloTheGroupOrder) {
    const unsigned seed = 7771;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // The mt19937 sequence is fixed by the standard, but the way this distribution maps it is not,
    // so one seed may give different powers with another standard library.
    std::uniform_int_distribution<int> anyPower(INT_MIN, INT_MAX);
    const std::pair<int, std::uint32_t> fields[] = {{1, 0x3}, {4, 0x13}, {4, 0x1F}, {8, 0x11D}, {8, 0x11B}};
    const int edgePowers[] = {INT_MIN, INT_MAX, -1, 0};
    for (const auto& [m, p] : fields) {
        Field f(m, p);
        ASSERT_EQ(StatusOk, f.status);
        // Being long long, n lifts the whole reduction below to 64 bits, clear of the ends of the
        // int range.
        const long long n = (1 << m) - 1;
        for (int i = 0; i < 500; ++i) {
            const auto a = static_cast<std::uint8_t>(random() % (1u << m));
            // The first four rounds use the edge powers, so they are tried in each field whatever
            // the generator yields.
            const int power = i < 4 ? edgePowers[i] : anyPower(random);
            // The remainder takes the sign of the dividend in C++, so n is added and a second
            // remainder taken. For power -1 and n = 255 this gives -1, 254, 254.
            const auto e = static_cast<std::uint64_t>(((power % n) + n) % n);
            std::uint8_t r = kSentinel;
            ASSERT_EQ(StatusOk, zevsGFPow_8u(a, power, &r, f.get()));
            // Base 0 is handled apart because refPow requires a nonzero base and would give 1 for
            // exponent 0.
            ASSERT_EQ(a == 0 ? 0 : refPow(a, e, p), r) << "m " << m << ": " << int{a} << "^" << power;
        }
    }
}

TEST(FieldElements, ChecksRunInValidationOrderAndRefusalsWriteNothing) {
    Field f(4, 0x13);
    ASSERT_EQ(StatusOk, f.status);
    Bytes notAField(f.block.size(), 0);  // a raw block: no tag
    const auto* raw = reinterpret_cast<const GFState_8u*>(notAField.data());
    for (const ElementOp& op : kElementOps) {
        SCOPED_TRACE(op.name);
        std::uint8_t r = kSentinel;
        // The arguments are wrong in all ways at once, out of range and with an untagged block, so
        // the status shows that the null check comes first. Two lines further down the same
        // arguments with a valid output show the tag checked before the ranges.
        EXPECT_EQ(StatusNullPointer, op.call(16, 16, nullptr, raw));
        EXPECT_EQ(StatusNullPointer, op.call(1, 1, &r, nullptr));
        EXPECT_EQ(StatusContextMismatch, op.call(16, 16, &r, raw));
        // For Div the second argument is also zero, so this shows the range check running before
        // the zero divisor check.
        EXPECT_EQ(StatusOutOfRange, op.call(16, 0, &r, f.get()));
        EXPECT_EQ(StatusOutOfRange, op.call(255, 1, &r, f.get()));
        if (op.secondElement) {
            EXPECT_EQ(StatusOutOfRange, op.call(0, 16, &r, f.get()));
            EXPECT_EQ(StatusOutOfRange, op.call(1, 255, &r, f.get()));
        }
        EXPECT_EQ(kSentinel, r);
        // Valid for all nine operations: 15 is the largest element of GF(16), is nonzero, and is
        // accepted as an exponent too. Without this call a function that refused everything would
        // pass the checks above.
        EXPECT_EQ(StatusOk, op.call(15, 15, &r, f.get()));
        EXPECT_LT(r, 16);
    }
}

TEST(FieldElements, SubIsAddForEveryInput) {
    Field f(4, 0x13);
    ASSERT_EQ(StatusOk, f.status);
    // Runs over all 65536 byte pairs, not just the 256 pairs of elements, so the two operations
    // must also agree on what they refuse.
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            std::uint8_t sum = kSentinel;
            std::uint8_t difference = kSentinel;
            const auto x = static_cast<std::uint8_t>(a);
            const auto y = static_cast<std::uint8_t>(b);
            ASSERT_EQ(zevsGFAdd_8u(x, y, &sum, f.get()), zevsGFSub_8u(x, y, &difference, f.get())) << a << ", " << b;
            ASSERT_EQ(sum, difference) << a << ", " << b;
            // Addition in these fields is XOR, and 1 is its own negative, which is why subtraction
            // coincides with it. When either operand is 16 or more the output must still be the
            // sentinel.
            ASSERT_EQ(a < 16 && b < 16 ? (a ^ b) : kSentinel, sum);
        }
    }
}

// ---- Field construction ----------------------------------------------------

TEST(FieldInit, WorkedExamples) {
    Field f(8, 0x11D);
    ASSERT_EQ(StatusOk, f.status);
    EXPECT_EQ(static_cast<std::uint32_t>(TagGF), f.get()->tag);
    EXPECT_EQ(8, f.get()->m);
    EXPECT_EQ(256, f.get()->order);
    EXPECT_EQ(0x11D, f.get()->fieldPolynomial);
    EXPECT_EQ(2u, f.get()->primitiveElement);
    // The table holds successive powers of x: after 128 the next doubling gives x^8, which reduces
    // to 29 = 0x1D.
    EXPECT_EQ(Bytes({1, 2, 4, 8, 16, 32, 64, 128, 29}), Bytes(f.exp(), f.exp() + 9));
    // One entry past the last distinct power, repeating a^0. This is what lets 255 serve as an
    // exponent.
    EXPECT_EQ(1, f.exp()[255]);
    // Zero has no logarithm, and 255 marks that. It cannot be mistaken for a real one, since
    // logarithms in GF(256) end at 254.
    EXPECT_EQ(255, f.log()[0]);
    EXPECT_EQ(0, f.log()[1]);
    EXPECT_EQ(1, f.log()[2]);

    for (std::uint32_t x : {0x2u, 0x3u}) {  // GF(2) from x and from x + 1
        Field gf2(1, x);
        ASSERT_EQ(StatusOk, gf2.status);
        EXPECT_EQ(static_cast<int>(x), gf2.get()->fieldPolynomial);
        EXPECT_EQ(2, gf2.get()->order);
        EXPECT_EQ(2u, gf2.get()->primitiveElement);
        EXPECT_EQ(Bytes({1, 1}), Bytes(gf2.exp(), gf2.exp() + 2));
        EXPECT_EQ(Bytes({255, 0}), Bytes(gf2.log(), gf2.log() + 2));
    }

    Field gf4(2, 0x7);
    ASSERT_EQ(StatusOk, gf4.status);
    EXPECT_EQ(2u, gf4.get()->primitiveElement);
    // x^2 = x + 1 = 3, and x^3 = 3 * 2 = 6, which reduces to 1, the repeated entry at the end.
    EXPECT_EQ(Bytes({1, 2, 3, 1}), Bytes(gf4.exp(), gf4.exp() + 4));
}

TEST(FieldInit, RefusedCallsLeaveTheBlockUnchanged) {
    struct Case {
        const char* what;
        int m;
        Bytes polynomial;
        bool nullField, nullPolynomial;
        Status status;
    };
    // In the rows with m = 9 and a null pointer the polynomial has only two bytes, so the refusal
    // has to come before coefficients are read. A leading byte 0 must be refused even though the
    // lower part, x^2 + x + 1, is irreducible, and a coefficient other than 0 or 1 is refused
    // wherever it stands.
    const Case cases[] = {
        {"null block, m out of range", 9, {1, 1}, true, false, StatusNullPointer},
        {"null polynomial, m out of range", 9, {1, 1}, false, true, StatusNullPointer},
        {"m = 0", 0, {1, 1}, false, false, StatusOutOfRange},
        {"m = 9", 9, Bytes(10, 1), false, false, StatusOutOfRange},
        {"m = -1", -1, {1, 1}, false, false, StatusOutOfRange},
        {"x^8 + 1, reducible", 8, {1, 0, 0, 0, 0, 0, 0, 0, 1}, false, false, StatusBadArgument},
        {"x^4 + x^2 + 1, a square", 4, {1, 0, 1, 0, 1}, false, false, StatusBadArgument},
        {"leading byte 0 over x^2 + x + 1", 3, {1, 1, 1, 0}, false, false, StatusBadArgument},
        {"leading byte 2", 2, {1, 1, 2}, false, false, StatusBadArgument},
        {"a lower byte 2 in x^3 + x + 1", 3, {1, 2, 0, 1}, false, false, StatusBadArgument},
        {"a lower byte 255", 8, {1, 0, 1, 1, 1, 0, 0, 255, 1}, false, false, StatusBadArgument},
    };
    for (const Case& c : cases) {
        // Sized for m = 8, the largest field, so each row can use the same block whatever m it
        // asks for.
        Bytes block(sizeof(GFState_8u) + 2 * 256, 0x5A);
        const Bytes before = block;
        auto* field = c.nullField ? nullptr : reinterpret_cast<GFState_8u*>(block.data());
        EXPECT_EQ(c.status, zevsGFInit_8u(c.m, c.nullPolynomial ? nullptr : c.polynomial.data(), field)) << c.what;
        EXPECT_EQ(before, block) << c.what;
    }
}

// Every irreducible polynomial of degree 4, 6 and 8 in which x is not primitive.
TEST(FieldInit, SmallestPrimitiveElementWhenXIsNotPrimitive) {
    struct Case {
        int m;
        std::uint32_t mask;
        unsigned element;
    };
    // With 0x1F, x^5 = 1, so x has order 5 instead of 15 and the next candidate, 3, is taken. The
    // list has 1, 3 and 14 rows for degrees 4, 6 and 8, the same counts that the exhaustive test
    // below arrives at.
    const Case cases[] = {
        {4, 0x1F, 3},  {6, 0x49, 3},  {6, 0x57, 3},  {6, 0x75, 3},  {8, 0x11B, 3}, {8, 0x139, 3},
        {8, 0x13F, 3}, {8, 0x177, 3}, {8, 0x19F, 3}, {8, 0x1A3, 3}, {8, 0x1F9, 3}, {8, 0x18B, 6},
        {8, 0x1B1, 6}, {8, 0x1DD, 6}, {8, 0x1F3, 6}, {8, 0x1BD, 7}, {8, 0x1D7, 7}, {8, 0x17B, 9},
    };
    for (const Case& c : cases) {
        Field f(c.m, c.mask);
        ASSERT_EQ(StatusOk, f.status) << std::hex << c.mask;
        EXPECT_EQ(c.element, f.get()->primitiveElement) << std::hex << c.mask;
    }
}

// Every polynomial of degree 1 to 8 with leading coefficient 1: the reducible
// ones are refused, the irreducible ones give complete tables of powers of
// the expected primitive element, and table arithmetic agrees with the
// word-level product and a reference product.
TEST(FieldInit, EveryIrreduciblePolynomialOfDegreeOneToEight) {
    // Counts by degree the irreducible polynomials whose expected generator is not x. Index 0
    // stays unused so that m can serve as the index directly.
    int xNotPrimitive[9] = {};
    for (int m = 1; m <= 8; ++m) {
        const unsigned order = 1u << m;
        const unsigned n = order - 1;
        // The masks from 2^m to 2^(m+1) - 1 are exactly those with leading coefficient 1 and
        // degree m; for m = 3 they are 8 to 15.
        for (std::uint32_t mask = order; mask < 2 * order; ++mask) {
            SCOPED_TRACE(testing::Message() << "m = " << m << ", polynomial 0x" << std::hex << mask);
            Field f(m, mask);
            if (!irreducibleByTrialDivision(mask)) {
                EXPECT_EQ(StatusBadArgument, f.status);
                // The constructor filled the block with the pattern first, so equality over its
                // whole length shows that a refused polynomial wrote nothing.
                EXPECT_EQ(Bytes(f.block.size(), kPattern), f.block);
                continue;
            }
            ASSERT_EQ(StatusOk, f.status);
            const GFState_8u& field = *f.get();
            EXPECT_EQ(static_cast<std::uint32_t>(TagGF), field.tag);
            EXPECT_EQ(m, field.m);
            EXPECT_EQ(static_cast<int>(order), field.order);
            EXPECT_EQ(static_cast<int>(mask), field.fieldPolynomial);
            const unsigned g = expectedPrimitiveElement(mask, m);
            ASSERT_EQ(g, field.primitiveElement);
            if (m > 1 && g != 2) ++xNotPrimitive[m];
            // Both tables lie inside the block, at its end.
            EXPECT_EQ(f.block.data() + f.block.size() - 2 * order, field.pExp);
            EXPECT_EQ(field.pExp + order, field.pLog);

            // Counts how often each element occurs among the first n powers. One hit for each
            // nonzero element and none for 0 proves that g runs through the whole group. The
            // repeated entry at index n is left out, as it would count 1 twice.
            std::vector<int> seen(order, 0);
            for (unsigned i = 0; i < n; ++i) {
                ++seen[field.pExp[i]];
                ASSERT_EQ(refPow(g, i, mask), field.pExp[i]) << "i = " << i;
                ASSERT_EQ(i, field.pLog[field.pExp[i]]);
            }
            EXPECT_EQ(0, seen[0]);
            for (unsigned a = 1; a < order; ++a) ASSERT_EQ(1, seen[a]) << "element " << a;
            EXPECT_EQ(1, field.pExp[n]);
            EXPECT_EQ(255, field.pLog[0]);

            for (unsigned a = 0; a < order; ++a) {
                const auto x = static_cast<std::uint8_t>(a);
                // 1 never passes the test, not even in GF(2).
                if (a != 0) {
                    EXPECT_EQ(a != 1 && elementOrder(a, mask, m) == n, zevdi::GFIsPrimitiveElement(x, mask, m) == 1)
                        << "element " << a;
                }
                for (unsigned b = 0; b < order; ++b) {
                    const auto y = static_cast<std::uint8_t>(b);
                    std::uint8_t product = kSentinel;
                    ASSERT_EQ(StatusOk, zevsGFMul_8u(x, y, &product, f.get()));
                    // The table product is compared with two others, the library's word-level
                    // routine and the reference, so a failure tells which of the library's two
                    // methods is off.
                    ASSERT_EQ(zevdi::GFMulPacked(x, y, mask, m), product) << a << " * " << b;
                    ASSERT_EQ(refMul(a, b, mask), product) << a << " * " << b;
                    if (b == 0) continue;
                    std::uint8_t quotient = kSentinel;
                    ASSERT_EQ(StatusOk, zevsGFDiv_8u(x, y, &quotient, f.get()));
                    // Checked by multiplying back: the quotient is right exactly when quotient * b
                    // returns a, so no reference division is needed.
                    ASSERT_EQ(a, refMul(quotient, b, mask)) << a << " / " << b;
                }
                // Zero took part in the products and quotients above, but it has no inverse and no
                // logarithm.
                if (a == 0) continue;
                std::uint8_t inverse = kSentinel;
                std::uint8_t logarithm = kSentinel;
                std::uint8_t power = kSentinel;
                ASSERT_EQ(StatusOk, zevsGFInv_8u(x, &inverse, f.get()));
                EXPECT_EQ(1, refMul(inverse, a, mask));
                ASSERT_EQ(StatusOk, zevsGFLogAlpha_8u(x, &logarithm, f.get()));
                EXPECT_LT(logarithm, n);
                // Feeding the logarithm back as an exponent must return the element, which ties
                // the two tables together through the public calls as well.
                ASSERT_EQ(StatusOk, zevsGFExpAlpha_8u(logarithm, &power, f.get()));
                EXPECT_EQ(a, power);
            }
        }
    }
    // For degrees 2, 3, 5 and 7 every irreducible polynomial is primitive.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 1, 0, 3, 0, 14}), std::vector<int>(xNotPrimitive, xNotPrimitive + 9));
}

}  // namespace

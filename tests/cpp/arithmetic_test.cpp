// SPDX-License-Identifier: MIT
// Element and polynomial operators against reference arithmetic: carry-less
// products reduced by the field polynomial, and the ring identities that
// polynomial division and evaluation must satisfy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zevdi.hpp"

namespace {

// a * b modulo the field polynomial of degree m, bit by bit.
unsigned referenceProduct(unsigned a, unsigned b, int m, unsigned polynomial) {
    // Horner's scheme from the top bit of b down. With a below 2^m, product is below 2^m before
    // each shift, so the shift can set bit m at most and one XOR with the polynomial, which must
    // include its x^m term, clears it. For 0x80 * 0x02 modulo 0x11D, bit 1 makes product 0x80,
    // then the last shift gives 0x100, which reduces to 0x1D.
    unsigned product = 0;
    for (int i = m - 1; i >= 0; --i) {
        product <<= 1;
        if (product >> m) product ^= polynomial;
        if ((b >> i) & 1u) product ^= a;
    }
    return product;
}

// The polynomial is a bit mask that includes the leading term, so m = 8 goes with a value from
// 0x100 to 0x1FF.
struct FieldCase {
    int m;
    unsigned polynomial;
};

class ElementArithmetic : public testing::TestWithParam<FieldCase> {};

// Exhaustive over the field: for m = 8 the inner loop covers all 65536 pairs. It uses ASSERT so
// that a broken operator stops at the first bad pair instead of printing thousands.
TEST_P(ElementArithmetic, OperatorsAgreeWithTheReference) {
    const auto [m, polynomial] = GetParam();
    const auto field = zevdi::Field::make(m, polynomial).value();
    const unsigned order = 1u << m;
    for (unsigned a = 0; a < order; ++a) {
        const zevdi::Element x = field.element(a).value();
        EXPECT_EQ(x, -x);
        // 0^e = 0 for every e, 0^0 included.
        unsigned power = a == 0 ? 0 : 1;
        for (int e = 0; e < 5; ++e, power = referenceProduct(power, a, m, polynomial))
            EXPECT_EQ(power, zevdi::pow(x, e).value()) << a << "^" << e;
        // Zero has neither an inverse nor a logarithm.
        if (a != 0) {
            EXPECT_EQ(field.one(), x * x.inverse()) << a;
            EXPECT_EQ(x, field.exp(x.log().value())) << a;
            EXPECT_EQ(x.inverse(), x.pow(-1)) << a;
        }
        for (unsigned b = 0; b < order; ++b) {
            const zevdi::Element y = field.element(b).value();
            // In characteristic 2 addition is XOR and each element is its own negative, so sum and
            // difference share one expected value.
            ASSERT_EQ(a ^ b, (x + y).value());
            ASSERT_EQ(a ^ b, (x - y).value());
            ASSERT_EQ(referenceProduct(a, b, m, polynomial), (x * y).value()) << a << " * " << b;
            if (b != 0) {
                ASSERT_EQ(x, (x * y) / y) << a << " / " << b;
            }
        }
    }
}

// x^8 + x^4 + x^3 + x + 1 is irreducible but not primitive: the primitive
// element is then not x, and exp/log must still invert each other.
INSTANTIATE_TEST_SUITE_P(Fields, ElementArithmetic,
                         testing::Values(FieldCase{8, 0x11D}, FieldCase{8, 0x187}, FieldCase{8, 0x11B},
                                         FieldCase{4, 0x13}, FieldCase{3, 0xB}, FieldCase{1, 0x3}),
                         [](const testing::TestParamInfo<FieldCase>& info) {
                             // Three cases have m = 8, so the polynomial, in decimal, keeps the
                             // names unique: 0x11D gives GF256_285.
                             return "GF" + std::to_string(1 << info.param.m) + "_" +
                                    std::to_string(info.param.polynomial);
                         });

class PolynomialArithmetic : public testing::Test {
protected:
    // Coefficients run from the constant term up. The last is drawn from 1 to 255, so the degree
    // is exact and the result is never the zero polynomial.
    zevdi::Poly random(int degree) {
        std::vector<std::uint8_t> c(static_cast<std::size_t>(degree) + 1);
        for (auto& v : c) v = static_cast<std::uint8_t>(rng());
        c.back() = static_cast<std::uint8_t>(1 + rng() % 255);
        return zevdi::Poly::make(field, c).value();
    }
    // Both ends are included: 0 to most.
    int randomDegree(int most) { return static_cast<int>(rng() % static_cast<unsigned>(most + 1)); }

    // Must stay declared before rng, which is initialised from it. GoogleTest builds a new fixture
    // for each test, so every test starts the same sequence whatever ran before it.
    const std::uint32_t seed = 4242;
    std::mt19937 rng{seed};
    zevdi::Field field = zevdi::Field::make(8, 0x11D).value();
};

TEST_F(PolynomialArithmetic, DivisionRecoversQuotientAndRemainder) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (int trial = 0; trial < 300; ++trial) {
        const zevdi::Poly q = random(randomDegree(20));
        const zevdi::Poly b = random(1 + randomDegree(20));
        // The remainder's degree must be below that of b, or q and r would not be the unique
        // answer to the division. A divisor of degree 1 leaves only a constant.
        const zevdi::Poly r = b.degree() > 1 ? random(randomDegree(b.degree() - 1)) : random(0);
        const auto [quotient, remainder] = divmod(q * b + r, b).value();
        ASSERT_EQ(q, quotient) << "trial " << trial;
        ASSERT_EQ(r, remainder) << "trial " << trial;
        ASSERT_EQ(q, (q * b + r) / b);
        ASSERT_EQ(r, (q * b + r) % b);
    }
}

TEST_F(PolynomialArithmetic, EvaluationIsARingMap) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (int trial = 0; trial < 20; ++trial) {
        const zevdi::Poly a = random(randomDegree(30));
        const zevdi::Poly b = random(randomDegree(30));
        const zevdi::Element c = field.exp(trial);
        for (unsigned v = 0; v < 256; ++v) {
            const zevdi::Element x = field.element(v).value();
            ASSERT_EQ(a(x) * b(x), (a * b)(x));
            ASSERT_EQ(a(x) + b(x), (a + b)(x));
            ASSERT_EQ(c * a(x), (c * a)(x));
        }
        // Product rule, and (a * a)' = 2 a a' = 0 in characteristic 2.
        EXPECT_EQ((a * b).derivative(), a.derivative() * b + a * b.derivative());
        EXPECT_TRUE((a * a).derivative().isZero());
    }
}

TEST_F(PolynomialArithmetic, RootsAndCommonFactors) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (int trial = 0; trial < 50; ++trial) {
        std::vector<std::uint8_t> values;
        zevdi::Poly product = zevdi::Poly::make(field, {1}).value();
        // A repeated root is skipped but still uses up its turn, so the product has at most 1 +
        // trial % 12 factors, all distinct.
        for (int i = 0; i < 1 + trial % 12; ++i) {
            const auto root = static_cast<std::uint8_t>(1 + rng() % 255);
            if (std::find(values.begin(), values.end(), root) != values.end()) continue;
            values.push_back(root);
            product *= zevdi::Poly::make(field, {root, 1}).value();  // x + root = x - root
        }
        // Only the expected values are sorted, so the comparison also requires roots() to return
        // its elements in ascending order.
        std::sort(values.begin(), values.end());
        std::vector<std::uint8_t> found;
        for (const auto& root : product.roots()) found.push_back(root.value());
        ASSERT_EQ(values, found) << "trial " << trial;

        const zevdi::Poly c = random(1 + randomDegree(6));
        const zevdi::Poly a = random(randomDegree(10));
        const zevdi::Poly b = random(randomDegree(10));
        // A gcd is fixed only up to a nonzero constant, and a and b may share factors of their
        // own, so g need not equal c. The checks are therefore that c divides g and that g divides
        // both products.
        const zevdi::Poly g = gcd(a * c, b * c);
        EXPECT_TRUE((g % c).isZero()) << "trial " << trial;
        EXPECT_TRUE(((a * c) % g).isZero()) << "trial " << trial;
        EXPECT_TRUE(((b * c) % g).isZero()) << "trial " << trial;
    }
}

}  // namespace

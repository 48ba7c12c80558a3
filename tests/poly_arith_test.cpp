// SPDX-License-Identifier: MIT
// Polynomial arithmetic: ring operations, division, gcd and roots.  Worked
// examples over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, capacity boundaries,
// aliasing, refused calls, and seeded properties over GF(2^8) and GF(2^4).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/fixtures.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;
using Coeffs = std::vector<int>;  // lowest power first; the stored degree is size - 1

// The field with its order and the library's own product and quotient, for
// expected values.
struct Field : fixtures::Field {
    // The number of field elements, 1 << m: 16 for m = 4 and 256 for m = 8. The elements are the
    // byte values 0 to order - 1, and the property tests use this as their bound.
    int order;
    Field(int m, unsigned mask) : fixtures::Field(m, mask), order(1 << m) {}
    // Expected values come from the library's single-element product, so these tests check the
    // polynomial layer on top of the field and not the field arithmetic itself. EXPECT is used
    // because an ASSERT cannot return from a function with a result; on a refused call the status
    // mismatch fails the test.
    std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
        std::uint8_t r = 0;
        EXPECT_EQ(StatusOk, zevsGFMul_8u(a, b, &r, get()));
        return r;
    }
    // The divisor must be non-zero; the one caller passes the leading coefficient of a polynomial
    // of degree at least 1 made by random(), which is drawn non-zero.
    std::uint8_t div(std::uint8_t a, std::uint8_t b) {
        std::uint8_t r = 0;
        EXPECT_EQ(StatusOk, zevsGFDiv_8u(a, b, &r, get()));
        return r;
    }
};

// A polynomial context loaded from int coefficients, lowest power first, with
// the stored degree size - 1.
class Poly : public fixtures::Poly {
public:
    Poly(GFState_8u* field, int maxDegree) : fixtures::Poly(field, maxDegree, 0xA5) {}
    Poly(GFState_8u* field, int maxDegree, const Coeffs& c) : Poly(field, maxDegree) { set(c); }

    // The list must not be empty, since its size gives the stored degree, and each int must fit a
    // byte because it is narrowed without a check. Zeros at the end are kept: {5, 3, 0} is stored
    // with degree 2 although its true degree is 1, which is how the tests make operands that are
    // not normalised.
    void set(const Coeffs& c) { fixtures::Poly::set(Bytes(c.begin(), c.end()), static_cast<int>(c.size()) - 1); }
    // The length of the list follows the stored degree, so comparing it with an expected list
    // checks normalisation as well as the values: {3, 4} and {3, 4, 0} differ.
    Coeffs coeffs() {
        const Bytes c = held();
        return Coeffs(c.begin(), c.end());
    }
};

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1.
class PolyArith : public ::testing::Test {
protected:
    // Contexts made by make() and empty() point to this field, so it has to outlive them; as a
    // fixture member it lasts for the whole test body.
    Field gf{8, 0x11D};
    // The default capacity of 16 exceeds the degrees in the worked examples, so a capacity refusal
    // appears only where a test passes a smaller maxDegree.
    Poly make(const Coeffs& c, int maxDegree = 16) { return Poly(gf.get(), maxDegree, c); }
    Poly empty(int maxDegree = 16) { return Poly(gf.get(), maxDegree); }
};

// ---- Ring operations ----------------------------------------------------

using Binary = std::function<Status(PolyGF_8u*, PolyGF_8u*, PolyGF_8u*)>;

// Fits a shift to the three-context signature of the table tests; the second operand is ignored.
// The count is captured by value because the returned function outlives this call.
Binary shl(int k) {
    return [k](PolyGF_8u* a, PolyGF_8u*, PolyGF_8u* d) { return zevsPolyGFShlC_8u(a, k, d); };
}
Binary shr(int k) {
    return [k](PolyGF_8u* a, PolyGF_8u*, PolyGF_8u* d) { return zevsPolyGFShrC_8u(a, k, d); };
}
const Binary kAdd = zevsPolyGFAdd_8u;
const Binary kSub = zevsPolyGFSub_8u;
const Binary kMul = zevsPolyGFMul_8u;
// Takes a second operand only to share the Binary signature, and ignores it.
const Binary kDerive = [](PolyGF_8u* a, PolyGF_8u*, PolyGF_8u* d) { return zevsPolyGFDerive_8u(a, d); };

// Which operands the destination may be: none of them, the only operand, or either or both of two
// operands.
enum class Aliasing { None, Unary, Binary };

// One row of the ring table. An empty b marks an operation with a single operand; a zero
// polynomial is written {0}, never as an empty list.
struct RingCase {
    const char* name;
    Binary op;
    Coeffs a, b, expected;
    Aliasing aliasing;
};

// Each case runs into a separate destination and, where the operation allows
// it, with the destination equal to an operand.
TEST_F(PolyArith, RingWorkedExamples) {
    // Addition and subtraction are both XOR, coefficient by coefficient: in "add", 3 ^ 5 = 6 and 4
    // ^ 4 = 0, so the cubic term vanishes and the result shrinks to {0, 0, 6}. In "mul", 9 * 2 =
    // 18 and 9 ^ 2 = 11. A derivative keeps only the odd powers, because i times a coefficient is
    // zero for even i: the quintic {0, 1, 2, 3, 4, 5} gives {1, 0, 3, 0, 5}.
    const RingCase cases[] = {
        {"add", kAdd, {1, 2, 3, 4}, {1, 2, 5, 4}, {0, 0, 6}, Aliasing::Binary},
        {"sub", kSub, {1, 2, 3, 4}, {1, 2, 5, 4}, {0, 0, 6}, Aliasing::Binary},
        {"add longer second", kAdd, {1, 2}, {0, 0, 0, 7}, {1, 2, 0, 7}, Aliasing::Binary},
        {"sub longer first", kSub, {9, 8, 7, 6, 5}, {1, 2}, {8, 10, 7, 6, 5}, Aliasing::Binary},
        {"p - p", kSub, {3, 0, 5}, {3, 0, 5}, {0}, Aliasing::Binary},
        {"add zero leading", kAdd, {3, 4, 0, 0}, {1}, {2, 4}, Aliasing::Binary},
        {"mul", kMul, {9, 1}, {2, 1}, {18, 11, 1}, Aliasing::None},
        {"mul (x+1)^2", kMul, {1, 1}, {1, 1}, {1, 0, 1}, Aliasing::None},
        {"mul by zero", kMul, {1, 2, 3, 4, 5, 6}, {0}, {0}, Aliasing::None},
        {"mul zero leading", kMul, {1, 2, 0}, {3, 0}, {3, 6}, Aliasing::None},
        {"shl 2", shl(2), {1, 2}, {}, {0, 0, 1, 2}, Aliasing::Unary},
        {"shl 0 normalises", shl(0), {5, 3, 0}, {}, {5, 3}, Aliasing::Unary},
        {"shl zero", shl(3), {0}, {}, {0}, Aliasing::Unary},
        {"shr 1", shr(1), {0, 1, 0, 1}, {}, {1, 0, 1}, Aliasing::Unary},
        {"shr 3", shr(3), {0, 1, 0, 1}, {}, {1}, Aliasing::Unary},
        {"shr 4", shr(4), {0, 1, 0, 1}, {}, {0}, Aliasing::Unary},
        {"shr 2 zero leading", shr(2), {1, 2, 3, 4, 0}, {}, {3, 4}, Aliasing::Unary},
        {"derive cubic", kDerive, {1, 1, 1, 1}, {}, {1, 0, 1}, Aliasing::Unary},
        {"derive x^2 + 1", kDerive, {1, 0, 1}, {}, {0}, Aliasing::Unary},
        {"derive constant", kDerive, {7}, {}, {0}, Aliasing::Unary},
        {"derive quintic", kDerive, {0, 1, 2, 3, 4, 5}, {}, {1, 0, 3, 0, 5}, Aliasing::Unary},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Operations with one operand still receive a valid context as their second argument, a
        // zero polynomial, because make() needs at least one coefficient.
        const bool binary = !c.b.empty();
        {
            Poly a = make(c.a), b = make(binary ? c.b : Coeffs{0}), d = empty();
            ASSERT_EQ(StatusOk, c.op(a.get(), b.get(), d.get()));
            EXPECT_EQ(c.expected, d.coeffs());
            EXPECT_EQ(c.a, a.coeffs()) << "operand changed";
        }
        // Products stop here: they refuse a destination that is an operand, which
        // ProductAndDivisionRefuseAliasedDestinations checks.
        if (c.aliasing == Aliasing::None) continue;
        {
            SCOPED_TRACE("destination = first operand");
            Poly a = make(c.a), b = make(binary ? c.b : Coeffs{0});
            // Writing over an operand must not disturb coefficients still to be read; a shift
            // would show this if it moved them in the wrong order.
            ASSERT_EQ(StatusOk, c.op(a.get(), b.get(), a.get()));
            EXPECT_EQ(c.expected, a.coeffs());
        }
        if (c.aliasing != Aliasing::Binary) continue;
        {
            SCOPED_TRACE("destination = second operand");
            Poly a = make(c.a), b = make(c.b);
            ASSERT_EQ(StatusOk, c.op(a.get(), b.get(), b.get()));
            EXPECT_EQ(c.expected, b.coeffs());
        }
        {
            SCOPED_TRACE("one context for all three");
            Poly a = make(c.a);
            // Only the add and sub rows reach this point, and p + p = p - p = 0 in characteristic
            // 2, so the expected value is {0} whatever the row holds.
            ASSERT_EQ(StatusOk, c.op(a.get(), a.get(), a.get()));
            EXPECT_EQ(Coeffs{0}, a.coeffs());
        }
    }
}

struct CapacityCase {
    const char* name;
    Binary op;
    Coeffs a, b;
    int failsAt;  // the largest capacity that is refused
};

// The capacity test uses the nominal degree from the stored degrees, even
// where the normalised result would fit.
TEST_F(PolyArith, RingCapacityBoundaries) {
    // The nominal degrees are max(dA, dB) for add and sub, dA + dB for mul, dA + k and dA - k for
    // the shifts and dA - 1 for derive, all from stored degrees. So "shl zero leading" needs 2 + 1
    // = 3 although {1, 0, 0} is a constant, and "mul by zero" needs 5 + 0 = 5 although the product
    // is zero.
    const CapacityCase cases[] = {
        {"add, result degree 2", kAdd, {1, 2, 3, 4}, {1, 2, 5, 4}, 3},
        {"sub, longer second", kSub, {1}, {1, 2, 3}, 2},
        {"mul 2 x 3", kMul, {1, 2, 3}, {4, 5, 6, 7}, 5},
        {"mul by zero", kMul, {1, 2, 3, 4, 5, 6}, {0}, 5},
        {"shl 3", shl(3), {1, 2, 3}, {0}, 5},
        {"shl zero leading", shl(1), {1, 0, 0}, {0}, 3},
        {"shr 2", shr(2), {1, 2, 3, 4, 5, 6}, {0}, 3},
        {"derive", kDerive, {1, 2, 3, 4, 5}, {0}, 3},
        {"derive zero leading", kDerive, {1, 2, 0, 0}, {0}, 2},
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(c.name);
        Poly a = make(c.a), b = make(c.b);
        // A capacity of failsAt - 1 is refused and one of failsAt is accepted: for "mul 2 x 3" a
        // destination of capacity 4 fails and one of capacity 5 holds the result.
        Poly tight = empty(c.failsAt - 1);
        const Bytes before = tight.bytes();
        EXPECT_EQ(StatusCapacity, c.op(a.get(), b.get(), tight.get()));
        // The whole context is compared, so a refused call may not even change the destination's
        // degree.
        EXPECT_EQ(before, tight.bytes());
        Poly roomy = empty(c.failsAt);
        EXPECT_EQ(StatusOk, c.op(a.get(), b.get(), roomy.get()));
    }
}

TEST_F(PolyArith, ShiftsCheckTheCountFirst) {
    // With capacity 0 the destination is also too small for either nominal degree, 2 - 1 = 1 for
    // the left shift and 2 + 1 = 3 for the right one. StatusNegativeShift therefore shows that the
    // count is tested before the capacity.
    Poly a = make({1, 2, 3}), small = empty(0);
    const Bytes before = small.bytes();
    EXPECT_EQ(StatusNegativeShift, zevsPolyGFShlC_8u(a.get(), -1, small.get()));
    EXPECT_EQ(StatusNegativeShift, zevsPolyGFShrC_8u(a.get(), -1, small.get()));
    EXPECT_EQ(before, small.bytes());
    // A shift past the degree leaves the zero polynomial in any destination.
    EXPECT_EQ(StatusOk, zevsPolyGFShrC_8u(a.get(), 3, small.get()));
    EXPECT_EQ(Coeffs{0}, small.coeffs());
}

TEST_F(PolyArith, ValueExamples) {
    Poly p = make({18, 11, 1});  // (x + 2)(x + 9)
    // Zero with stored degree 2, so evaluation runs over leading zeros.
    Poly zero = make({0, 0, 0});
    struct Case {
        Poly* poly;
        int x, expected;
    };
    // At x = 2 the terms are 18, 11 * 2 = 22 and 2 * 2 = 4, and 18 ^ 22 ^ 4 = 0. At x = 0 only the
    // constant term is left.
    const Case cases[] = {{&p, 2, 0}, {&p, 9, 0}, {&p, 0, 18}, {&p, 1, 18 ^ 11 ^ 1}, {&zero, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        std::uint8_t v = 0xEE;
        ASSERT_EQ(StatusOk, zevsPolyGFValue_8u(c.poly->get(), static_cast<std::uint8_t>(c.x), &v));
        EXPECT_EQ(c.expected, v);
    }
    Field gf16(4, 0x13);
    Poly small(gf16.get(), 4, {3, 1});
    std::uint8_t v = 0xEE;
    // In GF(2^4) the elements end at 15, so the point 16 is refused and the output keeps its
    // marker; 15 is the last point accepted.
    EXPECT_EQ(StatusOutOfRange, zevsPolyGFValue_8u(small.get(), 16, &v));
    EXPECT_EQ(0xEE, v);
    EXPECT_EQ(StatusOk, zevsPolyGFValue_8u(small.get(), 15, &v));
    // The polynomial is x + 3, so the expected value is 15 ^ 3 = 12.
    EXPECT_EQ(gf16.mul(15, 1) ^ 3, v);
}

// ---- Division -------------------------------------------------------------

struct DivisionCase {
    const char* name;
    // The rows satisfy a = q b + r. The stored degrees of q and r are part of the expectation, so
    // zeros at the end of a list matter.
    Coeffs a, b, q, r;
};

TEST_F(PolyArith, DivisionWorkedExamples) {
    // "long division" divides x^4 + 3x^2 + 7 by 2x^2 + 1. The first quotient term is 1 / 2 = 142,
    // which leaves 3 ^ 142 = 141 at x^2; the next is 141 / 2 = 200, which leaves 7 ^ 200 = 207.
    // With a zero leading coefficient in the dividend the first term is 0, then 3 / 2 = 143 and
    // the remainder is 7 ^ 143 = 136.
    const DivisionCase cases[] = {
        {"x^3 + 1 by x + 1", {1, 0, 0, 1}, {1, 1}, {1, 1, 1}, {0}},
        {"long division", {7, 0, 3, 0, 1}, {1, 0, 2}, {200, 0, 142}, {207}},
        {"constant divisor", {7, 0, 3, 0, 1}, {2}, {141, 0, 143, 0, 142}, {0}},
        {"divisor of higher degree", {5, 4}, {1, 2, 3}, {0}, {5, 4}},
        // The copied dividend keeps its stored degree.
        {"copy keeps degree", {5, 4, 0}, {1, 2, 3, 4}, {0}, {5, 4, 0}},
        // The quotient keeps its nominal degree.
        {"dividend zero leading", {7, 0, 3, 0, 0}, {1, 0, 2}, {143, 0, 0}, {136}},
        {"divisor zero leading", {7, 0, 3, 0, 1}, {1, 0, 2, 0, 0}, {200, 0, 142}, {207}},
        {"constant divisor zero leading", {0, 4, 0}, {2, 0}, {0, 2}, {0}},
        {"equal operands", {18, 11, 1}, {18, 11, 1}, {1}, {0}},
    };
    for (const DivisionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Poly a = make(c.a), b = make(c.b), q = empty(), r = empty();
        ASSERT_EQ(StatusOk, zevsPolyGFDiv_8u(a.get(), b.get(), q.get(), r.get()));
        EXPECT_EQ(c.q, q.coeffs());
        EXPECT_EQ(c.r, r.coeffs());
        // Mod must give the same remainder as Div, stored degree included, although it has no
        // quotient to fill.
        Poly r2 = empty();
        ASSERT_EQ(StatusOk, zevsPolyGFMod_8u(a.get(), b.get(), r2.get()));
        EXPECT_EQ(c.r, r2.coeffs());
        EXPECT_EQ(c.a, a.coeffs());
        EXPECT_EQ(c.b, b.coeffs());
    }
    // Here dividend and divisor are one context, whereas the "equal operands" row uses two
    // contexts with equal contents.
    Poly p = make({18, 11, 1}), q = empty(), r = empty();
    ASSERT_EQ(StatusOk, zevsPolyGFDiv_8u(p.get(), p.get(), q.get(), r.get()));
    EXPECT_EQ(Coeffs{1}, q.coeffs());
    EXPECT_EQ(Coeffs{0}, r.coeffs());
    // The destination starts with a longer polynomial, so the call has to replace its degree as
    // well as its coefficients.
    Poly r2 = make({9, 9, 9});
    ASSERT_EQ(StatusOk, zevsPolyGFMod_8u(p.get(), p.get(), r2.get()));
    EXPECT_EQ(Coeffs{0}, r2.coeffs());
}

TEST_F(PolyArith, DivisionCapacityBoundaries) {
    struct Case {
        const char* name;
        Coeffs a, b;
        // The quotient needs dA - dB and the remainder dB, one more than the degree a remainder
        // can reach. As in the ring table, one less than each number is refused and the number
        // itself is enough.
        int quotientFailsAt, remainderFailsAt;
    };
    const Coeffs a10 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const Case cases[] = {
        {"dA 4, dB 2", {1, 2, 3, 4, 5}, {1, 2, 3}, 2, 2},
        {"dA 10, dB 2", a10, {1, 2, 3}, 8, 2},
        // Tested on the divisor's normalised degree, 2.
        {"divisor stored with degree 5", a10, {1, 2, 3, 0, 0, 0}, 8, 2},
        {"constant divisor", {1, 2, 3, 4, 5}, {7}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poly a = make(c.a), b = make(c.b);
        // The two outputs are tested one at a time: a tight quotient is paired with a roomy
        // remainder, and later the reverse, so each refusal has a single cause.
        Poly q = empty(c.quotientFailsAt - 1), qOk = empty(c.quotientFailsAt);
        Poly r = empty(c.remainderFailsAt), rOk = empty(16);
        const Bytes qBefore = q.bytes(), rBefore = rOk.bytes();
        EXPECT_EQ(StatusCapacity, zevsPolyGFDiv_8u(a.get(), b.get(), q.get(), rOk.get()));
        EXPECT_EQ(qBefore, q.bytes());
        // The remainder had room, yet it must stay untouched as well: both capacities are tested
        // before either output is written.
        EXPECT_EQ(rBefore, rOk.bytes());
        EXPECT_EQ(StatusOk, zevsPolyGFDiv_8u(a.get(), b.get(), qOk.get(), rOk.get()));
        // A constant divisor needs only capacity 0 for its remainder, and no smaller context
        // exists to be refused.
        if (c.remainderFailsAt == 0) continue;
        Poly rTight = empty(c.remainderFailsAt - 1);
        const Bytes before = rTight.bytes();
        EXPECT_EQ(StatusCapacity, zevsPolyGFDiv_8u(a.get(), b.get(), qOk.get(), rTight.get()));
        EXPECT_EQ(StatusCapacity, zevsPolyGFMod_8u(a.get(), b.get(), rTight.get()));
        EXPECT_EQ(before, rTight.bytes());
        EXPECT_EQ(StatusOk, zevsPolyGFDiv_8u(a.get(), b.get(), qOk.get(), r.get()));
        EXPECT_EQ(StatusOk, zevsPolyGFMod_8u(a.get(), b.get(), r.get()));
    }
}

// Div refuses the zero polynomial as divisor; Mod by any constant gives 0.
TEST_F(PolyArith, DivisionByZeroAndConstants) {
    Poly a = make({7, 0, 3, 0, 1});
    // Both forms of zero are tried, stored with degree 0 and with degree 2, so the check cannot
    // rest on the stored degree alone. Coeffs{0} is a list of one coefficient, not an empty list.
    for (const Coeffs& zero : {Coeffs{0}, Coeffs{0, 0, 0}}) {
        SCOPED_TRACE(zero.size());
        // Both outputs start with other contents, so an unwanted write by Div and a missing write
        // by Mod would each show.
        Poly b = make(zero), q = make({1, 2}), r = make({3, 4});
        const Bytes qBefore = q.bytes(), rBefore = r.bytes();
        EXPECT_EQ(StatusDivideByZero, zevsPolyGFDiv_8u(a.get(), b.get(), q.get(), r.get()));
        EXPECT_EQ(qBefore, q.bytes());
        EXPECT_EQ(rBefore, r.bytes());
        ASSERT_EQ(StatusOk, zevsPolyGFMod_8u(a.get(), b.get(), r.get()));
        EXPECT_EQ(Coeffs{0}, r.coeffs());
    }
    for (int c : {1, 5, 255}) {
        Poly b = make({c}), r = make({3, 4});
        ASSERT_EQ(StatusOk, zevsPolyGFMod_8u(a.get(), b.get(), r.get()));
        EXPECT_EQ(Coeffs{0}, r.coeffs());
    }
}

// ---- Destinations that alias an operand ----------------------------------

// A product, quotient or remainder is built while the operands are read, so a
// destination that is, or shares storage with, an operand (or Q with R) is
// refused before anything is written.
TEST_F(PolyArith, ProductAndDivisionRefuseAliasedDestinations) {
    using Call = std::function<Status(PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u* c)>;
    struct Case {
        const char* what;
        Call call;
    };
    // The third context is a valid destination of its own; rows that need only a and b ignore it.
    // The rows cover Q and R each against both operands and against each other, as these are
    // separate checks.
    const Case cases[] = {
        {"Mul(a, b, a)", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u*) { return zevsPolyGFMul_8u(a, b, a); }},
        {"Mul(a, b, b)", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u*) { return zevsPolyGFMul_8u(a, b, b); }},
        {"Div Q = R", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u* c) { return zevsPolyGFDiv_8u(a, b, c, c); }},
        {"Div R = dividend", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u* c) { return zevsPolyGFDiv_8u(a, b, c, a); }},
        {"Div Q = dividend", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u* c) { return zevsPolyGFDiv_8u(a, b, a, c); }},
        {"Div Q = divisor", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u* c) { return zevsPolyGFDiv_8u(a, b, b, c); }},
        {"Div R = divisor", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u* c) { return zevsPolyGFDiv_8u(a, b, c, b); }},
        {"Mod(a, b, a)", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u*) { return zevsPolyGFMod_8u(a, b, a); }},
        {"Mod(a, b, b)", [](PolyGF_8u* a, PolyGF_8u* b, PolyGF_8u*) { return zevsPolyGFMod_8u(a, b, b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All contexts have capacity 16 and the divisor is a normalised quadratic, so capacity and
        // zero divisors cannot be the reason for a refusal.
        Poly a = make({5, 0, 7, 1, 9, 3}), b = make({2, 1, 1}), q = make({4, 4});
        const Bytes aBefore = a.bytes(), bBefore = b.bytes(), qBefore = q.bytes();
        EXPECT_EQ(StatusBadArgument, c.call(a.get(), b.get(), q.get()));
        EXPECT_EQ(aBefore, a.bytes());
        EXPECT_EQ(bBefore, b.bytes());
        EXPECT_EQ(qBefore, q.bytes());
    }
}

// A destination context laid inside an operand's coefficient storage is
// refused too, though the two contexts are different blocks.
TEST_F(PolyArith, DestinationInsideAnOperandsStorageIsRefused) {
    Poly host = make({3, 1}, 200), b = make({2, 1});
    // The host stores degree 1 in room for degree 200, so the bytes from offset 64 lie within its
    // storage but outside its polynomial. Comparing context addresses would not catch this
    // overlap; the storage ranges have to be compared.
    auto* inside = reinterpret_cast<PolyGF_8u*>(host.coefficients() + 64);
    ASSERT_EQ(StatusOk, zevsPolyGFInit_8u(gf.get(), 8, inside));
    // Taken after the inner context is initialised, since that call itself writes into the host's
    // storage.
    const Bytes before = host.bytes();
    EXPECT_EQ(StatusBadArgument, zevsPolyGFMul_8u(host.get(), b.get(), inside));
    EXPECT_EQ(StatusBadArgument, zevsPolyGFMod_8u(host.get(), b.get(), inside));
    Poly q = empty();
    EXPECT_EQ(StatusBadArgument, zevsPolyGFDiv_8u(host.get(), b.get(), q.get(), inside));
    EXPECT_EQ(before, host.bytes());
}

// The aliasing the operations do allow: one operand given twice.
TEST_F(PolyArith, OperandGivenTwice) {
    Poly a = make({3, 1}), square = empty(), q = empty(), r = empty();
    // Squaring drops the cross terms, 3x + 3x = 0, so the middle coefficient is 0.
    ASSERT_EQ(StatusOk, zevsPolyGFMul_8u(a.get(), a.get(), square.get()));
    EXPECT_EQ((Coeffs{gf.mul(3, 3), 0, 1}), square.coeffs());  // (x + 3)^2 = x^2 + 3^2
    ASSERT_EQ(StatusOk, zevsPolyGFDiv_8u(square.get(), square.get(), q.get(), r.get()));
    EXPECT_EQ(Coeffs{1}, q.coeffs());
    EXPECT_EQ(Coeffs{0}, r.coeffs());
    ASSERT_EQ(StatusOk, zevsPolyGFMod_8u(a.get(), a.get(), r.get()));
    EXPECT_EQ(Coeffs{0}, r.coeffs());
}

// ---- Greatest common divisor --------------------------------------------

TEST_F(PolyArith, GcdWorkedExamplesInEveryAliasing) {
    struct Case {
        Coeffs a, b, gcd;
    };
    // In the first row a mod b is (2 ^ 6) + (3 ^ 1)x = 2x + 4, which divides b, so the gcd is {4,
    // 2}, that is 2(x + 2), and is not made monic. The third row scales a by 2, and the result
    // becomes {8, 4}. With one operand zero the result is the other one, normalised: {7, 0, 0} and
    // {0} give {7}.
    const Case cases[] = {
        {{2, 3, 1}, {6, 1, 1}, {4, 2}},  // (x + 1)(x + 2) and (x + 2)(x + 3)
        {{6, 1, 1}, {2, 3, 1}, {4, 2}},
        {{4, 6, 2}, {6, 1, 1}, {8, 4}},
        {{1, 1}, {5}, {5}},  // unscaled: the constant 5, not 1
        {{18, 11, 1, 0}, {18, 11, 1}, {18, 11, 1}},
        {{7, 0, 0}, {0}, {7}},
        {{0}, {3, 1}, {3, 1}},
        {{0, 0}, {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.a) + " " + ::testing::PrintToString(c.b));
        {
            Poly a = make(c.a), b = make(c.b), g = make({9, 9, 9, 9});
            ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(a.get(), b.get(), g.get()));
            EXPECT_EQ(c.gcd, g.coeffs());
            EXPECT_EQ(c.a, a.coeffs());
            EXPECT_EQ(c.b, b.coeffs());
        }
        {
            Poly a = make(c.a), b = make(c.b);
            // Unlike Mod and Div, the gcd accepts either operand as its destination.
            ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(a.get(), b.get(), a.get()));
            EXPECT_EQ(c.gcd, a.coeffs());
        }
        {
            Poly a = make(c.a), b = make(c.b);
            ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(a.get(), b.get(), b.get()));
            EXPECT_EQ(c.gcd, b.coeffs());
        }
    }
    Poly p = make({1, 2, 3, 0});
    // One context serves as both operands and destination; the gcd of p with itself is p, with its
    // zero leading coefficient dropped.
    ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(p.get(), p.get(), p.get()));
    EXPECT_EQ((Coeffs{1, 2, 3}), p.coeffs());
}

// A result copied from a working copy takes that operand's field; one left
// in the result context by the last division keeps the context's own.
TEST_F(PolyArith, GcdResultField) {
    // The same field in a second state object: results are equal in either, so only the pointer
    // tells which one the result context ends up with.
    Field twin{8, 0x11D};
    // The gcd is the constant operand 5 itself, so this is the copied case.
    Poly a = make({1, 1}), b = make({5}), g(twin.get(), 4);
    ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(a.get(), b.get(), g.get()));
    EXPECT_EQ(gf.get(), g.field());
    // The gcd 2x + 4 is the remainder of the first division, so this is the case left in the
    // result context.
    Poly c = make({2, 3, 1}), d = make({6, 1, 1}), h(twin.get(), 4);
    ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(c.get(), d.get(), h.get()));
    EXPECT_EQ(twin.get(), h.field());
}

TEST_F(PolyArith, GcdCapacity) {
    struct Case {
        const char* name;
        Coeffs a, b;
        int failsAt;
    };
    // With a zero operand the result is the other polynomial, so room for degree 3 is needed
    // although the smaller degree is 0. The last row stores its zero with degree 2 and still needs
    // 3, so zero is recognised by value and not by stored degree.
    const Case cases[] = {
        // min(dA, dB) = 3, although the result is a constant.
        {"x^4 + 1 and x^3 + x + 1", {1, 0, 0, 0, 1}, {1, 1, 0, 1}, 3},
        {"zero first", {0}, {1, 1, 0, 1}, 3},
        {"zero second", {1, 1, 0, 1}, {0, 0}, 3},
        {"zero stored with degree 2", {0, 0, 0}, {1, 2, 0, 1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poly a = make(c.a), b = make(c.b), tight = empty(c.failsAt - 1), roomy = empty(c.failsAt);
        const Bytes before = tight.bytes();
        EXPECT_EQ(StatusCapacity, zevsPolyGFGCD_8u(a.get(), b.get(), tight.get()));
        EXPECT_EQ(before, tight.bytes());
        EXPECT_EQ(StatusOk, zevsPolyGFGCD_8u(a.get(), b.get(), roomy.get()));
    }
}

// x^255 + 1 is the product of x + a over the non-zero a, so its gcd with
// (x + 1)(x + 2) is that product up to a constant.
TEST_F(PolyArith, GcdOperandDegreeLimit) {
    Coeffs top(256, 0);
    top[0] = top[255] = 1;
    Poly big = make(top, 300), factors = make({2, 3, 1}), g = empty(300);
    ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(big.get(), factors.get(), g.get()));
    // An ASSERT, because the next lines read the coefficient at index 2.
    ASSERT_EQ(2, g.degree());
    const std::uint8_t k = g.coeffs()[2];
    // The gcd carries an unspecified constant factor k, read from its leading coefficient; the
    // other two must then be 2k and 3k, from (x + 1)(x + 2) = x^2 + 3x + 2.
    EXPECT_EQ((Coeffs{gf.mul(k, 2), gf.mul(k, 3), k}), g.coeffs());

    Coeffs padded = {2, 3, 1};
    padded.resize(300, 0);  // stored degree 299, normalised degree 2
    Poly wide = make(padded, 300);
    // A stored degree of 299 is accepted because the limit of 255 applies to the normalised
    // degree.
    ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(wide.get(), big.get(), g.get()));
    EXPECT_EQ(2, g.degree());

    top.push_back(1);  // normalised degree 256
    Poly tooBig = make(top, 300);
    const Bytes before = g.bytes();
    // The destination has room for degree 300, so the refusal comes from the operand's degree, in
    // either position.
    EXPECT_EQ(StatusCapacity, zevsPolyGFGCD_8u(tooBig.get(), factors.get(), g.get()));
    EXPECT_EQ(StatusCapacity, zevsPolyGFGCD_8u(factors.get(), tooBig.get(), g.get()));
    EXPECT_EQ(before, g.bytes());
}

// ---- Roots ----------------------------------------------------------------

TEST_F(PolyArith, RootsWorkedExamples) {
    struct Case {
        const char* name;
        Coeffs p, roots;
    };
    // Zero is never reported as a root, so x and x^2 give none, and a repeated root appears once.
    // Roots come in increasing order and stop at the stored degree: for the zero polynomial stored
    // with degree 3 every element is a root, and the first three non-zero ones, 1, 2 and 3, are
    // returned.
    const Case cases[] = {
        {"(x + 2)(x + 9)", {18, 11, 1}, {2, 9}},
        {"(x + 3)^2 (x + 5)", {17, 5, 5, 1}, {3, 5}},
        {"x", {0, 1}, {}},
        {"x^2", {0, 0, 1}, {}},
        {"constant", {7}, {}},
        {"zero", {0}, {}},
        {"x + 6 stored with degree 2", {6, 1, 0}, {6}},
        {"zero stored with degree 3", {0, 0, 0, 0}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poly p = make(c.p);
        // Two bytes longer than the stored degree, so there are always marker bytes behind the
        // last possible root to show a write past the count.
        Bytes roots(c.p.size() + 1, 0xEE);
        int count = -1;
        ASSERT_EQ(StatusOk, zevsPolyGFRoots_8u(p.get(), roots.data(), &count));
        // An ASSERT, because the count is used to form iterators into the buffer.
        ASSERT_EQ(static_cast<int>(c.roots.size()), count);
        EXPECT_EQ(c.roots, Coeffs(roots.begin(), roots.begin() + count));
        EXPECT_TRUE(std::all_of(roots.begin() + count, roots.end(), [](std::uint8_t v) { return v == 0xEE; }));
    }
}

// The smallest field has 1 as its only non-zero element: x^2 + 1 = (x + 1)^2 has it as a double
// root, while the only root of x is 0, which is not reported.
TEST(PolyRoots, OverGF2) {
    Field gf2(1, 0x3);
    Poly square(gf2.get(), 4, {1, 0, 1}), x(gf2.get(), 4, {0, 1});
    std::uint8_t roots[2] = {0xEE, 0xEE};
    int count = -1;
    ASSERT_EQ(StatusOk, zevsPolyGFRoots_8u(square.get(), roots, &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, roots[0]);
    ASSERT_EQ(StatusOk, zevsPolyGFRoots_8u(x.get(), roots, &count));
    EXPECT_EQ(0, count);
}

// ---- Refused calls --------------------------------------------------------

// Every entry point with its context arguments in order; outputs that are not
// contexts are supplied inside.
struct Entry {
    const char* name;
    // How many leading entries of the argument array the call reads; each of them is replaced in
    // turn by a null pointer and by a wrong tag.
    int contexts;
    std::function<Status(PolyGF_8u* const*)> call;
};

std::vector<Entry> entries() {
    // Static because the returned functions capture nothing and run after this one has returned.
    // Being valid outputs, they leave the context arguments as the only cause of a refusal; 16
    // bytes are ample for the quadratics used.
    static std::uint8_t value, roots[16];
    static int count;
    return {
        {"add", 3, [](PolyGF_8u* const* p) { return zevsPolyGFAdd_8u(p[0], p[1], p[2]); }},
        {"sub", 3, [](PolyGF_8u* const* p) { return zevsPolyGFSub_8u(p[0], p[1], p[2]); }},
        {"mul", 3, [](PolyGF_8u* const* p) { return zevsPolyGFMul_8u(p[0], p[1], p[2]); }},
        {"shl", 2, [](PolyGF_8u* const* p) { return zevsPolyGFShlC_8u(p[0], 1, p[1]); }},
        {"shr", 2, [](PolyGF_8u* const* p) { return zevsPolyGFShrC_8u(p[0], 1, p[1]); }},
        {"derive", 2, [](PolyGF_8u* const* p) { return zevsPolyGFDerive_8u(p[0], p[1]); }},
        {"value", 1, [](PolyGF_8u* const* p) { return zevsPolyGFValue_8u(p[0], 3, &value); }},
        {"div", 4, [](PolyGF_8u* const* p) { return zevsPolyGFDiv_8u(p[0], p[1], p[2], p[3]); }},
        {"mod", 3, [](PolyGF_8u* const* p) { return zevsPolyGFMod_8u(p[0], p[1], p[2]); }},
        {"gcd", 3, [](PolyGF_8u* const* p) { return zevsPolyGFGCD_8u(p[0], p[1], p[2]); }},
        {"roots", 1, [](PolyGF_8u* const* p) { return zevsPolyGFRoots_8u(p[0], roots, &count); }},
    };
}

// A null pointer wins over a wrong tag; a wrong tag in any position is
// refused; neither writes a context.
TEST_F(PolyArith, NullPointersThenTags) {
    // A field state passed as a polynomial: real memory, but with the tag of another kind of
    // context.
    auto* wrongTag = reinterpret_cast<PolyGF_8u*>(gf.get());
    for (const Entry& e : entries()) {
        for (int position = 0; position < e.contexts; ++position) {
            SCOPED_TRACE(std::string(e.name) + " argument " + std::to_string(position));
            std::vector<Poly> polys;
            for (int i = 0; i < e.contexts; ++i) polys.push_back(make({1, 2, 3}));
            std::vector<Bytes> before;
            for (const Poly& p : polys) before.push_back(p.bytes());

            // Room for the four contexts of div, the most that an entry takes.
            PolyGF_8u* args[4];
            // Every other argument has a wrong tag, so StatusNullPointer shows that all pointers
            // are tested before the first tag, even when the null one comes last.
            for (int i = 0; i < e.contexts; ++i) args[i] = wrongTag;
            args[position] = nullptr;
            EXPECT_EQ(StatusNullPointer, e.call(args));

            // The addresses are taken only now that the vector has its final size, as growing it
            // may move its elements.
            for (int i = 0; i < e.contexts; ++i) args[i] = polys[static_cast<std::size_t>(i)].get();
            args[position] = wrongTag;
            EXPECT_EQ(StatusContextMismatch, e.call(args));
            for (std::size_t i = 0; i < polys.size(); ++i) EXPECT_EQ(before[i], polys[i].bytes());
        }
    }
    Poly p = make({1, 2});
    int count = 7;
    std::uint8_t roots[4] = {};
    // The null rule covers outputs that are not contexts too: here the tag is wrong and the null
    // output still decides the status.
    EXPECT_EQ(StatusNullPointer, zevsPolyGFValue_8u(wrongTag, 1, nullptr));
    EXPECT_EQ(StatusNullPointer, zevsPolyGFRoots_8u(wrongTag, nullptr, &count));
    EXPECT_EQ(StatusNullPointer, zevsPolyGFRoots_8u(p.get(), roots, nullptr));
    EXPECT_EQ(7, count);
}

// Operations that index field tables refuse a byte that is not an element of
// the field they compute in, before writing anything.  Bytes above the stored
// degree are not part of the polynomial.
TEST(PolyCoefficientRange, RefusedBeforeAnythingIsWritten) {
    Field gf16(4, 0x13), gf256(8, 0x11D);
    Poly bad(gf16.get(), 8, {1, 2, 3});
    bad.coefficients()[1] = 16;  // written through the coefficient pointer
    Poly good(gf16.get(), 8, {4, 5, 6});
    // This operand must be accepted wherever it is used; were the byte at index 3 examined, the
    // calls expected to succeed at the end of the loop would fail.
    good.coefficients()[3] = 0xFF;  // above the stored degree 2
    Poly wide(gf256.get(), 8, {1, 200});  // an element of the larger field only
    // The second output of the div rows, so that both quotient and remainder are checked for
    // writes.
    Poly spare(gf16.get(), 8);

    std::uint8_t value = 0xEE, roots[16];
    int count = -1;
    struct Case {
        const char* name;
        std::function<Status(PolyGF_8u*, PolyGF_8u*)> call;  // operand, destination
        bool inOperandsField;  // the operand's own field is the one used
    };
    const Case cases[] = {
        {"mul first", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFMul_8u(a, good.get(), d); }, true},
        {"mul second", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFMul_8u(good.get(), a, d); }, false},
        {"div dividend", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFDiv_8u(a, good.get(), d, spare.get()); },
         true},
        {"div divisor", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFDiv_8u(good.get(), a, spare.get(), d); },
         false},
        {"mod dividend", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFMod_8u(a, good.get(), d); }, true},
        {"mod divisor", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFMod_8u(good.get(), a, d); }, false},
        {"gcd first", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFGCD_8u(a, good.get(), d); }, true},
        {"gcd second", [&](PolyGF_8u* a, PolyGF_8u* d) { return zevsPolyGFGCD_8u(good.get(), a, d); }, false},
        {"value", [&](PolyGF_8u* a, PolyGF_8u*) { return zevsPolyGFValue_8u(a, 1, &value); }, true},
        {"roots", [&](PolyGF_8u* a, PolyGF_8u*) { return zevsPolyGFRoots_8u(a, roots, &count); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Poly*> refused = {&bad};
        // As a second operand the wide polynomial is read in the first operand's field, GF(2^4),
        // where 200 is no element. As the first operand it brings its own field, where 200 is
        // valid, so it is left out.
        if (!c.inOperandsField) refused.push_back(&wide);
        for (Poly* operand : refused) {
            Poly dst(gf16.get(), 8, {7, 7});
            // The spare context is recorded afresh for each call, because earlier successful
            // divisions have written to it.
            const Bytes before = dst.bytes(), spareBefore = spare.bytes();
            value = 0xEE;
            count = -1;
            EXPECT_EQ(StatusOutOfRange, c.call(operand->get(), dst.get()));
            EXPECT_EQ(before, dst.bytes());
            EXPECT_EQ(spareBefore, spare.bytes());
            EXPECT_EQ(0xEE, value);
            EXPECT_EQ(-1, count);
        }
        Poly dst(gf16.get(), 8, {7, 7});
        // The same call with a valid operand succeeds, so the refusals above come from the
        // coefficient and not from the rest of the call.
        EXPECT_EQ(StatusOk, c.call(good.get(), dst.get()));
    }
}

// ---- Properties over GF(2^8) and GF(2^4) ----------------------------------

struct FieldParam {
    int m;
    // The field polynomial with its leading term included: 0x13 is x^4 + x + 1.
    unsigned mask;
};

class PolyProperties : public ::testing::TestWithParam<FieldParam> {
protected:
    // Each test gets a new fixture and so starts from this same seed: its data do not depend on
    // which other tests run, and a failing trial can be repeated.
    static constexpr unsigned kSeed = 20240611;
    Field gf{GetParam().m, GetParam().mask};
    std::mt19937 rng{kSeed};

    std::uint8_t element(bool nonZero = false) {
        // Drawn as int, since the standard does not allow byte types in uniform_int_distribution;
        // both bounds are inclusive.
        std::uniform_int_distribution<int> pick(nonZero ? 1 : 0, gf.order - 1);
        return static_cast<std::uint8_t>(pick(rng));
    }
    // A normalised polynomial of degree exactly d.
    Coeffs random(int d) {
        Coeffs c(static_cast<std::size_t>(d) + 1);
        for (int& v : c) v = element();
        // For d = 0 the single coefficient may be zero, so random(0) can return the zero
        // polynomial; callers that divide must allow for it.
        if (d > 0) c.back() = element(true);
        return c;
    }
    int degreeUpTo(int limit) { return std::uniform_int_distribution<int>(0, limit)(rng); }
    // Room for every degree in these tests: the largest stem from a dividend of degree 40 and a
    // product of up to six factors of degree 6, so no call is refused for capacity.
    Poly make(const Coeffs& c, int maxDegree = 128) { return Poly(gf.get(), maxDegree, c); }
    // Returns the stored result, so a product that was not normalised would differ from the
    // expected lists. The destination is a new context each time, because Mul refuses an operand
    // as its destination.
    Coeffs mul(const Coeffs& a, const Coeffs& b) {
        Poly pa = make(a), pb = make(b), d = make({0});
        EXPECT_EQ(StatusOk, zevsPolyGFMul_8u(pa.get(), pb.get(), d.get()));
        return d.coeffs();
    }
    Coeffs add(const Coeffs& a, const Coeffs& b) {
        Poly pa = make(a), pb = make(b), d = make({0});
        EXPECT_EQ(StatusOk, zevsPolyGFAdd_8u(pa.get(), pb.get(), d.get()));
        return d.coeffs();
    }
    Coeffs derive(const Coeffs& a) {
        Poly pa = make(a), d = make({0});
        EXPECT_EQ(StatusOk, zevsPolyGFDerive_8u(pa.get(), d.get()));
        return d.coeffs();
    }
    std::uint8_t value(const Coeffs& a, std::uint8_t x) {
        Poly pa = make(a);
        std::uint8_t v = 0;
        EXPECT_EQ(StatusOk, zevsPolyGFValue_8u(pa.get(), x, &v));
        return v;
    }
};

// A macro rather than a function, because SCOPED_TRACE lasts only until the end of the scope that
// contains it.
#define SEED_TRACE() SCOPED_TRACE("seed " + std::to_string(kSeed) + ", GF(2^" + std::to_string(GetParam().m) + ")")

TEST_P(PolyProperties, ProductMatchesSchoolbookAndProductRule) {
    SEED_TRACE();
    for (int trial = 0; trial < 60; ++trial) {
        const Coeffs a = random(degreeUpTo(20)), b = random(degreeUpTo(20));
        const Coeffs ab = mul(a, b);
        // A product of polynomials with sizes s and t has s + t - 1 coefficients; trailing zeros
        // are then removed down to one, so a zero factor gives {0}.
        Coeffs expected(a.size() + b.size() - 1, 0);
        for (std::size_t i = 0; i < a.size(); ++i) {
            for (std::size_t j = 0; j < b.size(); ++j) {
                expected[i + j] ^= gf.mul(static_cast<std::uint8_t>(a[i]), static_cast<std::uint8_t>(b[j]));
            }
        }
        while (expected.size() > 1 && expected.back() == 0) expected.pop_back();
        ASSERT_EQ(expected, ab) << "trial " << trial;
        // (ab)' = a'b + ab'
        ASSERT_EQ(derive(ab), add(mul(derive(a), b), mul(a, derive(b)))) << "trial " << trial;
    }
}

TEST_P(PolyProperties, ValueOfAProductIsTheProductOfValues) {
    SEED_TRACE();
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<Coeffs> factors;
        // The constant 1 is neutral, so the first factor enters unchanged.
        Coeffs product = {1};
        for (int k = 0, n = 1 + degreeUpTo(5); k < n; ++k) {
            factors.push_back(random(degreeUpTo(6)));
            product = mul(product, factors.back());
        }
        // Every element of the field is tried, zero included, so Mul and Value are checked against
        // each other at all 16 or 256 points.
        for (int x = 0; x < gf.order; ++x) {
            std::uint8_t expected = 1;
            for (const Coeffs& f : factors) expected = gf.mul(expected, value(f, static_cast<std::uint8_t>(x)));
            ASSERT_EQ(expected, value(product, static_cast<std::uint8_t>(x))) << "trial " << trial << ", x " << x;
        }
    }
}

TEST_P(PolyProperties, DivisionIdentity) {
    SEED_TRACE();
    for (int trial = 0; trial < 200; ++trial) {
        const Coeffs a = random(degreeUpTo(40)), b = random(degreeUpTo(12));
        // A constant draw may be 0, which Div refuses.
        if (b == Coeffs{0}) continue;
        Poly pa = make(a), pb = make(b), q = make({0}), r = make({0});
        ASSERT_EQ(StatusOk, zevsPolyGFDiv_8u(pa.get(), pb.get(), q.get(), r.get())) << "trial " << trial;
        const int dB = static_cast<int>(b.size()) - 1;
        // A remainder has a lower degree than its divisor; for a constant divisor no such degree
        // exists and the remainder must be exactly {0}.
        if (dB > 0) {
            ASSERT_LT(r.degree(), dB) << "trial " << trial;
        } else {
            ASSERT_EQ(Coeffs{0}, r.coeffs());
        }
        // With the bound on the remainder's degree, this identity fixes q and r uniquely, so no
        // separate reference division is needed.
        ASSERT_EQ(a, add(mul(q.coeffs(), b), r.coeffs())) << "trial " << trial;
        Poly r2 = make({0});
        ASSERT_EQ(StatusOk, zevsPolyGFMod_8u(pa.get(), pb.get(), r2.get()));
        ASSERT_EQ(r.coeffs(), r2.coeffs()) << "trial " << trial;
    }
}

TEST_P(PolyProperties, GcdOfMultiplesOfCoprimePolynomials) {
    SEED_TRACE();
    // Pairs that are not coprime are passed over without being counted, so the loop runs until 60
    // coprime pairs have been checked.
    for (int trial = 0, done = 0; done < 60; ++trial) {
        const Coeffs a = random(1 + degreeUpTo(12)), b = random(1 + degreeUpTo(12));
        Poly pa = make(a), pb = make(b), g = make({0});
        ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(pa.get(), pb.get(), g.get()));
        if (g.degree() != 0) continue;  // not coprime
        // Both operands have degree at least 1, so their gcd cannot be zero, and a result of
        // degree 0 is a non-zero constant.
        ASSERT_NE(0, g.coeffs()[0]);
        ++done;
        const Coeffs c = random(1 + degreeUpTo(10));
        Poly ac = make(mul(a, c)), bc = make(mul(b, c));
        // For coprime a and b the gcd of ac and bc is c up to a constant factor. The destination
        // still holds the previous gcd, which the call has to replace.
        ASSERT_EQ(StatusOk, zevsPolyGFGCD_8u(ac.get(), bc.get(), g.get()));
        const Coeffs result = g.coeffs();
        ASSERT_EQ(c.size(), result.size()) << "trial " << trial;
        // The gcd is not scaled to a fixed form, so the factor k is taken from the leading
        // coefficients and the remaining ones are compared through it.
        const std::uint8_t k = gf.div(static_cast<std::uint8_t>(result.back()), static_cast<std::uint8_t>(c.back()));
        for (std::size_t i = 0; i < c.size(); ++i) {
            ASSERT_EQ(gf.mul(k, static_cast<std::uint8_t>(c[i])), result[i]) << "trial " << trial << ", i " << i;
        }
    }
}

TEST_P(PolyProperties, RootsOfSplitAndRandomPolynomials) {
    SEED_TRACE();
    const int n = gf.order - 1;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<int> all(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i + 1;
        // A prefix of a shuffled list of 1 to n gives distinct non-zero roots, between 1 and 30 of
        // them, or at most 15 in GF(2^4).
        std::shuffle(all.begin(), all.end(), rng);
        Coeffs chosen(all.begin(), all.begin() + 1 + degreeUpTo(std::min(n, 30) - 1));
        // A random non-zero scale, so that the leading coefficient is not always 1; it does not
        // change the roots.
        Coeffs product = {element(true)};
        for (int r : chosen) product = mul(product, {r, 1});
        // The roots are reported in increasing order, whatever the order of the factors.
        std::sort(chosen.begin(), chosen.end());

        Poly p = make(product);
        // Exactly as many bytes as the degree, the most roots there can be.
        Bytes roots(chosen.size(), 0);
        int count = -1;
        ASSERT_EQ(StatusOk, zevsPolyGFRoots_8u(p.get(), roots.data(), &count));
        ASSERT_EQ(chosen, Coeffs(roots.begin(), roots.begin() + count)) << "trial " << trial;

        // Any polynomial: the first zeros in increasing order, up to its degree.
        const Coeffs q = random(1 + degreeUpTo(8));
        Coeffs zeros;
        // Starts at 1 because zero is not reported, and stops once as many zeros are found as the
        // degree of q, the same bound that Roots keeps.
        for (int x = 1; x <= n && zeros.size() + 1 < q.size(); ++x) {
            if (value(q, static_cast<std::uint8_t>(x)) == 0) zeros.push_back(x);
        }
        Poly pq = make(q);
        Bytes found(q.size(), 0);
        ASSERT_EQ(StatusOk, zevsPolyGFRoots_8u(pq.get(), found.data(), &count));
        ASSERT_EQ(zeros, Coeffs(found.begin(), found.begin() + count)) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, PolyProperties, ::testing::Values(FieldParam{8, 0x11D}, FieldParam{4, 0x13}),
                         [](const ::testing::TestParamInfo<FieldParam>& info) {
                             // GoogleTest requires unique suffixes of letters, digits and
                             // underscores; the order of the field gives GF256 and GF16.
                             return "GF" + std::to_string(1 << info.param.m);
                         });

}  // namespace

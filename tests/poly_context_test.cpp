// SPDX-License-Identifier: MIT
// Polynomial contexts: size, creation, access, loading, degree changes and
// copies, with their statuses in validation order; a refused call changes
// nothing.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "poly/poly_state.h"
#include "tests/fixtures.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;
using fixtures::Field;
using fixtures::Poly;

// The coefficients follow the PolyGF_8u header in the same block, so every size expected below is
// this value plus the largest degree plus one. It is an int because the library reports sizes as
// int.
constexpr int kHeader = static_cast<int>(sizeof(PolyGF_8u));

// The field context where a polynomial context is expected.
PolyGF_8u* asPoly(Field& f) {
    // Only for calls that must stop at the context tag. Nothing may read the result as a
    // polynomial, since the block holds a GFState_8u.
    return reinterpret_cast<PolyGF_8u*>(f.block.data());
}

// Two fields of different size, so that a re-initialisation or a copy which should change a
// polynomial's field reference can be seen to do so.
class PolyContext : public ::testing::Test {
protected:
    // 0x13 is binary 10011, that is x^4 + x + 1. The elements are 0 to 15, which makes 16 the
    // smallest byte that is not a coefficient.
    Field gf16{4, 0x13};
    Field gf256{8, 0x11D};
};

TEST(PolySize, IsTheHeaderPlusOneByteACoefficient) {
    struct Case {
        int maxDegree;
        Status status;
        int size;  // -1: untouched
    };
    // The limit is where the int result would overflow: kHeader + (INT_MAX - kHeader - 1) + 1 is
    // exactly INT_MAX, and one degree more no longer fits.
    const Case cases[] = {
        {0, StatusOk, kHeader + 1},
        {5, StatusOk, kHeader + 6},
        {INT_MAX - kHeader - 1, StatusOk, INT_MAX},
        {INT_MAX - kHeader, StatusBadArgument, -1},
        {INT_MAX, StatusBadArgument, -1},
        {-1, StatusBadArgument, -1},
        {INT_MIN, StatusBadArgument, -1},
    };
    for (const Case& c : cases) {
        // Set again for each case, so a refused call must leave -1 rather than the size of an
        // earlier case.
        int size = -1;
        EXPECT_EQ(c.status, zevsPolyGFGetSize_8u(c.maxDegree, &size)) << c.maxDegree;
        EXPECT_EQ(c.size, size) << c.maxDegree;
    }
    EXPECT_EQ(StatusNullPointer, zevsPolyGFGetSize_8u(0, nullptr));
    // With a bad degree and a null output together, the null pointer is reported, so that check
    // comes first.
    EXPECT_EQ(StatusNullPointer, zevsPolyGFGetSize_8u(-1, nullptr));
}

TEST_F(PolyContext, InitChecksRangeBeforeTagAndRefusalsWriteNothing) {
    // Larger than the field header, so looking for the tag stays inside the buffer.
    Bytes raw(sizeof(GFState_8u) + 32, 0);  // no tag
    const auto* notAField = reinterpret_cast<const GFState_8u*>(raw.data());
    // Room for a maximum degree of 3, the one the tag cases ask for, so the size of the block
    // plays no part in those refusals.
    Bytes block(static_cast<std::size_t>(kHeader) + 4, 0xCC);
    const Bytes before = block;
    auto* p = reinterpret_cast<PolyGF_8u*>(block.data());
    Poly other(gf16.get(), 1);
    struct Case {
        const char* what;
        const GFState_8u* field;
        int maxDegree;
        PolyGF_8u* poly;
        Status status;
    };
    // The cases with two things wrong fix the order: null pointers first, then the degree range,
    // then the field's tag.
    const Case cases[] = {
        {"null field", nullptr, 3, p, StatusNullPointer},
        {"null polynomial", gf16.get(), 3, nullptr, StatusNullPointer},
        {"null field, bad degree", nullptr, -1, p, StatusNullPointer},
        {"negative degree, untagged field", notAField, -1, p, StatusBadArgument},
        {"oversized degree", gf16.get(), INT_MAX, p, StatusBadArgument},
        {"untagged field", notAField, 3, p, StatusContextMismatch},
        {"a polynomial as field", reinterpret_cast<const GFState_8u*>(other.get()), 3, p, StatusContextMismatch},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, zevsPolyGFInit_8u(c.field, c.maxDegree, c.poly)) << c.what;
        EXPECT_EQ(before, block) << c.what;
    }
}

TEST_F(PolyContext, InitMakesTheZeroPolynomialWritingOneCoefficient) {
    Poly p(gf16.get(), 4);
    EXPECT_EQ(0, p.degree());
    EXPECT_EQ(gf16.get(), p.field());
    const std::uint8_t* c = p.coefficients();
    // Both bounds are asserted before the five coefficients are read, as the next comparison would
    // otherwise leave the block.
    ASSERT_GE(c, p.bytes().data() + kHeader);
    ASSERT_LE(c + 5, p.bytes().data() + p.bytes().size());
    // Only the constant coefficient is set to 0. The other four still hold the bytes the block had
    // before, so callers can't expect a cleared capacity.
    EXPECT_EQ(Bytes({0, 0xCC, 0xCC, 0xCC, 0xCC}), Bytes(c, c + 5));

    // Initialising over a polynomial in use drops its degree from 2 to 0 and replaces its field.
    p.set({1, 2, 3}, 2);
    ASSERT_EQ(StatusOk, zevsPolyGFInit_8u(gf256.get(), 4, p.get()));
    EXPECT_EQ(Bytes({0}), p.held());
    EXPECT_EQ(gf256.get(), p.field());
}

TEST_F(PolyContext, GetRefSkipsNullOutputsAndChecksTheTag) {
    Poly p(gf16.get(), 2);
    p.set({1, 2, 3}, 2);
    // The polynomial is the one pointer that is required; each output may be left out.
    EXPECT_EQ(StatusOk, zevsPolyGFGetRef_8u(nullptr, nullptr, nullptr, p.get()));

    std::uint8_t* c = nullptr;
    int degree = -1;
    const GFState_8u* field = nullptr;
    EXPECT_EQ(StatusNullPointer, zevsPolyGFGetRef_8u(&c, &degree, &field, nullptr));
    EXPECT_EQ(StatusContextMismatch, zevsPolyGFGetRef_8u(&c, &degree, &field, asPoly(gf16)));
    // The refused calls wrote none of the three outputs, so the starting values are still there.
    EXPECT_EQ(nullptr, c);
    EXPECT_EQ(-1, degree);
    EXPECT_EQ(nullptr, field);
    EXPECT_EQ(StatusOk, zevsPolyGFGetRef_8u(&c, &degree, &field, p.get()));
    EXPECT_EQ(2, degree);
    EXPECT_EQ(gf16.get(), field);
    EXPECT_EQ(Bytes({1, 2, 3}), Bytes(c, c + 3));
}

TEST_F(PolyContext, SetCoeffsStatusesInValidationOrder) {
    Poly p(gf16.get(), 2);  // capacity 3
    p.set({4, 5, 6}, 2);
    const Bytes before = p.bytes();
    // The first 16 is at index 2: degree 2 reads it and is refused, degree 1 stops before it.
    const Bytes bad = {1, 2, 16, 16};  // 16 is not an element of GF(16)
    const Bytes good = {1, 2, 3, 16};
    struct Case {
        const char* what;
        const Bytes* c;
        int degree;
        PolyGF_8u* poly;
        Status status;
    };
    // The field passed as a polynomial comes with a bad degree and bad coefficients, so the tag
    // must be checked before both. Degree 3 with the same bytes shows that the degree is checked
    // before the coefficients.
    const Case cases[] = {
        {"null coefficients", nullptr, 0, p.get(), StatusNullPointer},
        {"null polynomial", &good, 0, nullptr, StatusNullPointer},
        {"a field as polynomial", &bad, 5, asPoly(gf16), StatusContextMismatch},
        {"degree = capacity", &bad, 3, p.get(), StatusBadArgument},
        {"negative degree", &bad, -1, p.get(), StatusBadArgument},
        {"a coefficient 16", &bad, 2, p.get(), StatusOutOfRange},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, zevsPolyGFSetCoeffs_8u(c.c ? c.c->data() : nullptr, c.degree, c.poly)) << c.what;
        EXPECT_EQ(before, p.bytes()) << c.what;
    }
    // Bytes above the degree are neither read nor written.
    EXPECT_EQ(StatusOk, zevsPolyGFSetCoeffs_8u(good.data(), 2, p.get()));
    EXPECT_EQ(Bytes({1, 2, 3}), p.held());
    EXPECT_EQ(StatusOk, zevsPolyGFSetCoeffs_8u(bad.data(), 1, p.get()));
    EXPECT_EQ(Bytes({1, 2}), p.held());
    // The 3 stored by the previous call survives above the new degree 1.
    EXPECT_EQ(3, p.coefficients()[2]);
}

TEST_F(PolyContext, SetCoeffsStoresTheDegreeAsGiven) {
    Poly p(gf256.get(), 4);
    // Leading zeros are kept, so the stored degree can exceed the true one. The copy test below
    // shows the call that strips them.
    p.set({1, 0, 0}, 2);
    EXPECT_EQ(2, p.degree());
    p.set({9, 8, 7, 6, 255}, 4);  // degree = capacity - 1
    EXPECT_EQ(Bytes({9, 8, 7, 6, 255}), p.held());
}

TEST_F(PolyContext, SetDegreeClearsRaisedCoefficientsOnly) {
    Poly p(gf16.get(), 5);
    p.set({1, 2, 3}, 2);
    std::uint8_t* c = p.coefficients();
    // Stale values above degree 2, written through the pointer, which raising the degree has to
    // clear.
    c[3] = c[4] = c[5] = 9;
    ASSERT_EQ(StatusOk, zevsPolyGFSetDegree_8u(5, p.get()));
    EXPECT_EQ(Bytes({1, 2, 3, 0, 0, 0}), p.held());

    c[3] = c[4] = c[5] = 9;
    ASSERT_EQ(StatusOk, zevsPolyGFSetDegree_8u(2, p.get()));
    // Lowering the degree writes no coefficient. The old bytes stay, which is why the next raise
    // must clear them again.
    EXPECT_EQ(Bytes({1, 2, 3, 9, 9, 9}), Bytes(c, c + 6));
    ASSERT_EQ(StatusOk, zevsPolyGFSetDegree_8u(5, p.get()));
    EXPECT_EQ(Bytes({1, 2, 3, 0, 0, 0}), p.held());

    const Bytes before = p.bytes();
    EXPECT_EQ(StatusNullPointer, zevsPolyGFSetDegree_8u(2, nullptr));
    // Degree 9 is beyond the capacity used here, yet the tag decides: it is checked before the
    // degree.
    EXPECT_EQ(StatusContextMismatch, zevsPolyGFSetDegree_8u(9, asPoly(gf16)));
    EXPECT_EQ(StatusBadArgument, zevsPolyGFSetDegree_8u(6, p.get()));
    EXPECT_EQ(StatusBadArgument, zevsPolyGFSetDegree_8u(-1, p.get()));
    EXPECT_EQ(before, p.bytes());
}

TEST_F(PolyContext, CopyNormalisesAndTakesTheSourceField) {
    Poly src(gf16.get(), 6);
    // Stored with degree 4 but holding 5 + 7x, so two coefficients are enough for the copy.
    src.set({5, 7, 0, 0, 0}, 4);
    Poly dst(gf256.get(), 1);  // capacity 2
    ASSERT_EQ(StatusOk, zevsPolyGFCopy_8u(src.get(), dst.get()));
    EXPECT_EQ(Bytes({5, 7}), dst.held());
    EXPECT_EQ(gf16.get(), dst.field());
    // Normalising applies to the destination; the source keeps its stored degree.
    EXPECT_EQ(4, src.degree());

    // Four zero coefficients normalise to degree 0, which fits even a capacity of one.
    Poly zero(gf16.get(), 3);
    zero.set({0, 0, 0, 0}, 3);
    Poly small(gf16.get(), 0);
    ASSERT_EQ(StatusOk, zevsPolyGFCopy_8u(zero.get(), small.get()));
    EXPECT_EQ(Bytes({0}), small.held());

    // Copying onto itself is allowed and normalises in place, from degree 4 to 1.
    ASSERT_EQ(StatusOk, zevsPolyGFCopy_8u(src.get(), src.get()));
    EXPECT_EQ(Bytes({5, 7}), src.held());
}

TEST_F(PolyContext, CopyRefusalsWriteNothing) {
    Poly src(gf16.get(), 4);
    // Three coefficients are left after normalising, one more than dst can hold.
    src.set({1, 2, 3, 0, 0}, 4);  // normalised degree 2
    Poly dst(gf256.get(), 1);
    dst.set({8, 9}, 1);
    const Bytes before = dst.bytes();
    struct Case {
        const char* what;
        const PolyGF_8u* src;
        PolyGF_8u* dst;
        Status status;
    };
    // A null source wins over a destination without the right tag, and the capacity is compared
    // last, once both tags have matched.
    const Case cases[] = {
        {"null source", nullptr, dst.get(), StatusNullPointer},
        {"null destination", src.get(), nullptr, StatusNullPointer},
        {"null source, untagged destination", nullptr, asPoly(gf16), StatusNullPointer},
        {"a field as source", asPoly(gf16), dst.get(), StatusContextMismatch},
        {"a field as destination", src.get(), asPoly(gf16), StatusContextMismatch},
        {"normalised degree 2 into capacity 2", src.get(), dst.get(), StatusCapacity},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, zevsPolyGFCopy_8u(c.src, c.dst)) << c.what;
        EXPECT_EQ(before, dst.bytes()) << c.what;
    }
}

}  // namespace

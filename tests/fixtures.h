/* SPDX-License-Identifier: MIT */
// Fixtures shared by the tests: a field context and a polynomial context,
// each in a block of the size the library reports, and the reference
// arithmetic on polynomials over GF(2) held as bit masks.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zevdi.h"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// The coefficients c[0..m] of a polynomial of degree m, bit i of the mask
// being the coefficient of x^i.
inline Bytes coefficientsOf(std::uint32_t mask, int m) {
    Bytes c(static_cast<std::size_t>(m) + 1);
    for (int i = 0; i <= m; ++i) c[static_cast<std::size_t>(i)] = (mask >> i) & 1u;
    return c;
}

// Marks a field construction that is itself under test: its block is first
// filled with `fill`, so that a refused construction can be seen to write
// nothing, and its status is kept for the test to check.
struct UnderTest {
    std::uint8_t fill;
};

// GF(2^m) with the field polynomial given as a mask.  The tables lie inside
// the block, whose buffer a move keeps in place.
struct Field {
    Bytes block;
    Status status = StatusOk;

    // A field that a test builds on: the construction must succeed.
    Field(int m, std::uint32_t mask) : Field(m, mask, UnderTest{0}) { EXPECT_EQ(StatusOk, status); }
    Field(int m, std::uint32_t mask, UnderTest construction) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevsGFGetSize_8u(m, &size));
        block.assign(static_cast<std::size_t>(size), construction.fill);
        const Bytes c = coefficientsOf(mask, m);
        status = zevsGFInit_8u(m, c.data(), get());
    }
    Field(Field&&) = default;
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    GFState_8u* get() { return reinterpret_cast<GFState_8u*>(block.data()); }
    const GFState_8u* get() const { return reinterpret_cast<const GFState_8u*>(block.data()); }
};

// A polynomial context in a block of the reported size, the block first
// filled with a pattern.  The context points into its block: it may move,
// which keeps the buffer in place, but never be copied.
class Poly {
public:
    static constexpr std::uint8_t kFill = 0xCC;

    Poly(const GFState_8u* field, int maxDegree, std::uint8_t fill = kFill) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevsPolyGFGetSize_8u(maxDegree, &size));
        block_.assign(static_cast<std::size_t>(size), fill);
        EXPECT_EQ(StatusOk, zevsPolyGFInit_8u(field, maxDegree, get()));
    }
    Poly(Poly&&) = default;
    Poly(const Poly&) = delete;
    Poly& operator=(const Poly&) = delete;

    PolyGF_8u* get() { return reinterpret_cast<PolyGF_8u*>(block_.data()); }
    std::uint8_t* coefficients() {
        std::uint8_t* c = nullptr;
        EXPECT_EQ(StatusOk, zevsPolyGFGetRef_8u(&c, nullptr, nullptr, get()));
        return c;
    }
    int degree() {
        int d = -1;
        EXPECT_EQ(StatusOk, zevsPolyGFGetRef_8u(nullptr, &d, nullptr, get()));
        return d;
    }
    const GFState_8u* field() {
        const GFState_8u* f = nullptr;
        EXPECT_EQ(StatusOk, zevsPolyGFGetRef_8u(nullptr, nullptr, &f, get()));
        return f;
    }
    // Coefficients 0..degree of the stored polynomial.
    Bytes held() {
        const std::uint8_t* c = coefficients();
        return Bytes(c, c + degree() + 1);
    }
    void set(const Bytes& c, int degree) { EXPECT_EQ(StatusOk, zevsPolyGFSetCoeffs_8u(c.data(), degree, get())); }
    // The whole block, header included: a refused call must leave it as it was.
    const Bytes& bytes() const { return block_; }

private:
    Bytes block_;
};

// ---- Polynomials over GF(2) as bit masks, bit i the coefficient of x^i ----

inline int degreeOf(std::uint64_t p) {
    return std::bit_width(p) - 1;
}

// a modulo p.
inline std::uint64_t reduce(std::uint64_t a, std::uint64_t p) {
    const int d = degreeOf(p);
    while (a != 0 && degreeOf(a) >= d) a ^= p << (degreeOf(a) - d);
    return a;
}

inline bool irreducibleByTrialDivision(std::uint64_t p) {
    for (std::uint64_t d = 2; degreeOf(d) <= degreeOf(p) / 2; ++d) {
        if (reduce(p, d) == 0) return false;
    }
    return true;
}

}  // namespace fixtures

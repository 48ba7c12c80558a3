/* SPDX-License-Identifier: MIT */
// Word-level arithmetic in GF(2^m) without tables, used while a field is
// being built, and the factor table of the Mersenne numbers 2^n - 1.
#pragma once

#include <cstdint>

struct GFState_8u;

namespace zevdi {

// Sum of c[i] * 2^i for i = 0..m (Horner from the top); 0 for m outside 0..31.
std::uint32_t GFPackPoly(const std::uint8_t* coefficients, int m);

// a * b modulo the field polynomial P of degree m, for a, b below 2^m.
std::uint8_t GFMulPacked(std::uint8_t a, std::uint8_t b, std::uint32_t fieldPolynomial, int m);

// a^e for e >= 0, by square-and-multiply; 0^e = 0, a^0 = 1 otherwise.
std::uint8_t GFPowPacked(std::uint8_t a, std::uint32_t e, std::uint32_t fieldPolynomial, int m);

// Number of leading zero bits of w; 32 for w = 0.
int CountLeadingZeros32(std::uint32_t w);

// 1 when the non-zero element a generates the multiplicative group of
// GF(2^m): a^((2^m - 1) / p) != 1 for every prime p dividing 2^m - 1.
int GFIsPrimitiveElement(std::uint8_t a, std::uint32_t fieldPolynomial, int m);

// The smallest a with GFIsPrimitiveElement(a, fieldPolynomial, m), the
// field polynomial irreducible; 2^m as a byte when there is none (m = 1).
std::uint8_t GFSmallestPrimitiveElement(std::uint32_t fieldPolynomial, int m);

// Fills pExp, pLog and both tables of a context whose m, order,
// fieldPolynomial and primitiveElement are set.
void GFBuildTables(GFState_8u* field);

// Row n of the Mersenne factor table, n = 1..64: 1, the distinct primes below
// 2^n - 1 that divide it in ascending order, then 2^n - 1.  Null and 0 for
// any other n.
inline constexpr int kMersenneFactorRows = 64;
const std::uint64_t* MersenneFactorRow(int n);
int MersenneFactorCount(int n);

}  // namespace zevdi

/* SPDX-License-Identifier: MIT */
// The small-polynomial entries of the kernels (gf_kernels.h): the two
// key-equation iterations of the decoders, written once over a form's
// operations type and instantiated in each form's poly_<form>.cpp, built
// with that form's instruction set.
//
// An operations type Ops gives
//     static void scaleAndAdd(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* aRow,
//                             const std::uint8_t* b, const std::uint8_t* bRow, int count);
// with dst[i] = sa a[i] ^ sb b[i] for i < count rounded up to its vector's
// bytes (a power of 2, at most 64), aRow and bRow the product rows of sa and
// sb; dst may be a, not b.  Each form's
// Ops lies in an unnamed namespace, so every instantiation is its own, with
// internal linkage: one instantiated alike in files built for other
// instruction sets could otherwise be merged by the linker into code this
// processor does not run.
//
// Both iterations run on arrays that hold a polynomial and a companion in
// one: every update multiplies the whole array by one scalar and adds
// another scalar times a second array read at an offset, one vector product
// per vector of the array instead of one table walk per coefficient.  They
// are inversion-free, so the locator and the evaluator come out multiplied
// by one common nonzero factor, which Forney's ratio Omega / Lambda' and the
// roots do not see.
//
// Everything here has internal linkage, for the reason above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"

namespace zevdi::kernels {
namespace {

// Zero bytes before each array, as far as an offset read reaches, and the
// room of an array: a locator of up to 255 terms and a companion of 257.
constexpr int kLeadRoom = 256;
constexpr int kArrayRoom = 512 + 64;

int roundUp(int bytes, int to) {
    return (bytes + to - 1) / to * to;
}

const std::uint8_t* polyRowOf(const std::uint8_t* rows, std::uint8_t s) {
    return rows + std::size_t{s} * kRowBytes;
}

// Clears the bytes an array and its offset reads touch.
void clearArray(std::uint8_t* array, int lead, int span) {
    std::memset(array - lead, 0, static_cast<std::size_t>(lead + span));
}

int degreeBelow(const std::uint8_t* c, int terms) {
    int d = terms - 1;
    while (d > 0 && c[d] == 0) --d;
    return d;
}

// p times the factors 1 + X x of count locators X, mod x^(limit+1): one
// product sum p + X (x p) a factor, from one array into the other.
template <class Ops>
int mulLinearFactorsOver(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                         const std::uint8_t* rows) {
    const int width = limit + 1;
    const int span = roundUp(width, 64);
    alignas(64) std::uint8_t storage[2][kLeadRoom + kArrayRoom];
    std::uint8_t* a = storage[0] + kLeadRoom;
    std::uint8_t* b = storage[1] + kLeadRoom;
    clearArray(a, 64, span);
    clearArray(b, 64, span);
    std::memcpy(a, p, static_cast<std::size_t>(degree) + 1);
    const std::uint8_t* one = polyRowOf(rows, 1);
    for (int l = 0; l < count; ++l) {
        Ops::scaleAndAdd(b, a, one, a - 1, polyRowOf(rows, locators[l]), width);
        std::uint8_t* product = b;
        b = a;
        a = product;
    }
    const int top = degree + count < limit ? degree + count : limit;
    const int productDegree = degreeBelow(a, top + 1);
    std::memcpy(p, a, static_cast<std::size_t>(top) + 1);
    return productDegree;
}

// Berlekamp-Massey (gf_kernels.h) on arrays [sigma | sigma xi]: the
// companion holds sigma xi mod x^(checks+1), whose term r is the
// discrepancy of step r.  The correction B is kept as x^shift times an
// array [b | b xi], so a step is
//     sigma' = gamma sigma + delta x^shift b,
// gamma the discrepancy at B's last lengthening, and the companions follow
// by the same two products.  A lengthening makes the old array the new b.
//
// The register's length L never falls, and a word within the radius ends
// with L = its errors <= t = (checks - rho) / 2; so the iteration stops when
// L passes t.  Until then deg sigma <= L and deg x^shift b <= L at every
// update (Massey), and sigma's part needs only t + 1 terms.
template <class Ops>
int berlekampMasseyOver(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                        const std::uint8_t* rows) {
    const int radius = (checks - rho) / 2;
    const int P = radius + 1;
    const int width = P + checks + 1;
    const int lead = roundUp(checks - rho + 2, 64);
    const int span = roundUp(width, 64);
    alignas(64) std::uint8_t storage[3][kLeadRoom + kArrayRoom];
    std::uint8_t* c = storage[0] + kLeadRoom;
    std::uint8_t* b = storage[1] + kLeadRoom;
    std::uint8_t* spare = storage[2] + kLeadRoom;
    clearArray(c, lead, span);
    clearArray(spare, lead, span);
    c[0] = 1;
    std::memcpy(c + P, xi, static_cast<std::size_t>(checks) + 1);
    std::memcpy(b - lead, c - lead, static_cast<std::size_t>(lead + span));

    const std::uint8_t* gammaRow = polyRowOf(rows, 1);
    int shift = 1;
    int length = 0;  // of the register that generates xi_(rho+1)..xi_r
    for (int r = rho + 1; r <= checks; ++r) {
        const std::uint8_t delta = c[P + r];
        if (delta != 0) {
            const bool lengthens = 2 * length <= r - rho - 1;
            if (lengthens && r - rho - length > radius) return -1;
            Ops::scaleAndAdd(spare, c, gammaRow, b - shift, polyRowOf(rows, delta), width);
            if (lengthens) {
                std::uint8_t* oldB = b;
                b = c;
                c = spare;
                spare = oldB;
                gammaRow = polyRowOf(rows, delta);
                shift = 0;
                length = r - rho - length;
            } else {
                std::uint8_t* old = c;
                c = spare;
                spare = old;
            }
        }
        ++shift;
        // Once r - rho >= length + t, t = (checks - rho) / 2 errors within
        // the radius, sigma is final for every word within it: a register
        // that generated the first r - rho terms and failed on a later one
        // would force any generator of the whole sequence to more than t
        // stages (Massey), and the errors' locator is one of at most t.  A
        // word beyond the radius fails the decoder's final check either way.
        if (r - rho >= length + radius) break;
    }
    const int degree = degreeBelow(c, P);
    std::memcpy(locator, c, static_cast<std::size_t>(degree) + 1);
    std::memcpy(evaluator, c + P, static_cast<std::size_t>(checks) + 1);
    return degree;
}

// Euclid (gf_kernels.h) on arrays [r | t] of P = checks + 2 remainder terms
// and the cofactor t of t S~ = r mod x^(checks+1), from [x^(checks+1) | 0]
// and [S~ | 1].  Each quotient term, from the top, is the division step
//     a' = lead(b) a + a_j x^(j - deg b) b,
// which clears a_j and keeps both parts of a in step; the cofactor's degree
// stays below checks + 2.
template <class Ops>
int euclidOver(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
           int modifiedDegree, int checks, int threshold, const std::uint8_t* rows) {
    const int P = checks + 2;
    const int width = 2 * P;
    const int lead = roundUp(P, 64);
    const int span = roundUp(width, 64);
    alignas(64) std::uint8_t storage[2][kLeadRoom + kArrayRoom];
    std::uint8_t* a = storage[0] + kLeadRoom;
    std::uint8_t* b = storage[1] + kLeadRoom;
    clearArray(a, lead, span);
    clearArray(b, lead, span);
    a[checks + 1] = 1;
    std::memcpy(b, modified, static_cast<std::size_t>(modifiedDegree) + 1);
    b[P] = 1;
    int dA = checks + 1;
    int dB = modifiedDegree;
    while (dB > threshold) {
        const std::uint8_t* leadRow = polyRowOf(rows, b[dB]);
        for (int j = dA; j >= dB; --j) {
            if (a[j] != 0) Ops::scaleAndAdd(a, a, leadRow, b - (j - dB), polyRowOf(rows, a[j]), width);
        }
        dA = dB;
        dB = degreeBelow(a, dB);
        std::uint8_t* divisor = a;
        a = b;
        b = divisor;
    }
    std::memcpy(remainder, b, static_cast<std::size_t>(dB) + 1);
    *cofactorDegree = degreeBelow(b + P, P);
    std::memcpy(cofactor, b + P, static_cast<std::size_t>(*cofactorDegree) + 1);
    return dB;
}

}  // namespace
}  // namespace zevdi::kernels

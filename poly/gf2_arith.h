/* SPDX-License-Identifier: MIT */
// Polynomials over GF(2) packed 64 coefficients to a word, for the
// irreducibility and primitivity tests: bit j of word w is the coefficient of
// x^(64 w + j).  Residues modulo f of degree n are reduced by Barrett's
// method, which for polynomials is exact: with mu = floor(x^(2n) / f) and
// deg a < 2n, floor(a / f) = floor(floor(a / x^n) mu / x^n).
// No argument checks: the callers size every region for its degree.
#pragma once

#include <cstdint>

namespace zevdi::gf2 {

using Word = std::uint64_t;
inline constexpr int kWordBits = 64;

// The carry-less products every other routine rests on.
struct Kernels {
    // Words from..to-1 of the product a[0..na) * b[0..nb), into p[from..to),
    // 0 <= from < to <= na + nb; the other words of p are not written.
    void (*multiply)(const Word* a, int na, const Word* b, int nb, Word* p, int from, int to);
    // p[0..2n) = a[0..n)^2.
    void (*square)(const Word* a, int n, Word* p);
};

// Shifts, masks and a 4-bit window product: any processor.
extern const Kernels kPortableKernels;

// PCLMULQDQ, on x86 processors that have it; null elsewhere.
const Kernels* carrylessKernels();

// The carry-less kernels where the processor has them, else the portable ones.
const Kernels& fastestKernels();

// Words that hold the coefficients of x^0..x^(bits-1).
inline int wordsFor(int bits) {
    return (bits + kWordBits - 1) / kWordBits;
}

// Where the words of the arithmetic modulo f of degree n >= 1 live; three
// regions, which may lie in different blocks.
struct Workspace {
    Word* modulus;   // modulusWords(n): f, then mu
    Word* residues;  // residueWords(n): the two residues of a test and a quotient
    Word* products;  // productWords(n): a product and the multiple of f that reduces it
};

inline int modulusWords(int n) {
    return 2 * wordsFor(n + 1);
}
inline int residueWords(int n) {
    return 3 * wordsFor(n);
}
inline int productWords(int n) {
    return 2 * (wordsFor(n) + wordsFor(n + 1));
}
inline int workspaceWords(int n) {
    return modulusWords(n) + residueWords(n) + productWords(n);
}

// Lays the three regions out one after the other in storage of
// workspaceWords(n) words.
inline Workspace contiguousWorkspace(Word* storage, int n) {
    return {storage, storage + modulusWords(n), storage + modulusWords(n) + residueWords(n)};
}

// Degrees up to this one run in single words, without kernels or workspace.
inline constexpr int kMaxSingleWordDegree = 32;

// f of degree n >= 1 over GF(2), coefficients f[0..n] read as "non-zero
// means 1": 1 when gcd(f, x^(q^i) - x) = 1 for every i = 1..floor(n/2),
// q = 2^m (Ben-Or), else 0.  For n above kMaxSingleWordDegree the
// arithmetic runs in workspace with the given kernels.
int benOrIrreducible(const std::uint8_t* f, int n, int m, const Kernels& kernels, const Workspace& workspace);

// 1 when x^e mod f is the constant 1 for e = order and for no
// e = order / divisors[j], j = 0..count-1, that is at least n (x^e with e
// below n is its own remainder), else 0.  f as above, n >= 1; x^1 is x
// itself, even for n = 1.
int orderOfXIs(const std::uint8_t* f, int n, std::uint64_t order, const std::uint64_t* divisors, int count,
               const Kernels& kernels, const Workspace& workspace);

}  // namespace zevdi::gf2

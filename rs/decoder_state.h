/* SPDX-License-Identifier: MIT */
// The decoder context and the checks both decoders make on entry.
#pragma once

#include <cstdint>

#include "code_tables.h"
#include "poly/poly_state.h"

// The code engine's description of a code, and the decoder context of the
// public entry points, which are its full-length, spacing-1 case.
//
// The code has n <= 2^m - 1 stored positions and generator roots
// r_i = h^(b0 + i), i < n - k, for an element h = g^step of full order (step
// prime to 2^m - 1): codeword byte j is the coefficient of x^e, e = n - 1 - j,
// and its locator is X = h^e.  A shortened code is the full-length code of
// step h whose leading positions are zero and not stored; its tables and
// its root search cover only the n stored positions.
//
// Fixed part of a decoder context; the n - k generator roots follow it, then
// the tables, all inside the context.  The kernels evaluate at the points
// gamma h^i (see gf_kernels.h): the syndromes at the roots, gamma = r_0,
// i < n - k; the root search at the trial points X^-1 = h^-(n-1-i) of the
// positions i < n, gamma = h^-(n-1).
struct RSDecodeState_8u {
    std::uint32_t tag;
    std::int32_t codeLength;  // n, stored positions
    std::int32_t dataLength;  // k, 0 < k < n
    std::int16_t step;        // log_g h < 2^m - 1, 1 for the entry points' codes
    std::int16_t firstPower;  // b0, with r_0 = h^b0
    const GFState_8u* pGF;
    std::uint8_t* pRoots;  // roots[i] = h^(b0 + i), i < n - k
    zevdi::RemainderTables tables;
    const std::uint8_t* pLaneBlocks;      // h^(l e), e <= n - k
    const std::uint8_t* pSyndromeBlocks;  // r_0^e h^(16 a e), e < n - k
    const std::uint8_t* pSearchBlocks;    // h^-(n-1)e h^(16 a e), e <= n - k
    const std::uint8_t* pTrialPoints;     // h^-(n-1-i), i < n
    zevdi::kernels::MulbBasis mulbBasis;  // of the field, zero below 256 elements
};

namespace zevdi {

// Bytes of the engine's description of an (n, k) code over a field of the
// given order: the fixed part, the roots and the tables.
long long RSCodeBytes(int order, int n, int k);

// Builds the (n, k) code with roots h^(b0 + i), h = g^step, in state, a block
// of RSCodeBytes bytes that must not move; the arguments are valid:
// 2 <= n <= order - 1, 1 <= k < n, 0 <= b0 < order - 1, step prime to order - 1.
void RSBuildCode(RSDecodeState_8u* state, const GFState_8u& field, int n, int k, int firstPower, int step);

// The exponents step e mod N of one code's locators, N = 2^m - 1, 0 <= e < N,
// without a division: the product is below 2^(2m), and 2^m q + r = q + r
// mod N folds it twice.  Its fields are read once, so a loop that stores
// bytes need not read the context again.
struct RSStepExponents {
    int step;
    int m;
    int N;
    explicit RSStepExponents(const RSDecodeState_8u& state)
        : step(state.step), m(state.pGF->m), N(state.pGF->order - 1) {}
    int operator()(int e) const {
        int x = step * e;
        x = (x & N) + (x >> m);
        x = (x & N) + (x >> m);
        return x >= N ? x - N : x;
    }
    // -step e mod N.
    int inverse(int e) const {
        const int x = (*this)(e);
        return x == 0 ? 0 : N - x;
    }
};

// X^-1 = h^-e.
inline std::uint8_t RSLocatorInverse(const RSDecodeState_8u& state, int e) {
    return state.pGF->pExp[RSStepExponents(state).inverse(e)];
}

// The erasure list a decoder works with, copied from the caller's list when
// it is checked: the caller's list may lie in the work buffer, or change
// while the call runs, and only the checked copy is read afterwards.
// rho = count positions, rho = 0 for a null list.
struct ErasureList {
    int count;
    std::uint8_t positions[255];  // codeword indices, each below n <= 255
};

// A work buffer holds the received word and polynomials of n - k + 1 terms:
// three of them for Berlekamp-Massey, five for Euclid.
enum class DecoderAlgorithm { BerlekampMassey = 3, Euclid = 5 };

inline int workBufferBytes(const RSDecodeState_8u& state, DecoderAlgorithm algorithm) {
    return state.codeLength + static_cast<int>(algorithm) * (state.codeLength - state.dataLength + 1);
}

// Checks shared by both decoders, in order: null pointers, the decoder's
// tag, the erasure list (a negative count, more than n - k entries, or a
// position outside 0..n - 1), a work buffer of the reported size that
// overlaps the codeword, and received bytes that are not field elements.
// On success *erasures holds the checked copy of the list.
Status checkDecodeCall(const int* pErasureList, int erasureCount, const std::uint8_t* pCodeword,
                       const RSDecodeState_8u* pState, const std::uint8_t* pBuffer, DecoderAlgorithm algorithm,
                       ErasureList* erasures);

}  // namespace zevdi

// The decoder context and the checks both decoders make on entry.
#pragma once

#include <cstdint>

#include "code_tables.h"
#include "poly/poly_state.h"

// Fixed part of a decoder context; the n - k generator roots follow it, then
// the tables, all inside the context.  The kernels evaluate at the points
// gamma g^i (see gf_kernels.h): the syndromes at the roots, gamma = root,
// i < n - k; the root search at the trial points g^j, j = i + 1 <= n, gamma = g.
struct RSDecodeState_8u {
    std::uint32_t tag;
    std::int32_t codeLength;  // n = order - 1
    std::int32_t dataLength;  // k, 0 < k < n
    const GFState_8u* pGF;
    std::uint8_t* pRoots;  // roots[i] = root * g^i, i < n - k
    zevdi::RemainderTables tables;
    const std::uint8_t* pLaneBlocks;      // g^(l e), e <= n - k
    const std::uint8_t* pSyndromeBlocks;  // root^e g^(16 a e), e < n - k
    const std::uint8_t* pSearchBlocks;    // g^e g^(16 a e), e <= n - k
};

namespace zevdi {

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

/* SPDX-License-Identifier: MIT */
// Decoding in fields of at most 16 elements, where each call's fixed cost
// outweighs the work: the syndromes, the root search and the values at the
// roots are sums of table entries of 16 bytes, 8 bytes at a time, and the
// key equation is solved by scalar loops over the decoder's product rows and
// arrays on the stack, with no kernel dispatch.  The common codes
// (n - k = 2, 4, 6 over GF(8), 2, 4, 6, 8 over GF(16)) have a decoder of
// their own, compiled for their lengths, whose loops all have fixed trip
// counts and unroll.
#pragma once

#include <cstdint>

#include "decoder_state.h"

namespace zevdi {

// Codes over GF(2^m) with m <= 4 (n <= 15, n - k < 15) take the small path.
inline bool RSIsSmallCode(const RSDecodeState_8u& state) {
    return state.pGF->m <= 4;
}

// Tables of sums over every position or every point at once, for a small
// code: 16 bytes for each element c < 16,
// - for each codeword index j < n: the syndrome terms c roots[i]^(n-1-j),
//   i < n - k, so that the syndromes are a sum of one entry per position;
// - for each power i <= n - k: the terms c g^(i (j+1)) at the trial points
//   g^(j+1), j < n, so that a polynomial's values at every point are a sum of
//   one entry per coefficient.
// The bytes past n - k, or past n, are zero.
inline constexpr int kSmallTableEntry = 16;
inline constexpr int kSmallTableBytes = 16 * kSmallTableEntry;  // one position's or one power's entries
inline long long RSSmallFieldTablesBytes(int n, int k) {
    return n <= 15 ? static_cast<long long>(kSmallTableBytes) * (n + (n - k) + 1) : 0;
}

// Builds those tables in storage, RSSmallFieldTablesBytes(n, k) bytes.
void RSBuildSmallFieldTables(std::uint8_t* storage, const std::uint8_t* roots, int n, int k, const FieldTables& field);

// Errors-and-erasures decoding of a checked call's codeword, the key
// equation solved by the algorithm the caller called: the unique codeword
// within the radius (2 nu' + rho <= n - k) written back with StatusOk, else
// StatusDecodeFailure and the word as it was.
Status RSDecodeSmall(const ErasureList& erasures, std::uint8_t* codeword, const RSDecodeState_8u& state,
                     DecoderAlgorithm algorithm);

}  // namespace zevdi

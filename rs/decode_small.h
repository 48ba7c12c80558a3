// Decoding in fields of at most 16 elements, where each call's fixed cost
// outweighs the work: every stage is a scalar loop over the decoder's product
// rows and arrays on the stack, with no kernel dispatch.  The common codes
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

// In a field of at most 16 elements, an element's high nibble is zero: of
// the high half of a product row only its first byte, the product by that
// zero nibble, is ever read, and the other 15 bytes are free.  The decoder
// keeps there, in the row at codeword index j, the syndrome constants of
// position j: roots[i]^(n-1-j), i < n - k.  Built by decoder initialisation
// over the rows at rows, for a small code.
void RSBuildSmallFieldTables(std::uint8_t* rows, const std::uint8_t* roots, int n, int k, const FieldTables& field);

// Errors-and-erasures decoding of a checked call's codeword, the key
// equation solved by the algorithm the caller called: the unique codeword
// within the radius (2 nu' + rho <= n - k) written back with StatusOk, else
// StatusDecodeFailure and the word as it was.
Status RSDecodeSmall(const ErasureList& erasures, std::uint8_t* codeword, const RSDecodeState_8u& state,
                     DecoderAlgorithm algorithm);

}  // namespace zevdi

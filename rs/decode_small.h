// Decoding in fields of at most 16 elements, where each call's fixed cost
// outweighs the work: after the remainder, every stage is a scalar loop over
// the decoder's product rows and arrays on the stack, with no kernel
// dispatch and no tables built.
#pragma once

#include "decoder_state.h"

namespace zevdi {

// Berlekamp-Massey decoding of codes over GF(2^m) with m <= 4 (n <= 15,
// n - k < 16) takes the small path.
inline bool RSIsSmallCode(const RSDecodeState_8u& state) {
    return state.pGF->m <= 4;
}

// Errors-and-erasures decoding of a checked call's codeword by the
// Berlekamp-Massey iteration: the unique codeword within the radius
// (2 nu' + rho <= n - k) written back with StatusOk, else StatusDecodeFailure
// and the word as it was.
Status RSDecodeSmall(const ErasureList& erasures, std::uint8_t* codeword, const RSDecodeState_8u& state);

}  // namespace zevdi

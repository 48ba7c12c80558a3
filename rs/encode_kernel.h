// The division behind systematic encoding.  No checks: the caller validates
// the arguments.
#pragma once

#include <cstdint>

#include "field/gf_state.h"

namespace zevdi {

// parity[t] = coefficient of x^(d-1-t) of u(x) x^d mod g(x), highest power
// first as in a codeword, where u(x) = message[0] x^(k-1) + ... + message[k-1]
// and g(x) = generator[0] + ... + generator[d] x^d is monic, k + d <= 255.
// Every message byte is an element of the field.  parity may overlap
// message: the message is read before parity is written.
void RSEncodeParity(const std::uint8_t* message, int k, const std::uint8_t* generator, int d, std::uint8_t* parity,
                    const GFState_8u& field);

}  // namespace zevdi

// The division behind systematic encoding.  No checks: the caller validates
// the arguments.
#pragma once

#include <cstdint>

#include "field/gf_state.h"

namespace zevdi {

// remainder[t] = coefficient of x^t of u(x) x^d mod g(x) for t < d, where
// u(x) = message[0] x^(k-1) + ... + message[k-1] and g(x) = generator[0] +
// ... + generator[d] x^d, 1 <= d <= field.n - 1, is a Reed-Solomon generator:
// monic, no coefficient 0.  Every message byte is an element of the field;
// remainder overlaps neither message nor generator.
void RSEncodeRemainder(const std::uint8_t* message, int k, const std::uint8_t* generator, int d,
                       std::uint8_t* remainder, const FieldTables& field);

}  // namespace zevdi

/* SPDX-License-Identifier: MIT */
// The (n, k, root) checks that encoder and decoder contexts share.
#pragma once

#include "field/gf_state.h"
#include "frame/validate.h"

namespace zevdi {

// Lengths as a size query sees them, without a field: 2 <= n <= 255, 1 <= k < n.
inline Status requireCodeLengths(int codeLength, int dataLength) {
    if (Status s = require(codeLength >= 2 && codeLength <= 255, StatusOutOfRange)) return s;
    return require(dataLength >= 1 && dataLength < codeLength, StatusOutOfRange);
}

// A full-length code over the field: n = order - 1, 1 <= k < n, and a first
// root that is a non-zero element.
inline Status requireFullLengthCode(const GFState_8u& field, int codeLength, int dataLength, std::uint8_t root) {
    if (Status s = require(codeLength == field.order - 1, StatusOutOfRange)) return s;
    if (Status s = require(dataLength >= 1 && dataLength < codeLength, StatusOutOfRange)) return s;
    return require(isElement(field, root) && root != 0, StatusBadArgument);
}

}  // namespace zevdi

/* SPDX-License-Identifier: MIT */
// The one place where the ISA-L layer's encodes meet the vector kernels.
#pragma once

#include <cstdint>

namespace zevdi::isal {

// coding[i][b] = XOR_{j < k} c_ij data[j][b] for i < rows, b < length, with
// c_ij the coefficient of ISA-L's table at tables + 32 (k i + j), read at its
// byte 1 (the product c 0x01), as ISA-L's reference code reads it.  The
// arguments are valid: counts >= 1, no coding row overlapping another row.
void sumRows(int length, int k, int rows, const std::uint8_t* tables, const std::uint8_t* const* data,
             std::uint8_t* const* coding);

// coding[i][b] ^= c_{i, index} data[b] for i < rows, b < length; the same
// tables, index < k.
void addRow(int length, int k, int rows, int index, const std::uint8_t* tables, const std::uint8_t* data,
            std::uint8_t* const* coding);

}  // namespace zevdi::isal

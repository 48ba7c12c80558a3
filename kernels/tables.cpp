// SPDX-License-Identifier: MIT
// The kernels' tables, the same for every form.
#include <cstring>

#include "field/gf_state.h"
#include "gf_kernels.h"

namespace zevdi::kernels {

void buildProductRows(std::uint8_t* rows, const GFState_8u& field) {
    const FieldTables tables(field);
    for (int s = 0; s < field.order; ++s) {
        std::uint8_t* row = rows + kRowBytes * s;
        for (int x = 0; x < 16; ++x) {
            const auto low = static_cast<std::uint8_t>(x);
            const auto high = static_cast<std::uint8_t>(x << 4);
            row[x] = isElement(field, low) ? tables.mul(static_cast<std::uint8_t>(s), low) : 0;
            row[16 + x] = isElement(field, high) ? tables.mul(static_cast<std::uint8_t>(s), high) : 0;
        }
    }
}

std::uint64_t affineMatrixOfRow(const std::uint8_t* row) {
    // Byte k of columns is column k; transposing the 8x8 bit matrix (bit
    // 8 r + c to bit 8 c + r, by three exchanges of off-diagonal blocks) puts
    // bit i of every column in byte i, and reversing the bytes puts it in
    // byte 7 - i.
    std::uint64_t columns = 0;
    for (int k = 0; k < 8; ++k) {
        const std::uint8_t column = k < 4 ? row[1 << k] : row[16 + (1 << (k - 4))];
        columns |= std::uint64_t{column} << (8 * k);
    }
    std::uint64_t t = (columns ^ (columns >> 7)) & 0x00AA00AA00AA00AAULL;
    columns ^= t ^ (t << 7);
    t = (columns ^ (columns >> 14)) & 0x0000CCCC0000CCCCULL;
    columns ^= t ^ (t << 14);
    t = (columns ^ (columns >> 28)) & 0x00000000F0F0F0F0ULL;
    columns ^= t ^ (t << 28);
    return __builtin_bswap64(columns);
}

void splitIntoBlock(std::uint8_t* block, const std::uint8_t* constants, int count) {
    std::memset(block, 0, kBlockBytes);
    for (int l = 0; l < count; ++l) {
        block[l] = constants[l] & 15;
        block[16 + l] = static_cast<std::uint8_t>(constants[l] >> 4);
    }
}

}  // namespace zevdi::kernels

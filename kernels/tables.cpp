// SPDX-License-Identifier: MIT
// The kernels' tables, the same for every form.
#include <bit>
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

namespace {

// a b in GF(2)[y] / (y^8 + y^4 + y^3 + y + 1), GF2P8MULB's field.
std::uint8_t mulInMulbField(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned x = a;
    for (int k = 0; k < 8; ++k, x <<= 1) {
        if (x & 0x100) x ^= 0x11B;
        if (b >> k & 1) product ^= x;
    }
    return static_cast<std::uint8_t>(product);
}

}  // namespace

MulbBasis mulbBasisOf(const GFState_8u& field) {
    if (field.m != 8) return {0, 0};
    // beta, a root of the field's polynomial in GF2P8MULB's field, by Horner.
    unsigned beta = 2;
    for (; beta < 256; ++beta) {
        std::uint8_t value = 0;
        for (int k = 8; k >= 0; --k) {
            value = static_cast<std::uint8_t>(mulInMulbField(value, static_cast<std::uint8_t>(beta)) ^
                                              (field.fieldPolynomial >> k & 1));
        }
        if (value == 0) break;
    }
    // x^k -> beta^k, extended linearly, and its inverse from the table.
    std::uint8_t powers[8] = {1};
    for (int k = 1; k < 8; ++k) powers[k] = mulInMulbField(powers[k - 1], static_cast<std::uint8_t>(beta));
    std::uint8_t image[256];
    std::uint8_t preimage[256];
    for (int a = 0; a < 256; ++a) {
        std::uint8_t v = 0;
        for (int k = 0; k < 8; ++k) v ^= (a >> k & 1) ? powers[k] : 0;
        image[a] = v;
        preimage[v] = static_cast<std::uint8_t>(a);
    }
    std::uint8_t toRow[kRowBytes];
    std::uint8_t fromRow[kRowBytes];
    for (int x = 0; x < 16; ++x) {
        toRow[x] = image[x];
        toRow[16 + x] = image[x << 4];
        fromRow[x] = preimage[x];
        fromRow[16 + x] = preimage[x << 4];
    }
    return {affineMatrixOfRow(toRow), affineMatrixOfRow(fromRow)};
}

std::uint8_t applyBasis(std::uint64_t matrix, std::uint8_t x) {
    unsigned out = 0;
    for (int i = 0; i < 8; ++i) {
        const unsigned selected = static_cast<unsigned>(matrix >> (8 * (7 - i)) & x);
        out |= static_cast<unsigned>(std::popcount(selected) & 1) << i;
    }
    return static_cast<std::uint8_t>(out);
}

void splitIntoBlock(std::uint8_t* block, const std::uint8_t* constants, int count) {
    std::memset(block, 0, kBlockBytes);
    for (int l = 0; l < count; ++l) {
        block[l] = constants[l] & 15;
        block[16 + l] = static_cast<std::uint8_t>(constants[l] >> 4);
    }
}

}  // namespace zevdi::kernels

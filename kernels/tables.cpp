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

void splitIntoBlock(std::uint8_t* block, const std::uint8_t* constants, int count) {
    std::memset(block, 0, kBlockBytes);
    for (int l = 0; l < count; ++l) {
        block[l] = constants[l] & 15;
        block[16 + l] = static_cast<std::uint8_t>(constants[l] >> 4);
    }
}

}  // namespace zevdi::kernels

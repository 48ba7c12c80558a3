// SPDX-License-Identifier: MIT
// The encodes on the kernels' row sums.  The kernels want the constants of a
// pass input by input and a table per field element laid out for the form
// that runs; the element tables depend only on the field and the form, so
// they are prepared once, and each call reads its coefficients afresh from
// the caller's tables, which callers may rewrite between calls.
#include "isal/row_sums.h"

#include <algorithm>

#include "isal/gf256.h"
#include "kernels/gf_kernels.h"

namespace zevdi::isal {
namespace {

namespace kn = zevdi::kernels;

// Outputs summed in one pass over the inputs: their constants, input by
// input, fill a stack area of kMaxInputs * kOutputsPerPass bytes.
constexpr int kOutputsPerPass = 64;
// The kernels sum at most 255 inputs at once; further inputs are added on.
constexpr int kMaxInputs = 255;
// Columns of an update per pass over the outputs: the data's columns stay in
// the first-level cache while each output adds them.
constexpr int kUpdateColumns = 8192;

struct ElementTables {
    const kn::Kernels* kernels;
    alignas(64) std::uint8_t tables[256 * kn::kRowTableBytes];

    ElementTables() : kernels(&kn::activeKernels()) {
        std::uint8_t elements[256];
        for (int a = 0; a < 256; ++a) elements[a] = static_cast<std::uint8_t>(a);
        kernels->prepareRowTables(tables, elements, 256, kGf256.rows.data());
    }
};

const ElementTables& elementTables() {
    static const ElementTables prepared;
    return prepared;
}

std::uint8_t coefficient(const std::uint8_t* tables, int k, int i, int j) {
    return tables[32 * (static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)) + 1];
}

}  // namespace

void sumRows(int length, int k, int rows, const std::uint8_t* tables, const std::uint8_t* const* data,
             std::uint8_t* const* coding) {
    const ElementTables& prepared = elementTables();
    const int summed = std::min(k, kMaxInputs);
    std::uint8_t constants[kMaxInputs * kOutputsPerPass];
    for (int i0 = 0; i0 < rows; i0 += kOutputsPerPass) {
        const int outputs = std::min(kOutputsPerPass, rows - i0);
        for (int j = 0; j < summed; ++j) {
            for (int o = 0; o < outputs; ++o) constants[j * outputs + o] = coefficient(tables, k, i0 + o, j);
        }
        prepared.kernels->rowCombine(coding + i0, outputs, data, summed, length, constants, prepared.tables);
    }
    for (int j = summed; j < k; ++j) addRow(length, k, rows, j, tables, data[j], coding);
}

void addRow(int length, int k, int rows, int index, const std::uint8_t* tables, const std::uint8_t* data,
            std::uint8_t* const* coding) {
    const kn::Kernels& kernels = *elementTables().kernels;
    for (int b = 0; b < length; b += kUpdateColumns) {
        const int columns = std::min(kUpdateColumns, length - b);
        for (int i = 0; i < rows; ++i) {
            const std::uint8_t c = coefficient(tables, k, i, index);
            if (c != 0) kernels.mulAccumulate(coding[i] + b, data + b, columns, kGf256.row(c));
        }
    }
}

}  // namespace zevdi::isal

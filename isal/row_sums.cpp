// SPDX-License-Identifier: MIT
// The encodes on the kernels' matrix product.  Each call reads its
// coefficients afresh from the caller's tables, which callers may rewrite
// between calls, and looks up their entries for the form that runs in a
// table of the field's 256 elements, built once: the field is fixed, so an
// entry depends on the coefficient's value alone.  A matrix whose entries
// exceed the stack area is summed in tiles of outputs by inputs, each tile
// after the first of a column of tiles added on.
#include "isal/row_sums.h"

#include <algorithm>
#include <cstddef>

#include "isal/gf256.h"
#include "kernels/gf_kernels.h"

namespace zevdi::isal {
namespace {

namespace kn = zevdi::kernels;

// The prepared coefficients of one call or tile live in this many bytes of
// stack.
constexpr std::size_t kPreparedBudget = 16 * 1024;
constexpr int kMaxCoefficients = static_cast<int>(kPreparedBudget / kn::kMatrixEntryBytes);
// The kernel's limit on outputs and on inputs.
constexpr int kMaxSide = 256;
// A tile too large for the area: 16 outputs, which the widest form keeps in
// registers, by as many inputs as fit.  Each pass over a tile reads its
// inputs once and its outputs twice, so the traffic per coefficient,
// 1 / outputs + 2 / inputs, is least for outputs = 16 and inputs = 32 when
// both share the 512 coefficients of the area.
constexpr int kTileOutputs = 16;
constexpr int kTileInputs = kMaxCoefficients / kTileOutputs;
// Columns summed through all tiles before the next: the outputs a tile adds
// to stay in the second-level cache between their passes.
constexpr int kTileColumns = 16 * 1024;

// The form that runs and the entries of every element in it.
struct ActiveForm {
    const kn::Kernels& kernels;
    alignas(64) std::uint8_t elements[256 * kn::kMatrixEntryBytes];

    ActiveForm() : kernels(kn::activeKernels()) { kernels.prepareMatrixElements(elements, kGf256.rows.data(), 256); }
};

const ActiveForm& activeForm() {
    static const ActiveForm active;
    return active;
}

std::uint8_t coefficient(const std::uint8_t* tables, int k, int i, int j) {
    return tables[32 * (static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)) + 1];
}

// coding[i][b] (^)= XOR_j c_{row0 + i, input0 + j} data[j][b] for the tile of
// outputs x inputs at (row0, input0) of the k-column matrix in tables, b < length.
void sumTile(const ActiveForm& active, int length, int k, const std::uint8_t* tables, int row0, int outputs,
             int input0, int inputs, const std::uint8_t* const* data, std::uint8_t* const* coding, bool accumulate) {
    std::uint8_t coefficients[kMaxCoefficients];
    for (int i = 0; i < outputs; ++i) {
        for (int j = 0; j < inputs; ++j) coefficients[i * inputs + j] = coefficient(tables, k, row0 + i, input0 + j);
    }
    alignas(64) std::uint8_t prepared[kPreparedBudget];
    active.kernels.gatherMatrix(prepared, coefficients, outputs, inputs, active.elements);
    active.kernels.matrixCombine(coding, outputs, data, inputs, static_cast<std::size_t>(length), prepared, accumulate);
}

}  // namespace

void sumRows(int length, int k, int rows, const std::uint8_t* tables, const std::uint8_t* const* data,
             std::uint8_t* const* coding) {
    const ActiveForm& active = activeForm();
    if (rows <= kMaxSide && k <= kMaxSide && rows * k <= kMaxCoefficients) {
        sumTile(active, length, k, tables, 0, rows, 0, k, data, coding, false);
        return;
    }
    std::uint8_t* shifted[kTileOutputs];
    const std::uint8_t* columns[kTileInputs];
    for (int b = 0; b < length; b += kTileColumns) {
        const int width = std::min(kTileColumns, length - b);
        for (int i0 = 0; i0 < rows; i0 += kTileOutputs) {
            const int outputs = std::min(kTileOutputs, rows - i0);
            for (int i = 0; i < outputs; ++i) shifted[i] = coding[i0 + i] + b;
            for (int j0 = 0; j0 < k; j0 += kTileInputs) {
                const int inputs = std::min(kTileInputs, k - j0);
                for (int j = 0; j < inputs; ++j) columns[j] = data[j0 + j] + b;
                sumTile(active, width, k, tables, i0, outputs, j0, inputs, columns, shifted, j0 > 0);
            }
        }
    }
}

void addRow(int length, int k, int rows, int index, const std::uint8_t* tables, const std::uint8_t* data,
            std::uint8_t* const* coding) {
    // The index-th column of the matrix, in tiles of outputs.
    const ActiveForm& active = activeForm();
    std::uint8_t column[kMaxSide];
    for (int i0 = 0; i0 < rows; i0 += kMaxSide) {
        const int outputs = std::min(kMaxSide, rows - i0);
        for (int i = 0; i < outputs; ++i) column[i] = coefficient(tables, k, i0 + i, index);
        active.kernels.addMatrixColumn(coding + i0, outputs, data, static_cast<std::size_t>(length), column,
                                    active.elements);
    }
}

}  // namespace zevdi::isal

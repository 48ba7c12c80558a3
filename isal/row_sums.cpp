// SPDX-License-Identifier: MIT
// The encodes on the kernels' matrix product.  Each call reads its
// coefficients afresh from the caller's tables, which callers may rewrite
// between calls, and prepares them on the stack for the form that runs.  A
// matrix whose prepared form exceeds the stack area is summed in tiles of
// outputs by inputs, each tile after the first of a column of tiles added on.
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

const kn::Kernels& kernels() {
    static const kn::Kernels& active = kn::activeKernels();
    return active;
}

std::uint8_t coefficient(const std::uint8_t* tables, int k, int i, int j) {
    return tables[32 * (static_cast<std::size_t>(i) * static_cast<std::size_t>(k) + static_cast<std::size_t>(j)) + 1];
}

// coding[i][b] (^)= XOR_j c_{row0 + i, input0 + j} data[j][b] for the tile of
// outputs x inputs at (row0, input0) of the k-column matrix in tables, b < length.
void sumTile(const kn::Kernels& kernels, int length, int k, const std::uint8_t* tables, int row0, int outputs,
             int input0, int inputs, const std::uint8_t* const* data, std::uint8_t* const* coding, bool accumulate) {
    std::uint8_t coefficients[kMaxCoefficients];
    for (int i = 0; i < outputs; ++i) {
        for (int j = 0; j < inputs; ++j) coefficients[i * inputs + j] = coefficient(tables, k, row0 + i, input0 + j);
    }
    alignas(64) std::uint8_t prepared[kPreparedBudget];
    kernels.prepareMatrix(prepared, coefficients, outputs, inputs, kGf256.rows.data());
    kernels.matrixCombine(coding, outputs, data, inputs, static_cast<std::size_t>(length), prepared, accumulate);
}

}  // namespace

void sumRows(int length, int k, int rows, const std::uint8_t* tables, const std::uint8_t* const* data,
             std::uint8_t* const* coding) {
    const kn::Kernels& active = kernels();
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
    // One input: the index-th column of the matrix, in tiles of outputs.
    const kn::Kernels& active = kernels();
    const std::uint8_t* const inputs[1] = {data};
    for (int i0 = 0; i0 < rows; i0 += kMaxSide) {
        sumTile(active, length, k, tables, i0, std::min(kMaxSide, rows - i0), index, 1, inputs, coding + i0, true);
    }
}

}  // namespace zevdi::isal

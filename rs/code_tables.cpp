// SPDX-License-Identifier: MIT
#include "code_tables.h"

namespace zevdi {

void RSBuildGenerator(std::uint8_t* c, std::uint8_t root, std::uint8_t alpha, int d, const FieldTables& field) {
    // Each factor x + r is multiplied in from the top coefficient down, so the
    // product is formed in place: c'_j = c_(j-1) + r c_j, c'_0 = r c_0.
    c[0] = root;
    c[1] = 1;
    std::uint8_t r = root;
    for (int degree = 1; degree < d; ++degree) {
        r = field.mul(r, alpha);
        c[degree + 1] = c[degree];
        for (int j = degree; j > 0; --j) c[j] = c[j - 1] ^ field.mul(r, c[j]);
        c[0] = field.mul(r, c[0]);
    }
}

RemainderTables RSBuildRemainderTables(std::uint8_t* storage, const std::uint8_t* g, int n, int k,
                                       const GFState_8u& field, RemainderReaders readers) {
    const FieldTables arithmetic(field);
    const int d = n - k;
    const int blocks = remainderBlocks(d);
    std::uint8_t* rows = alignForTables(storage);
    std::uint8_t* remainders = rows + kernels::kRowBytes * field.order;
    const int mulbRun = kernels::mulbRunBytes(d);
    const bool mulbOnly = readers == RemainderReaders::Encoder && field.order == 256 && d > kMulbMostChecks &&
                          kernels::activeKernels().mulbCombine != nullptr;
    const bool withMulb = mulbOnly || mulbRemaindersBytes(field.order, n, k) != 0;
    std::uint8_t* mulbRemainders = mulbOnly ? remainders : remainders + kernels::kBlockBytes * blocks * k;
    const kernels::MulbBasis basis = kernels::mulbBasisOf(field);
    kernels::buildProductRows(rows, field);

    // x^e mod g for e = d .. n - 1, each from the last times x: the top
    // coefficient leaves, and x^d = g_0 + ... + g_(d-1) x^(d-1) takes its place.
    std::uint8_t remainder[256];  // coefficient of x^i at i
    for (int i = 0; i < d; ++i) remainder[i] = g[i];
    for (int e = d; e < n; ++e) {
        std::uint8_t highestFirst[256] = {};
        for (int t = 0; t < d; ++t) highestFirst[t] = remainder[d - 1 - t];
        if (!mulbOnly) {
            std::uint8_t* run = remainders + kernels::kBlockBytes * blocks * (n - 1 - e);
            for (int b = 0; b < blocks; ++b) {
                const int lanes = d - kernels::kLanes * b < kernels::kLanes ? d - kernels::kLanes * b : kernels::kLanes;
                kernels::splitIntoBlock(run + kernels::kBlockBytes * b, highestFirst + kernels::kLanes * b, lanes);
            }
        }
        if (withMulb) {
            std::uint8_t* moved = mulbRemainders + mulbRun * (n - 1 - e);
            for (int t = 0; t < mulbRun; ++t) moved[t] = kernels::applyBasis(basis.toMulb, highestFirst[t]);
        }
        const std::uint8_t top = remainder[d - 1];
        for (int i = d - 1; i > 0; --i) remainder[i] = remainder[i - 1] ^ arithmetic.mul(top, g[i]);
        remainder[0] = arithmetic.mul(top, g[0]);
    }
    return {rows, mulbOnly ? nullptr : remainders, withMulb ? mulbRemainders : nullptr, basis};
}

}  // namespace zevdi

// SPDX-License-Identifier: MIT
// ISA-L's erasure-code ABI over zevDI's kernels.  Valid arguments give ISA-L's
// results byte for byte; invalid ones (a null pointer, a count below 1, a
// vector multiply of a length that is no multiple of 32) write nothing.
#include "isal/isal_abi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "isal/gf256.h"
#include "isal/row_sums.h"
#include "kernels/gf_kernels.h"

namespace {

using zevdi::isal::kGf256;

constexpr int kTableBytes = 32;
// gf_vect_mul works on whole units of this many bytes.
constexpr int kVectorUnit = 32;

std::size_t area(int rows, int columns) { return static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns); }

bool allPresent(unsigned char* const* pointers, int count) {
    return std::all_of(pointers, pointers + count, [](const unsigned char* p) { return p != nullptr; });
}

// The identity on the first k rows of an m x k matrix.
void writeIdentityOnTop(unsigned char* a, int k) {
    std::memset(a, 0, area(k, k));
    for (int i = 0; i < k; ++i) a[area(i, k) + static_cast<std::size_t>(i)] = 1;
}

bool validShape(const unsigned char* a, int m, int k) { return a != nullptr && k >= 1 && m >= k; }

}  // namespace

unsigned char gf_mul(unsigned char a, unsigned char b) { return kGf256.mul(a, b); }

unsigned char gf_inv(unsigned char a) { return kGf256.inv(a); }

void gf_gen_rs_matrix(unsigned char* a, int m, int k) {
    if (!validShape(a, m, k)) return;
    writeIdentityOnTop(a, k);
    // Row i >= k holds the powers of g = 2^(i - k); the first is all ones.
    std::uint8_t g = 1;
    for (int i = k; i < m; ++i) {
        std::uint8_t power = 1;
        for (int j = 0; j < k; ++j) {
            a[area(i, k) + static_cast<std::size_t>(j)] = power;
            power = kGf256.mul(power, g);
        }
        g = kGf256.mul(g, 2);
    }
}

void gf_gen_cauchy1_matrix(unsigned char* a, int m, int k) {
    if (!validShape(a, m, k)) return;
    writeIdentityOnTop(a, k);
    // i ^ j is the sum of the distinct points i and j; beyond 255 rows it is
    // taken as a byte, as the element it names.
    for (int i = k; i < m; ++i) {
        for (int j = 0; j < k; ++j) a[area(i, k) + static_cast<std::size_t>(j)] = kGf256.inv(static_cast<std::uint8_t>(i ^ j));
    }
}

int gf_invert_matrix(unsigned char* in, unsigned char* out, const int n) {
    if (in == nullptr || out == nullptr || n < 1) return -1;
    // Gauss-Jordan on [in | out], out starting as the identity: each column's
    // pivot is scaled to 1 and cleared from every other row, so in becomes the
    // identity and out the inverse.
    const auto size = static_cast<std::size_t>(n);
    std::memset(out, 0, size * size);
    for (std::size_t i = 0; i < size; ++i) out[i * size + i] = 1;
    const zevdi::kernels::Kernels& kernels = zevdi::kernels::activeKernels();
    for (std::size_t col = 0; col < size; ++col) {
        std::size_t pivot = col;
        while (pivot < size && in[pivot * size + col] == 0) ++pivot;
        if (pivot == size) return -1;
        if (pivot != col) {
            std::swap_ranges(in + pivot * size, in + pivot * size + size, in + col * size);
            std::swap_ranges(out + pivot * size, out + pivot * size + size, out + col * size);
        }
        unsigned char* inRow = in + col * size;
        unsigned char* outRow = out + col * size;
        const std::uint8_t scale = kGf256.inv(inRow[col]);
        for (std::size_t x = 0; x < size; ++x) {
            inRow[x] = kGf256.mul(inRow[x], scale);
            outRow[x] = kGf256.mul(outRow[x], scale);
        }
        for (std::size_t r = 0; r < size; ++r) {
            const std::uint8_t factor = in[r * size + col];
            if (r == col || factor == 0) continue;
            kernels.mulAccumulate(in + r * size, inRow, n, kGf256.row(factor));
            kernels.mulAccumulate(out + r * size, outRow, n, kGf256.row(factor));
        }
    }
    return 0;
}

void gf_vect_mul_init(unsigned char c, unsigned char* gftbl) {
    if (gftbl == nullptr) return;
    std::memcpy(gftbl, kGf256.row(c), kTableBytes);
}

void ec_init_tables(int k, int rows, unsigned char* a, unsigned char* g_tbls) {
    if (a == nullptr || g_tbls == nullptr || k < 1 || rows < 1) return;
    const std::size_t count = area(rows, k);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(g_tbls + kTableBytes * i, kGf256.row(a[i]), kTableBytes);
}

void ec_encode_data(int len, int k, int rows, unsigned char* g_tbls, unsigned char** data, unsigned char** coding) {
    if (len < 1 || k < 1 || rows < 1 || g_tbls == nullptr || data == nullptr || coding == nullptr ||
        !allPresent(data, k) || !allPresent(coding, rows)) {
        return;
    }
    zevdi::isal::sumRows(len, k, rows, g_tbls, data, coding);
}

void ec_encode_data_update(int len, int k, int rows, int vec_i, unsigned char* g_tbls, unsigned char* data,
                           unsigned char** coding) {
    if (len < 1 || k < 1 || rows < 1 || vec_i < 0 || vec_i >= k || g_tbls == nullptr || data == nullptr ||
        coding == nullptr || !allPresent(coding, rows)) {
        return;
    }
    zevdi::isal::addRow(len, k, rows, vec_i, g_tbls, data, coding);
}

int gf_vect_mul(int len, unsigned char* gftbl, void* src, void* dest) {
    if (len < kVectorUnit || len % kVectorUnit != 0 || gftbl == nullptr || src == nullptr || dest == nullptr) return -1;
    // Through a chunk on the stack, dest may be src itself.
    const auto* in = static_cast<const std::uint8_t*>(src);
    auto* out = static_cast<std::uint8_t*>(dest);
    constexpr int kChunk = 4096;
    std::uint8_t chunk[kChunk];
    const std::uint8_t* const inputs[1] = {chunk};
    for (int b = 0; b < len; b += kChunk) {
        const int bytes = std::min(kChunk, len - b);
        std::memcpy(chunk, in + b, static_cast<std::size_t>(bytes));
        std::uint8_t* const outputs[1] = {out + b};
        zevdi::isal::sumRows(bytes, 1, 1, gftbl, inputs, outputs);
    }
    return 0;
}

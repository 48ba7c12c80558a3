// SPDX-License-Identifier: MIT
// The GFNI form, with AVX-512.  A product by a constant is one
// GF2P8AFFINEQB: multiplication by c is linear over GF(2), an 8x8 bit matrix
// applied to each of 64 bytes.  The row sums and long products in
// mulAccumulate multiply rows of data by constants and read each constant as
// its matrix; short products shuffle the nibbles of the data in 64-byte
// registers.  Tails are masked loads and stores, so no kernel touches a byte
// past the end of a row.
//
// The sums of variable scalars times runs of constants (combine, evaluate,
// combineRuns) are the AVX2 form's: the shared layout splits each constant
// into two nibble bytes, so a 64-byte register holds 32 constants whichever
// instruction reads it, and neither 64-byte shuffles nor per-scalar matrices
// ran faster than the 256-bit shuffles over that layout.
// GCC 12's AVX-512 intrinsics start some results from a register set to
// itself, an undefined value the instruction overwrites; its warnings about
// that say nothing of this file's code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"
#include "matrix_loop.h"

namespace zevdi::kernels {

extern const Kernels kAvx2Kernels;

namespace {

inline __m512i load512(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}

// The mask of the first count bytes of a register, 0 <= count <= 64.
inline __mmask64 firstBytes(int count) {
    return count >= 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1;
}

// The first count bytes at p, zeros beyond.
inline __m512i loadFirst(const std::uint8_t* p, int count) {
    return _mm512_maskz_loadu_epi8(firstBytes(count), p);
}

inline void storeFirst(std::uint8_t* p, __m512i v, int count) {
    _mm512_mask_storeu_epi8(p, firstBytes(count), v);
}

inline std::uint64_t matrixIn(const std::uint8_t* table) {
    std::uint64_t m;
    std::memcpy(&m, table, sizeof m);
    return m;
}

// The matrix in every lane of a register.  clang 14 folds such a broadcast
// into GF2P8AFFINEQB's memory operand and gets wrong products in the row sums;
// the empty asm keeps the broadcast a register of its own, as g++ makes it.
inline __m512i broadcast(std::uint64_t matrix) {
    __m512i v = _mm512_set1_epi64(static_cast<long long>(matrix));
    __asm__("" : "+v"(v));
    return v;
}

inline __m512i times(__m512i x, __m512i matrix) {
    return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0);
}

// dst ^= s src by the nibbles of src, row being the row of s: its halves as
// the tables of 64-byte shuffles, in every 128-bit quarter.
void mulAccumulateByNibbles(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    const __m512i low = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    const __m512i high = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
    const __m512i nibble = _mm512_set1_epi8(15);
    for (int i = 0; i < count; i += 64) {
        const int n = count - i < 64 ? count - i : 64;
        const __m512i v = loadFirst(src + i, n);
        const __m512i product =
            _mm512_xor_si512(_mm512_shuffle_epi8(low, _mm512_and_si512(v, nibble)),
                             _mm512_shuffle_epi8(high, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble)));
        storeFirst(dst + i, _mm512_xor_si512(loadFirst(dst + i, n), product), n);
    }
}

// Below this many bytes, building the matrix from the row (some nanoseconds)
// costs more than the shuffles of the nibbles save, as in the short products
// of the decoders' polynomials.
constexpr int kAffineFrom = 512;

void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    if (count < kAffineFrom) {
        mulAccumulateByNibbles(dst, src, count, row);
        return;
    }
    const __m512i m = broadcast(affineMatrixOfRow(row));
    int i = 0;
    for (; i + 128 <= count; i += 128) {
        const __m512i d0 = _mm512_xor_si512(load512(dst + i), times(load512(src + i), m));
        const __m512i d1 = _mm512_xor_si512(load512(dst + i + 64), times(load512(src + i + 64), m));
        _mm512_storeu_si512(dst + i, d0);
        _mm512_storeu_si512(dst + i + 64, d1);
    }
    for (; i < count; i += 64) {
        const int n = count - i < 64 ? count - i : 64;
        storeFirst(dst + i, _mm512_xor_si512(loadFirst(dst + i, n), times(loadFirst(src + i, n), m)), n);
    }
}

// The table of a constant for the row sums: its matrix in the first 8 bytes.
void prepareRowTables(std::uint8_t* tables, const std::uint8_t* constants, int count, const std::uint8_t* rows) {
    for (int i = 0; i < count; ++i) {
        std::uint8_t* table = tables + kRowTableBytes * i;
        std::memset(table, 0, kRowTableBytes);
        const std::uint64_t m = affineMatrixOfRow(rows + kRowBytes * constants[i]);
        std::memcpy(table, &m, sizeof m);
    }
}

// Columns per pass over the inputs: one pass reads a block of every input row,
// and the inputs' blocks stay in the second-level cache while the outputs'
// groups go over them.
constexpr int kColumnBlock = 1024;
// Output rows summed at once, one register each.
constexpr int kOutputGroup = 16;
// A outputs from j0 over the columns [c0, c0 + width): for each 64 columns,
// A sums in registers over all inputs, two inputs to a three-way XOR.  Each
// matrix is read where its constant names it: the element tables fit the
// first-level cache, and nothing is copied onto the stack.
template <int A>
void rowGroup(std::uint8_t* const* dst, int j0, int outputs, const std::uint8_t* const* src, int inputs, int c0,
              int width, const std::uint8_t* constants, const std::uint8_t* tables) {
    const auto stride = static_cast<std::size_t>(outputs);
    const auto matrix = [&](int s, int o) {
        const std::uint8_t element = constants[stride * static_cast<std::size_t>(s) + static_cast<std::size_t>(j0 + o)];
        return broadcast(matrixIn(tables + std::size_t{kRowTableBytes} * element));
    };
    for (int c = c0; c < c0 + width; c += 64) {
        const int n = c0 + width - c < 64 ? c0 + width - c : 64;
        __m512i sums[A];
        for (int o = 0; o < A; ++o) sums[o] = _mm512_setzero_si512();
        int s = 0;
        if (n == 64) {
            for (; s + 2 <= inputs; s += 2) {
                const __m512i x0 = load512(src[s] + c);
                const __m512i x1 = load512(src[s + 1] + c);
                for (int o = 0; o < A; ++o) {
                    sums[o] = _mm512_ternarylogic_epi64(sums[o], times(x0, matrix(s, o)), times(x1, matrix(s + 1, o)),
                                                        0x96);
                }
            }
        }
        for (; s < inputs; ++s) {
            const __m512i x = loadFirst(src[s] + c, n);
            for (int o = 0; o < A; ++o) sums[o] = _mm512_xor_si512(sums[o], times(x, matrix(s, o)));
        }
        for (int o = 0; o < A; ++o) storeFirst(dst[j0 + o] + c, sums[o], n);
    }
}

void rowCombine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs, int length,
                const std::uint8_t* constants, const std::uint8_t* tables) {
    for (int c0 = 0; c0 < length; c0 += kColumnBlock) {
        const int width = length - c0 < kColumnBlock ? length - c0 : kColumnBlock;
        int j = 0;
        for (; j + kOutputGroup <= outputs; j += kOutputGroup) {
            rowGroup<kOutputGroup>(dst, j, outputs, src, inputs, c0, width, constants, tables);
        }
        // The last outputs in groups of 8, 4, 2 and 1.
        if (outputs - j >= 8) rowGroup<8>(dst, j, outputs, src, inputs, c0, width, constants, tables), j += 8;
        if (outputs - j >= 4) rowGroup<4>(dst, j, outputs, src, inputs, c0, width, constants, tables), j += 4;
        if (outputs - j >= 2) rowGroup<2>(dst, j, outputs, src, inputs, c0, width, constants, tables), j += 2;
        if (outputs - j >= 1) rowGroup<1>(dst, j, outputs, src, inputs, c0, width, constants, tables);
    }
}

void combine(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants, int blocks,
             const std::uint8_t* rows) {
    kAvx2Kernels.combine(out, scalars, count, constants, blocks, rows);
}

void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
              const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    kAvx2Kernels.evaluate(values, points, coefficients, degree, groupBlocks, laneBlocks, rows);
}

void combineRuns(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                 const std::uint8_t* constants, int blocks, const std::uint8_t* rows) {
    kAvx2Kernels.combineRuns(out, scalars, runs, count, constants, blocks, rows);
}

// The matrix products by GF2P8AFFINEQB on 64 bytes, the coefficient's 8-byte
// bit matrix broadcast from memory into a register of its own (see broadcast
// above): a broadcast load costs no more than the folded one, and both
// compilers get this form right.
struct GfniMatrixOps {
    using Vector = __m512i;
    using Input = __m512i;
    static constexpr int kWidth = 64;
    static constexpr int kEntryBytes = 8;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 16;
#else
    static constexpr int kMaxGroup = 4;
#endif
    static Vector load(const std::uint8_t* p) { return load512(p); }
    static void store(std::uint8_t* p, Vector v) { _mm512_storeu_si512(p, v); }
    static Vector add(Vector a, Vector b) { return _mm512_xor_si512(a, b); }
    static Input split(Vector v) { return v; }
    static Vector multiply(Input in, const std::uint8_t* entry) { return times(in, broadcast(matrixIn(entry))); }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) {
        const std::uint64_t matrix = affineMatrixOfRow(row);
        std::memcpy(entry, &matrix, sizeof matrix);
    }
};

}  // namespace

extern const Kernels kGfniKernels;
const Kernels kGfniKernels = {Form::Gfni,    "gfni",        combine,    evaluate,
                              combineRuns, mulAccumulate, rowCombine, prepareRowTables,
    MatrixLoop<GfniMatrixOps>::prepare, MatrixLoop<GfniMatrixOps>::combine};

}  // namespace zevdi::kernels

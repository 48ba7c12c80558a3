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
// ran faster than the 256-bit shuffles over that layout.  The remainders of
// single words have a layout of their own, in GF2P8MULB's field
// (mulbCombine, in poly_gfni.cpp).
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

#include "affine_loops.h"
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

// The matrix products and the row sums by GF2P8AFFINEQB on 64 bytes, the
// coefficient's 8-byte bit matrix broadcast from memory into a register of
// its own (see broadcast above): a broadcast load costs no more than the
// folded one, and both compilers get this form right.
struct GfniOps {
    using Vector = __m512i;
    using Input = __m512i;
    using Held = __m512i;
    static constexpr int kWidth = 64;
    static constexpr int kEntryBytes = 8;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 16;
#else
    static constexpr int kMaxGroup = 4;
#endif
    static constexpr int kOutputGroup = 16;
    // Below this many bytes, building the matrix from the row (some
    // nanoseconds) costs more than the shuffles of the nibbles save, as in
    // the short products of the decoders' polynomials.
    static constexpr int kAffineFrom = 512;
    static Vector load(const std::uint8_t* p) { return load512(p); }
    static void store(std::uint8_t* p, Vector v) { _mm512_storeu_si512(p, v); }
    static void streamStore(std::uint8_t* p, Vector v) { _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v); }
    static void streamFence() { _mm_sfence(); }
    static Vector loadFirst(const std::uint8_t* p, int count) { return zevdi::kernels::loadFirst(p, count); }
    static void storeFirst(std::uint8_t* p, Vector v, int count) { zevdi::kernels::storeFirst(p, v, count); }
    static Vector add(Vector a, Vector b) { return _mm512_xor_si512(a, b); }
    static Vector add3(Vector a, Vector b, Vector c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
    static Vector zero() { return _mm512_setzero_si512(); }
    static Input split(Vector v) { return v; }
    static Held hold(const std::uint8_t* matrix) { return broadcast(matrixIn(matrix)); }
    static Vector multiplyHeld(Input in, Held matrix) { return times(in, matrix); }
    static Vector multiply(Input in, const std::uint8_t* entry) { return times(in, hold(entry)); }
    static void mulAccumulateShort(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
        mulAccumulateByNibbles(dst, src, count, row);
    }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) {
        const std::uint64_t matrix = affineMatrixOfRow(row);
        std::memcpy(entry, &matrix, sizeof matrix);
    }
#if defined(__x86_64__)
    // Matrices held across the columns, of 32 registers: with their sums and
    // inputs, 24 already make g++ spill some to the stack, and 8 + 3 runs
    // faster as two slices of 12.
    static constexpr int kHeldEntries = 16;
#endif
};

}  // namespace

extern const Kernels kGfniKernels;
const Kernels kGfniKernels = {Form::Gfni,
                              "gfni",
                              combine,
                              evaluate,
                              combineRuns,
                              AffineLoops<GfniOps>::mulAccumulate,
                              AffineLoops<GfniOps>::rowCombine,
                              AffineLoops<GfniOps>::prepareRowTables,
                              MatrixLoop<GfniOps>::prepare,
                              MatrixLoop<GfniOps>::combine,
                              MatrixLoop<GfniOps>::prepareElements,
                              MatrixLoop<GfniOps>::gather,
                              MatrixLoop<GfniOps>::addColumn,
                              gfniMulLinearFactors,
                              gfniBerlekampMassey,
                              gfniEuclid,
                              gfniForneyValues,
                              gfniRootIndices,
                              gfniMulbCombine,
                              gfniPointValues,
                              gfniMulbCombineRuns};

}  // namespace zevdi::kernels

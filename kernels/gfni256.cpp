// SPDX-License-Identifier: MIT
// The 256-bit GFNI form, for processors with GFNI and AVX2 but not AVX-512BW:
// a product by a constant is one GF2P8AFFINEQB on 32 bytes, the constant read
// as its 8x8 bit matrix.  The row sums and long products in mulAccumulate use
// it, and their tails, shorter than a register, go through a register-sized
// buffer on the stack; short products shuffle the nibbles of the data.
// The sums of variable scalars times runs of constants are the AVX2 form's,
// as in the 512-bit form.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "affine_loops.h"
#include "avx2_ops.h"
#include "gf_kernels.h"
#include "lookup_loops.h"
#include "matrix_loop.h"

namespace zevdi::kernels {

extern const Kernels kAvx2Kernels;

namespace {

constexpr int kVector = 32;

inline void store256(std::uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The first count < 32 bytes at p, zeros beyond.
inline __m256i loadFirst(const std::uint8_t* p, int count) {
    alignas(kVector) std::uint8_t buffer[kVector] = {};
    std::memcpy(buffer, p, static_cast<std::size_t>(count));
    return load256(buffer);
}

inline void storeFirst(std::uint8_t* p, __m256i v, int count) {
    alignas(kVector) std::uint8_t buffer[kVector];
    store256(buffer, v);
    std::memcpy(p, buffer, static_cast<std::size_t>(count));
}

// The matrix in every lane of a register, kept a register of its own as in
// the 512-bit form (clang 14 folds the broadcast into a memory operand and
// gets wrong products there).
inline __m256i broadcast(std::uint64_t matrix) {
    __m256i v = _mm256_set1_epi64x(static_cast<long long>(matrix));
    __asm__("" : "+x"(v));
    return v;
}

inline __m256i times(__m256i x, __m256i matrix) {
    return _mm256_gf2p8affine_epi64_epi8(x, matrix, 0);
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

// The matrix products and the row sums by GF2P8AFFINEQB on 32 bytes: an
// entry is the coefficient's 8-byte bit matrix, broadcast as it is read.
// (Without AVX-512 the broadcast cannot be folded into the instruction.)
struct Gfni256Ops {
    using Vector = __m256i;
    using Input = __m256i;
    using Held = __m256i;
    static constexpr int kWidth = kVector;
    static constexpr int kEntryBytes = 8;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 12;
#else
    static constexpr int kMaxGroup = 4;
#endif
    // Eight of the sixteen registers.
    static constexpr int kOutputGroup = 8;
    // Below this many bytes, building the matrix from the row (some
    // nanoseconds) costs more than the shuffles of the nibbles save, as in
    // the short products of the decoders' polynomials.
    static constexpr int kAffineFrom = 1024;
    static Vector load(const std::uint8_t* p) { return load256(p); }
    static void store(std::uint8_t* p, Vector v) { store256(p, v); }
    static void streamStore(std::uint8_t* p, Vector v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
    static void streamFence() { _mm_sfence(); }
    static Vector loadFirst(const std::uint8_t* p, int count) {
        return count == kVector ? load256(p) : zevdi::kernels::loadFirst(p, count);
    }
    static void storeFirst(std::uint8_t* p, Vector v, int count) {
        if (count == kVector) {
            store256(p, v);
        } else {
            zevdi::kernels::storeFirst(p, v, count);
        }
    }
    static Vector add(Vector a, Vector b) { return _mm256_xor_si256(a, b); }
    static Vector zero() { return _mm256_setzero_si256(); }
    static Input split(Vector v) { return v; }
    static Held hold(const std::uint8_t* matrix) {
        std::uint64_t m;
        std::memcpy(&m, matrix, sizeof m);
        return broadcast(m);
    }
    static Vector multiplyHeld(Input in, Held matrix) { return times(in, matrix); }
    static Vector multiply(Input in, const std::uint8_t* entry) {
        std::uint64_t matrix;
        std::memcpy(&matrix, entry, sizeof matrix);
        return times(in, _mm256_set1_epi64x(static_cast<long long>(matrix)));
    }
    // The AVX2 form's shuffles of the nibbles, this file's copy.
    static void mulAccumulateShort(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
        LookupLoops<Avx2Ops>::mulAccumulate(dst, src, count, row);
    }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) {
        const std::uint64_t matrix = affineMatrixOfRow(row);
        std::memcpy(entry, &matrix, sizeof matrix);
    }
};

}  // namespace

extern const Kernels kGfni256Kernels;
const Kernels kGfni256Kernels = {Form::Gfni256,
                                 "gfni256",
                                 combine,
                                 evaluate,
                                 combineRuns,
                                 AffineLoops<Gfni256Ops>::mulAccumulate,
                                 AffineLoops<Gfni256Ops>::rowCombine,
                                 AffineLoops<Gfni256Ops>::prepareRowTables,
                                 MatrixLoop<Gfni256Ops>::prepare,
                                 MatrixLoop<Gfni256Ops>::combine,
                                 MatrixLoop<Gfni256Ops>::prepareElements,
                                 MatrixLoop<Gfni256Ops>::gather,
                                 MatrixLoop<Gfni256Ops>::addColumn,
                                 avx2MulLinearFactors,
                                 avx2BerlekampMassey,
                                 avx2Euclid,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

}  // namespace zevdi::kernels

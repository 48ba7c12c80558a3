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

#include "gf_kernels.h"
#include "matrix_loop.h"

namespace zevdi::kernels {

extern const Kernels kAvx2Kernels;

namespace {

constexpr int kVector = 32;

inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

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

// dst ^= s src by the nibbles of src, row being the row of s: its halves as
// the tables of 32-byte shuffles, in both 128-bit halves.
void mulAccumulateByNibbles(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
    const __m256i nibble = _mm256_set1_epi8(15);
    int i = 0;
    for (; i + kVector <= count; i += kVector) {
        const __m256i v = load256(src + i);
        const __m256i product =
            _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                             _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        store256(dst + i, _mm256_xor_si256(load256(dst + i), product));
    }
    if (i + 16 <= count) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i nibble16 = _mm256_castsi256_si128(nibble);
        const __m128i product = _mm_xor_si128(
            _mm_shuffle_epi8(_mm256_castsi256_si128(low), _mm_and_si128(v, nibble16)),
            _mm_shuffle_epi8(_mm256_castsi256_si128(high), _mm_and_si128(_mm_srli_epi16(v, 4), nibble16)));
        std::uint8_t* d = dst + i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d)), product));
        i += 16;
    }
    for (; i < count; ++i) dst[i] ^= row[src[i] & 15] ^ row[16 + (src[i] >> 4)];
}

// Below this many bytes, building the matrix from the row (some nanoseconds)
// costs more than the shuffles of the nibbles save, as in the short products
// of the decoders' polynomials.
constexpr int kAffineFrom = 1024;

void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    if (count < kAffineFrom) {
        mulAccumulateByNibbles(dst, src, count, row);
        return;
    }
    const __m256i m = broadcast(affineMatrixOfRow(row));
    int i = 0;
    for (; i + 2 * kVector <= count; i += 2 * kVector) {
        const __m256i d0 = _mm256_xor_si256(load256(dst + i), times(load256(src + i), m));
        const __m256i d1 = _mm256_xor_si256(load256(dst + i + kVector), times(load256(src + i + kVector), m));
        store256(dst + i, d0);
        store256(dst + i + kVector, d1);
    }
    for (; i + kVector <= count; i += kVector) {
        store256(dst + i, _mm256_xor_si256(load256(dst + i), times(load256(src + i), m)));
    }
    if (i < count) {
        const int n = count - i;
        storeFirst(dst + i, _mm256_xor_si256(loadFirst(dst + i, n), times(loadFirst(src + i, n), m)), n);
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

// As in the 512-bit form: column blocks that stay in the second-level cache,
// output groups summed in registers (eight of the sixteen), and each matrix
// read where its constant names it.
constexpr int kColumnBlock = 1024;
constexpr int kOutputGroup = 8;

template <int A>
void rowGroup(std::uint8_t* const* dst, int j0, int outputs, const std::uint8_t* const* src, int inputs, int c0,
              int width, const std::uint8_t* constants, const std::uint8_t* tables) {
    const auto stride = static_cast<std::size_t>(outputs);
    const auto matrix = [&](int s, int o) {
        const std::uint8_t element = constants[stride * static_cast<std::size_t>(s) + static_cast<std::size_t>(j0 + o)];
        std::uint64_t m;
        std::memcpy(&m, tables + std::size_t{kRowTableBytes} * element, sizeof m);
        return broadcast(m);
    };
    for (int c = c0; c < c0 + width; c += kVector) {
        const int n = c0 + width - c < kVector ? c0 + width - c : kVector;
        __m256i sums[A];
        for (int o = 0; o < A; ++o) sums[o] = _mm256_setzero_si256();
        for (int s = 0; s < inputs; ++s) {
            const __m256i x = n == kVector ? load256(src[s] + c) : loadFirst(src[s] + c, n);
            for (int o = 0; o < A; ++o) sums[o] = _mm256_xor_si256(sums[o], times(x, matrix(s, o)));
        }
        for (int o = 0; o < A; ++o) {
            if (n == kVector) {
                store256(dst[j0 + o] + c, sums[o]);
            } else {
                storeFirst(dst[j0 + o] + c, sums[o], n);
            }
        }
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

// The matrix products by GF2P8AFFINEQB on 32 bytes: an entry is the
// coefficient's 8-byte bit matrix, broadcast as it is read.  (Without
// AVX-512 the broadcast cannot be folded into the instruction.)
struct Gfni256MatrixOps {
    using Vector = __m256i;
    using Input = __m256i;
    static constexpr int kWidth = 32;
    static constexpr int kEntryBytes = 8;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 12;
#else
    static constexpr int kMaxGroup = 4;
#endif
    static Vector load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(std::uint8_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vector add(Vector a, Vector b) { return _mm256_xor_si256(a, b); }
    static Input split(Vector v) { return v; }
    static Vector multiply(Input in, const std::uint8_t* entry) {
        std::uint64_t matrix;
        std::memcpy(&matrix, entry, sizeof matrix);
        return _mm256_gf2p8affine_epi64_epi8(in, _mm256_set1_epi64x(static_cast<long long>(matrix)), 0);
    }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) {
        const std::uint64_t matrix = affineMatrixOfRow(row);
        std::memcpy(entry, &matrix, sizeof matrix);
    }
};

}  // namespace

extern const Kernels kGfni256Kernels;
const Kernels kGfni256Kernels = {Form::Gfni256, "gfni256",     combine,    evaluate,
                                 combineRuns,   mulAccumulate, rowCombine, prepareRowTables,
    MatrixLoop<Gfni256MatrixOps>::prepare, MatrixLoop<Gfni256MatrixOps>::combine};

}  // namespace zevdi::kernels

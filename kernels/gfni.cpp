// The GFNI form, with AVX-512.  Two tools, each where it fits:
//
// - A product by a constant is one GF2P8AFFINEQB: multiplication by c is
//   linear over GF(2), an 8x8 bit matrix applied to each of 64 bytes.  The row
//   sums and mulAccumulate multiply long rows of data by constants, and read
//   each constant as its matrix.
// - A sum of variable scalars times fixed runs of constants reads the shared
//   nibble layout with 64-byte shuffles: a scalar's 32-byte product row,
//   repeated in both halves of a register, is the table for two constant
//   blocks at once, half the shuffles of the 256-bit form.
//
// Tails are masked loads and stores, so no kernel reads or writes a byte past
// the end of a row or a run of blocks.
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

namespace zevdi::kernels {
namespace {

inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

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

// The row of s in both halves: the tables of a shuffle of two blocks.
inline __m512i rowPairOf(const std::uint8_t* rows, std::uint8_t s) {
    return _mm512_broadcast_i64x4(load256(rows + std::size_t{s} * kRowBytes));
}

// The rows of two scalars, one in each half.
inline __m512i twoRows(const std::uint8_t* rows, std::uint8_t s0, std::uint8_t s1) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(load256(rows + std::size_t{s0} * kRowBytes)),
                              load256(rows + std::size_t{s1} * kRowBytes), 1);
}

// The blocks b and b + 1 of a run of width blocks; past the end, the indices 0,
// whose products are 0.
inline __m512i blockPair(const std::uint8_t* run, int b, int width) {
    const std::uint8_t* p = run + kBlockBytes * b;
    return b + 2 <= width ? load512(p) : _mm512_maskz_loadu_epi8(firstBytes(kBlockBytes), p);
}

// A register of shuffled block pairs holds, in its 128-bit quarters, the
// products of the low nibbles of block b, the high nibbles of block b, then
// those of block b + 1: adding the quarters in pairs gives the 32 products.
inline __m256i foldPairs(__m512i v) {
    const __m512i halves = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 1, 4, 5, 2, 3, 6, 7), v);
    return _mm256_xor_si256(_mm512_castsi512_si256(halves), _mm512_extracti64x4_epi64(halves, 1));
}

// All four quarters added: the 16 products of a register whose halves hold
// two terms of the same sum.
inline __m128i foldQuarters(__m512i v) {
    const __m256i h = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// Stores the first blocks of a pair's folded sum, one or two.
inline void storeBlocks(std::uint8_t* out, __m256i sum, int blocks) {
    if (blocks >= 2) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sum);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(sum));
    }
}

// combine over the blocks b0 .. b0 + 2P - 1 (those below width) of each
// scalar's run, stride bytes apart.  Two scalars' products join the sums by
// one three-way XOR.
template <int P>
void combinePairs(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                  int width, std::size_t stride, const std::uint8_t* rows) {
    __m512i sums[P];
    for (int p = 0; p < P; ++p) sums[p] = _mm512_setzero_si512();
    const std::uint8_t* const end = scalars + count;
    if (count % 2 == 1) {
        const __m512i row = rowPairOf(rows, scalars[0]);
        for (int p = 0; p < P; ++p) sums[p] = _mm512_shuffle_epi8(row, blockPair(constants, 2 * p, width));
        ++scalars;
        constants += stride;
    }
    for (; scalars < end; scalars += 2, constants += 2 * stride) {
        const __m512i row0 = rowPairOf(rows, scalars[0]);
        const __m512i row1 = rowPairOf(rows, scalars[1]);
        for (int p = 0; p < P; ++p) {
            const __m512i p0 = _mm512_shuffle_epi8(row0, blockPair(constants, 2 * p, width));
            const __m512i p1 = _mm512_shuffle_epi8(row1, blockPair(constants + stride, 2 * p, width));
            sums[p] = _mm512_ternarylogic_epi64(sums[p], p0, p1, 0x96);
        }
    }
    for (int p = 0; p < P; ++p) storeBlocks(out + 2 * kLanes * p, foldPairs(sums[p]), width - 2 * p);
}

void combine(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants, int blocks,
             const std::uint8_t* rows) {
    const std::size_t stride = std::size_t{kBlockBytes} * static_cast<std::size_t>(blocks);
    switch ((blocks + 1) / 2) {
        case 1: combinePairs<1>(out, scalars, count, constants, blocks, stride, rows); break;
        case 2: combinePairs<2>(out, scalars, count, constants, blocks, stride, rows); break;
        case 3: combinePairs<3>(out, scalars, count, constants, blocks, stride, rows); break;
        case 4: combinePairs<4>(out, scalars, count, constants, blocks, stride, rows); break;
        case 5: combinePairs<5>(out, scalars, count, constants, blocks, stride, rows); break;
        case 6: combinePairs<6>(out, scalars, count, constants, blocks, stride, rows); break;
        case 7: combinePairs<7>(out, scalars, count, constants, blocks, stride, rows); break;
        default: combinePairs<8>(out, scalars, count, constants, blocks, stride, rows); break;
    }
}

void combineRuns(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                 const std::uint8_t* constants, int blocks, const std::uint8_t* rows) {
    const std::size_t stride = std::size_t{kBlockBytes} * static_cast<std::size_t>(blocks);
    // Eight block pairs, all sixteen blocks, stay in registers.
    __m512i sums[8];
    const int pairs = (blocks + 1) / 2;
    for (int p = 0; p < 8; ++p) sums[p] = _mm512_setzero_si512();
    for (int i = 0; i < count; ++i) {
        const __m512i row = rowPairOf(rows, scalars[i]);
        const std::uint8_t* run = constants + stride * runs[i];
        for (int p = 0; p < pairs; ++p) {
            sums[p] = _mm512_xor_si512(sums[p], _mm512_shuffle_epi8(row, blockPair(run, 2 * p, blocks)));
        }
    }
    for (int p = 0; p < pairs; ++p) storeBlocks(out + 2 * kLanes * p, foldPairs(sums[p]), blocks - 2 * p);
}

// The second product of evaluate for G consecutive groups from group a, over
// count coefficients, two coefficients to a register: the rows of their
// scaled values side by side, shuffled by their two lane blocks.
template <int G>
void addGroupTerms(__m512i* sums, int a, const std::uint8_t (*scaled)[kLanes], int count,
                   const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    __m512i s[G];
    for (int g = 0; g < G; ++g) s[g] = sums[a + g];
    int e = 0;
    for (; e + 2 <= count; e += 2) {
        const __m512i lanes = load512(laneBlocks + kBlockBytes * e);
        for (int g = 0; g < G; ++g) {
            const __m512i pair = twoRows(rows, scaled[e][a + g], scaled[e + 1][a + g]);
            s[g] = _mm512_xor_si512(s[g], _mm512_shuffle_epi8(pair, lanes));
        }
    }
    if (e < count) {
        const __m512i lanes = blockPair(laneBlocks + kBlockBytes * e, 0, 1);
        for (int g = 0; g < G; ++g) {
            s[g] = _mm512_xor_si512(s[g], _mm512_shuffle_epi8(rowPairOf(rows, scaled[e][a + g]), lanes));
        }
    }
    for (int g = 0; g < G; ++g) sums[a + g] = s[g];
}

void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
              const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    constexpr int kChunk = 16;  // coefficients per pass: the first products stay small
    const int groups = (points + kLanes - 1) / kLanes;
    __m512i sums[kLanes];
    for (int a = 0; a < groups; ++a) sums[a] = _mm512_setzero_si512();
    alignas(32) std::uint8_t scaled[kChunk][kLanes];
    for (int e0 = 0; e0 <= degree; e0 += kChunk) {
        const int count = degree + 1 - e0 < kChunk ? degree + 1 - e0 : kChunk;
        // The first products, coefficients[e] times its 16 group constants,
        // for two coefficients per shuffle.
        for (int e = 0; e < count; e += 2) {
            const int e1 = e + 1 < count ? e + 1 : e;
            const __m512i pair = twoRows(rows, coefficients[e0 + e], coefficients[e0 + e1]);
            const __m256i products =
                foldPairs(_mm512_shuffle_epi8(pair, blockPair(groupBlocks + kBlockBytes * (e0 + e), 0, count - e)));
            storeBlocks(scaled[e], products, count - e);
        }
        const std::uint8_t* lanes = laneBlocks + kBlockBytes * e0;
        int a = 0;
        for (; a + 4 <= groups; a += 4) addGroupTerms<4>(sums, a, scaled, count, lanes, rows);
        if (a + 2 <= groups) {
            addGroupTerms<2>(sums, a, scaled, count, lanes, rows);
            a += 2;
        }
        if (a < groups) addGroupTerms<1>(sums, a, scaled, count, lanes, rows);
    }
    for (int a = 0; a < groups; ++a) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values + kLanes * a), foldQuarters(sums[a]));
    }
}

inline __m512i matrixOf(const std::uint8_t* table) {
    std::uint64_t m;
    std::memcpy(&m, table, sizeof m);
    return _mm512_set1_epi64(static_cast<long long>(m));
}

inline __m512i times(__m512i x, __m512i matrix) {
    return _mm512_gf2p8affine_epi64_epi8(x, matrix, 0);
}

void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    const __m512i m = _mm512_set1_epi64(static_cast<long long>(affineMatrixOfRow(row)));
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
constexpr int kColumnBlock = 2048;
// Output rows summed at once, one register each.
constexpr int kOutputGroup = 16;

// A outputs from j0 over the columns [c0, c0 + width): for each 64 columns,
// A sums in registers over every input, two inputs to a three-way XOR.
template <int A>
void rowGroup(std::uint8_t* const* dst, int j0, const std::uint8_t* const* src, int inputs, int c0, int width,
              const std::uint8_t* tables) {
    const std::size_t tableStride = std::size_t{kRowTableBytes} * static_cast<std::size_t>(inputs);
    const std::uint8_t* groupTables = tables + tableStride * static_cast<std::size_t>(j0);
    for (int c = c0; c < c0 + width; c += 64) {
        const int n = c0 + width - c < 64 ? c0 + width - c : 64;
        __m512i sums[A];
        for (int o = 0; o < A; ++o) sums[o] = _mm512_setzero_si512();
        int s = 0;
        if (n == 64) {
            for (; s + 2 <= inputs; s += 2) {
                const __m512i x0 = load512(src[s] + c);
                const __m512i x1 = load512(src[s + 1] + c);
                const std::uint8_t* t = groupTables + kRowTableBytes * s;
                for (int o = 0; o < A; ++o, t += tableStride) {
                    sums[o] = _mm512_ternarylogic_epi64(sums[o], times(x0, matrixOf(t)),
                                                        times(x1, matrixOf(t + kRowTableBytes)), 0x96);
                }
            }
        }
        for (; s < inputs; ++s) {
            const __m512i x = loadFirst(src[s] + c, n);
            const std::uint8_t* t = groupTables + kRowTableBytes * s;
            for (int o = 0; o < A; ++o, t += tableStride) sums[o] = _mm512_xor_si512(sums[o], times(x, matrixOf(t)));
        }
        for (int o = 0; o < A; ++o) storeFirst(dst[j0 + o] + c, sums[o], n);
    }
}

void rowCombine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs, int length,
                const std::uint8_t* tables) {
    for (int c0 = 0; c0 < length; c0 += kColumnBlock) {
        const int width = length - c0 < kColumnBlock ? length - c0 : kColumnBlock;
        int j = 0;
        for (; j + kOutputGroup <= outputs; j += kOutputGroup) {
            rowGroup<kOutputGroup>(dst, j, src, inputs, c0, width, tables);
        }
        // The last outputs in groups of 8, 4, 2 and 1.
        if (outputs - j >= 8) rowGroup<8>(dst, j, src, inputs, c0, width, tables), j += 8;
        if (outputs - j >= 4) rowGroup<4>(dst, j, src, inputs, c0, width, tables), j += 4;
        if (outputs - j >= 2) rowGroup<2>(dst, j, src, inputs, c0, width, tables), j += 2;
        if (outputs - j >= 1) rowGroup<1>(dst, j, src, inputs, c0, width, tables);
    }
}

}  // namespace

extern const Kernels kGfniKernels;
const Kernels kGfniKernels = {Form::Gfni,    "gfni",        combine,    evaluate,
                              combineRuns, mulAccumulate, rowCombine, prepareRowTables};

}  // namespace zevdi::kernels

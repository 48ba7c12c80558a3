// SPDX-License-Identifier: MIT
// The SSSE3 form: a 16-byte shuffle takes one half of a product row as its
// table and the matching half of a constant block as its indices; the two
// shuffles of a block give the products of 16 constants with one scalar.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"
#include "matrix_loop.h"

namespace zevdi::kernels {
namespace {

inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The row of one scalar, its low-nibble and high-nibble halves.
struct Row {
    __m128i low, high;
};

inline Row rowOf(const std::uint8_t* rows, std::uint8_t s) {
    const std::uint8_t* row = rows + std::size_t{s} * kRowBytes;
    return {load128(row), load128(row + 16)};
}

// The 16 products of the row's scalar with the block's constants.
inline __m128i products(const Row& row, const std::uint8_t* block) {
    return _mm_xor_si128(_mm_shuffle_epi8(row.low, load128(block)), _mm_shuffle_epi8(row.high, load128(block + 16)));
}

// combine over B consecutive blocks of each scalar's run, stride bytes from
// one scalar's run to the next.  Two scalars' products are added to each
// other before they join the sum, which halves the sum's dependency chain.
template <int B>
void combineBlocks(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                   int stride, const std::uint8_t* rows) {
    __m128i sums[B];
    for (int b = 0; b < B; ++b) sums[b] = _mm_setzero_si128();
    const std::size_t step = static_cast<std::size_t>(stride);
    const std::uint8_t* const end = scalars + count;
    if (count % 2 == 1) {
        const Row row = rowOf(rows, scalars[0]);
        for (int b = 0; b < B; ++b) sums[b] = products(row, constants + kBlockBytes * b);
        ++scalars;
        constants += step;
    }
    for (; scalars < end; scalars += 2, constants += 2 * step) {
        const Row row0 = rowOf(rows, scalars[0]);
        const Row row1 = rowOf(rows, scalars[1]);
        for (int b = 0; b < B; ++b) {
            const __m128i p0 = products(row0, constants + kBlockBytes * b);
            const __m128i p1 = products(row1, constants + step + kBlockBytes * b);
            sums[b] = _mm_xor_si128(sums[b], _mm_xor_si128(p0, p1));
        }
    }
    for (int b = 0; b < B; ++b) store128(out + kLanes * b, sums[b]);
}

void combineRun(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants, int width,
                int stride, const std::uint8_t* rows) {
    switch (width) {
        case 1: combineBlocks<1>(out, scalars, count, constants, stride, rows); break;
        case 2: combineBlocks<2>(out, scalars, count, constants, stride, rows); break;
        case 3: combineBlocks<3>(out, scalars, count, constants, stride, rows); break;
        case 4: combineBlocks<4>(out, scalars, count, constants, stride, rows); break;
        case 5: combineBlocks<5>(out, scalars, count, constants, stride, rows); break;
        case 6: combineBlocks<6>(out, scalars, count, constants, stride, rows); break;
        case 7: combineBlocks<7>(out, scalars, count, constants, stride, rows); break;
        default: combineBlocks<8>(out, scalars, count, constants, stride, rows); break;
    }
}

void combine(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants, int blocks,
             const std::uint8_t* rows) {
    // Eight sums stay in registers with the rows: a wider run goes in two halves.
    const int stride = kBlockBytes * blocks;
    if (blocks <= 8) {
        combineRun(out, scalars, count, constants, blocks, stride, rows);
        return;
    }
    const int first = (blocks + 1) / 2;
    combineRun(out, scalars, count, constants, first, stride, rows);
    combineRun(out + kLanes * first, scalars, count, constants + kBlockBytes * first, blocks - first, stride, rows);
}

// The second product of evaluate for G consecutive groups from group a, over
// count coefficients, added into sums.
template <int G>
void addGroupTerms(__m128i* sums, int a, const std::uint8_t (*scaled)[kLanes], int count,
                   const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    __m128i s[G];
    for (int g = 0; g < G; ++g) s[g] = sums[a + g];
    for (int e = 0; e < count; ++e) {
        const __m128i low = load128(laneBlocks + kBlockBytes * e);
        const __m128i high = load128(laneBlocks + kBlockBytes * e + 16);
        for (int g = 0; g < G; ++g) {
            const Row row = rowOf(rows, scaled[e][a + g]);
            s[g] = _mm_xor_si128(s[g], _mm_xor_si128(_mm_shuffle_epi8(row.low, low), _mm_shuffle_epi8(row.high, high)));
        }
    }
    for (int g = 0; g < G; ++g) sums[a + g] = s[g];
}

void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
              const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    constexpr int kChunk = 16;
    const int groups = (points + kLanes - 1) / kLanes;
    __m128i sums[kLanes];
    for (int a = 0; a < groups; ++a) sums[a] = _mm_setzero_si128();
    alignas(16) std::uint8_t scaled[kChunk][kLanes];
    for (int e0 = 0; e0 <= degree; e0 += kChunk) {
        const int count = degree + 1 - e0 < kChunk ? degree + 1 - e0 : kChunk;
        for (int e = 0; e < count; ++e) {
            store128(scaled[e], products(rowOf(rows, coefficients[e0 + e]), groupBlocks + kBlockBytes * (e0 + e)));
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
    for (int a = 0; a < groups; ++a) store128(values + kLanes * a, sums[a]);
}

void combineRuns(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                 const std::uint8_t* constants, int blocks, const std::uint8_t* rows) {
    const std::size_t stride = std::size_t{kBlockBytes} * static_cast<std::size_t>(blocks);
    for (int b0 = 0; b0 < blocks; b0 += 8) {
        const int width = blocks - b0 < 8 ? blocks - b0 : 8;
        __m128i sums[8];
        for (int b = 0; b < 8; ++b) sums[b] = _mm_setzero_si128();
        for (int i = 0; i < count; ++i) {
            const Row row = rowOf(rows, scalars[i]);
            const std::uint8_t* run = constants + stride * runs[i] + kBlockBytes * b0;
            for (int b = 0; b < width; ++b) sums[b] = _mm_xor_si128(sums[b], products(row, run + kBlockBytes * b));
        }
        for (int b = 0; b < width; ++b) store128(out + kLanes * (b0 + b), sums[b]);
    }
}

void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    const Row r = {load128(row), load128(row + 16)};
    const __m128i nibble = _mm_set1_epi8(15);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = load128(src + i);
        const __m128i product = _mm_xor_si128(_mm_shuffle_epi8(r.low, _mm_and_si128(v, nibble)),
                                              _mm_shuffle_epi8(r.high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
        store128(dst + i, _mm_xor_si128(load128(dst + i), product));
    }
    for (; i < count; ++i) dst[i] ^= row[src[i] & 15] ^ row[16 + (src[i] >> 4)];
}

// The tables are the constants' product rows, as mulAccumulate reads them.
void prepareRowTables(std::uint8_t* tables, const std::uint8_t* constants, int count, const std::uint8_t* rows) {
    for (int i = 0; i < count; ++i) {
        std::memcpy(tables + kRowTableBytes * i, rows + kRowBytes * constants[i], kRowTableBytes);
    }
}

// Row sums of G outputs over U chunks of 16 columns from column i: each
// input's chunks are split into nibbles once and serve all G outputs, whose
// G U sums stay in registers until the last input.  Each half of a table gives
// 16 products of one nibble per shuffle.
template <int G, int U>
inline void rowChunks(std::uint8_t* const* dst, std::size_t outputs, const std::uint8_t* const* src, int inputs,
                      int i, const std::uint8_t* constants, const std::uint8_t* tables) {
    const __m128i nibble = _mm_set1_epi8(15);
    __m128i sums[G][U];
    for (int g = 0; g < G; ++g) {
        for (int u = 0; u < U; ++u) sums[g][u] = _mm_setzero_si128();
    }
    for (int s = 0; s < inputs; ++s, constants += outputs) {
        __m128i low[U], high[U];
        for (int u = 0; u < U; ++u) {
            const __m128i v = load128(src[s] + i + 16 * u);
            low[u] = _mm_and_si128(v, nibble);
            high[u] = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        }
        for (int g = 0; g < G; ++g) {
            const std::uint8_t* t = tables + std::size_t{kRowTableBytes} * constants[g];
            const __m128i tl = load128(t);
            const __m128i th = load128(t + 16);
            for (int u = 0; u < U; ++u) {
                sums[g][u] = _mm_xor_si128(
                    sums[g][u], _mm_xor_si128(_mm_shuffle_epi8(tl, low[u]), _mm_shuffle_epi8(th, high[u])));
            }
        }
    }
    for (int g = 0; g < G; ++g) {
        for (int u = 0; u < U; ++u) store128(dst[g] + i + 16 * u, sums[g][u]);
    }
}

// One group of G outputs over the whole length.  A tail shorter than a chunk
// is done again as the last full chunk: the sums of a column do not depend
// on its neighbours, so columns computed twice get the same bytes.
template <int G>
void rowGroup(std::uint8_t* const* dst, std::size_t outputs, const std::uint8_t* const* src, int inputs, int length,
              const std::uint8_t* constants, const std::uint8_t* tables) {
    if (length < 16) {
        for (int g = 0; g < G; ++g) {
            for (int i = 0; i < length; ++i) {
                std::uint8_t sum = 0;
                for (int s = 0; s < inputs; ++s) {
                    const std::uint8_t* t = tables + std::size_t{kRowTableBytes} * constants[outputs * s + g];
                    sum ^= t[src[s][i] & 15] ^ t[16 + (src[s][i] >> 4)];
                }
                dst[g][i] = sum;
            }
        }
        return;
    }
    int i = 0;
    for (; i + 32 <= length; i += 32) rowChunks<G, 2>(dst, outputs, src, inputs, i, constants, tables);
    if (i + 16 <= length) {
        rowChunks<G, 1>(dst, outputs, src, inputs, i, constants, tables);
        i += 16;
    }
    if (i < length) rowChunks<G, 1>(dst, outputs, src, inputs, length - 16, constants, tables);
}

constexpr int kRowGroup = 4;

void rowCombine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs, int length,
                const std::uint8_t* constants, const std::uint8_t* tables) {
    const auto stride = static_cast<std::size_t>(outputs);
    int j = 0;
    for (; j + kRowGroup <= outputs; j += kRowGroup) {
        rowGroup<kRowGroup>(dst + j, stride, src, inputs, length, constants + j, tables);
    }
    switch (outputs - j) {
        case 3: rowGroup<3>(dst + j, stride, src, inputs, length, constants + j, tables); break;
        case 2: rowGroup<2>(dst + j, stride, src, inputs, length, constants + j, tables); break;
        case 1: rowGroup<1>(dst + j, stride, src, inputs, length, constants + j, tables); break;
        default: break;
    }
}

// The matrix products by 16-byte shuffles: an entry is the coefficient's row,
// its halves the tables of the input's low and high nibbles.
struct Ssse3MatrixOps {
    using Vector = __m128i;
    struct Input {
        __m128i low, high;
    };
    static constexpr int kWidth = 16;
    static constexpr int kEntryBytes = kRowBytes;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 8;
#else
    static constexpr int kMaxGroup = 2;
#endif
    static Vector load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(std::uint8_t* p, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vector add(Vector a, Vector b) { return _mm_xor_si128(a, b); }
    static Input split(Vector v) {
        const __m128i nibble = _mm_set1_epi8(15);
        return {_mm_and_si128(v, nibble), _mm_and_si128(_mm_srli_epi16(v, 4), nibble)};
    }
    static Vector multiply(const Input& in, const std::uint8_t* row) {
        return _mm_xor_si128(_mm_shuffle_epi8(load(row), in.low), _mm_shuffle_epi8(load(row + 16), in.high));
    }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) { std::memcpy(entry, row, kRowBytes); }
};

}  // namespace

extern const Kernels kSsse3Kernels;
const Kernels kSsse3Kernels = {Form::Ssse3, "ssse3", combine, evaluate, combineRuns, mulAccumulate, rowCombine,
                            prepareRowTables,
    MatrixLoop<Ssse3MatrixOps>::prepare, MatrixLoop<Ssse3MatrixOps>::combine};

}  // namespace zevdi::kernels

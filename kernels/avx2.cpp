// SPDX-License-Identifier: MIT
// The AVX2 form: a 32-byte shuffle takes a product row as its table and a
// constant block as its indices, so one shuffle gives the products of 16
// constants with one scalar, the low nibbles' in the lower half and the high
// nibbles' in the upper half.  The halves of a sum are added once, at the end.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"
#include "matrix_loop.h"

namespace zevdi::kernels {
namespace {

inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i rowOf(const std::uint8_t* rows, std::uint8_t s) {
    return load256(rows + std::size_t{s} * kRowBytes);
}

// The 16 sums of a pair of halves.
inline __m128i fold(__m256i v) {
    return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

inline void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// combine over B consecutive blocks of each scalar's run, stride bytes from
// one scalar's run to the next.  Two scalars' products are added to each
// other before they join the sum, which halves the sum's dependency chain.
template <int B>
void combineBlocks(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                   int stride, const std::uint8_t* rows) {
    __m256i sums[B];
    for (int b = 0; b < B; ++b) sums[b] = _mm256_setzero_si256();
    const std::size_t step = static_cast<std::size_t>(stride);
    const std::uint8_t* const end = scalars + count;
    if (count % 2 == 1) {
        const __m256i row = rowOf(rows, scalars[0]);
        for (int b = 0; b < B; ++b) sums[b] = _mm256_shuffle_epi8(row, load256(constants + kBlockBytes * b));
        ++scalars;
        constants += step;
    }
    for (; scalars < end; scalars += 2, constants += 2 * step) {
        const __m256i row0 = rowOf(rows, scalars[0]);
        const __m256i row1 = rowOf(rows, scalars[1]);
        for (int b = 0; b < B; ++b) {
            const __m256i p0 = _mm256_shuffle_epi8(row0, load256(constants + kBlockBytes * b));
            const __m256i p1 = _mm256_shuffle_epi8(row1, load256(constants + step + kBlockBytes * b));
            sums[b] = _mm256_xor_si256(sums[b], _mm256_xor_si256(p0, p1));
        }
    }
    for (int b = 0; b < B; ++b) store128(out + kLanes * b, fold(sums[b]));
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
    // Eight sums stay in registers: a wider run goes in two halves.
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
// the coefficients e0 .. e0 + count - 1, added into sums.
template <int G>
void addGroupTerms(__m256i* sums, int a, const std::uint8_t (*scaled)[kLanes], int count,
                   const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    __m256i s[G];
    for (int g = 0; g < G; ++g) s[g] = sums[a + g];
    for (int e = 0; e < count; ++e) {
        const __m256i lanes = load256(laneBlocks + kBlockBytes * e);
        for (int g = 0; g < G; ++g) {
            s[g] = _mm256_xor_si256(s[g], _mm256_shuffle_epi8(rowOf(rows, scaled[e][a + g]), lanes));
        }
    }
    for (int g = 0; g < G; ++g) sums[a + g] = s[g];
}

void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
              const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    constexpr int kChunk = 16;  // coefficients per pass: the first products stay small
    const int groups = (points + kLanes - 1) / kLanes;
    __m256i sums[kLanes];
    for (int a = 0; a < groups; ++a) sums[a] = _mm256_setzero_si256();
    alignas(16) std::uint8_t scaled[kChunk][kLanes];
    for (int e0 = 0; e0 <= degree; e0 += kChunk) {
        const int count = degree + 1 - e0 < kChunk ? degree + 1 - e0 : kChunk;
        for (int e = 0; e < count; ++e) {
            const __m256i row = rowOf(rows, coefficients[e0 + e]);
            store128(scaled[e], fold(_mm256_shuffle_epi8(row, load256(groupBlocks + kBlockBytes * (e0 + e)))));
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
    for (int a = 0; a < groups; ++a) store128(values + kLanes * a, fold(sums[a]));
}

void combineRuns(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                 const std::uint8_t* constants, int blocks, const std::uint8_t* rows) {
    const std::size_t stride = std::size_t{kBlockBytes} * static_cast<std::size_t>(blocks);
    for (int b0 = 0; b0 < blocks; b0 += 8) {
        const int width = blocks - b0 < 8 ? blocks - b0 : 8;
        __m256i sums[8];
        for (int b = 0; b < 8; ++b) sums[b] = _mm256_setzero_si256();
        for (int i = 0; i < count; ++i) {
            const __m256i row = rowOf(rows, scalars[i]);
            const std::uint8_t* run = constants + stride * runs[i] + kBlockBytes * b0;
            for (int b = 0; b < width; ++b) {
                sums[b] = _mm256_xor_si256(sums[b], _mm256_shuffle_epi8(row, load256(run + kBlockBytes * b)));
            }
        }
        for (int b = 0; b < width; ++b) store128(out + kLanes * (b0 + b), fold(sums[b]));
    }
}

void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
    const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
    const __m256i nibble = _mm256_set1_epi8(15);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i v = load256(src + i);
        const __m256i product =
            _mm256_xor_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                             _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(load256(dst + i), product));
    }
    if (i + 16 <= count) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i nibble16 = _mm256_castsi256_si128(nibble);
        const __m128i product = _mm_xor_si128(
            _mm_shuffle_epi8(_mm256_castsi256_si128(low), _mm_and_si128(v, nibble16)),
            _mm_shuffle_epi8(_mm256_castsi256_si128(high), _mm_and_si128(_mm_srli_epi16(v, 4), nibble16)));
        store128(dst + i, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i)), product));
        i += 16;
    }
    for (; i < count; ++i) dst[i] ^= row[src[i] & 15] ^ row[16 + (src[i] >> 4)];
}

// The tables are the constants' product rows, as mulAccumulate reads them.
void prepareRowTables(std::uint8_t* tables, const std::uint8_t* constants, int count, const std::uint8_t* rows) {
    for (int i = 0; i < count; ++i) {
        std::memcpy(tables + kRowTableBytes * i, rows + kRowBytes * constants[i], kRowTableBytes);
    }
}

// Row sums of G outputs over U chunks of 32 columns from column i: each
// input's chunks are split into nibbles once and serve all G outputs, whose
// G U sums stay in registers until the last input.  A table's two halves are
// broadcast to both lanes, so one shuffle gives 32 products.
template <int G, int U>
inline void rowChunks(std::uint8_t* const* dst, std::size_t outputs, const std::uint8_t* const* src, int inputs,
                      int i, const std::uint8_t* constants, const std::uint8_t* tables) {
    const __m256i nibble = _mm256_set1_epi8(15);
    __m256i sums[G][U];
    for (int g = 0; g < G; ++g) {
        for (int u = 0; u < U; ++u) sums[g][u] = _mm256_setzero_si256();
    }
    for (int s = 0; s < inputs; ++s, constants += outputs) {
        __m256i low[U], high[U];
        for (int u = 0; u < U; ++u) {
            const __m256i v = load256(src[s] + i + 32 * u);
            low[u] = _mm256_and_si256(v, nibble);
            high[u] = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        }
        for (int g = 0; g < G; ++g) {
            const std::uint8_t* t = tables + std::size_t{kRowTableBytes} * constants[g];
            const __m256i tl = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
            const __m256i th = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16)));
            for (int u = 0; u < U; ++u) {
                sums[g][u] = _mm256_xor_si256(
                    sums[g][u], _mm256_xor_si256(_mm256_shuffle_epi8(tl, low[u]), _mm256_shuffle_epi8(th, high[u])));
            }
        }
    }
    for (int g = 0; g < G; ++g) {
        for (int u = 0; u < U; ++u) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[g] + i + 32 * u), sums[g][u]);
    }
}

// One group of G outputs over the whole length.  A tail shorter than a chunk
// is done again as the last full chunk: the sums of a column do not depend
// on its neighbours, so columns computed twice get the same bytes.
template <int G>
void rowGroup(std::uint8_t* const* dst, std::size_t outputs, const std::uint8_t* const* src, int inputs, int length,
              const std::uint8_t* constants, const std::uint8_t* tables) {
    if (length < 32) {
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
    for (; i + 64 <= length; i += 64) rowChunks<G, 2>(dst, outputs, src, inputs, i, constants, tables);
    if (i + 32 <= length) {
        rowChunks<G, 1>(dst, outputs, src, inputs, i, constants, tables);
        i += 32;
    }
    if (i < length) rowChunks<G, 1>(dst, outputs, src, inputs, length - 32, constants, tables);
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

// The matrix products by 32-byte shuffles: an entry is the coefficient's row,
// each half broadcast to both lanes as the table of one nibble.
struct Avx2MatrixOps {
    using Vector = __m256i;
    struct Input {
        __m256i low, high;
    };
    static constexpr int kWidth = 32;
    static constexpr int kEntryBytes = kRowBytes;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 8;
#else
    static constexpr int kMaxGroup = 2;
#endif
    static Vector load(const std::uint8_t* p) { return load256(p); }
    static void store(std::uint8_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vector add(Vector a, Vector b) { return _mm256_xor_si256(a, b); }
    static Input split(Vector v) {
        const __m256i nibble = _mm256_set1_epi8(15);
        return {_mm256_and_si256(v, nibble), _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)};
    }
    static Vector multiply(const Input& in, const std::uint8_t* row) {
        const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
        const __m256i high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16)));
        return _mm256_xor_si256(_mm256_shuffle_epi8(low, in.low), _mm256_shuffle_epi8(high, in.high));
    }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) { std::memcpy(entry, row, kRowBytes); }
};

}  // namespace

extern const Kernels kAvx2Kernels;
const Kernels kAvx2Kernels = {Form::Avx2, "avx2", combine, evaluate, combineRuns, mulAccumulate, rowCombine,
                            prepareRowTables,
    MatrixLoop<Avx2MatrixOps>::prepare, MatrixLoop<Avx2MatrixOps>::combine};

}  // namespace zevdi::kernels

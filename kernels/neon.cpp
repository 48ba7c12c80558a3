// SPDX-License-Identifier: MIT
// The NEON form: TBL with one register as its table (vqtbl1q_u8) takes one
// half of a product row and the matching half of a constant block as its
// indices, so the two look-ups of a block give the products of 16 constants
// with one scalar.  Every aarch64 processor has it.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"
#include "matrix_loop.h"

namespace zevdi::kernels {
namespace {

inline uint8x16_t load128(const std::uint8_t* p) {
    return vld1q_u8(p);
}

inline void store128(std::uint8_t* p, uint8x16_t v) {
    vst1q_u8(p, v);
}

// The row of one scalar, its low-nibble and high-nibble halves.
struct Row {
    uint8x16_t low, high;
};

inline Row rowOf(const std::uint8_t* rows, std::uint8_t s) {
    const std::uint8_t* row = rows + std::size_t{s} * kRowBytes;
    return {load128(row), load128(row + 16)};
}

// The 16 products of the row's scalar with the block's constants.
inline uint8x16_t products(const Row& row, const std::uint8_t* block) {
    return veorq_u8(vqtbl1q_u8(row.low, load128(block)), vqtbl1q_u8(row.high, load128(block + 16)));
}

// combine over B consecutive blocks of each scalar's run, stride bytes from
// one scalar's run to the next.  Two scalars' products are added to each
// other before they join the sum, which halves the sum's dependency chain.
template <int B>
void combineBlocks(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                   int stride, const std::uint8_t* rows) {
    uint8x16_t sums[B];
    for (int b = 0; b < B; ++b) sums[b] = vdupq_n_u8(0);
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
            const uint8x16_t p0 = products(row0, constants + kBlockBytes * b);
            const uint8x16_t p1 = products(row1, constants + step + kBlockBytes * b);
            sums[b] = veorq_u8(sums[b], veorq_u8(p0, p1));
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
void addGroupTerms(uint8x16_t* sums, int a, const std::uint8_t (*scaled)[kLanes], int count,
                   const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    uint8x16_t s[G];
    for (int g = 0; g < G; ++g) s[g] = sums[a + g];
    for (int e = 0; e < count; ++e) {
        const uint8x16_t low = load128(laneBlocks + kBlockBytes * e);
        const uint8x16_t high = load128(laneBlocks + kBlockBytes * e + 16);
        for (int g = 0; g < G; ++g) {
            const Row row = rowOf(rows, scaled[e][a + g]);
            s[g] = veorq_u8(s[g], veorq_u8(vqtbl1q_u8(row.low, low), vqtbl1q_u8(row.high, high)));
        }
    }
    for (int g = 0; g < G; ++g) sums[a + g] = s[g];
}

void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
              const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    constexpr int kChunk = 16;
    const int groups = (points + kLanes - 1) / kLanes;
    uint8x16_t sums[kLanes];
    for (int a = 0; a < groups; ++a) sums[a] = vdupq_n_u8(0);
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
        uint8x16_t sums[8];
        for (int b = 0; b < 8; ++b) sums[b] = vdupq_n_u8(0);
        for (int i = 0; i < count; ++i) {
            const Row row = rowOf(rows, scalars[i]);
            const std::uint8_t* run = constants + stride * runs[i] + kBlockBytes * b0;
            for (int b = 0; b < width; ++b) sums[b] = veorq_u8(sums[b], products(row, run + kBlockBytes * b));
        }
        for (int b = 0; b < width; ++b) store128(out + kLanes * (b0 + b), sums[b]);
    }
}

void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    const Row r = {load128(row), load128(row + 16)};
    const uint8x16_t nibble = vdupq_n_u8(15);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8x16_t v = load128(src + i);
        const uint8x16_t product = veorq_u8(vqtbl1q_u8(r.low, vandq_u8(v, nibble)), vqtbl1q_u8(r.high, vshrq_n_u8(v, 4)));
        store128(dst + i, veorq_u8(load128(dst + i), product));
    }
    for (; i < count; ++i) dst[i] ^= row[src[i] & 15] ^ row[16 + (src[i] >> 4)];
}

// The tables are the elements' product rows, as mulAccumulate reads them.
void prepareRowTables(std::uint8_t* tables, const std::uint8_t* constants, int count, const std::uint8_t* rows) {
    for (int i = 0; i < count; ++i) {
        std::memcpy(tables + kRowTableBytes * i, rows + kRowBytes * constants[i], kRowTableBytes);
    }
}

void rowCombine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs, int length,
                const std::uint8_t* constants, const std::uint8_t* tables) {
    for (int j = 0; j < outputs; ++j) {
        std::memset(dst[j], 0, static_cast<std::size_t>(length));
        for (int s = 0; s < inputs; ++s) {
            mulAccumulate(dst[j], src[s], length, tables + kRowTableBytes * constants[s * outputs + j]);
        }
    }
}

// The matrix products by TBL: an entry is the coefficient's row, its halves
// the tables of the input's low and high nibbles.
struct NeonMatrixOps {
    using Vector = uint8x16_t;
    struct Input {
        uint8x16_t low, high;
    };
    static constexpr int kWidth = 16;
    static constexpr int kEntryBytes = kRowBytes;
    static constexpr int kMaxGroup = 12;
    static Vector load(const std::uint8_t* p) { return vld1q_u8(p); }
    static void store(std::uint8_t* p, Vector v) { vst1q_u8(p, v); }
    static Vector add(Vector a, Vector b) { return veorq_u8(a, b); }
    static Input split(Vector v) { return {vandq_u8(v, vdupq_n_u8(15)), vshrq_n_u8(v, 4)}; }
    static Vector multiply(const Input& in, const std::uint8_t* row) {
        return veorq_u8(vqtbl1q_u8(vld1q_u8(row), in.low), vqtbl1q_u8(vld1q_u8(row + 16), in.high));
    }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) { std::memcpy(entry, row, kRowBytes); }
};

}  // namespace

extern const Kernels kNeonKernels;
const Kernels kNeonKernels = {Form::Neon, "neon", combine, evaluate, combineRuns, mulAccumulate, rowCombine,
                              prepareRowTables,
    MatrixLoop<NeonMatrixOps>::prepare, MatrixLoop<NeonMatrixOps>::combine};

}  // namespace zevdi::kernels

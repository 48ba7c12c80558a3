/* SPDX-License-Identifier: MIT */
// The kernels of the forms whose one instruction looks bytes up in 16-byte
// tables (SSSE3's and AVX2's PSHUFB, NEON's TBL), written once over a form's
// operations type.  As with matrix_loop.h, a form instantiates
// LookupLoops<Ops> with an Ops type of its anonymous namespace, so every
// instantiation has internal linkage (see gf_kernels.h).  The same Ops type
// serves MatrixLoop.
//
// A product s c is two look-ups: s c = row[c & 15] ^ row[16 + (c >> 4)] in
// the product row of s.  Where s varies (combine, evaluate, combineRuns) the
// row is read where it lies and the constants c are a block; where the
// constant is fixed (mulAccumulate, rowCombine) its row is the table and the
// data is split into nibbles.  An Ops type supplies:
//   Vector, kWidth, load, store, add, zero
//                          a register of kWidth bytes, xor as the sum;
//   Input, split           data made ready to multiply (its nibbles);
//   Held, hold(row)        a constant's row made ready as the table;
//   multiplyHeld(in, held) the kWidth products;
//   Row, row(p), Block, block(p), products(row, block)
//                          a scalar's row and a constant block as the form
//                          loads them, and their products: a Vector holding
//                          16 sums of products, in halves that store adds;
//   storeSums(out, v)      those 16 sums written to out;
// and, where kWidth is 32, multiplyAccumulate16(dst, src, row) for a tail of
// 16 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"
#include "matrix_loop.h"

namespace zevdi::kernels {

template <class Ops>
struct LookupLoops {
    using Vector = typename Ops::Vector;
    using Row = typename Ops::Row;
    static constexpr int kWidth = Ops::kWidth;

    static Row rowOf(const std::uint8_t* rows, std::uint8_t s) { return Ops::row(rows + std::size_t{s} * kRowBytes); }

    static Vector products(const Row& row, const std::uint8_t* block) { return Ops::products(row, Ops::block(block)); }

    // combine over B consecutive blocks of each scalar's run, stride bytes
    // from one scalar's run to the next.  Two scalars' products are added to
    // each other before they join the sum, which halves the sum's dependency
    // chain.
    template <int B>
    static void combineBlocks(std::uint8_t* out, const std::uint8_t* scalars, int count,
                              const std::uint8_t* constants, int stride, const std::uint8_t* rows) {
        Vector sums[B];
        for (int b = 0; b < B; ++b) sums[b] = Ops::zero();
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
                const Vector p0 = products(row0, constants + kBlockBytes * b);
                const Vector p1 = products(row1, constants + step + kBlockBytes * b);
                sums[b] = Ops::add(sums[b], Ops::add(p0, p1));
            }
        }
        for (int b = 0; b < B; ++b) Ops::storeSums(out + kLanes * b, sums[b]);
    }

    static void combineRun(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                           int width, int stride, const std::uint8_t* rows) {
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

    static void combine(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                        int blocks, const std::uint8_t* rows) {
        // Eight sums stay in registers with the rows: a wider run goes in two halves.
        const int stride = kBlockBytes * blocks;
        if (blocks <= 8) {
            combineRun(out, scalars, count, constants, blocks, stride, rows);
            return;
        }
        const int first = (blocks + 1) / 2;
        combineRun(out, scalars, count, constants, first, stride, rows);
        combineRun(out + kLanes * first, scalars, count, constants + kBlockBytes * first, blocks - first, stride,
                   rows);
    }

    // The second product of evaluate for G consecutive groups from group a,
    // over count coefficients, added into sums.
    template <int G>
    static void addGroupTerms(Vector* sums, int a, const std::uint8_t (*scaled)[kLanes], int count,
                              const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
        Vector s[G];
        for (int g = 0; g < G; ++g) s[g] = sums[a + g];
        for (int e = 0; e < count; ++e) {
            const auto lanes = Ops::block(laneBlocks + kBlockBytes * e);
            for (int g = 0; g < G; ++g) s[g] = Ops::add(s[g], Ops::products(rowOf(rows, scaled[e][a + g]), lanes));
        }
        for (int g = 0; g < G; ++g) sums[a + g] = s[g];
    }

    static void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
                         const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
        constexpr int kChunk = 16;  // coefficients per pass: the first products stay small
        const int groups = (points + kLanes - 1) / kLanes;
        Vector sums[kLanes];
        for (int a = 0; a < groups; ++a) sums[a] = Ops::zero();
        alignas(16) std::uint8_t scaled[kChunk][kLanes];
        for (int e0 = 0; e0 <= degree; e0 += kChunk) {
            const int count = degree + 1 - e0 < kChunk ? degree + 1 - e0 : kChunk;
            for (int e = 0; e < count; ++e) {
                Ops::storeSums(scaled[e], products(rowOf(rows, coefficients[e0 + e]), groupBlocks + kBlockBytes * (e0 + e)));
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
        for (int a = 0; a < groups; ++a) Ops::storeSums(values + kLanes * a, sums[a]);
    }

    static void combineRuns(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                            const std::uint8_t* constants, int blocks, const std::uint8_t* rows) {
        const std::size_t stride = std::size_t{kBlockBytes} * static_cast<std::size_t>(blocks);
        for (int b0 = 0; b0 < blocks; b0 += 8) {
            const int width = blocks - b0 < 8 ? blocks - b0 : 8;
            Vector sums[8];
            for (int b = 0; b < 8; ++b) sums[b] = Ops::zero();
            for (int i = 0; i < count; ++i) {
                const Row row = rowOf(rows, scalars[i]);
                const std::uint8_t* run = constants + stride * runs[i] + kBlockBytes * b0;
                for (int b = 0; b < width; ++b) sums[b] = Ops::add(sums[b], products(row, run + kBlockBytes * b));
            }
            for (int b = 0; b < width; ++b) Ops::storeSums(out + kLanes * (b0 + b), sums[b]);
        }
    }

    static void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
        const auto table = Ops::hold(row);
        int i = 0;
        for (; i + kWidth <= count; i += kWidth) {
            Ops::store(dst + i, Ops::add(Ops::load(dst + i), Ops::multiplyHeld(Ops::split(Ops::load(src + i)), table)));
        }
        if constexpr (kWidth > 16) {
            if (i + 16 <= count) {
                Ops::multiplyAccumulate16(dst + i, src + i, row);
                i += 16;
            }
        }
        for (; i < count; ++i) dst[i] ^= row[src[i] & 15] ^ row[16 + (src[i] >> 4)];
    }

    // The tables are the constants' product rows, as mulAccumulate reads them.
    static void prepareRowTables(std::uint8_t* tables, const std::uint8_t* constants, int count,
                                 const std::uint8_t* rows) {
        for (int i = 0; i < count; ++i) {
            std::memcpy(tables + kRowTableBytes * i, rows + kRowBytes * constants[i], kRowTableBytes);
        }
    }

    // Row sums of G outputs over U chunks of kWidth columns from column i:
    // each input's chunks are split into nibbles once and serve all G
    // outputs, whose G U sums stay in registers until the last input.
    template <int G, int U>
    static void rowChunks(std::uint8_t* const* dst, std::size_t outputs, const std::uint8_t* const* src, int inputs,
                          int i, const std::uint8_t* constants, const std::uint8_t* tables) {
        Vector sums[G][U];
        for (int g = 0; g < G; ++g) {
            for (int u = 0; u < U; ++u) sums[g][u] = Ops::zero();
        }
        for (int s = 0; s < inputs; ++s, constants += outputs) {
            typename Ops::Input in[U];
            for (int u = 0; u < U; ++u) in[u] = Ops::split(Ops::load(src[s] + i + kWidth * u));
            for (int g = 0; g < G; ++g) {
                const auto table = Ops::hold(tables + std::size_t{kRowTableBytes} * constants[g]);
                for (int u = 0; u < U; ++u) sums[g][u] = Ops::add(sums[g][u], Ops::multiplyHeld(in[u], table));
            }
        }
        for (int g = 0; g < G; ++g) {
            for (int u = 0; u < U; ++u) Ops::store(dst[g] + i + kWidth * u, sums[g][u]);
        }
    }

    // One group of G outputs over the whole length.  A tail shorter than a
    // chunk is done again as the last full chunk: the sums of a column do not
    // depend on its neighbours, so columns computed twice get the same bytes.
    template <int G>
    static void rowGroup(std::uint8_t* const* dst, std::size_t outputs, const std::uint8_t* const* src, int inputs,
                         int length, const std::uint8_t* constants, const std::uint8_t* tables) {
        if (length < kWidth) {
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
        for (; i + 2 * kWidth <= length; i += 2 * kWidth) rowChunks<G, 2>(dst, outputs, src, inputs, i, constants, tables);
        if (i + kWidth <= length) {
            rowChunks<G, 1>(dst, outputs, src, inputs, i, constants, tables);
            i += kWidth;
        }
        if (i < length) rowChunks<G, 1>(dst, outputs, src, inputs, length - kWidth, constants, tables);
    }

    static constexpr int kRowGroup = 4;

    static void rowCombine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs,
                           int length, const std::uint8_t* constants, const std::uint8_t* tables) {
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
};

// A lookup form's table of kernels.
template <class Ops>
constexpr Kernels lookupKernels(Form form, const char* name, LinearFactorsEntry* mulLinearFactors,
                                BerlekampMasseyEntry* berlekampMassey, EuclidEntry* euclid) {
    using Loops = LookupLoops<Ops>;
    return {form,
            name,
            Loops::combine,
            Loops::evaluate,
            Loops::combineRuns,
            Loops::mulAccumulate,
            Loops::rowCombine,
            Loops::prepareRowTables,
            MatrixLoop<Ops>::prepare,
            MatrixLoop<Ops>::combine,
            MatrixLoop<Ops>::prepareElements,
            MatrixLoop<Ops>::gather,
            MatrixLoop<Ops>::addColumn,
            mulLinearFactors,
            berlekampMassey,
            euclid,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
}

}  // namespace zevdi::kernels

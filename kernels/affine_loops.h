/* SPDX-License-Identifier: MIT */
// The kernels of the GFNI forms that multiply data by a fixed constant
// (mulAccumulate, and the row sums with their tables), written once over a
// form's operations type.  As with matrix_loop.h, a form instantiates
// AffineLoops<Ops> with an Ops type of its anonymous namespace, so every
// instantiation has internal linkage (see gf_kernels.h).
//
// A product by c is one GF2P8AFFINEQB with the 8x8 bit matrix of c.  An Ops
// type supplies, on registers Vector of kWidth bytes:
//   load, store            kWidth bytes at any alignment;
//   loadFirst, storeFirst  the first n <= kWidth bytes (zeros beyond on
//                          load), touching no byte past them;
//   add, zero              xor of two, and the zero register;
//   add3 (where it is one instruction) the xor of three;
//   Held, hold(matrix)     an 8-byte bit matrix in every lane;
//   multiplyHeld(x, held)  the kWidth products;
//   mulAccumulateShort     dst ^= s src by the nibbles of src, for products
//                          shorter than kAffineFrom bytes, where building the
//                          matrix from the row costs more than it saves;
//   kOutputGroup           output rows summed in registers at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"

namespace zevdi::kernels {

template <class Ops>
struct AffineLoops {
    using Vector = typename Ops::Vector;
    static constexpr int kWidth = Ops::kWidth;

    static void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
        if (count < Ops::kAffineFrom) {
            Ops::mulAccumulateShort(dst, src, count, row);
            return;
        }
        const std::uint64_t matrix = affineMatrixOfRow(row);
        const auto m = Ops::hold(reinterpret_cast<const std::uint8_t*>(&matrix));
        int i = 0;
        for (; i + 2 * kWidth <= count; i += 2 * kWidth) {
            const Vector d0 = Ops::add(Ops::load(dst + i), Ops::multiplyHeld(Ops::load(src + i), m));
            const Vector d1 = Ops::add(Ops::load(dst + i + kWidth), Ops::multiplyHeld(Ops::load(src + i + kWidth), m));
            Ops::store(dst + i, d0);
            Ops::store(dst + i + kWidth, d1);
        }
        for (; i + kWidth <= count; i += kWidth) {
            Ops::store(dst + i, Ops::add(Ops::load(dst + i), Ops::multiplyHeld(Ops::load(src + i), m)));
        }
        if (i < count) {
            const int n = count - i;
            Ops::storeFirst(dst + i, Ops::add(Ops::loadFirst(dst + i, n), Ops::multiplyHeld(Ops::loadFirst(src + i, n), m)),
                            n);
        }
    }

    // The table of a constant for the row sums: its matrix in the first 8 bytes.
    static void prepareRowTables(std::uint8_t* tables, const std::uint8_t* constants, int count,
                                 const std::uint8_t* rows) {
        for (int i = 0; i < count; ++i) {
            std::uint8_t* table = tables + kRowTableBytes * i;
            std::memset(table, 0, kRowTableBytes);
            const std::uint64_t m = affineMatrixOfRow(rows + kRowBytes * constants[i]);
            std::memcpy(table, &m, sizeof m);
        }
    }

    // Columns per pass over the inputs: one pass reads a block of every input
    // row, and the inputs' blocks stay in the second-level cache while the
    // outputs' groups go over them.
    static constexpr int kColumnBlock = 1024;

    // A outputs from j0 over the columns [c0, c0 + width): for each kWidth
    // columns, A sums in registers over all inputs, two inputs to a three-way
    // xor where the form has one.  Each matrix is read where its constant names it: the element
    // tables fit the first-level cache, and nothing is copied onto the stack.
    template <int A>
    static void rowGroup(std::uint8_t* const* dst, int j0, int outputs, const std::uint8_t* const* src, int inputs,
                         int c0, int width, const std::uint8_t* constants, const std::uint8_t* tables) {
        const auto stride = static_cast<std::size_t>(outputs);
        const auto matrix = [&](int s, int o) {
            const std::uint8_t element =
                constants[stride * static_cast<std::size_t>(s) + static_cast<std::size_t>(j0 + o)];
            return Ops::hold(tables + std::size_t{kRowTableBytes} * element);
        };
        for (int c = c0; c < c0 + width; c += kWidth) {
            const int n = c0 + width - c < kWidth ? c0 + width - c : kWidth;
            Vector sums[A];
            for (int o = 0; o < A; ++o) sums[o] = Ops::zero();
            int s = 0;
            if constexpr (requires(Vector v) { Ops::add3(v, v, v); }) {
                if (n == kWidth) {
                    for (; s + 2 <= inputs; s += 2) {
                        const Vector x0 = Ops::load(src[s] + c);
                        const Vector x1 = Ops::load(src[s + 1] + c);
                        for (int o = 0; o < A; ++o) {
                            sums[o] = Ops::add3(sums[o], Ops::multiplyHeld(x0, matrix(s, o)),
                                                Ops::multiplyHeld(x1, matrix(s + 1, o)));
                        }
                    }
                }
            }
            for (; s < inputs; ++s) {
                const Vector x = Ops::loadFirst(src[s] + c, n);
                for (int o = 0; o < A; ++o) sums[o] = Ops::add(sums[o], Ops::multiplyHeld(x, matrix(s, o)));
            }
            for (int o = 0; o < A; ++o) Ops::storeFirst(dst[j0 + o] + c, sums[o], n);
        }
    }

    // The outputs from j in groups of A, A / 2, ... 1.
    template <int A>
    static void rowGroups(std::uint8_t* const* dst, int j, int outputs, const std::uint8_t* const* src, int inputs,
                          int c0, int width, const std::uint8_t* constants, const std::uint8_t* tables) {
        if (outputs - j >= A) {
            rowGroup<A>(dst, j, outputs, src, inputs, c0, width, constants, tables);
            j += A;
        }
        if constexpr (A > 1) rowGroups<A / 2>(dst, j, outputs, src, inputs, c0, width, constants, tables);
    }

    static void rowCombine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs,
                           int length, const std::uint8_t* constants, const std::uint8_t* tables) {
        constexpr int kGroup = Ops::kOutputGroup;
        for (int c0 = 0; c0 < length; c0 += kColumnBlock) {
            const int width = length - c0 < kColumnBlock ? length - c0 : kColumnBlock;
            int j = 0;
            for (; j + kGroup <= outputs; j += kGroup) {
                rowGroup<kGroup>(dst, j, outputs, src, inputs, c0, width, constants, tables);
            }
            rowGroups<kGroup / 2>(dst, j, outputs, src, inputs, c0, width, constants, tables);
        }
    }
};

}  // namespace zevdi::kernels

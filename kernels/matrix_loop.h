/* SPDX-License-Identifier: MIT */
// The matrix products of the shard codes, written once over a form's vector
// operations.  A form's file includes this header and instantiates
// MatrixLoop<Ops> with an Ops type of its own, declared in an anonymous
// namespace: the instantiation then has internal linkage, and no other
// form's file can lend the linker its copy (see gf_kernels.h).
//
// An Ops type supplies:
//   Vector, Input          a register of kWidth bytes, and an input register
//                          made ready to multiply (split into nibbles, say);
//   kWidth, kEntryBytes    bytes per register and per prepared coefficient;
//   kMaxGroup              outputs summed in registers at once;
//   load, store            kWidth bytes at any alignment;
//   zero, add              the zero register and the sum (xor) of two;
//   split                  an input register made ready for multiply;
//   multiply(in, entry)    the product by a prepared coefficient;
//   prepare(entry, row)    a coefficient's entry from its product row.
//
// The loop.  Outputs are cut into groups of at most kMaxGroup, as even as
// possible.  For each column of kWidth bytes a group loads each input once,
// multiplies it by one prepared entry per output and keeps the sums in
// registers, storing each output once.  The columns are cut into blocks whose
// inputs fit in the second-level cache, so the groups after the first read
// them from there.  The entries lie in that order: group by group, input by
// input, output by output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "gf_kernels.h"

namespace zevdi::kernels {

template <class Ops>
struct MatrixLoop {
    using Vector = typename Ops::Vector;
    using Input = typename Ops::Input;
    static constexpr int kWidth = Ops::kWidth;
    static constexpr int kGroup = Ops::kMaxGroup;

    // The input bytes a column block may hold.
    static constexpr std::size_t kBlockBudget = 128 * 1024;

    // Group g of groups over outputs: its first output and its size.
    static void groupBounds(int outputs, int groups, int g, int* first, int* size) {
        const int base = outputs / groups;
        const int larger = outputs % groups;
        *first = g * base + (g < larger ? g : larger);
        *size = base + (g < larger ? 1 : 0);
    }

    static int groupCount(int outputs) { return (outputs + kGroup - 1) / kGroup; }

    static void prepare(std::uint8_t* prepared, const std::uint8_t* coefficients, int outputs, int inputs,
                        const std::uint8_t* rows) {
        const int groups = groupCount(outputs);
        for (int g = 0; g < groups; ++g) {
            int first = 0, size = 0;
            groupBounds(outputs, groups, g, &first, &size);
            for (int j = 0; j < inputs; ++j) {
                for (int o = first; o < first + size; ++o) {
                    const std::uint8_t c = coefficients[static_cast<std::size_t>(o) * inputs + j];
                    Ops::prepare(prepared, rows + std::size_t{kRowBytes} * c);
                    prepared += Ops::kEntryBytes;
                }
            }
        }
    }

    static Vector loadPartial(const std::uint8_t* p, std::size_t count) {
        alignas(64) std::uint8_t bytes[kWidth] = {};
        std::memcpy(bytes, p, count);
        return Ops::load(bytes);
    }

    static void storePartial(std::uint8_t* p, Vector v, std::size_t count) {
        alignas(64) std::uint8_t bytes[kWidth];
        Ops::store(bytes, v);
        std::memcpy(p, bytes, count);
    }

    // The sums of one column for G outputs; count < kWidth for the last,
    // partial column.
    template <int G, bool Partial>
    static void column(std::uint8_t* const* dst, const std::uint8_t* const* src, int inputs, std::size_t i,
                       std::size_t count, const std::uint8_t* entries, bool accumulate) {
        Vector sums[G];
        {
            const Input in = Ops::split(Partial ? loadPartial(src[0] + i, count) : Ops::load(src[0] + i));
            for (int o = 0; o < G; ++o) sums[o] = Ops::multiply(in, entries + Ops::kEntryBytes * o);
            entries += Ops::kEntryBytes * G;
        }
        for (int j = 1; j < inputs; ++j, entries += Ops::kEntryBytes * G) {
            const Input in = Ops::split(Partial ? loadPartial(src[j] + i, count) : Ops::load(src[j] + i));
            for (int o = 0; o < G; ++o) sums[o] = Ops::add(sums[o], Ops::multiply(in, entries + Ops::kEntryBytes * o));
        }
        for (int o = 0; o < G; ++o) {
            if (accumulate) {
                sums[o] = Ops::add(sums[o], Partial ? loadPartial(dst[o] + i, count) : Ops::load(dst[o] + i));
            }
            if (Partial) {
                storePartial(dst[o] + i, sums[o], count);
            } else {
                Ops::store(dst[o] + i, sums[o]);
            }
        }
    }

    template <int G>
    static void groupColumns(std::uint8_t* const* dst, const std::uint8_t* const* src, int inputs,
                             std::size_t begin, std::size_t end, const std::uint8_t* entries, bool accumulate) {
        std::size_t i = begin;
        for (; end - i >= static_cast<std::size_t>(kWidth); i += kWidth) {
            column<G, false>(dst, src, inputs, i, kWidth, entries, accumulate);
        }
        if (i < end) column<G, true>(dst, src, inputs, i, end - i, entries, accumulate);
    }

    using GroupFunction = void (*)(std::uint8_t* const*, const std::uint8_t* const*, int, std::size_t,
                                   std::size_t, const std::uint8_t*, bool);

    template <std::size_t... Sizes>
    static constexpr auto groupTable(std::index_sequence<Sizes...>) {
        return std::array<GroupFunction, sizeof...(Sizes)>{&groupColumns<static_cast<int>(Sizes) + 1>...};
    }

    static void combine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs,
                        std::size_t length, const std::uint8_t* prepared, bool accumulate) {
        static constexpr auto kGroups = groupTable(std::make_index_sequence<kGroup>());
        const int groups = groupCount(outputs);
        std::size_t block = length;
        if (groups > 1) {
            const std::size_t budget = kBlockBudget / static_cast<std::size_t>(inputs);
            block = budget < 4 * kWidth ? 4 * kWidth : budget / kWidth * kWidth;
        }
        for (std::size_t begin = 0; begin < length; begin += block) {
            const std::size_t end = length - begin < block ? length : begin + block;
            const std::uint8_t* entries = prepared;
            for (int g = 0; g < groups; ++g) {
                int first = 0, size = 0;
                groupBounds(outputs, groups, g, &first, &size);
                kGroups[static_cast<std::size_t>(size - 1)](dst + first, src, inputs, begin, end, entries,
                                                            accumulate);
                entries += static_cast<std::size_t>(Ops::kEntryBytes) * static_cast<std::size_t>(size) *
                           static_cast<std::size_t>(inputs);
            }
        }
    }
};

}  // namespace zevdi::kernels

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
// and may supply, to keep a small matrix in registers:
//   kHeldEntries           the most entries held in registers at once;
//   Held, hold(entry)      an entry read into a register, ready to multiply;
//   multiplyHeld(in, held) the product by such a register;
// and, to write outputs past the caches without reading them first:
//   streamStore(p, v)      a non-temporal store of kWidth bytes at a
//                          multiple of kWidth;
//   streamFence()          the fence that orders such stores before the
//                          caller's later ones.
//
// The loop.  Outputs are cut into groups of at most kMaxGroup, as even as
// possible.  For each column of kWidth bytes a group loads each input once,
// multiplies it by one prepared entry per output and keeps the sums in
// registers, storing each output once.  The columns are cut into blocks whose
// inputs fit in the second-level cache, so the groups after the first read
// them from there.  The entries lie in that order: group by group, input by
// input, output by output.
//
// A group whose entries fit in registers (G outputs times k inputs at most
// kHeldEntries) reads them once per block, not once per column, keeps the
// rows' addresses in registers and unrolls its loop over the inputs.  A
// larger group goes so over up to kMaxSlices slices of its inputs, the later
// slices adding to the outputs the first wrote.  Reading each output
// again from the first-level cache costs less than reading every entry for
// every column, and the short rows of small codes spend most of their time
// on those reads otherwise.
//
// A call larger than kLargeCall bytes in all that does not add to its
// outputs writes them with non-temporal stores where the form has them: a
// store that misses the caches reads its line first, an extra third of the
// traffic for 4 + 2, and the outputs would only push the inputs out.  The
// columns before the outputs' first multiple of kWidth are stored as usual;
// outputs at different offsets from such a multiple are never streamed.
#pragma once

#include <algorithm>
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

    static constexpr int heldEntries() {
        if constexpr (requires { Ops::kHeldEntries; }) {
            return Ops::kHeldEntries;
        } else {
            return 0;
        }
    }
    static constexpr int kHeld = heldEntries();

    static constexpr bool kStreams = requires(std::uint8_t* p, Vector v) {
        Ops::streamStore(p, v);
        Ops::streamFence();
    };

    // How a pass writes its outputs: added to what they hold or not, and
    // stored past the caches or not.
    struct Write {
        bool accumulate;
        bool stream;
    };

    static void storeOutput(std::uint8_t* p, Vector v, Write write) {
        if constexpr (kStreams) {
            if (write.stream) {
                Ops::streamStore(p, v);
                return;
            }
        }
        Ops::store(p, v);
    }

    // The input bytes a column block may hold.
    static constexpr std::size_t kBlockBudget = 128 * 1024;

    // The bytes of inputs and outputs from which a call's rows no longer stay
    // in the second-level cache: it streams its outputs, and its sliced
    // groups go in column blocks.  (Below, the blocks only cut the
    // prefetchers' streams short.)
    static constexpr std::size_t kLargeCall = std::size_t{4} << 20;

    // Group g of groups over outputs: its first output and its size.
    static void groupBounds(int outputs, int groups, int g, int* first, int* size) {
        const int base = outputs / groups;
        const int larger = outputs % groups;
        *first = g * base + (g < larger ? g : larger);
        *size = base + (g < larger ? 1 : 0);
    }

    static int groupCount(int outputs) { return (outputs + kGroup - 1) / kGroup; }

    // The entries in the loop's order, entryOf(entry, c) writing the entry
    // of the coefficient c.
    template <class EntryOf>
    static void layOut(std::uint8_t* prepared, const std::uint8_t* coefficients, int outputs, int inputs,
                       EntryOf entryOf) {
        const int groups = groupCount(outputs);
        for (int g = 0; g < groups; ++g) {
            int first = 0, size = 0;
            groupBounds(outputs, groups, g, &first, &size);
            for (int j = 0; j < inputs; ++j) {
                for (int o = first; o < first + size; ++o) {
                    entryOf(prepared, coefficients[static_cast<std::size_t>(o) * inputs + j]);
                    prepared += Ops::kEntryBytes;
                }
            }
        }
    }

    static void prepare(std::uint8_t* prepared, const std::uint8_t* coefficients, int outputs, int inputs,
                        const std::uint8_t* rows) {
        layOut(prepared, coefficients, outputs, inputs, [rows](std::uint8_t* entry, std::uint8_t c) {
            Ops::prepare(entry, rows + std::size_t{kRowBytes} * c);
        });
    }

    static void prepareElements(std::uint8_t* elements, const std::uint8_t* rows, int order) {
        for (int s = 0; s < order; ++s) {
            Ops::prepare(elements + std::size_t{kMatrixEntryBytes} * static_cast<std::size_t>(s),
                         rows + std::size_t{kRowBytes} * static_cast<std::size_t>(s));
        }
    }

    static void gather(std::uint8_t* prepared, const std::uint8_t* coefficients, int outputs, int inputs,
                       const std::uint8_t* elements) {
        layOut(prepared, coefficients, outputs, inputs, [elements](std::uint8_t* entry, std::uint8_t c) {
            std::memcpy(entry, elements + std::size_t{kMatrixEntryBytes} * c, Ops::kEntryBytes);
        });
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
                       std::size_t count, const std::uint8_t* entries, Write write) {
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
            if (write.accumulate) {
                sums[o] = Ops::add(sums[o], Partial ? loadPartial(dst[o] + i, count) : Ops::load(dst[o] + i));
            }
            if (Partial) {
                storePartial(dst[o] + i, sums[o], count);
            } else {
                storeOutput(dst[o] + i, sums[o], write);
            }
        }
    }

    template <int G>
    static void groupColumns(std::uint8_t* const* dst, const std::uint8_t* const* src, int inputs,
                             std::size_t begin, std::size_t end, const std::uint8_t* entries, Write write) {
        std::size_t i = begin;
        for (; end - i >= static_cast<std::size_t>(kWidth); i += kWidth) {
            column<G, false>(dst, src, inputs, i, kWidth, entries, write);
        }
        if (i < end) column<G, true>(dst, src, inputs, i, end - i, entries, write);
    }

    using GroupFunction = void (*)(std::uint8_t* const*, const std::uint8_t* const*, int, std::size_t,
                                   std::size_t, const std::uint8_t*, Write);

    template <std::size_t... Sizes>
    static constexpr auto groupTable(std::index_sequence<Sizes...>) {
        return std::array<GroupFunction, sizeof...(Sizes)>{&groupColumns<static_cast<int>(Sizes) + 1>...};
    }

    // groupColumns for G outputs of K inputs with the G K entries in
    // registers; the partial last column as groupColumns does it.
    template <int G, int K>
    static void heldColumns(std::uint8_t* const* dst, const std::uint8_t* const* src, int inputs, std::size_t begin,
                            std::size_t end, const std::uint8_t* entries, Write write) {
        if constexpr (G * K <= kHeld) {
            typename Ops::Held held[G * K];
            for (int x = 0; x < G * K; ++x) held[x] = Ops::hold(entries + Ops::kEntryBytes * x);
            // The rows' addresses copied out of the caller's arrays: read
            // there after each column's stores, they cost more than the column.
            const std::uint8_t* in[K];
            std::uint8_t* out[G];
            for (int j = 0; j < K; ++j) in[j] = src[j];
            for (int o = 0; o < G; ++o) out[o] = dst[o];
            // The choice of store made once, not in the loop: the short rows
            // of the small codes feel a branch per store.
            std::size_t i = begin;
            if constexpr (kStreams) {
                if (write.stream) {
                    i = heldLoop<G, K, true>(out, in, held, begin, end, write.accumulate);
                } else {
                    i = heldLoop<G, K, false>(out, in, held, begin, end, write.accumulate);
                }
            } else {
                i = heldLoop<G, K, false>(out, in, held, begin, end, write.accumulate);
            }
            if (i < end) column<G, true>(dst, src, inputs, i, end - i, entries, write);
        }
    }

    // heldColumns' whole columns from begin; returns the first column left.
    template <int G, int K, bool Stream, class Held>
    static std::size_t heldLoop(std::uint8_t* const (&out)[G], const std::uint8_t* const (&in)[K],
                                const Held (&held)[G * K], std::size_t begin, std::size_t end, bool accumulate) {
        std::size_t i = begin;
        for (; end - i >= static_cast<std::size_t>(kWidth); i += kWidth) {
            Vector sums[G];
            {
                const Input x = Ops::split(Ops::load(in[0] + i));
                for (int o = 0; o < G; ++o) sums[o] = Ops::multiplyHeld(x, held[o]);
            }
            for (int j = 1; j < K; ++j) {
                const Input x = Ops::split(Ops::load(in[j] + i));
                for (int o = 0; o < G; ++o) sums[o] = Ops::add(sums[o], Ops::multiplyHeld(x, held[G * j + o]));
            }
            for (int o = 0; o < G; ++o) {
                if (accumulate) sums[o] = Ops::add(sums[o], Ops::load(out[o] + i));
                if constexpr (Stream) {
                    Ops::streamStore(out[o] + i, sums[o]);
                } else {
                    Ops::store(out[o] + i, sums[o]);
                }
            }
        }
        return i;
    }

    // heldColumns<G, K> at [G - 1][K - 1] where G K <= kHeld, else null.
    template <std::size_t... Cells>
    static constexpr auto heldTable(std::index_sequence<Cells...>) {
        constexpr int kInputs = kHeld > 0 ? kHeld : 1;
        return std::array<GroupFunction, sizeof...(Cells)>{
            (static_cast<int>(Cells / kInputs + 1) * static_cast<int>(Cells % kInputs + 1) <= kHeld
                 ? &heldColumns<static_cast<int>(Cells / kInputs) + 1, static_cast<int>(Cells % kInputs) + 1>
                 : nullptr)...};
    }

    // A group's product in slices of its inputs: the first slice as asked,
    // the others added to it.  The slices are as many as it takes for each
    // to hold its entries in registers, at most kMaxSlices; else the group
    // reads its entries column by column.
    static constexpr int kMaxSlices = 4;

    static int sliceCount(int size, int inputs) {
        if constexpr (kHeld > 0) {
            for (int slices = 1; slices <= kMaxSlices && slices <= inputs; ++slices) {
                if (size * ((inputs + slices - 1) / slices) <= kHeld) return slices;
            }
        }
        return 1;
    }

    static void group(std::uint8_t* const* dst, int size, const std::uint8_t* const* src, int inputs,
                      std::size_t begin, std::size_t end, const std::uint8_t* entries, Write write) {
        static constexpr auto kGroups = groupTable(std::make_index_sequence<kGroup>());
        if constexpr (kHeld > 0) {
            static constexpr auto kHeldGroups = heldTable(std::make_index_sequence<kGroup * kHeld>());
            const int slices = sliceCount(size, inputs);
            if (size * ((inputs + slices - 1) / slices) <= kHeld) {
                for (int slice = 0; slice < slices; ++slice) {
                    const int j0 = slice * inputs / slices, k = (slice + 1) * inputs / slices - j0;
                    kHeldGroups[static_cast<std::size_t>((size - 1) * kHeld + k - 1)](
                        dst, src + j0, k, begin, end,
                        entries + static_cast<std::size_t>(Ops::kEntryBytes) * static_cast<std::size_t>(size * j0),
                        Write{write.accumulate || slice > 0, write.stream && slices == 1});
                }
                return;
            }
        }
        kGroups[static_cast<std::size_t>(size - 1)](dst, src, inputs, begin, end, entries, write);
    }

    // The products over columns [begin, end), in column blocks where the
    // inputs or outputs are read more than once: by a group after the first,
    // or in a large call by a slice after the first.
    static void columns(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs,
                        std::size_t begin, std::size_t end, const std::uint8_t* prepared, Write write) {
        const int groups = groupCount(outputs);
        int firstSize = 0, first = 0;
        groupBounds(outputs, groups, 0, &first, &firstSize);
        std::size_t block = end - begin;
        const bool large = static_cast<std::size_t>(inputs + outputs) * (end - begin) >= kLargeCall;
        if (groups > 1 || (large && sliceCount(firstSize, inputs) > 1)) {
            const std::size_t budget = kBlockBudget / static_cast<std::size_t>(inputs);
            block = budget < 4 * kWidth ? 4 * kWidth : budget / kWidth * kWidth;
        }
        for (; begin < end; begin += block) {
            const std::size_t blockEnd = end - begin < block ? end : begin + block;
            const std::uint8_t* entries = prepared;
            for (int g = 0; g < groups; ++g) {
                int size = 0;
                groupBounds(outputs, groups, g, &first, &size);
                group(dst + first, size, src, inputs, begin, blockEnd, entries, write);
                entries += static_cast<std::size_t>(Ops::kEntryBytes) * static_cast<std::size_t>(size) *
                           static_cast<std::size_t>(inputs);
            }
        }
    }

    // Whether a call streams its outputs (see above).
    static bool streams(std::uint8_t* const* dst, int outputs, int inputs, std::size_t length) {
        if (!kStreams || static_cast<std::size_t>(inputs + outputs) * length < kLargeCall) return false;
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(dst[0]) % kWidth;
        for (int o = 1; o < outputs; ++o) {
            if (reinterpret_cast<std::uintptr_t>(dst[o]) % kWidth != offset) return false;
        }
        return true;
    }

    static void combine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs,
                        std::size_t length, const std::uint8_t* prepared, bool accumulate) {
        if (accumulate || !streams(dst, outputs, inputs, length)) {
            columns(dst, outputs, src, inputs, 0, length, prepared, Write{accumulate, false});
            return;
        }
        const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(dst[0]) % kWidth;
        const std::size_t head = std::min<std::size_t>(offset == 0 ? 0 : kWidth - offset, length);
        columns(dst, outputs, src, inputs, 0, head, prepared, Write{false, false});
        columns(dst, outputs, src, inputs, head, length, prepared, Write{false, true});
        if constexpr (kStreams) Ops::streamFence();
    }

    // One input's products added to the outputs, dst[o][i] ^= c_o src[i],
    // the entry of c_o read from a table of elements (prepareElements).  Per
    // column a group loads the input once and each output once.  Past one
    // group, the groups take the columns in blocks of kBlockBudget bytes, as
    // columns() cuts a single input's, so that the groups after the first
    // read the input from the second-level cache.
    static void addColumn(std::uint8_t* const* dst, int outputs, const std::uint8_t* src, std::size_t length,
                          const std::uint8_t* coefficients, const std::uint8_t* elements) {
        static constexpr auto kGroups = addedTable(std::make_index_sequence<kGroup>());
        const int groups = groupCount(outputs);
        if (groups == 1) {
            kGroups[static_cast<std::size_t>(outputs - 1)](dst, src, 0, length, coefficients, elements);
            return;
        }
        for (std::size_t begin = 0; begin < length; begin += kBlockBudget) {
            const std::size_t end = length - begin < kBlockBudget ? length : begin + kBlockBudget;
            for (int g = 0; g < groups; ++g) {
                int first = 0, size = 0;
                groupBounds(outputs, groups, g, &first, &size);
                kGroups[static_cast<std::size_t>(size - 1)](dst + first, src, begin, end, coefficients + first,
                                                            elements);
            }
        }
    }

    using AddedFunction = void (*)(std::uint8_t* const*, const std::uint8_t*, std::size_t, std::size_t,
                                   const std::uint8_t*, const std::uint8_t*);

    template <std::size_t... Sizes>
    static constexpr auto addedTable(std::index_sequence<Sizes...>) {
        return std::array<AddedFunction, sizeof...(Sizes)>{&addedGroup<static_cast<int>(Sizes) + 1>...};
    }

    // addColumn for G outputs over columns [begin, end); the entries in
    // registers where the form holds them.
    template <int G>
    static void addedGroup(std::uint8_t* const* dst, const std::uint8_t* src, std::size_t begin, std::size_t end,
                           const std::uint8_t* coefficients, const std::uint8_t* elements) {
        const std::uint8_t* entries[G];
        std::uint8_t* out[G];
        for (int o = 0; o < G; ++o) {
            entries[o] = elements + std::size_t{kMatrixEntryBytes} * coefficients[o];
            out[o] = dst[o];
        }
        std::size_t i = 0;
        if constexpr (G <= kHeld) {
            typename Ops::Held held[G];
            for (int o = 0; o < G; ++o) held[o] = Ops::hold(entries[o]);
            i = addedLoop<G>(out, src, begin, end,
                             [&held](const Input& x, int o) { return Ops::multiplyHeld(x, held[o]); });
        } else {
            i = addedLoop<G>(out, src, begin, end,
                             [&entries](const Input& x, int o) { return Ops::multiply(x, entries[o]); });
        }
        if (i < end) addedPartial<G>(out, src, i, end - i, entries);
    }

    // addedGroup's partial last column, count < kWidth bytes.  Apart, so that
    // its buffers on the stack cost the short calls of the whole columns
    // nothing.
    template <int G>
    __attribute__((noinline)) static void addedPartial(std::uint8_t* const (&out)[G], const std::uint8_t* src,
                                                       std::size_t i, std::size_t count,
                                                       const std::uint8_t* const (&entries)[G]) {
        const Input x = Ops::split(loadPartial(src + i, count));
        for (int o = 0; o < G; ++o) {
            storePartial(out[o] + i, Ops::add(loadPartial(out[o] + i, count), Ops::multiply(x, entries[o])), count);
        }
    }

    // addedGroup's whole columns from begin; returns the first column left.
    template <int G, class Multiply>
    static std::size_t addedLoop(std::uint8_t* const (&out)[G], const std::uint8_t* src, std::size_t begin,
                                 std::size_t end, Multiply multiply) {
        std::size_t i = begin;
        for (; end - i >= static_cast<std::size_t>(kWidth); i += kWidth) {
            const Input x = Ops::split(Ops::load(src + i));
            for (int o = 0; o < G; ++o) Ops::store(out[o] + i, Ops::add(Ops::load(out[o] + i), multiply(x, o)));
        }
        return i;
    }
};

}  // namespace zevdi::kernels

// SPDX-License-Identifier: MIT
// The kernel forms against each other on the row sums of a stripe, each form
// called directly in the same process: 223 data rows to 32 parity rows (the
// stripe encode), 16 erased rows rebuilt from 223 survivors, and a single
// row's product-and-add from the short rows of a decoder's polynomials to long
// ones.  ISA-L's ec_encode_data, on the same constants and
// rows, is the peer of the row sums.  Closes with each vector form's ratios.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "field/gf_state.h"
#include "kernels/gf_kernels.h"
#include "zevdi.h"

namespace {

namespace kernels = zevdi::kernels;
using Bytes = std::vector<std::uint8_t>;

// The row lengths of the closing table. The registrations take entries 0 and 1 by index, so a
// third entry would be printed without having been run.
constexpr int kRowLengths[] = {4096, 65536};

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, ISA-L's field, and its product rows.
struct Field {
    Bytes state, rows;
    Field() {
        int size = 0;
        zevsGFGetSize_8u(8, &size);
        state.resize(static_cast<std::size_t>(size));
        const std::uint8_t coefficients[] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
        zevsGFInit_8u(8, coefficients, reinterpret_cast<GFState_8u*>(state.data()));
        // One product row for each of the 256 field elements; the row of element a starts at
        // kRowBytes * a, which is how mulAccumulate finds it. buildProductRows reads the state, so
        // the field has to be initialised first.
        rows.resize(std::size_t{kernels::kRowBytes} * 256);
        kernels::buildProductRows(rows.data(), *reinterpret_cast<const GFState_8u*>(state.data()));
    }
};

// Built on the first call and shared by all benchmarks after that. The callers reach it before
// their timed loops, so the construction is not measured.
const Field& field() {
    static const Field f;
    return f;
}

// inputs rows of length random bytes, outputs rows for the sums, and random
// non-zero constants, output by output.
struct Stripe {
    int inputs, outputs, length;
    Bytes data, parity, constants;
    std::vector<std::uint8_t*> src, dst;

    // The seed depends on the shape alone: 223 inputs and 32 outputs give 223032 for every kernel
    // form and for ISA-L, so they all work on the same constants and, at the same length, on the
    // same rows.
    Stripe(int in, int out, int len) : inputs(in), outputs(out), length(len) {
        std::mt19937 rng(static_cast<std::uint32_t>(in * 1000 + out));
        data.resize(static_cast<std::size_t>(in) * static_cast<std::size_t>(len));
        parity.resize(static_cast<std::size_t>(out) * static_cast<std::size_t>(len));
        // One constant for each pair of input and output, 223 * 32 = 7136 for the stripe encode.
        constants.resize(static_cast<std::size_t>(in * out));
        for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng());
        // 1 + rng() % 255 lies in 1..255, so no input row drops out of a sum through a zero
        // constant.
        for (std::uint8_t& c : constants) c = static_cast<std::uint8_t>(1 + rng() % 255);
        // The pointers lead into data, and those of dst into parity, at multiples of len. Both
        // vectors have their final size by now; a later resize, or a copied Stripe outliving its
        // source, would leave the pointers dangling.
        for (int s = 0; s < in; ++s) src.push_back(data.data() + static_cast<std::size_t>(s) * static_cast<std::size_t>(len));
        for (int j = 0; j < out; ++j) dst.push_back(parity.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(len));
    }
};

// Returns null if availableKernels does not list the form, which main takes as a sign to leave it
// out.
const kernels::Kernels* formNamed(const std::string& name) {
    const kernels::Kernels* forms[kernels::kFormCount];
    const int count = kernels::availableKernels(forms);
    for (int i = 0; i < count; ++i) {
        // name is a std::string, so this compares the characters and not two pointers.
        if (name == forms[i]->name) return forms[i];
    }
    return nullptr;
}

// Times one form on outputs sums over inputs rows. Stripe, tables and field are set up before the
// loop, so the loop holds rowCombine alone.
void rowSums(benchmark::State& state, const kernels::Kernels* k, int inputs, int outputs) {
    Stripe stripe(inputs, outputs, static_cast<int>(state.range(0)));
    // The tables of every element, as a stripe holds them.
    Bytes elements(256);
    // elements[a] = a, so the tables lie in the order of the field elements and cover every
    // constant the stripe can draw.
    for (int a = 0; a < 256; ++a) elements[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a);
    Bytes tables(elements.size() * kernels::kRowTableBytes);
    // The tables are prepared by the same form that reads them in the loop.
    k->prepareRowTables(tables.data(), elements.data(), static_cast<int>(elements.size()), field().rows.data());
    for (auto _ : state) {
        k->rowCombine(stripe.dst.data(), outputs, const_cast<const std::uint8_t* const*>(stripe.src.data()), inputs,
                      stripe.length, stripe.constants.data(), tables.data());
        benchmark::DoNotOptimize(stripe.parity.data());
        benchmark::ClobberMemory();
    }
    // Counts the input bytes, not the sums: 223 * 4096 = 913408 per iteration at the shorter
    // length. isalRowSums counts the same way, so the throughputs can be compared.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stripe.data.size()));
}

void isalRowSums(benchmark::State& state, int inputs, int outputs) {
    Stripe stripe(inputs, outputs, static_cast<int>(state.range(0)));
    // ISA-L expands each constant into a 32-byte table, so 7136 constants take 228352 bytes.
    Bytes tables(stripe.constants.size() * 32);
    // ISA-L expects the matrix row by row, one row per output, which is the order in which Stripe
    // holds its constants.
    ec_init_tables(inputs, outputs, stripe.constants.data(), tables.data());
    for (auto _ : state) {
        ec_encode_data(stripe.length, inputs, outputs, tables.data(), stripe.src.data(), stripe.dst.data());
        benchmark::DoNotOptimize(stripe.parity.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stripe.data.size()));
}

void mulAccumulate(benchmark::State& state, const kernels::Kernels* k) {
    Stripe stripe(1, 1, static_cast<int>(state.range(0)));
    // The stripe has a single constant c, and its product row starts at kRowBytes * c.
    const std::uint8_t* row = field().rows.data() + kernels::kRowBytes * stripe.constants[0];
    for (auto _ : state) {
        // The destination is not reset between iterations. The sum is an XOR, so a second pass
        // cancels the first and the contents alternate between two states.
        k->mulAccumulate(stripe.dst[0], stripe.src[0], stripe.length, row);
        benchmark::DoNotOptimize(stripe.parity.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stripe.length));
}

struct Case {
    const char* name;
    int inputs, outputs;
};
// The names become part of the benchmark names and are used again for the lookups in main.
constexpr Case kCases[] = {{"StripeEncode", 223, 32}, {"Rebuild16", 223, 16}};

}  // namespace

int main(int argc, char** argv) {
    // Names to ask for. Those that formNamed does not find are skipped, so the list may hold forms
    // of different processors.
    const char* forms[] = {"portable", "ssse3", "avx2", "gfni256", "gfni", "neon"};
    std::vector<std::string> held;
    for (const char* name : forms) {
        const kernels::Kernels* k = formNamed(name);
        if (k == nullptr) continue;
        // Remembers which forms were registered, so the closing table prints no row for a form
        // that never ran.
        held.push_back(name);
        for (const Case& c : kCases) {
            benchmark::RegisterBenchmark((std::string("BM_") + c.name + "/" + name).c_str(), rowSums, k, c.inputs,
                                         c.outputs)
                ->ArgName("length")->Arg(kRowLengths[0])->Arg(kRowLengths[1]);
        }
        // Starts at 64 bytes to show the cost of short rows. The last two lengths are those of
        // kRowLengths, the ones the closing table reads; the shorter ones appear in the benchmark
        // output alone.
        benchmark::RegisterBenchmark((std::string("BM_MulAccumulate/") + name).c_str(), mulAccumulate, k)
            ->ArgName("length")->Arg(64)->Arg(256)->Arg(1024)->Arg(kRowLengths[0])->Arg(kRowLengths[1]);
    }
    // Registered once, outside the loop over the forms, because ISA-L serves as the one peer of
    // them all.
    for (const Case& c : kCases) {
        benchmark::RegisterBenchmark((std::string("BM_") + c.name + "/isal").c_str(), isalRowSums, c.inputs,
                                     c.outputs)
            ->ArgName("length")->Arg(kRowLengths[0])->Arg(kRowLengths[1]);
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;

    std::printf("\nKernel forms, the avx2 form's time (and ISA-L's) over each form's (medians)\n");
    for (const std::string& form : held) {
        // The avx2 form is the base of the ratios and would print 1.00 against itself; the
        // portable form is left out of the table as well.
        if (form == "portable" || form == "avx2") continue;
        for (const Case& c : kCases) {
            for (const int length : kRowLengths) {
                const std::string suffix = "/length:" + std::to_string(length);
                const std::string ours = std::string("BM_") + c.name + "/" + form + suffix;
                // ratio puts the second name's time over the first's, so values above 1 mean that
                // this form is faster: 2 us against 3 us for avx2 prints 1.50.
                std::printf("  %-5s %-13s %6d B rows: %5.2f x avx2, %5.2f x ISA-L\n", form.c_str(), c.name, length,
                            reporter.ratio(ours, std::string("BM_") + c.name + "/avx2" + suffix),
                            reporter.ratio(ours, std::string("BM_") + c.name + "/isal" + suffix));
            }
        }
        for (const int length : kRowLengths) {
            const std::string suffix = "/length:" + std::to_string(length);
            std::printf("  %-5s %-13s %6d B row:  %5.2f x avx2\n", form.c_str(), "MulAccumulate", length,
                        reporter.ratio("BM_MulAccumulate/" + form + suffix, "BM_MulAccumulate/avx2" + suffix));
        }
    }
    return 0;
}

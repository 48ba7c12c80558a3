// SPDX-License-Identifier: MIT
// Field construction and the GF(2) polynomial tests.  zevsGFInit_8u for
// GF(2^8) against libfec's init_rs_char for the same field and 32 roots in
// the same run (libfec's time includes its allocations, ours the scratch of
// the two tests), and the irreducibility and primitivity tests on large
// trinomials and on degree 64.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "zevdi.h"

extern "C" {
#include <fec.h>
}

namespace {

using Bytes = std::vector<std::uint8_t>;

// The coefficients c[0..m] of the degree-m field polynomial given as a mask.
Bytes coefficientsOf(unsigned mask, int m) {
    Bytes c(static_cast<std::size_t>(m) + 1);
    for (int i = 0; i <= m; ++i) c[static_cast<std::size_t>(i)] = (mask >> i) & 1u;
    return c;
}

// 0x11D is primitive; in 0x11B x has order 51 and construction searches the
// smallest primitive element, 3, and in 0x17B it searches up to 9.
constexpr unsigned kFieldPolynomials[] = {0x11D, 0x11B, 0x17B};

void BM_GFInit(benchmark::State& state) {
    const Bytes polynomial = coefficientsOf(kFieldPolynomials[state.range(0)], 8);
    int size = 0;
    zevsGFGetSize_8u(8, &size);
    Bytes block(static_cast<std::size_t>(size));
    auto* field = reinterpret_cast<GFState_8u*>(block.data());
    for (auto _ : state) {
        if (zevsGFInit_8u(8, polynomial.data(), field) != StatusOk) {
            state.SkipWithError("zevsGFInit_8u refused the field polynomial");
            break;
        }
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GFInit)->DenseRange(0, 2)->ArgName("poly")->Repetitions(5);

// libfec builds its field tables and the generator polynomial of 32 roots.
void BM_InitRsLibfec(benchmark::State& state) {
    for (auto _ : state) {
        void* codec = init_rs_char(8, static_cast<int>(kFieldPolynomials[0]), 1, 1, 32, 0);
        if (codec == nullptr) {
            state.SkipWithError("libfec refused the code");
            break;
        }
        benchmark::DoNotOptimize(codec);
        free_rs_char(codec);
    }
}
BENCHMARK(BM_InitRsLibfec)->Repetitions(5);

// A polynomial over GF(2) in blocks of its own.
class Gf2Poly {
public:
    explicit Gf2Poly(const std::vector<int>& terms) {
        const std::uint8_t xPlusOne[2] = {1, 1};
        int size = 0;
        zevsGFGetSize_8u(1, &size);
        field_.resize(static_cast<std::size_t>(size));
        zevsGFInit_8u(1, xPlusOne, field());
        const int degree = terms.front();
        zevsPolyGFGetSize_8u(degree, &size);
        poly_.resize(static_cast<std::size_t>(size));
        zevsPolyGFInit_8u(field(), degree, get());
        Bytes c(static_cast<std::size_t>(degree) + 1, 0);
        for (int t : terms) c[static_cast<std::size_t>(t)] = 1;
        zevsPolyGFSetCoeffs_8u(c.data(), degree, get());
    }
    PolyGF_8u* get() { return reinterpret_cast<PolyGF_8u*>(poly_.data()); }

private:
    GFState_8u* field() { return reinterpret_cast<GFState_8u*>(field_.data()); }
    Bytes field_, poly_;
};

struct TestCase {
    const char* what;
    std::vector<int> terms;  // exponents, highest first
    int expected;
};

// Irreducible trinomials of Mersenne-prime degree, and x^127 + x + 1 times
// x + 1, whose linear factor the first pass finds.
const TestCase kIrreducibilityCases[] = {
    {"x^127 + x + 1", {127, 1, 0}, 1},
    {"x^521 + x^32 + 1", {521, 32, 0}, 1},
    {"x^1279 + x^216 + 1", {1279, 216, 0}, 1},
    {"x^2281 + x^715 + 1", {2281, 715, 0}, 1},
    {"(x^127 + x + 1)(x + 1)", {128, 127, 2, 0}, 0},
};

void BM_Irreducible(benchmark::State& state) {
    const TestCase& c = kIrreducibilityCases[state.range(0)];
    Gf2Poly p(c.terms);
    for (auto _ : state) {
        int result = -1;
        if (zevsPolyGFIrreducible_8u(p.get(), &result) != StatusOk || result != c.expected) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(c.what);
}
BENCHMARK(BM_Irreducible)
    ->DenseRange(0, static_cast<int>(std::size(kIrreducibilityCases)) - 1)
    ->ArgName("case")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

// Primitivity with the irreducibility stage: degree 64 has the longest
// exponents and 7 prime factors.
const TestCase kPrimitivityCases[] = {
    {"x^8 + x^4 + x^3 + x^2 + 1", {8, 4, 3, 2, 0}, 1},
    {"x^64 + x^4 + x^3 + x + 1", {64, 4, 3, 1, 0}, 1},
};

void BM_Primitive(benchmark::State& state) {
    const TestCase& c = kPrimitivityCases[state.range(0)];
    Gf2Poly p(c.terms);
    for (auto _ : state) {
        int result = -1;
        if (zevsPolyGFPrimitive_8u(p.get(), 0, &result) != StatusOk || result != c.expected) {
            state.SkipWithError("wrong answer");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(c.what);
}
BENCHMARK(BM_Primitive)->Arg(0)->Arg(1)->ArgName("case")->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("Field construction, medians of repetitions:\n");
    std::printf("  zevsGFInit_8u, 0x11D: %.2f us; libfec init_rs_char, 0x11D and 32 roots: %.2f us; "
                "libfec time / zevDI time: %.2f\n",
                reporter.perIteration("BM_GFInit/poly:0") * 1e6, reporter.perIteration("BM_InitRsLibfec") * 1e6,
                reporter.ratio("BM_GFInit/poly:0", "BM_InitRsLibfec"));
    std::printf("  zevsGFInit_8u, primitive element searched: 0x11B (finds 3) %.2f us, 0x17B (finds 9) %.2f us\n",
                reporter.perIteration("BM_GFInit/poly:1") * 1e6, reporter.perIteration("BM_GFInit/poly:2") * 1e6);
    std::printf("Irreducibility test, medians of repetitions:\n");
    for (int i = 0; i < static_cast<int>(std::size(kIrreducibilityCases)); ++i) {
        const double seconds = reporter.perIteration("BM_Irreducible/case:" + std::to_string(i));
        if (seconds > 0) std::printf("  %-24s %12.3f ms\n", kIrreducibilityCases[i].what, seconds * 1e3);
    }
    std::printf("Primitivity test with its irreducibility stage, medians of repetitions:\n");
    for (int i = 0; i < static_cast<int>(std::size(kPrimitivityCases)); ++i) {
        const double seconds = reporter.perIteration("BM_Primitive/case:" + std::to_string(i));
        if (seconds > 0) std::printf("  %-26s %10.3f us\n", kPrimitivityCases[i].what, seconds * 1e6);
    }
    return 0;
}

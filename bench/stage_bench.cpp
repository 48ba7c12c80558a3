// SPDX-License-Identifier: MIT
// The stages of one decoding, each timed on its own over words of
// RS(255, 223), RS(255, 127) and RS(255, 239) (x^8 + x^4 + x^3 + x^2 + 1, first root
// alpha^1): the remainder and syndromes, the key equation by either
// iteration (with the erasure factors it starts from), the root search,
// Forney's values and the check that the correction gives a codeword.
// Every stage reads the output of the stages before it, computed once.  Last,
// the root search per stored position of a full-length and a shortened code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/rs255.h"
#include "rs/decode_iterations.h"
#include "rs/decode_stages.h"
#include "tests/libfec_oracle.h"

namespace {

using namespace rs255;
using zevdi::RSWorkPolynomial;

struct Scenario {
    int k;
    int errors;
    int erasures;
};
constexpr Scenario kScenarios[] = {{223, 8, 0}, {223, 16, 0}, {223, 0, 32}, {223, 8, 16}, {127, 64, 0},
                                   {239, 8, 0},  {239, 0, 16}};

// The decoder context of the scenario's code and every stage's input.
class Stages {
public:
    explicit Stages(const Scenario& scenario) : scenario_(scenario) {
        int size = 0;
        zevsRSDecodeGetSize_8u(kN, scenario.k, &size);
        block_.resize(static_cast<std::size_t>(size));
        zevsRSDecodeInit_8u(kN, scenario.k, field_.get(), kFirstRoot, code());
        const libfec::RSCode reference(8, kFieldPolynomial, 1, kN - scenario.k);
        received_ = reference.codeword(testMessage(scenario.k));
        std::mt19937 rng(2);
        std::vector<int> positions(kN);
        for (int i = 0; i < kN; ++i) positions[static_cast<std::size_t>(i)] = i;
        std::shuffle(positions.begin(), positions.end(), rng);
        erasures_.count = scenario.erasures;
        for (int i = 0; i < scenario.errors + scenario.erasures; ++i) {
            const int p = positions[static_cast<std::size_t>(i)];
            received_[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            if (i >= scenario.errors) erasures_.positions[i - scenario.errors] = static_cast<std::uint8_t>(p);
        }
        zevdi::RSRemainder(remainder_, received_.data(), *code());
        PolyGF_8u s = syndromes(syndromeStorage_);
        zevdi::RSSyndromes(s, remainder_, *code());
        syndromeDegree_ = s.degree;
    }

    const RSDecodeState_8u& state() { return *code(); }
    const std::uint8_t* received() const { return received_.data(); }
    const std::uint8_t* remainder() const { return remainder_; }
    const zevdi::ErasureList& erasures() const { return erasures_; }
    int checks() const { return kN - scenario_.k; }

    // The syndromes, copied into storage (Euclid overwrites them).
    PolyGF_8u syndromes(std::uint8_t* storage) {
        PolyGF_8u s = RSWorkPolynomial(storage, 2 * checks() + 2, state());
        if (storage != syndromeStorage_) {
            std::memcpy(storage, syndromeStorage_, sizeof syndromeStorage_);
            s.degree = syndromeDegree_;
        }
        return s;
    }

    // Lambda and Omega by Berlekamp-Massey into lambda and omega (each 257
    // bytes); sigma, the errors' part, into sigma.
    void locate(std::uint8_t* lambdaStorage, std::uint8_t* omegaStorage, std::uint8_t* sigmaStorage,
                PolyGF_8u* lambda, PolyGF_8u* omega, PolyGF_8u* sigma) {
        std::uint8_t s[514];
        PolyGF_8u syn = syndromes(s);
        *lambda = RSWorkPolynomial(lambdaStorage, checks() + 1, state());
        *omega = RSWorkPolynomial(omegaStorage, checks() + 1, state());
        *sigma = RSWorkPolynomial(sigmaStorage, checks() + 1, state());
        zevdi::RSBerlekampMassey(syn, erasures_, *omega, *lambda, *sigma, state());
    }

private:
    RSDecodeState_8u* code() { return reinterpret_cast<RSDecodeState_8u*>(block_.data()); }
    Scenario scenario_;
    Field field_;
    Bytes block_;
    Bytes received_;
    zevdi::ErasureList erasures_{};
    std::uint8_t remainder_[256] = {};
    std::uint8_t syndromeStorage_[514] = {};
    int syndromeDegree_ = 0;
};

const Scenario& scenarioOf(const benchmark::State& state) {
    return kScenarios[state.range(0)];
}

void BM_StageSyndromes(benchmark::State& state) {
    Stages stages(scenarioOf(state));
    std::uint8_t remainder[256];
    std::uint8_t storage[514];
    for (auto _ : state) {
        zevdi::RSRemainder(remainder, stages.received(), stages.state());
        PolyGF_8u s = RSWorkPolynomial(storage, 2 * stages.checks() + 2, stages.state());
        zevdi::RSSyndromes(s, remainder, stages.state());
        benchmark::DoNotOptimize(storage);
        benchmark::ClobberMemory();
    }
}

void BM_StageBerlekampMassey(benchmark::State& state) {
    Stages stages(scenarioOf(state));
    std::uint8_t lambdaStorage[257], omegaStorage[257], sigmaStorage[257];
    PolyGF_8u lambda, omega, sigma;
    for (auto _ : state) {
        stages.locate(lambdaStorage, omegaStorage, sigmaStorage, &lambda, &omega, &sigma);
        benchmark::DoNotOptimize(omegaStorage);
        benchmark::ClobberMemory();
    }
}

void BM_StageEuclid(benchmark::State& state) {
    Stages stages(scenarioOf(state));
    const int checks = stages.checks();
    const int rho = stages.erasures().count;
    std::uint8_t s[514], omegaStorage[257], sigmaStorage[257];
    for (auto _ : state) {
        PolyGF_8u m = stages.syndromes(s);
        PolyGF_8u omega = RSWorkPolynomial(omegaStorage, checks + 1, stages.state());
        PolyGF_8u sigma = RSWorkPolynomial(sigmaStorage, checks + 1, stages.state());
        zevdi::RSMulErasureFactors(m, stages.erasures(), checks, stages.state());
        zevdi::RSEuclid(m, omega, sigma, (rho + checks) / 2, stages.state());
        benchmark::DoNotOptimize(omegaStorage);
        benchmark::ClobberMemory();
    }
}

void BM_StageRootSearch(benchmark::State& state) {
    Stages stages(scenarioOf(state));
    std::uint8_t lambdaStorage[257], omegaStorage[257], sigmaStorage[257];
    PolyGF_8u lambda, omega, sigma;
    stages.locate(lambdaStorage, omegaStorage, sigmaStorage, &lambda, &omega, &sigma);
    std::uint8_t positions[256];
    for (auto _ : state) {
        const int found = sigma.degree > 0 ? zevdi::RSChienSearch(positions, sigma, stages.state()) : 0;
        benchmark::DoNotOptimize(found);
        benchmark::ClobberMemory();
    }
}

// Forney with the derivative, and the final check of the correction.
struct Corrected {
    std::uint8_t positions[256];
    std::uint8_t values[256];
    int count = 0;
    PolyGF_8u derivative;
    PolyGF_8u omega;
    std::uint8_t lambdaStorage[257], omegaStorage[257], sigmaStorage[257];
    explicit Corrected(Stages& stages) {
        PolyGF_8u sigma;
        PolyGF_8u lambda;
        stages.locate(lambdaStorage, omegaStorage, sigmaStorage, &lambda, &omega, &sigma);
        count = sigma.degree > 0 ? zevdi::RSChienSearch(positions, sigma, stages.state()) : 0;
        const zevdi::ErasureList& erasures = stages.erasures();
        for (int i = 0; i < erasures.count; ++i) {
            positions[count++] = static_cast<std::uint8_t>(kN - 1 - erasures.positions[i]);
        }
        derivative = lambda;
        zevdi::RSFormalDerivative(derivative);
        zevdi::RSForneyValues(derivative, omega, positions, values, count, stages.state());
    }
};

void BM_StageForney(benchmark::State& state) {
    Stages stages(scenarioOf(state));
    Corrected c(stages);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            zevdi::RSForneyValues(c.derivative, c.omega, c.positions, c.values, c.count, stages.state()));
        benchmark::ClobberMemory();
    }
}

void BM_StageCheck(benchmark::State& state) {
    Stages stages(scenarioOf(state));
    Corrected c(stages);
    if (!zevdi::RSCorrectionIsCodeword(stages.remainder(), c.positions, c.values, c.count, stages.erasures(),
                                       stages.state())) {
        state.SkipWithError("the stages did not correct the word");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(zevdi::RSCorrectionIsCodeword(stages.remainder(), c.positions, c.values, c.count,
                                                               stages.erasures(), stages.state()));
        benchmark::ClobberMemory();
    }
}

// The root search of a shortened code covers only its n stored positions:
// (n, n - 16) codes of step 1, a locator of 8 roots at stored positions.
void BM_RootSearchOfLength(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Field field;
    Bytes block(static_cast<std::size_t>(zevdi::RSCodeBytes(256, n, n - 16)));
    auto* code = reinterpret_cast<RSDecodeState_8u*>(block.data());
    zevdi::RSBuildCode(code, *field.get(), n, n - 16, 1, 1);
    std::uint8_t storage[257];
    PolyGF_8u locator = RSWorkPolynomial(storage, 17, *code);
    zevdi::setConstant(locator, 1);
    zevdi::ErasureList roots{};
    roots.count = 8;
    for (int i = 0; i < roots.count; ++i) roots.positions[i] = static_cast<std::uint8_t>(3 + 23 * i);
    zevdi::RSMulErasureFactors(locator, roots, 16, *code);
    std::uint8_t positions[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(zevdi::RSChienSearch(positions, locator, *code));
        benchmark::ClobberMemory();
    }
    if (zevdi::RSChienSearch(positions, locator, *code) != roots.count) state.SkipWithError("roots not found");
}
BENCHMARK(BM_RootSearchOfLength)->Arg(255)->Arg(204)->ArgName("n");

void scenarioArguments(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(kScenarios)); ++i) b->Arg(i);
    b->ArgName("scenario");
}

BENCHMARK(BM_StageSyndromes)->Apply(scenarioArguments);
BENCHMARK(BM_StageBerlekampMassey)->Apply(scenarioArguments);
BENCHMARK(BM_StageEuclid)->Apply(scenarioArguments);
BENCHMARK(BM_StageRootSearch)->Apply(scenarioArguments);
BENCHMARK(BM_StageForney)->Apply(scenarioArguments);
BENCHMARK(BM_StageCheck)->Apply(scenarioArguments);

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("Decoding stages, ns per word (medians; kernels: %s)\n", RatioReporter::kernelForm());
    std::printf("  %-26s %9s %9s %9s %9s %9s %9s\n", "word", "syndromes", "BM", "Euclid", "roots", "Forney",
                "check");
    for (int i = 0; i < static_cast<int>(std::size(kScenarios)); ++i) {
        const Scenario& s = kScenarios[i];
        const std::string arg = "/scenario:" + std::to_string(i);
        char label[64];
        std::snprintf(label, sizeof label, "RS(255,%d) %d err %d era", s.k, s.errors, s.erasures);
        std::printf("  %-26s", label);
        for (const char* stage : {"Syndromes", "BerlekampMassey", "Euclid", "RootSearch", "Forney", "Check"}) {
            std::printf(" %9.0f", 1e9 * reporter.perIteration(std::string("BM_Stage") + stage + arg));
        }
        std::printf("\n");
    }
    std::printf("Root search, 8 roots, ns per stored position (medians)\n");
    for (const int n : {255, 204}) {
        const double seconds = reporter.perIteration("BM_RootSearchOfLength/n:" + std::to_string(n));
        std::printf("  n = %d: %.3f\n", n, 1e9 * seconds / n);
    }
    return 0;
}

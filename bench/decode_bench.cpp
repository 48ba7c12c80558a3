// SPDX-License-Identifier: MIT
// RS(255, k) decoding over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 and first
// root alpha^1: zevDI's Berlekamp-Massey and Euclidean decoders against
// libfec's decode_rs_char in the same run, for clean words, errors, erasures
// and both, with k = 223 and 127; then the ratios of their median times per
// word, and the time of Berlekamp-Massey over Euclid's at RS(255, 223) for
// every error count from 1 to 16.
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
#include "tests/libfec_oracle.h"
#include "zevdi.h"

namespace {

using namespace rs255;

// Decodable with certainty while 2 * errors + erasures <= 255 - k; decodersAgree makes the program
// stop if a scenario is not corrected.
struct Scenario {
    int k;
    int errors;
    int erasures;
};
// The index in this table is the benchmark argument, and main prints by the same index. The mixed
// cases fill the limit exactly: 2 * 8 + 16 = 32 for k = 223 and 2 * 32 + 64 = 128 for k = 127.
constexpr Scenario kScenarios[] = {
    {223, 0, 0}, {223, 1, 0}, {223, 8, 0},  {223, 16, 0}, {223, 0, 32}, {223, 8, 16},
    {127, 0, 0}, {127, 1, 0}, {127, 64, 0}, {127, 0, 128}, {127, 32, 64},
};

// A codeword and its corruption by the scenario's errors and erasures at
// fixed pseudo-random positions.
struct Word {
    Bytes codeword;
    Bytes received;
    std::vector<int> erasures;
};

// libfec encodes the word for all decoders, and the fixed seed gives them the same damage for the
// same scenario.
Word corruptedWord(const Scenario& scenario) {
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - scenario.k);
    std::mt19937 rng(2);
    Word word{code.codeword(testMessage(scenario.k)), {}, {}};
    word.received = word.codeword;
    std::vector<int> positions(kN);
    for (int i = 0; i < kN; ++i) positions[static_cast<std::size_t>(i)] = i;
    // A permutation yields distinct positions, so errors and erasures never meet on one symbol.
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < scenario.errors + scenario.erasures; ++i) {
        const int p = positions[static_cast<std::size_t>(i)];
        // The value XORed in lies in 1..255 and is never 0, so every chosen symbol really changes.
        word.received[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        // The first positions become silent errors, the rest are listed: with 8 errors and 16
        // erasures, indices 0..7 stay unlisted and 8..23 are reported.
        if (i >= scenario.errors) word.erasures.push_back(p);
    }
    return word;
}

using ZevdiDecoder = Status (*)(const int*, int, std::uint8_t*, const RSDecodeState_8u*, std::uint8_t*);

// Holds the memory that the decoder state and its work area live in, so one object serves repeated
// decodes without allocating. decode must not be called unless ok() is true.
class ZevdiCode {
public:
    explicit ZevdiCode(int k) {
        int size = 0;
        zevsRSDecodeGetSize_8u(kN, k, &size);
        decoder_.resize(static_cast<std::size_t>(size));
        // The && chain stops at the first failure, so the decoder is not initialised from a bad
        // field and the buffer size is not asked of a decoder that was not built.
        ok_ = field_.ok() && zevsRSDecodeInit_8u(kN, k, field_.get(), kFirstRoot, decoder()) == StatusOk;
        ok_ = ok_ && zevsRSDecodeEEGetBufferSize_8u(decoder(), &size) == StatusOk;
        // Sized by the Euclidean decoder's query, and used for Berlekamp-Massey as well.
        buffer_.resize(static_cast<std::size_t>(size));
    }
    bool ok() const { return ok_; }
    Status decode(ZevdiDecoder decoder, const std::vector<int>& erasures, std::uint8_t* word) {
        // The parameter decoder hides the member function of that name, hence this->decoder() for
        // the state.
        return decoder(erasures.data(), static_cast<int>(erasures.size()), word, this->decoder(), buffer_.data());
    }

private:
    RSDecodeState_8u* decoder() { return reinterpret_cast<RSDecodeState_8u*>(decoder_.data()); }
    Field field_;
    Bytes decoder_, buffer_;
    bool ok_ = false;
};

// Decodes the scenario's word again and again from the same received copy.
template <ZevdiDecoder Decoder>
void decodeRepeatedly(benchmark::State& state, const Scenario& scenario) {
    // ok() is not asked here because main runs decodersAgree first, which checks it for the same
    // values of k.
    ZevdiCode code(scenario.k);
    const Word word = corruptedWord(scenario);
    Bytes scratch(kN);
    for (auto _ : state) {
        // Decoding is in place; without the copy all iterations after the first would time a clean
        // word.
        std::memcpy(scratch.data(), word.received.data(), kN);
        // The status alone is checked while timing. decodersAgree has already compared the decoded
        // bytes of the same words with the codeword.
        if (code.decode(Decoder, word.erasures, scratch.data()) != StatusOk) {
            state.SkipWithError("zevDI did not correct the word");
            // SkipWithError does not leave a range-based benchmark loop, so the break is needed.
            break;
        }
        benchmark::DoNotOptimize(scratch.data());
        benchmark::ClobberMemory();
    }
}

template <ZevdiDecoder Decoder>
void BM_DecodeZevdi(benchmark::State& state) {
    decodeRepeatedly<Decoder>(state, kScenarios[state.range(0)]);
}

void BM_DecodeLibfec(benchmark::State& state) {
    const Scenario& scenario = kScenarios[state.range(0)];
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - scenario.k);
    const Word word = corruptedWord(scenario);
    Bytes scratch(kN);
    // Room for n - k positions, 32 or 128, even if fewer erasures are passed in, because libfec
    // writes the corrected positions back. For the same reason the list is copied anew in each
    // iteration.
    std::vector<int> erasures(static_cast<std::size_t>(kN - scenario.k));
    for (auto _ : state) {
        std::memcpy(scratch.data(), word.received.data(), kN);
        std::copy(word.erasures.begin(), word.erasures.end(), erasures.begin());
        if (code.decode(scratch.data(), erasures.data(), static_cast<int>(word.erasures.size())) < 0) {
            state.SkipWithError("libfec did not correct the word");
            break;
        }
        benchmark::DoNotOptimize(scratch.data());
        benchmark::ClobberMemory();
    }
}

void scenarioArguments(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(kScenarios)); ++i) b->Arg(i);
    // Makes the names end in "/scenario:0" and so on, the form main puts together for its lookups.
    b->ArgName("scenario");
}

BENCHMARK(BM_DecodeZevdi<zevsRSDecodeBM_8u>)->Name("BM_DecodeBerlekampMassey")->Apply(scenarioArguments);
BENCHMARK(BM_DecodeZevdi<zevsRSDecodeEE_8u>)->Name("BM_DecodeEuclid")->Apply(scenarioArguments);
BENCHMARK(BM_DecodeLibfec)->Apply(scenarioArguments);

// range(0) errors, 1..16, in RS(255, 223).
template <ZevdiDecoder Decoder>
void BM_ErrorCount(benchmark::State& state) {
    decodeRepeatedly<Decoder>(state, Scenario{223, static_cast<int>(state.range(0)), 0});
}
// (255 - 223) / 2, the most errors that RS(255, 223) corrects without erasures.
constexpr int kMostErrors = 16;
BENCHMARK(BM_ErrorCount<zevsRSDecodeBM_8u>)
    ->Name("BM_ErrorsBerlekampMassey")
    ->DenseRange(1, kMostErrors)
    ->ArgName("errors");
BENCHMARK(BM_ErrorCount<zevsRSDecodeEE_8u>)->Name("BM_ErrorsEuclid")->DenseRange(1, kMostErrors)->ArgName("errors");

// All three decoders must restore the codeword before their times mean
// anything.
bool decodersAgree() {
    std::vector<Scenario> scenarios(std::begin(kScenarios), std::end(kScenarios));
    // Adds the error counts that BM_ErrorCount will time. 1, 8 and 16 are then tested twice, which
    // does no harm.
    for (int errors = 1; errors <= kMostErrors; ++errors) scenarios.push_back({223, errors, 0});
    for (const Scenario& scenario : scenarios) {
        ZevdiCode zevdi(scenario.k);
        const libfec::RSCode code(8, kFieldPolynomial, 1, kN - scenario.k);
        const Word word = corruptedWord(scenario);
        for (ZevdiDecoder decoder : {zevsRSDecodeBM_8u, zevsRSDecodeEE_8u}) {
            // Both decoders work in place, so each starts from its own copy of the received word.
            Bytes ours = word.received;
            if (!zevdi.ok() || zevdi.decode(decoder, word.erasures, ours.data()) != StatusOk ||
                ours != word.codeword) {
                return false;
            }
        }
        Bytes theirs = word.received;
        if (code.decode(theirs.data(), word.erasures) < 0 || theirs != word.codeword) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!decodersAgree()) {
        std::fprintf(stderr, "zevDI and libfec disagree on the test words\n");
        return 1;
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("Decoding, libfec time / zevDI time (medians; kernels: %s)\n", RatioReporter::kernelForm());
    for (int i = 0; i < static_cast<int>(std::size(kScenarios)); ++i) {
        const Scenario& s = kScenarios[i];
        const std::string arg = "/scenario:" + std::to_string(i);
        std::printf("  RS(255, %d), %2d errors, %3d erasures: Berlekamp-Massey %.1f, Euclid %.1f\n", s.k, s.errors,
                    s.erasures, reporter.ratio("BM_DecodeBerlekampMassey" + arg, "BM_DecodeLibfec" + arg),
                    reporter.ratio("BM_DecodeEuclid" + arg, "BM_DecodeLibfec" + arg));
    }
    std::printf("Berlekamp-Massey time / Euclid time, RS(255, 223) (medians)\n");
    for (int errors = 1; errors <= kMostErrors; ++errors) {
        const std::string arg = "/errors:" + std::to_string(errors);
        const double ratio = reporter.ratio("BM_ErrorsBerlekampMassey" + arg, "BM_ErrorsEuclid" + arg);
        // ratio gives Euclid's time over Berlekamp-Massey's here, the inverse of the heading: 0.8
        // is printed as 1.25. A ratio that is not positive prints as 0.00 and is not divided by.
        std::printf("  %2d errors: %.2f\n", errors, ratio > 0 ? 1 / ratio : 0.0);
    }
    return 0;
}

// RS(255, 223) decoding over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 and first
// root alpha^1: zevDI's Berlekamp-Massey and Euclidean decoders against
// libfec's decode_rs_char in the same run, for 0, 1, 8 and 16 errors and for
// 32 erasures, then the ratios of their times per word.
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

struct Scenario {
    int errors;
    int erasures;
};
constexpr Scenario kScenarios[] = {{0, 0}, {1, 0}, {8, 0}, {16, 0}, {0, 32}};

// A codeword and its corruption by the scenario's errors and erasures at
// fixed pseudo-random positions.
struct Word {
    Bytes codeword;
    Bytes received;
    std::vector<int> erasures;
};

Word corruptedWord(const Scenario& scenario) {
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - kK);
    std::mt19937 rng(2);
    Word word{code.codeword(testMessage()), {}, {}};
    word.received = word.codeword;
    std::vector<int> positions(kN);
    for (int i = 0; i < kN; ++i) positions[static_cast<std::size_t>(i)] = i;
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < scenario.errors + scenario.erasures; ++i) {
        const int p = positions[static_cast<std::size_t>(i)];
        word.received[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        if (i >= scenario.errors) word.erasures.push_back(p);
    }
    return word;
}

using ZevdiDecoder = Status (*)(const int*, int, std::uint8_t*, const RSDecodeState_8u*, std::uint8_t*);

class ZevdiCode {
public:
    ZevdiCode() {
        int size = 0;
        zevsRSDecodeGetSize_8u(kN, kK, &size);
        decoder_.resize(static_cast<std::size_t>(size));
        ok_ = field_.ok() && zevsRSDecodeInit_8u(kN, kK, field_.get(), kFirstRoot, decoder()) == StatusOk;
        ok_ = ok_ && zevsRSDecodeEEGetBufferSize_8u(decoder(), &size) == StatusOk;
        buffer_.resize(static_cast<std::size_t>(size));
    }
    bool ok() const { return ok_; }
    Status decode(ZevdiDecoder decoder, const std::vector<int>& erasures, std::uint8_t* word) {
        return decoder(erasures.data(), static_cast<int>(erasures.size()), word, this->decoder(), buffer_.data());
    }

private:
    RSDecodeState_8u* decoder() { return reinterpret_cast<RSDecodeState_8u*>(decoder_.data()); }
    Field field_;
    Bytes decoder_, buffer_;
    bool ok_ = false;
};

template <ZevdiDecoder Decoder>
void BM_DecodeZevdi(benchmark::State& state) {
    ZevdiCode code;
    const Word word = corruptedWord(kScenarios[state.range(0)]);
    Bytes scratch(kN);
    for (auto _ : state) {
        std::memcpy(scratch.data(), word.received.data(), kN);
        if (code.decode(Decoder, word.erasures, scratch.data()) != StatusOk) {
            state.SkipWithError("zevDI did not correct the word");
            break;
        }
        benchmark::DoNotOptimize(scratch.data());
        benchmark::ClobberMemory();
    }
}

void BM_DecodeLibfec(benchmark::State& state) {
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - kK);
    const Word word = corruptedWord(kScenarios[state.range(0)]);
    Bytes scratch(kN);
    std::vector<int> erasures(kN - kK);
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
    b->ArgName("scenario")->Repetitions(5);
}

BENCHMARK(BM_DecodeZevdi<zevsRSDecodeBM_8u>)->Name("BM_DecodeBerlekampMassey")->Apply(scenarioArguments);
BENCHMARK(BM_DecodeZevdi<zevsRSDecodeEE_8u>)->Name("BM_DecodeEuclid")->Apply(scenarioArguments);
BENCHMARK(BM_DecodeLibfec)->Apply(scenarioArguments);

// All three decoders must restore the codeword before their times mean
// anything.
bool decodersAgree() {
    ZevdiCode zevdi;
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - kK);
    for (const Scenario& scenario : kScenarios) {
        const Word word = corruptedWord(scenario);
        for (ZevdiDecoder decoder : {zevsRSDecodeBM_8u, zevsRSDecodeEE_8u}) {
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
        std::fprintf(stderr, "zevDI and libfec disagree on the RS(255, 223) test words\n");
        return 1;
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("RS(255, 223) decoding, fastest repetitions, libfec time / zevDI time:\n");
    for (int i = 0; i < static_cast<int>(std::size(kScenarios)); ++i) {
        const std::string arg = "/scenario:" + std::to_string(i);
        std::printf("  %2d errors, %2d erasures: Berlekamp-Massey %.2f, Euclid %.2f\n", kScenarios[i].errors,
                    kScenarios[i].erasures, reporter.ratio("BM_DecodeBerlekampMassey" + arg, "BM_DecodeLibfec" + arg),
                    reporter.ratio("BM_DecodeEuclid" + arg, "BM_DecodeLibfec" + arg));
    }
    return 0;
}

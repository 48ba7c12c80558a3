// SPDX-License-Identifier: MIT
// RS(255, 223) decoding on 1, 2, 4, ... threads up to the core count, all
// threads sharing one field and one decoder context, each with its own work
// buffer and its own copy of the received word: the throughput in words and
// megabytes (of 255-byte codewords) per second, its scaling from one
// thread, and how much of the time the threads had a processor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/rs255.h"
#include "tests/libfec_oracle.h"
#include "zevdi.h"

namespace {

using namespace rs255;

constexpr int kErrors = 8;

// A codeword with kErrors errors at fixed pseudo-random positions.
struct Word {
    Bytes codeword;
    Bytes received;
};

Word corruptedWord() {
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - kK);
    std::mt19937 rng(3);
    Word word{code.codeword(testMessage()), {}};
    word.received = word.codeword;
    std::vector<int> positions(kN);
    for (int i = 0; i < kN; ++i) positions[static_cast<std::size_t>(i)] = i;
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < kErrors; ++i) {
        word.received[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])] ^=
            static_cast<std::uint8_t>(1 + rng() % 255);
    }
    return word;
}

using Decoder = Status (*)(const int*, int, std::uint8_t*, const RSDecodeState_8u*, std::uint8_t*);

// The one decoder context every thread reads.
class SharedDecoder {
public:
    SharedDecoder() {
        int size = 0;
        zevsRSDecodeGetSize_8u(kN, kK, &size);
        block_.resize(static_cast<std::size_t>(size));
        ok_ = field_.ok() && zevsRSDecodeInit_8u(kN, kK, field_.get(), kFirstRoot, get()) == StatusOk;
        int bm = 0;
        int ee = 0;
        ok_ = ok_ && zevsRSDecodeBMGetBufferSize_8u(get(), &bm) == StatusOk &&
              zevsRSDecodeEEGetBufferSize_8u(get(), &ee) == StatusOk;
        bufferSize_ = std::max(bm, ee);
    }
    bool ok() const { return ok_; }
    const RSDecodeState_8u* get() const { return reinterpret_cast<const RSDecodeState_8u*>(block_.data()); }
    int bufferSize() const { return bufferSize_; }

private:
    RSDecodeState_8u* get() { return reinterpret_cast<RSDecodeState_8u*>(block_.data()); }
    Field field_;
    Bytes block_;
    int bufferSize_ = 0;
    bool ok_ = false;
};

// Built in main before any benchmark runs, read-only afterwards.
const SharedDecoder* sharedDecoder = nullptr;
const Word* testWord = nullptr;

void decodeOnThreads(benchmark::State& state, Decoder decode) {
    Bytes buffer(static_cast<std::size_t>(sharedDecoder->bufferSize()));
    Bytes word(kN);
    for (auto _ : state) {
        std::memcpy(word.data(), testWord->received.data(), kN);
        if (decode(nullptr, 0, word.data(), sharedDecoder->get(), buffer.data()) != StatusOk) {
            state.SkipWithError("the word was not corrected");
            break;
        }
        benchmark::DoNotOptimize(word.data());
        benchmark::ClobberMemory();
    }
    if (word != testWord->codeword) state.SkipWithError("the word was corrected wrongly");
    // Summed over the threads and divided by the wall time of the run.
    state.counters["words"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each run's best throughput by decoder and thread count, and the share of
// the run's wall time that its threads were on a processor (their summed CPU
// time over threads times the wall time): below 1 when the machine did not
// give them a core each.
struct Throughput {
    double wordsPerSecond = 0;
    double onProcessor = 0;
};

class ThroughputReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto counter = run.counters.find("words");
            if (run.run_type != Run::RT_Iteration || run.error_occurred || counter == run.counters.end()) continue;
            Throughput& best = best_[{run.run_name.function_name, static_cast<int>(run.threads)}];
            if (counter->second.value <= best.wordsPerSecond) continue;
            best.wordsPerSecond = counter->second.value;
            // Real time is reported per thread, CPU time summed over them.
            best.onProcessor = run.cpu_accumulated_time / (run.real_accumulated_time * static_cast<double>(run.threads));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    Throughput best(const std::string& name, int threads) const {
        const auto it = best_.find({name, threads});
        return it == best_.end() ? Throughput{} : it->second;
    }

private:
    std::map<std::pair<std::string, int>, Throughput> best_;
};

}  // namespace

int main(int argc, char** argv) {
    const SharedDecoder decoder;
    const Word word = corruptedWord();
    if (!decoder.ok()) {
        std::fprintf(stderr, "the RS(255, 223) decoder could not be built\n");
        return 1;
    }
    sharedDecoder = &decoder;
    testWord = &word;

    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> threadCounts;
    for (int t = 1; t < cores; t *= 2) threadCounts.push_back(t);
    threadCounts.push_back(cores);
    const std::pair<const char*, Decoder> decoders[] = {{"BM_DecodeBerlekampMassey", zevsRSDecodeBM_8u},
                                                        {"BM_DecodeEuclid", zevsRSDecodeEE_8u}};
    for (const auto& [name, decode] : decoders) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, decodeOnThreads, decode);
        for (int t : threadCounts) b->Threads(t);
        b->UseRealTime()->Repetitions(3);
    }

    ThroughputReporter reporter;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("RS(255, 223), %d errors per word, one shared decoder context, best repetitions:\n", kErrors);
    std::printf("  %-26s %7s %12s %9s %8s %11s %13s\n", "decoder", "threads", "words/s", "MB/s", "speedup",
                "efficiency", "on processor");
    for (const auto& [name, decode] : decoders) {
        const double single = reporter.best(name, 1).wordsPerSecond;
        for (int t : threadCounts) {
            const Throughput run = reporter.best(name, t);
            if (run.wordsPerSecond <= 0) continue;
            const double speedup = single > 0 ? run.wordsPerSecond / single : 0.0;
            std::printf("  %-26s %7d %12.0f %9.1f %8.2f %10.0f%% %12.0f%%\n", name, t, run.wordsPerSecond,
                        run.wordsPerSecond * kN / 1e6, speedup, 100.0 * speedup / t, 100.0 * run.onProcessor);
        }
    }
    return 0;
}

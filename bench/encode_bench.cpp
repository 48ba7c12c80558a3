// SPDX-License-Identifier: MIT
// RS(255, k) encoding over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 and first
// root alpha^1, for k = 223 and 127: zevDI against libfec's encode_rs_char in
// the same run, then the ratio of their median times per codeword.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/rs255.h"
#include "tests/libfec_oracle.h"
#include "zevdi.h"

namespace {

using namespace rs255;

// Both BENCHMARK registrations pick entries 0 and 1 by hand, while main loops over the whole
// array; a third length would have to be added there too.
constexpr int kDataLengths[] = {223, 127};

// Keeps the field, the encoder state and the work buffer together, so encode allocates nothing
// itself. ok() must be true before encode is called.
class ZevdiEncoder {
public:
    explicit ZevdiEncoder(int k) {
        int size = 0;
        zevsRSEncodeGetSize_8u(kN, k, &size);
        encoder_.resize(static_cast<std::size_t>(size));
        ok_ = field_.ok() && zevsRSEncodeInit_8u(kN, k, field_.get(), kFirstRoot, encoder()) == StatusOk;
        // The query reads the encoder state, so it comes after the initialisation and is skipped
        // if that failed.
        ok_ = ok_ && zevsRSEncodeGetBufferSize_8u(encoder(), &size) == StatusOk;
        buffer_.resize(static_cast<std::size_t>(size));
    }
    bool ok() const { return ok_; }
    Status encode(const std::uint8_t* message, std::uint8_t* codeword) {
        return zevsRSEncode_8u(message, codeword, encoder(), buffer_.data());
    }

private:
    RSEncodeState_8u* encoder() { return reinterpret_cast<RSEncodeState_8u*>(encoder_.data()); }
    Field field_;
    Bytes encoder_, buffer_;
    bool ok_ = false;
};

void BM_EncodeZevdi(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    ZevdiEncoder encoder(k);
    const Bytes message = testMessage(k);
    Bytes codeword(kN);
    // Checked before the loop, so a failed setup is reported as an error and not timed.
    if (!encoder.ok()) {
        state.SkipWithError("zevDI encoder not built");
        return;
    }
    for (auto _ : state) {
        if (encoder.encode(message.data(), codeword.data()) != StatusOk) {
            state.SkipWithError("zevsRSEncode_8u failed");
            break;
        }
        benchmark::DoNotOptimize(codeword.data());
        benchmark::ClobberMemory();
    }
    // Counts the k message bytes and not the 255 codeword bytes, so the throughput is that of user
    // data: 223 or 127 bytes per iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k);
}
BENCHMARK(BM_EncodeZevdi)->ArgName("k")->Arg(kDataLengths[0])->Arg(kDataLengths[1]);

void BM_EncodeLibfec(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - k);
    const Bytes message = testMessage(k);
    // libfec writes the parity alone. The message is therefore put in place once, before the loop,
    // and the timed call fills the 255 - k bytes behind it, whereas zevsRSEncode_8u writes the
    // whole codeword.
    Bytes codeword(message);
    codeword.resize(kN);
    for (auto _ : state) {
        code.encode(message.data(), codeword.data() + k);
        benchmark::DoNotOptimize(codeword.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k);
}
BENCHMARK(BM_EncodeLibfec)->ArgName("k")->Arg(kDataLengths[0])->Arg(kDataLengths[1]);

// Both encoders must produce the same codeword before their times mean
// anything.
bool encodersAgree(int k) {
    ZevdiEncoder zevdi(k);
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - k);
    const Bytes message = testMessage(k);
    Bytes ours(kN);
    // The && order keeps encode from running on an encoder that was not built. ours starts as
    // zeros, so equality also shows that the message part was written.
    return zevdi.ok() && zevdi.encode(message.data(), ours.data()) == StatusOk && ours == code.codeword(message);
}

}  // namespace

int main(int argc, char** argv) {
    for (const int k : kDataLengths) {
        if (!encodersAgree(k)) {
            std::fprintf(stderr, "zevDI and libfec disagree on the RS(255, %d) codeword\n", k);
            return 1;
        }
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("Encoding, libfec time / zevDI time (medians; kernels: %s)\n", RatioReporter::kernelForm());
    for (const int k : kDataLengths) {
        // Must match the suffix that ArgName and Arg give the benchmarks, for example
        // "BM_EncodeZevdi/k:223".
        const std::string arg = "/k:" + std::to_string(k);
        std::printf("  RS(255, %d): %.1f\n", k, reporter.ratio("BM_EncodeZevdi" + arg, "BM_EncodeLibfec" + arg));
    }
    return 0;
}

// RS(255, 223) encoding over GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1 and first
// root alpha^1: zevDI against libfec's encode_rs_char in the same run, then
// the ratio of their times per codeword.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/rs255.h"
#include "tests/libfec_oracle.h"
#include "zevdi.h"

namespace {

using namespace rs255;

class ZevdiEncoder {
public:
    ZevdiEncoder() {
        int size = 0;
        zevsRSEncodeGetSize_8u(kN, kK, &size);
        encoder_.resize(static_cast<std::size_t>(size));
        ok_ = field_.ok() && zevsRSEncodeInit_8u(kN, kK, field_.get(), kFirstRoot, encoder()) == StatusOk;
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
    ZevdiEncoder encoder;
    const Bytes message = testMessage();
    Bytes codeword(kN);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kK);
}
BENCHMARK(BM_EncodeZevdi)->Repetitions(5);

void BM_EncodeLibfec(benchmark::State& state) {
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - kK);
    const Bytes message = testMessage();
    Bytes codeword(message);
    codeword.resize(kN);
    for (auto _ : state) {
        code.encode(message.data(), codeword.data() + kK);
        benchmark::DoNotOptimize(codeword.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kK);
}
BENCHMARK(BM_EncodeLibfec)->Repetitions(5);

// Both encoders must produce the same codeword before their times mean
// anything.
bool encodersAgree() {
    ZevdiEncoder zevdi;
    const libfec::RSCode code(8, kFieldPolynomial, 1, kN - kK);
    const Bytes message = testMessage();
    Bytes ours(kN), theirs(message);
    theirs.resize(kN);
    code.encode(message.data(), theirs.data() + kK);
    return zevdi.ok() && zevdi.encode(message.data(), ours.data()) == StatusOk && ours == theirs;
}

}  // namespace

int main(int argc, char** argv) {
    if (!encodersAgree()) {
        std::fprintf(stderr, "zevDI and libfec disagree on the RS(255, 223) codeword\n");
        return 1;
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("RS(255, 223) encoding, fastest repetitions: libfec time / zevDI time = %.2f\n",
                reporter.ratio("BM_EncodeZevdi", "BM_EncodeLibfec"));
    return 0;
}

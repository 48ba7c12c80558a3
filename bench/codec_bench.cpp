// The codec library against libfec in the same run: the dual-basis CCSDS
// RS(255, 223) code (encode_rs_ccsds, decode_rs_ccsds) and the DVB-T
// RS(204, 188) code shortened from RS(255, 239) (init_rs_char with pad 51),
// encoding and decoding 0, t/2 and t errors; then the ratios, libfec's time
// per word over ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <fec.h>
}

#include "bench/ratio_reporter.h"
#include "zevdi_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct BenchCode {
    const char* name;
    RSCodeParams params;
};
const BenchCode kCcsds{"ccsds_dual", {8, 0x187, 255, 223, 112, 11, RSCodeDualBasis}};
const BenchCode kDvbt{"dvbt", {8, 0x11D, 204, 188, 0, 1, 0}};

// libfec's codec of the same code.
class FecPeer {
public:
    explicit FecPeer(const RSCodeParams& p) : ccsds_(p.flags & RSCodeDualBasis) {
        if (!ccsds_) rs_ = init_rs_char(8, static_cast<int>(p.fieldPolynomial), p.firstRoot, p.spacing,
                                        p.codeLength - p.dataLength, 255 - p.codeLength);
    }
    ~FecPeer() {
        if (rs_ != nullptr) free_rs_char(rs_);
    }
    FecPeer(const FecPeer&) = delete;
    FecPeer& operator=(const FecPeer&) = delete;
    void encode(std::uint8_t* data, std::uint8_t* parity) const {
        if (ccsds_) {
            encode_rs_ccsds(data, parity, 0);
        } else {
            encode_rs_char(rs_, data, parity);
        }
    }
    int decode(std::uint8_t* word, int* positions) const {
        return ccsds_ ? decode_rs_ccsds(word, positions, 0, 0) : decode_rs_char(rs_, word, positions, 0);
    }

private:
    bool ccsds_;
    void* rs_ = nullptr;
};

class CodecCode {
public:
    explicit CodecCode(const RSCodeParams& p) { zevcRSCodeCreate_8u(&p, &code_); }
    ~CodecCode() { zevcRSCodeDestroy_8u(code_); }
    CodecCode(const CodecCode&) = delete;
    CodecCode& operator=(const CodecCode&) = delete;
    const RSCode_8u* get() const { return code_; }

private:
    RSCode_8u* code_ = nullptr;
};

// A codeword of the code and its copy with the given number of errors.
struct Words {
    Bytes codeword, received;
};
Words wordsWith(const BenchCode& c, int errors) {
    const CodecCode code(c.params);
    std::mt19937 rng(7);
    Words w;
    w.codeword.resize(static_cast<std::size_t>(c.params.codeLength));
    for (int i = 0; i < c.params.dataLength; ++i) w.codeword[static_cast<std::size_t>(i)] = rng() & 0xFF;
    zevcRSEncode_8u(code.get(), w.codeword.data(), w.codeword.data() + c.params.dataLength);
    w.received = w.codeword;
    std::vector<int> positions(static_cast<std::size_t>(c.params.codeLength));
    for (int i = 0; i < c.params.codeLength; ++i) positions[static_cast<std::size_t>(i)] = i;
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < errors; ++i) w.received[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])] ^= 1 + rng() % 255;
    return w;
}

void encodeCodec(benchmark::State& state, const BenchCode& c) {
    const CodecCode code(c.params);
    Words w = wordsWith(c, 0);
    for (auto _ : state) {
        zevcRSEncode_8u(code.get(), w.codeword.data(), w.codeword.data() + c.params.dataLength);
        benchmark::DoNotOptimize(w.codeword.data());
    }
}

void encodeLibfec(benchmark::State& state, const BenchCode& c) {
    const FecPeer peer(c.params);
    Words w = wordsWith(c, 0);
    for (auto _ : state) {
        peer.encode(w.codeword.data(), w.codeword.data() + c.params.dataLength);
        benchmark::DoNotOptimize(w.codeword.data());
    }
}

void decodeCodec(benchmark::State& state, const BenchCode& c) {
    const CodecCode code(c.params);
    const Words w = wordsWith(c, static_cast<int>(state.range(0)));
    Bytes word = w.received;
    for (auto _ : state) {
        std::copy(w.received.begin(), w.received.end(), word.begin());
        const Status s = zevcRSDecode_8u(code.get(), RSAlgorithmBM, word.data(), word.data() + c.params.dataLength,
                                         nullptr, 0, nullptr);
        benchmark::DoNotOptimize(s);
    }
    if (word != w.codeword) state.SkipWithError("not corrected");
}

void decodeLibfec(benchmark::State& state, const BenchCode& c) {
    const FecPeer peer(c.params);
    const Words w = wordsWith(c, static_cast<int>(state.range(0)));
    Bytes word = w.received;
    int positions[32];
    for (auto _ : state) {
        std::copy(w.received.begin(), w.received.end(), word.begin());
        benchmark::DoNotOptimize(peer.decode(word.data(), positions));
    }
    if (word != w.codeword) state.SkipWithError("not corrected");
}

const BenchCode* const kCodes[] = {&kCcsds, &kDvbt};

}  // namespace

int main(int argc, char** argv) {
    for (const BenchCode* c : kCodes) {
        const std::string name = c->name;
        const int t = (c->params.codeLength - c->params.dataLength) / 2;
        benchmark::RegisterBenchmark(("encode_codec_" + name).c_str(), encodeCodec, *c);
        benchmark::RegisterBenchmark(("encode_libfec_" + name).c_str(), encodeLibfec, *c);
        benchmark::RegisterBenchmark(("decode_codec_" + name).c_str(), decodeCodec, *c)->Args({0})->Args({t / 2})->Args({t});
        benchmark::RegisterBenchmark(("decode_libfec_" + name).c_str(), decodeLibfec, *c)->Args({0})->Args({t / 2})->Args({t});
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("\nlibfec time / codec time per word\n");
    for (const BenchCode* c : kCodes) {
        const std::string name = c->name;
        const int t = (c->params.codeLength - c->params.dataLength) / 2;
        std::printf("  %-10s encode           %.2f\n", c->name,
                    reporter.ratio("encode_codec_" + name, "encode_libfec_" + name));
        for (int errors : {0, t / 2, t}) {
            const std::string args = "/" + std::to_string(errors);
            std::printf("  %-10s decode %2d errors %.2f\n", c->name, errors,
                        reporter.ratio("decode_codec_" + name + args, "decode_libfec_" + name + args));
        }
    }
    return 0;
}

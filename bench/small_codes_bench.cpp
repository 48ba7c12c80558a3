// SPDX-License-Identifier: MIT
// Small codes, where each call's fixed costs weigh most: RS(15, 11) over
// GF(16) with x^4 + x + 1 and RS(7, 3) over GF(8) with x^3 + x + 1, first
// root alpha^1: encoding, clean words, one and two errors and n - k
// erasures, zevDI's decoders against libfec in the same run, then the ratios
// of their median times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "tests/libfec_oracle.h"
#include "zevdi.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Symbols have m bits, and bit i of fieldPolynomial is the coefficient of x^i: 0x13 is 10011 in
// binary, hence x^4 + x + 1. Both codes have full length, n = 2^m - 1.
struct SmallCode {
    int m;
    unsigned fieldPolynomial;
    int n, k;
};
// Case::code indexes this table, so its order must match the first column of kCases.
constexpr SmallCode kCodes[] = {{4, 0x13, 15, 11}, {3, 0xB, 7, 3}};

// What is timed: encoding (errors < 0), or decoding a word with errors and
// erasures.
struct Case {
    int code;
    int errors;
    int erasures;
};
// The position in this table is the case number in the benchmark names, which main rebuilds to
// look up the times. Both codes have n - k = 4, and a word can be corrected while 2 * errors +
// erasures <= 4, so two errors or four erasures are the limit.
constexpr Case kCases[] = {{0, -1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 4},
                           {1, -1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 0, 4}};

// The field, encoder and decoder of one code, each in a block of its own.
class Codec {
public:
    // Each step asks for a size, resizes a block to it and initialises the block. The field comes
    // first because the encoder and the decoder are built from it. After one failure ok_ stays
    // false and the && holds back the later library calls.
    explicit Codec(const SmallCode& c) {
        int size = 0;
        Bytes poly(static_cast<std::size_t>(c.m) + 1);
        // Lowest degree first: 0x13 becomes {1, 1, 0, 0, 1}.
        for (int i = 0; i <= c.m; ++i) poly[static_cast<std::size_t>(i)] = (c.fieldPolynomial >> i) & 1u;
        ok_ = zevsGFGetSize_8u(c.m, &size) == StatusOk;
        field_.resize(static_cast<std::size_t>(size));
        ok_ = ok_ && zevsGFInit_8u(c.m, poly.data(), field()) == StatusOk;
        ok_ = ok_ && zevsRSEncodeGetSize_8u(c.n, c.k, &size) == StatusOk;
        encoder_.resize(static_cast<std::size_t>(size));
        // The 2 is the element x, that is alpha^1, as first root; it has to match the root index 1
        // given to libfec in testWord.
        ok_ = ok_ && zevsRSEncodeInit_8u(c.n, c.k, field(), 2, encoder()) == StatusOk;
        ok_ = ok_ && zevsRSEncodeGetBufferSize_8u(encoder(), &size) == StatusOk;
        encodeBuffer_.resize(static_cast<std::size_t>(size));
        ok_ = ok_ && zevsRSDecodeGetSize_8u(c.n, c.k, &size) == StatusOk;
        decoder_.resize(static_cast<std::size_t>(size));
        ok_ = ok_ && zevsRSDecodeInit_8u(c.n, c.k, field(), 2, decoder()) == StatusOk;
        ok_ = ok_ && zevsRSDecodeEEGetBufferSize_8u(decoder(), &size) == StatusOk;
        decodeBuffer_.resize(static_cast<std::size_t>(size));
    }
    bool ok() const { return ok_; }
    Status encode(const std::uint8_t* message, std::uint8_t* codeword) {
        return zevsRSEncode_8u(message, codeword, encoder(), encodeBuffer_.data());
    }
    // Corrects word in place. The parameter hides the member function of the same name, hence
    // this->decoder() for the state.
    template <class Decoder>
    Status decode(Decoder decoder, const std::vector<int>& erasures, std::uint8_t* word) {
        return decoder(erasures.data(), static_cast<int>(erasures.size()), word, this->decoder(),
                       decodeBuffer_.data());
    }

private:
    GFState_8u* field() { return reinterpret_cast<GFState_8u*>(field_.data()); }
    RSEncodeState_8u* encoder() { return reinterpret_cast<RSEncodeState_8u*>(encoder_.data()); }
    RSDecodeState_8u* decoder() { return reinterpret_cast<RSDecodeState_8u*>(decoder_.data()); }
    Bytes field_, encoder_, encodeBuffer_, decoder_, decodeBuffer_;
    bool ok_ = false;
};

struct Word {
    Bytes message, codeword, received;
    std::vector<int> erasures;
};

// The seed is fixed, so the agreement check and both benchmarks see the same word for a case. The
// first c.errors positions are damaged unannounced and the others are listed as erasures; an
// encoding case, with errors = -1, leaves received equal to the codeword.
Word testWord(const Case& c) {
    const SmallCode& code = kCodes[c.code];
    const libfec::RSCode oracle(code.m, static_cast<int>(code.fieldPolynomial), 1, code.n - code.k);
    std::mt19937 rng(3);
    Word w;
    for (int i = 0; i < code.k; ++i) w.message.push_back(static_cast<std::uint8_t>(rng() % (1u << code.m)));
    w.codeword = oracle.codeword(w.message);
    w.received = w.codeword;
    std::vector<int> positions(static_cast<std::size_t>(code.n));
    for (int i = 0; i < code.n; ++i) positions[static_cast<std::size_t>(i)] = i;
    // Taking positions from a shuffled list keeps them distinct, so no two changes fall on one
    // symbol.
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < std::max(c.errors, 0) + c.erasures; ++i) {
        const int p = positions[static_cast<std::size_t>(i)];
        // For m = 4 the value lies in 1..15, so the XOR changes the symbol every time; a zero
        // would leave the position undamaged.
        w.received[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % ((1u << code.m) - 1));
        if (i >= c.errors) w.erasures.push_back(p);
    }
    return w;
}

using ZevdiDecoder = Status (*)(const int*, int, std::uint8_t*, const RSDecodeState_8u*, std::uint8_t*);
// The index is the decoder argument: main prints 0 as Berlekamp-Massey and 1 as Euclid.
constexpr ZevdiDecoder kDecoders[] = {zevsRSDecodeBM_8u, zevsRSDecodeEE_8u};

// range(0): the case; range(1): 0 and 1 the two decoders.
void BM_SmallZevdi(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    Codec codec(kCodes[c.code]);
    const Word w = testWord(c);
    Bytes scratch(w.received);
    for (auto _ : state) {
        Status s;
        if (c.errors < 0) {
            s = codec.encode(w.message.data(), scratch.data());
        } else {
            // The decoder repairs scratch in place, so without this copy the second pass would
            // start from a corrected word. The libfec loop makes the same copy, so both sides of
            // the ratio carry its cost.
            std::copy(w.received.begin(), w.received.end(), scratch.begin());
            s = codec.decode(kDecoders[state.range(1)], w.erasures, scratch.data());
        }
        // SkipWithError marks the run as failed but does not leave the loop; the break does.
        if (s != StatusOk) {
            state.SkipWithError("zevDI failed");
            break;
        }
        benchmark::DoNotOptimize(scratch.data());
        benchmark::ClobberMemory();
    }
}

void BM_SmallLibfec(benchmark::State& state) {
    const Case& c = kCases[state.range(0)];
    const SmallCode& code = kCodes[c.code];
    const libfec::RSCode oracle(code.m, static_cast<int>(code.fieldPolynomial), 1, code.n - code.k);
    const Word w = testWord(c);
    Bytes scratch(w.received);
    // Room for n - k positions, even when the case has fewer erasures: libfec's decoder also
    // writes the positions it corrected into this array. For the same reason the loop refills it
    // before each call.
    std::vector<int> erasures(static_cast<std::size_t>(code.n - code.k));
    for (auto _ : state) {
        if (c.errors < 0) {
            // Only the parity is written, behind the k message symbols that scratch already holds
            // from the codeword.
            oracle.encode(w.message.data(), scratch.data() + code.k);
        } else {
            std::copy(w.received.begin(), w.received.end(), scratch.begin());
            std::copy(w.erasures.begin(), w.erasures.end(), erasures.begin());
            if (oracle.decode(scratch.data(), erasures.data(), static_cast<int>(w.erasures.size())) < 0) {
                state.SkipWithError("libfec failed");
                break;
            }
        }
        benchmark::DoNotOptimize(scratch.data());
        benchmark::ClobberMemory();
    }
}

void zevdiArguments(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
        b->Args({i, 0});
        // Encoding uses no decoder, so it is registered once, with decoder 0; a decoding case is
        // registered for both decoders.
        if (kCases[i].errors >= 0) b->Args({i, 1});
    }
    b->ArgNames({"case", "decoder"});
}
// The decoder argument is a constant 0 here and only gives the names the same shape as zevDI's.
void libfecArguments(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) b->Args({i, 0});
    b->ArgNames({"case", "decoder"});
}
BENCHMARK(BM_SmallZevdi)->Apply(zevdiArguments);
BENCHMARK(BM_SmallLibfec)->Apply(libfecArguments);

// Every case must give libfec's codeword before the times mean anything.
bool codecsAgree() {
    for (const Case& c : kCases) {
        Codec codec(kCodes[c.code]);
        const Word w = testWord(c);
        // The timed loops do not test ok() themselves; a failed setup ends the program here,
        // before anything is timed.
        if (!codec.ok()) return false;
        Bytes ours(w.codeword.size());
        if (c.errors < 0) {
            if (codec.encode(w.message.data(), ours.data()) != StatusOk || ours != w.codeword) return false;
            continue;
        }
        for (ZevdiDecoder d : kDecoders) {
            // A fresh copy for each decoder, since the one before has already corrected ours.
            ours = w.received;
            if (codec.decode(d, w.erasures, ours.data()) != StatusOk || ours != w.codeword) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!codecsAgree()) {
        std::fprintf(stderr, "zevDI and libfec disagree on the small codes' test words\n");
        return 1;
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("Small codes, libfec time / zevDI time (medians; kernels: %s)\n", RatioReporter::kernelForm());
    for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
        const Case& c = kCases[i];
        const SmallCode& code = kCodes[c.code];
        // This must spell the names as ArgNames makes them, for example
        // BM_SmallZevdi/case:3/decoder:0. A name without a time, such as one the command line
        // filtered out, prints as 0.0.
        const std::string arg = "/case:" + std::to_string(i);
        const std::string theirs = "BM_SmallLibfec" + arg + "/decoder:0";
        if (c.errors < 0) {
            std::printf("  RS(%d, %d) over GF(%d), encoding: %.1f\n", code.n, code.k, 1 << code.m,
                        reporter.ratio("BM_SmallZevdi" + arg + "/decoder:0", theirs));
        } else {
            // Above 1 zevDI is faster: 300 ns for libfec against 100 ns for zevDI prints 3.0.
            std::printf("  RS(%d, %d) over GF(%d), %d errors, %d erasures: Berlekamp-Massey %.1f, Euclid %.1f\n",
                        code.n, code.k, 1 << code.m, c.errors, c.erasures,
                        reporter.ratio("BM_SmallZevdi" + arg + "/decoder:0", theirs),
                        reporter.ratio("BM_SmallZevdi" + arg + "/decoder:1", theirs));
        }
    }
    return 0;
}

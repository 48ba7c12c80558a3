// SPDX-License-Identifier: MIT
// The codec library against libfec in the same run, cell by cell: DVB-T
// RS(204, 188) (init_rs_char(8, 0x11D, 0, 1, 16, 51)), the dual-basis CCSDS
// RS(255, 223) (encode_rs_ccsds, decode_rs_ccsds) and QR RS(26, 16)
// (init_rs_char with pad 229); encoding, and decoding clean words, errors and
// erasures by both algorithms.  Each cell also runs the core on the
// full-length code with the same n - k and the same damage, so that the cost
// of shortening, spacing and the dual basis shows.  Closes with the ratios:
// libfec's time per word over the codec's, and the codec's over the core's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <fec.h>
}

#include "bench/ratio_reporter.h"
#include "zevdi.h"
#include "zevdi_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A benchmarked word: clean, with errors at random positions, or with
// erasures (all listed, each symbol changed).
struct Cell {
    // The middle part of a benchmark name such as "dvbt/8_errors/codec_bm". main builds the same
    // strings again to look up the times, so a name must be unique within its code.
    const char* name;
    // Changed symbols whose positions the decoder is not told. Correction is certain while 2 *
    // errors + erasures stays within n - k: in DVB-T, 8 errors or 16 erasures use up all 16
    // checks.
    int errors;
    int erasures;
    // Printed beside the measured ratio and compared with nothing, so a missed target does not
    // change the exit code.
    double target;  // the ratio to libfec the project set itself
};

// One code with the cells to run on it. registerCode turns an entry into benchmarks and main walks
// the same table to print the results.
struct BenchCode {
    const char* name;
    RSCodeParams params;
    double encodeTarget;
    std::vector<Cell> cells;
};

// The heaviest cells sit at the limit of their code: n - k is 16, 32 and 10, spent by 8 errors or
// 16 erasures, by 16 errors, and by 10 erasures.
const BenchCode kCodes[] = {
    {"dvbt",
     {8, 0x11D, 204, 188, 0, 1, 0},
     60,
     {{"clean", 0, 0, 75}, {"1_error", 1, 0, 25}, {"8_errors", 8, 0, 20}, {"16_erasures", 0, 16, 20}}},
    {"ccsds_dual",
     {8, 0x187, 255, 223, 112, 11, RSCodeDualBasis},
     40,
     {{"clean", 0, 0, 50}, {"1_error", 1, 0, 20}, {"8_errors", 8, 0, 15}, {"16_errors", 16, 0, 15}}},
    {"qr_1m", {8, 0x11D, 26, 16, 0, 1, 0}, 5, {{"clean", 0, 0, 5}, {"1_error", 1, 0, 3}, {"10_erasures", 0, 10, 3}}},
};

// Read with one index together with kAlgorithmNames, so the order of the two arrays must match.
// main spells out the suffixes bm and euclid itself and would no longer find a renamed algorithm.
const RSAlgorithm kAlgorithms[] = {RSAlgorithmBM, RSAlgorithmEuclid};
const char* const kAlgorithmNames[] = {"bm", "euclid"};

// libfec's codec of the same code.
class FecPeer {
public:
    // The dual-basis flag picks libfec's separate CCSDS functions, which have their code built in
    // and need no handle; rs_ then stays null.
    explicit FecPeer(const RSCodeParams& p) : ccsds_(p.flags & RSCodeDualBasis) {
        if (!ccsds_) {
            // libfec describes a shortened code as 255 symbols with the leading ones left out: for
            // DVB-T the pad is 255 - 204 = 51 with 204 - 188 = 16 roots, for QR it is 255 - 26 =
            // 229 with 10 roots.
            rs_ = init_rs_char(8, static_cast<int>(p.fieldPolynomial), p.firstRoot, p.spacing,
                               p.codeLength - p.dataLength, 255 - p.codeLength);
        }
    }
    ~FecPeer() {
        if (rs_ != nullptr) free_rs_char(rs_);
    }
    // The destructor frees rs_, so a copy would free the same handle twice.
    FecPeer(const FecPeer&) = delete;
    FecPeer& operator=(const FecPeer&) = delete;
    // Writes n - k symbols at parity; the callers pass word + dataLength, which keeps the codeword
    // in one buffer. The 0 for CCSDS is the padding, so that code runs at its full 255 symbols.
    void encode(std::uint8_t* data, std::uint8_t* parity) const {
        if (ccsds_) {
            encode_rs_ccsds(data, parity, 0);
        } else {
            encode_rs_char(rs_, data, parity);
        }
    }
    // Corrects word in place and returns the number of corrected symbols, or -1. libfec also
    // writes the positions it corrected back into positions, which therefore needs room for n - k
    // entries whatever count is.
    int decode(std::uint8_t* word, int* positions, int count) const {
        return ccsds_ ? decode_rs_ccsds(word, positions, count, 0) : decode_rs_char(rs_, word, positions, count);
    }

private:
    bool ccsds_;
    void* rs_ = nullptr;
};

// Owns one handle of the codec library for the length of a scope, so a benchmark builds it before
// its loop and leaves the release to the destructor.
class CodecCode {
public:
    explicit CodecCode(const RSCodeParams& p) { zevcRSCodeCreate_8u(&p, &code_); }
    ~CodecCode() { zevcRSCodeDestroy_8u(code_); }
    // Two owners of one code_ would destroy it twice.
    CodecCode(const CodecCode&) = delete;
    CodecCode& operator=(const CodecCode&) = delete;
    const RSCode_8u* get() const { return code_; }

private:
    RSCode_8u* code_ = nullptr;
};

// The core's full-length code over 0x11D with n - k checks: the field, the
// encoder and decoder contexts and a work buffer large enough for Euclid.
class CoreCode {
public:
    // The order matters: encoder and decoder are initialised from the field, and the buffer size
    // is asked of the finished decoder. size is reused, so each block is resized before the next
    // query overwrites it.
    explicit CoreCode(int checks) {
        int size = 0;
        zevsGFGetSize_8u(8, &size);
        field_.resize(static_cast<std::size_t>(size));
        // Coefficients from the constant term up: 1 + x^2 + x^3 + x^4 + x^8, whose bits 1 + 4 + 8
        // + 16 + 256 make 0x11D.
        const std::uint8_t polynomial[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
        zevsGFInit_8u(8, polynomial, field());
        zevsRSEncodeGetSize_8u(255, 255 - checks, &size);
        encoder_.resize(static_cast<std::size_t>(size));
        zevsRSEncodeInit_8u(255, 255 - checks, field(), 1, encoder());
        zevsRSDecodeGetSize_8u(255, 255 - checks, &size);
        decoder_.resize(static_cast<std::size_t>(size));
        zevsRSDecodeInit_8u(255, 255 - checks, field(), 1, decoder());
        zevsRSDecodeEEGetBufferSize_8u(decoder(), &size);
        buffer_.resize(static_cast<std::size_t>(size));
    }
    RSEncodeState_8u* encoder() { return reinterpret_cast<RSEncodeState_8u*>(encoder_.data()); }
    RSDecodeState_8u* decoder() { return reinterpret_cast<RSDecodeState_8u*>(decoder_.data()); }
    std::uint8_t* buffer() { return buffer_.data(); }

private:
    GFState_8u* field() { return reinterpret_cast<GFState_8u*>(field_.data()); }
    // The element type gives the blocks an alignment fit for any fundamental type. resize counts
    // elements, so a block holds size * sizeof(std::max_align_t) bytes, more than the library
    // asked for.
    std::vector<std::max_align_t> field_, encoder_, decoder_;
    Bytes buffer_;
};

// A codeword of n symbols, encoded by encode, and its copy with the cell's damage.
struct Words {
    Bytes codeword, received;
    std::vector<int> erasures;
};
// The fixed seed makes the words repeatable: for the same n, k and cell the codec and libfec get
// the same message and the same damage. The core works at n = 255, so its word can differ while
// the numbers of errors and erasures agree.
Words wordsFor(int n, int k, const Cell& cell, const std::function<void(std::uint8_t*)>& encode) {
    std::mt19937 rng(7);
    Words w;
    w.codeword.resize(static_cast<std::size_t>(n));
    // Fills the k data symbols; encode has to supply the n - k symbols behind them.
    for (int i = 0; i < k; ++i) w.codeword[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng());
    encode(w.codeword.data());
    w.received = w.codeword;
    std::vector<int> positions(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) positions[static_cast<std::size_t>(i)] = i;
    // Taking the front of a shuffled permutation gives distinct positions, so no symbol is hit
    // twice and no error falls on an erasure. errors + erasures must not exceed n.
    std::shuffle(positions.begin(), positions.end(), rng);
    for (int i = 0; i < cell.errors + cell.erasures; ++i) {
        const int p = positions[static_cast<std::size_t>(i)];
        // 1 + rng() % 255 lies in 1..255, so the XOR always changes the symbol and the number of
        // damaged symbols is exact.
        w.received[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        if (i >= cell.errors) w.erasures.push_back(p);
    }
    return w;
}

// Times decode on a fresh copy of the received word per iteration; the
// result must be the codeword.
void timeDecoding(benchmark::State& state, const Words& w, const std::function<void(std::uint8_t*)>& decode) {
    Bytes word = w.received;
    for (auto _ : state) {
        // The decoders correct in place, so without this copy the second iteration would time a
        // clean word. All competitors pay for the copy inside the timed loop, which pulls the
        // ratios of fast cells a little towards 1.
        std::copy(w.received.begin(), w.received.end(), word.begin());
        decode(word.data());
        benchmark::DoNotOptimize(word.data());
    }
    // The lambdas passed as decode drop the decoders' return values, so this comparison is what
    // detects a failure. It looks at the last iteration's word, outside the timed loop.
    if (word != w.codeword) state.SkipWithError("not corrected");
}

// The lambdas run later, inside reporter.run, when this function has returned; that is why they
// capture c, cell and codecEncode by value.
void registerCode(const BenchCode& c) {
    const int n = c.params.codeLength;
    const int k = c.params.dataLength;
    const int checks = n - k;
    const std::string name = c.name;
    // Builds a code on each call, which is setup work outside the timed loops. The libfec cells
    // use it too, so libfec has to restore a codeword made by the codec.
    const auto codecEncode = [c](std::uint8_t* word) {
        const CodecCode code(c.params);
        zevcRSEncode_8u(code.get(), word, word + c.params.dataLength);
    };
    benchmark::RegisterBenchmark((name + "/encode/codec").c_str(), [c, codecEncode](benchmark::State& state) {
        const CodecCode code(c.params);
        Words w = wordsFor(c.params.codeLength, c.params.dataLength, {"", 0, 0, 0}, codecEncode);
        for (auto _ : state) {
            // The message is left alone and the parity is overwritten, so every iteration does the
            // same work without a fresh copy.
            zevcRSEncode_8u(code.get(), w.codeword.data(), w.codeword.data() + c.params.dataLength);
            benchmark::DoNotOptimize(w.codeword.data());
        }
    });
    benchmark::RegisterBenchmark((name + "/encode/libfec").c_str(), [c, codecEncode](benchmark::State& state) {
        const FecPeer peer(c.params);
        Words w = wordsFor(c.params.codeLength, c.params.dataLength, {"", 0, 0, 0}, codecEncode);
        for (auto _ : state) {
            peer.encode(w.codeword.data(), w.codeword.data() + c.params.dataLength);
            benchmark::DoNotOptimize(w.codeword.data());
        }
    });
    benchmark::RegisterBenchmark((name + "/encode/core").c_str(), [checks](benchmark::State& state) {
        CoreCode core(checks);
        Bytes word(255, 0x5A);
        for (auto _ : state) {
            // Encodes in place: message and codeword are the same buffer.
            zevsRSEncode_8u(word.data(), word.data(), core.encoder(), core.buffer());
            benchmark::DoNotOptimize(word.data());
        }
    });
    for (const Cell& cell : c.cells) {
        const std::string prefix = name + "/" + cell.name + "/";
        for (int a = 0; a < 2; ++a) {
            const RSAlgorithm algorithm = kAlgorithms[a];
            benchmark::RegisterBenchmark((prefix + "codec_" + kAlgorithmNames[a]).c_str(),
                                         [c, cell, algorithm, codecEncode](benchmark::State& state) {
                                             const CodecCode code(c.params);
                                             const Words w = wordsFor(c.params.codeLength, c.params.dataLength,
                                                                      cell, codecEncode);
                                             timeDecoding(state, w, [&](std::uint8_t* word) {
                                                 zevcRSDecode_8u(code.get(), algorithm, word,
                                                                 word + c.params.dataLength, w.erasures.data(),
                                                                 static_cast<int>(w.erasures.size()), nullptr);
                                             });
                                         });
            benchmark::RegisterBenchmark((prefix + "core_" + kAlgorithmNames[a]).c_str(),
                                         [checks, cell, algorithm](benchmark::State& state) {
                                             CoreCode core(checks);
                                             // The core's code differs from the benchmarked one,
                                             // so its codeword comes from the core's own encoder
                                             // and not from codecEncode.
                                             const Words w = wordsFor(255, 255 - checks, cell, [&](std::uint8_t* word) {
                                                 zevsRSEncode_8u(word, word, core.encoder(), core.buffer());
                                             });
                                             timeDecoding(state, w, [&](std::uint8_t* word) {
                                                 const int count = static_cast<int>(w.erasures.size());
                                                 if (algorithm == RSAlgorithmBM) {
                                                     zevsRSDecodeBM_8u(w.erasures.data(), count, word, core.decoder(),
                                                                       core.buffer());
                                                 } else {
                                                     zevsRSDecodeEE_8u(w.erasures.data(), count, word, core.decoder(),
                                                                       core.buffer());
                                                 }
                                             });
                                         });
        }
        benchmark::RegisterBenchmark((prefix + "libfec").c_str(), [c, cell, codecEncode](benchmark::State& state) {
            const FecPeer peer(c.params);
            const Words w = wordsFor(c.params.codeLength, c.params.dataLength, cell, codecEncode);
            timeDecoding(state, w, [&](std::uint8_t* word) {
                // libfec overwrites the positions, so each call gets its own copy and w.erasures
                // stays as it was.
                int positions[255];
                std::copy(w.erasures.begin(), w.erasures.end(), positions);
                peer.decode(word, positions, static_cast<int>(w.erasures.size()));
            });
        });
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const BenchCode& c : kCodes) registerCode(c);
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("\nCodec: libfec time / codec time per word (BM, Euclid) and the target; codec time / core time "
                "on the full-length code with the same n - k and damage\n");
    std::printf("  %-11s %-12s %8s %8s %8s %12s %12s\n", "code", "cell", "BM", "Euclid", "target", "codec/core",
                "(Euclid)");
    for (const BenchCode& c : kCodes) {
        const std::string name = c.name;
        // ratio divides the time of the second name by that of the first: 10 ns for the codec and
        // 600 ns for libfec would print 60.0. The core column names the core first and so shows
        // the codec's time over the core's.
        std::printf("  %-11s %-12s %8.1f %8s %8.0f %12.2f\n", c.name, "encode",
                    reporter.ratio(name + "/encode/codec", name + "/encode/libfec"), "", c.encodeTarget,
                    reporter.ratio(name + "/encode/core", name + "/encode/codec"));
        for (const Cell& cell : c.cells) {
            const std::string prefix = name + "/" + cell.name + "/";
            std::printf("  %-11s %-12s %8.1f %8.1f %8.0f %12.2f %12.2f\n", c.name, cell.name,
                        reporter.ratio(prefix + "codec_bm", prefix + "libfec"),
                        reporter.ratio(prefix + "codec_euclid", prefix + "libfec"), cell.target,
                        reporter.ratio(prefix + "core_bm", prefix + "codec_bm"),
                        reporter.ratio(prefix + "core_euclid", prefix + "codec_euclid"));
        }
    }
    return 0;
}

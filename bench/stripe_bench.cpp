// SPDX-License-Identifier: MIT
// Stripes of RS(255, 223) at depths 4096 and 65536 against ISA-L's erasure
// coder in the same run: encoding (ec_encode_data over k = 223 data rows and
// 32 parity rows, the same 223 x 32 products per byte column), the check of a
// clean stripe, 16 erased data rows rebuilt (ISA-L inverting its matrix in the
// call, and reusing the inverse), and 8 errors in every codeword, which an
// erasure coder cannot correct.  ISA-L runs in the form of our kernels' vector
// width and in its own choice; the closing lines print the ratios, ISA-L's
// time over ours.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <isa-l/erasure_code.h>

// Debian's ISA-L exports its AVX-512 form by name, though its header does not
// declare it.
extern "C" void ec_encode_data_avx512(int len, int k, int rows, unsigned char* gftbls, unsigned char** data,
                                      unsigned char** coding);

#include "bench/ratio_reporter.h"
#include "zevdi_codec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kData = 223;
constexpr int kParity = 32;
// Both loads stay within the 32 parity symbols of a codeword: 16 erasures take 16 of them, and 8
// errors at unknown places take 2 * 8 = 16.
constexpr int kErasedRows = 16;
constexpr int kErrorsPerCodeword = 8;
constexpr int kDepths[] = {4096, 65536};
const RSCodeParams kCode = {8, 0x11D, 255, kData, 0, 1, 0};

// The erased data rows: spread over the stripe.
int erasedRow(int i) { return 3 + 13 * i; }

// Owns the code, its interleaver and one encoded stripe. The data lies row by row, depth bytes to
// a row, and byte c of every row belongs to codeword c, so a lost row costs each codeword one
// symbol.
class Stripe {
public:
    explicit Stripe(int depth) : depth_(depth) {
        zevcRSCodeCreate_8u(&kCode, &code_);
        zevcInterleaverCreate_8u(code_, depth, &interleaver_);
        // A fixed seed gives the same data in every benchmark, zevDI's and ISA-L's alike.
        std::mt19937 rng(11);
        data_.resize(static_cast<std::size_t>(depth) * kData);
        for (std::uint8_t& b : data_) b = static_cast<std::uint8_t>(rng());
        parity_.resize(static_cast<std::size_t>(depth) * kParity);
        zevcStripeEncode_8u(interleaver_, data_.data(), dataLength(), parity_.data());
    }
    ~Stripe() {
        // Reverse order of creation: the interleaver was made from the code.
        zevcInterleaverDestroy_8u(interleaver_);
        zevcRSCodeDestroy_8u(code_);
    }
    // A copy would hold the same two handles, and both destructors would destroy them.
    Stripe(const Stripe&) = delete;
    Stripe& operator=(const Stripe&) = delete;

    int depth() const { return depth_; }
    int dataLength() const { return depth_ * kData; }
    const RSInterleaver_8u* interleaver() const { return interleaver_; }
    Bytes& data() { return data_; }
    Bytes& parity() { return parity_; }
    // The cast makes the offset a size_t product, not an int one.
    std::uint8_t* row(int s) { return data_.data() + static_cast<std::size_t>(depth_) * s; }

private:
    int depth_;
    RSCode_8u* code_ = nullptr;
    RSInterleaver_8u* interleaver_ = nullptr;
    Bytes data_, parity_;
};

// Counts the data bytes only, without parity: at depth 4096 an iteration is 4096 * 223 = 913408
// bytes. The cast comes first, so that the whole product is formed in 64 bits.
void setBytes(benchmark::State& state, int depth) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * depth * kData);
}

// Decodes the stripe's data in place. The ranges in bad are offsets and lengths in the data; an
// empty list means that no position is known to be damaged.
Status decode(Stripe& stripe, RSAlgorithm algorithm, const std::vector<ByteRange>& bad, RSStripeReport* report) {
    report->size = sizeof *report;
    return zevcStripeDecode_8u(stripe.interleaver(), algorithm, stripe.data().data(), stripe.dataLength(),
                               stripe.parity().data(), bad.data(), static_cast<int>(bad.size()), report);
}

void stripeEncode(benchmark::State& state) {
    Stripe stripe(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        zevcStripeEncode_8u(stripe.interleaver(), stripe.data().data(), stripe.dataLength(), stripe.parity().data());
        benchmark::DoNotOptimize(stripe.parity().data());
    }
    setBytes(state, stripe.depth());
}

// The stripe stays clean, so the passes need no restoring copy. The report is looked at after the
// loop, outside the timing, and holds the result of the last pass.
void stripeCheck(benchmark::State& state) {
    Stripe stripe(static_cast<int>(state.range(0)));
    RSStripeReport report{};
    for (auto _ : state) benchmark::DoNotOptimize(decode(stripe, RSAlgorithmBM, {}, &report));
    if (report.correctedCodewords != 0 || report.failedCodewords != 0) state.SkipWithError("clean stripe changed");
    setBytes(state, stripe.depth());
}

// Each pass erases the rows again (their copy is timed with the decode:
// 16 D bytes of copying next to 255 D bytes of row sums).
void stripeErasedRows(benchmark::State& state) {
    Stripe stripe(static_cast<int>(state.range(0)));
    const Bytes original = stripe.data();
    std::vector<ByteRange> bad;
    // Row s starts at byte s * depth. At depth 4096 the second erased row is 3 + 13 = 16, giving
    // the range {65536, 4096}; the last is 3 + 13 * 15 = 198, still below 223.
    for (int i = 0; i < kErasedRows; ++i) bad.push_back({erasedRow(i) * stripe.depth(), stripe.depth()});
    RSStripeReport report{};
    for (auto _ : state) {
        for (int i = 0; i < kErasedRows; ++i)
            std::memset(stripe.row(erasedRow(i)), 0x5A, static_cast<std::size_t>(stripe.depth()));
        benchmark::DoNotOptimize(decode(stripe, RSAlgorithmBM, bad, &report));
    }
    // Comparing the bytes as well as the report catches a decode that claims success but leaves
    // wrong data.
    if (stripe.data() != original || report.failedCodewords != 0) state.SkipWithError("rows not rebuilt");
    setBytes(state, stripe.depth());
}

// Exactly 8 errors in every codeword; each pass restores the damaged copy.
void stripeErrors(benchmark::State& state) {
    Stripe stripe(static_cast<int>(state.range(0)));
    const Bytes original = stripe.data();
    std::mt19937 rng(5);
    std::vector<int> rows(kData);
    for (int s = 0; s < kData; ++s) rows[static_cast<std::size_t>(s)] = s;
    for (int c = 0; c < stripe.depth(); ++c) {
        // Each column shuffles the rows anew and takes the first eight, so the eight errors of a
        // codeword fall on distinct rows. Without distinct rows two changes could meet in one
        // byte, and the symbol count checked below would no longer hold.
        std::shuffle(rows.begin(), rows.end(), rng);
        // The XOR value lies in 1..255 and never 0, so each hit really changes its byte. Only data
        // rows are damaged, which is why restoring the data alone is enough for the next pass.
        for (int e = 0; e < kErrorsPerCodeword; ++e)
            stripe.row(rows[static_cast<std::size_t>(e)])[c] ^= 1 + rng() % 255;
    }
    const Bytes damaged = stripe.data();
    RSStripeReport report{};
    for (auto _ : state) {
        // The decode corrected the data in the pass before, so the damage has to be put back. This
        // copy of 223 D bytes is part of the measured time.
        std::memcpy(stripe.data().data(), damaged.data(), damaged.size());
        benchmark::DoNotOptimize(decode(stripe, RSAlgorithmEuclid, {}, &report));
    }
    // The count is that of one pass, not a sum over the loop: 4096 * 8 = 32768 at the smaller
    // depth.
    if (stripe.data() != original ||
        report.correctedSymbols != static_cast<std::int64_t>(stripe.depth()) * kErrorsPerCodeword) {
        state.SkipWithError("errors not corrected");
    }
    setBytes(state, stripe.depth());
}

// ---- ISA-L ----

using EncodeForm = void (*)(int, int, int, unsigned char*, unsigned char**, unsigned char**);

// The name becomes the ending of the benchmark names. runs tells whether this processor has the
// instructions the form needs, and must be asked before encode is called, since a missing
// instruction would end the program.
struct IsalForm {
    const char* name;
    EncodeForm encode;
    bool (*runs)();
};
// isal_choice is the entry point that picks a form at run time; the others are fixed to one.
// sameWidthForm returns names from this table, so a name changed here must change there too.
const IsalForm kIsalForms[] = {
    {"isal_choice", ec_encode_data, [] { return true; }},
    {"isal_sse", ec_encode_data_sse, [] { return __builtin_cpu_supports("ssse3") != 0; }},
    {"isal_avx2", ec_encode_data_avx2, [] { return __builtin_cpu_supports("avx2") != 0; }},
    {"isal_avx512", ec_encode_data_avx512,
     [] { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }},
    {"isal_base", ec_encode_data_base, [] { return true; }},
};

// ISA-L's form of the vector width our kernels run.
const char* sameWidthForm() {
    const std::string form = RatioReporter::kernelForm();
    // The wide forms are found by substring and tested first, the others by exact name; a kernel
    // name that matches none of them is paired with the plain C form.
    if (form.find("512") != std::string::npos || form.find("gfni") != std::string::npos) return "isal_avx512";
    if (form == "avx2") return "isal_avx2";
    if (form == "ssse3") return "isal_sse";
    return "isal_base";
}

// The same data rows under ISA-L's systematic Cauchy code, whose every
// square submatrix is invertible, with its own parity rows.
struct IsalStripe {
    // The matrix has 255 rows of 223 coefficients: the identity for the data rows on top, then the
    // 32 parity rows.
    explicit IsalStripe(int depth)
        : stripe(depth), matrix((kData + kParity) * kData), ownParity(static_cast<std::size_t>(depth) * kParity) {
        gf_gen_cauchy1_matrix(matrix.data(), kData + kParity, kData);
        // ISA-L expands each coefficient to a 32-byte table, so this is 32 * 223 * 32 = 228352
        // bytes.
        tables.resize(32 * kData * kParity);
        // Skips the 223 identity rows: only the parity rows are computed, the data rows being
        // stored as they are.
        ec_init_tables(kData, kParity, matrix.data() + kData * kData, tables.data());
        // rows and parity point into buffers owned by this object, so those buffers must not be
        // resized afterwards.
        for (int s = 0; s < kData; ++s) rows.push_back(stripe.row(s));
        for (int j = 0; j < kParity; ++j) parity.push_back(ownParity.data() + static_cast<std::size_t>(depth) * j);
        // Fills the parity before any timing; the rebuild takes 16 of these rows as sources.
        ec_encode_data(depth, kData, kParity, tables.data(), rows.data(), parity.data());
    }
    Stripe stripe;
    Bytes matrix, tables, ownParity;
    std::vector<std::uint8_t*> rows, parity;
};

void isalEncode(benchmark::State& state, EncodeForm encode) {
    IsalStripe s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        encode(s.stripe.depth(), kData, kParity, s.tables.data(), s.rows.data(), s.parity.data());
        benchmark::DoNotOptimize(s.parity.front());
    }
    setBytes(state, s.stripe.depth());
}

// The rebuild of the 16 erased data rows from the first 223 surviving rows
// (207 data rows, 16 parity rows): the inverse of their rows of the
// generator, restricted to the erased rows, times the survivors.
struct IsalRebuild {
    // Chooses the sources and allocates the outputs, but leaves the tables empty: prepare() must
    // run before rebuild(). The IsalStripe is held by reference and has to outlive this object.
    explicit IsalRebuild(IsalStripe& s) : s(s) {
        std::vector<bool> erased(kData, false);
        for (int i = 0; i < kErasedRows; ++i) erased[static_cast<std::size_t>(erasedRow(i))] = true;
        // Stops at 223 rows: rows 0 to 222 without the 16 erased ones give 207, then 223 to 238
        // add the first 16 parity rows.
        for (int p = 0; p < kData + kParity && static_cast<int>(survivors.size()) < kData; ++p) {
            if (p < kData && erased[static_cast<std::size_t>(p)]) continue;
            survivors.push_back(p);
            // survivors and sources grow in step, because column i of the decode matrix multiplies
            // source i.
            sources.push_back(p < kData ? s.rows[static_cast<std::size_t>(p)]
                                        : s.parity[static_cast<std::size_t>(p - kData)]);
        }
        for (int i = 0; i < kErasedRows; ++i) {
            outputs.push_back(Bytes(static_cast<std::size_t>(s.stripe.depth())));
            // The pointer stays valid when outputs grows: the inner vectors are moved, and a moved
            // vector keeps its heap buffer.
            targets.push_back(outputs.back().data());
        }
        tables.resize(32 * kData * kErasedRows);
    }
    // The decode matrix and its tables, as an ISA-L user builds them per call.
    void prepare() {
        Bytes survivorRows(kData * kData), inverse(kData * kData), decodeRows(kErasedRows * kData);
        for (int i = 0; i < kData; ++i) {
            // Row i of the matrix to invert is the generator row of survivor i, which expresses
            // that survivor in the 223 data rows.
            std::memcpy(survivorRows.data() + kData * i,
                        s.matrix.data() + kData * survivors[static_cast<std::size_t>(i)], kData);
        }
        // ISA-L overwrites its input matrix while inverting, so it works on a copy gathered anew
        // in each call and s.matrix stays intact.
        gf_invert_matrix(survivorRows.data(), inverse.data(), kData);
        for (int i = 0; i < kErasedRows; ++i) {
            // Row r of the inverse expresses data row r in the survivors, so only the 16 erased
            // rows are kept: 16 x 223 coefficients instead of 223 x 223.
            std::memcpy(decodeRows.data() + kData * i, inverse.data() + kData * erasedRow(i), kData);
        }
        ec_init_tables(kData, kErasedRows, decodeRows.data(), tables.data());
    }
    void rebuild(EncodeForm encode) {
        // Writes to separate outputs and leaves the stripe's own rows alone. They serve as the
        // reference in rebuilt(), and no pass has to erase anything again.
        encode(s.stripe.depth(), kData, kErasedRows, tables.data(), sources.data(), targets.data());
    }
    bool rebuilt() const {
        for (int i = 0; i < kErasedRows; ++i) {
            if (std::memcmp(outputs[static_cast<std::size_t>(i)].data(), s.rows[static_cast<std::size_t>(erasedRow(i))],
                            outputs[static_cast<std::size_t>(i)].size()) != 0) {
                return false;
            }
        }
        return true;
    }
    IsalStripe& s;
    std::vector<int> survivors;
    std::vector<std::uint8_t*> sources, targets;
    std::vector<Bytes> outputs;
    Bytes tables;
};

// The first prepare() is untimed and gives the reusing variant its tables. With inverseInCall the
// loop repeats it, so that gathering, inverting and expanding the tables count in each pass.
void isalRebuild(benchmark::State& state, EncodeForm encode, bool inverseInCall) {
    IsalStripe s(static_cast<int>(state.range(0)));
    IsalRebuild r(s);
    r.prepare();
    for (auto _ : state) {
        if (inverseInCall) r.prepare();
        r.rebuild(encode);
        benchmark::DoNotOptimize(r.targets.front());
    }
    if (!r.rebuilt()) state.SkipWithError("ISA-L did not rebuild the rows");
    setBytes(state, s.stripe.depth());
}

// UseRealTime adds a suffix to the printed name, but the reporter's key is built from the function
// name and the arguments only, so main finds the times under names such as stripe_encode/4096.
void registerDepths(benchmark::internal::Benchmark* b) {
    for (int depth : kDepths) b->Arg(depth);
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

}  // namespace

// The benchmarks are registered at run time, since the set of ISA-L forms depends on the processor
// and the active kernels. All of this must come before reporter.run, which runs what is registered
// by then.
int main(int argc, char** argv) {
    registerDepths(benchmark::RegisterBenchmark("stripe_encode", stripeEncode));
    registerDepths(benchmark::RegisterBenchmark("stripe_check", stripeCheck));
    registerDepths(benchmark::RegisterBenchmark("stripe_erased_rows", stripeErasedRows));
    registerDepths(benchmark::RegisterBenchmark("stripe_errors", stripeErrors));
    const std::string sameWidth = sameWidthForm();
    for (const IsalForm& form : kIsalForms) {
        // Keeps ISA-L's own choice and the form of the same width, if the processor runs it. With
        // avx2 kernels these are isal_choice and isal_avx2. Both comparisons involve a
        // std::string, so they compare text and not pointers.
        if (!form.runs() || (form.name != std::string("isal_choice") && form.name != sameWidth)) continue;
        const std::string name = form.name;
        registerDepths(benchmark::RegisterBenchmark(("encode_" + name).c_str(), isalEncode, form.encode));
        registerDepths(
            benchmark::RegisterBenchmark(("rebuild_inverting_" + name).c_str(), isalRebuild, form.encode, true));
        registerDepths(
            benchmark::RegisterBenchmark(("rebuild_reusing_" + name).c_str(), isalRebuild, form.encode, false));
    }
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("\nStripes, RS(255, 223): ISA-L time / zevDI time (kernels %s; ISA-L's form of the same width: %s)\n",
                RatioReporter::kernelForm(), sameWidth.c_str());
    for (int depth : kDepths) {
        const std::string d = std::string(1, '/').append(std::to_string(depth));
        // Appends the depth to both names, so a line compares runs of equal depth; it prints 0.00
        // when either side has no time.
        const auto line = [&](const char* what, const std::string& ours, const std::string& theirs) {
            std::printf("  D %-6d %-42s %.2f\n", depth, what, reporter.ratio(ours + d, theirs + d));
        };
        line("encode vs same width", "stripe_encode", "encode_" + sameWidth);
        line("encode vs ISA-L's choice", "stripe_encode", "encode_isal_choice");
        // No check by ISA-L is timed, so the encode of the same data serves as the yardstick for
        // the clean check.
        line("clean check vs same-width encode", "stripe_check", "encode_" + sameWidth);
        line("16 rows vs rebuild inverting, same width", "stripe_erased_rows", "rebuild_inverting_" + sameWidth);
        line("16 rows vs rebuild inverting, choice", "stripe_erased_rows", "rebuild_inverting_isal_choice");
        line("16 rows vs rebuild reusing, same width", "stripe_erased_rows", "rebuild_reusing_" + sameWidth);
        line("16 rows vs rebuild reusing, choice", "stripe_erased_rows", "rebuild_reusing_isal_choice");
        // Without an ISA-L counterpart there is no ratio, so this line gives a throughput in data
        // bytes: 913408 bytes in 1 ms print as 913 MB/s. The test for a time above 0 avoids a
        // division by zero when the benchmark was not selected.
        const double errors = reporter.perIteration("stripe_errors" + d);
        std::printf("  D %-6d %-42s %.0f MB/s\n", depth, "8 errors per codeword (Euclid)",
                    errors > 0 ? depth * double{kData} / errors / 1e6 : 0.0);
    }
    return 0;
}

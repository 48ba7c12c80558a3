// SPDX-License-Identifier: MIT
// Shard codes against ISA-L in one process: encoding k data shards into m
// parity shards, and rebuilding m lost data shards from the k shards left,
// with the decode plan (ISA-L: its decode tables) made once and reused, or
// made in every call (ISA-L: gf_invert_matrix and ec_init_tables in the
// call).  All use ISA-L's Cauchy matrix, so every side computes the same
// bytes.  The peers: Debian's libisal (its own choice of form and its AVX2
// and AVX-512 forms by name) and, given --isal=DIR for a build directory of
// another ISA-L (upstream's), that library through dlopen.  Pin the process
// to one core (taskset -c N).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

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

// Every shape needs m <= k, because the rebuild treats data shards 0..m - 1 as lost and reads the
// k shards from m upwards.
struct Shape {
    int k, m;
};
constexpr Shape kShapes[] = {{4, 2}, {8, 3}, {10, 4}, {17, 3}, {32, 8}, {223, 32}};
// Whole KiB or MiB sizes keep the labels made by cell() distinct, and each must fit an int, since
// ISA-L takes its length as one.
constexpr std::size_t kShardBytes[] = {4096, 65536, 1 << 20};

// An ISA-L: its encoder and the matrix calls a rebuild needs.
struct Isal {
    std::string name;
    void (*encode)(int, int, int, unsigned char*, unsigned char**, unsigned char**);
    void (*initTables)(int, int, unsigned char*, unsigned char*);
    int (*invert)(unsigned char*, unsigned char*, int);
    void (*cauchy)(unsigned char*, int, int);
};
// Must be complete before main registers benchmarks: they hold pointers to its elements, and a
// later push_back could move those elements and leave the pointers dangling.
std::vector<Isal> peers;

// One shape's shards: k data shards, m parity shards, and m outputs for the
// rebuilt data shards 0..m - 1 (the lost ones).
struct Shards {
    // memory is sized from the members k and m, so these must stay declared before it. The pointer
    // vectors point into memory; a copy of a Shards would still point at the original's bytes.
    Shards(const Shape& shape, std::size_t bytes)
        : k(shape.k), m(shape.m), length(bytes), memory(static_cast<std::size_t>(k + 2 * m) * bytes) {
        // The seed depends on the shape alone (10+4 gives 1004), so every side encodes the same
        // data at a given size.
        std::mt19937_64 rng(static_cast<std::uint64_t>(k * 100 + m));
        // Only the data shards are filled; parity and outputs stay zero until an encode or a
        // rebuild writes them.
        for (std::size_t i = 0; i < static_cast<std::size_t>(k) * bytes; i += 8) {
            const std::uint64_t word = rng();
            std::memcpy(&memory[i], &word, sizeof word);
        }
        // The order is data, parity, outputs. For 4+2 that is eight pointers: 0..3 data, 4..5
        // parity, 6..7 outputs.
        for (int i = 0; i < k + 2 * m; ++i) shard.push_back(memory.data() + bytes * static_cast<std::size_t>(i));
        // The rebuild's view: the lost data shards point at the outputs.
        rebuild = std::vector<std::uint8_t*>(shard.begin(), shard.begin() + k + m);
        // For 4+2 rebuild becomes shards {6, 7, 2, 3, 4, 5}. The original shards 0 and 1 stay
        // untouched in shard, which lets the benchmarks compare the result with them afterwards.
        for (int i = 0; i < m; ++i) rebuild[static_cast<std::size_t>(i)] = shard[static_cast<std::size_t>(k + m + i)];
        // Exactly k survivors, the fewest that determine the data: for 4+2 present is {2, 3, 4, 5}
        // and wanted is {0, 1}.
        for (int s = m; s < k + m; ++s) present.push_back(s);
        for (int i = 0; i < m; ++i) wanted.push_back(i);
    }
    int k, m;
    std::size_t length;
    Bytes memory;
    std::vector<std::uint8_t*> shard, rebuild;
    std::vector<int> present, wanted;
};

// Counts the k shards read per iteration, for a rebuild too, although that writes only m. The
// closing table uses the same measure.
void setBytes(benchmark::State& state, const Shards& s) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.k * static_cast<std::int64_t>(s.length));
}

// ---- zevDI ----

struct ShardCode {
    ShardCode(int k, int m) {
        const RSShardParams params{k, m, RSShardMatrixIsalCauchy, nullptr, nullptr};
        int size = 0;
        zevcShardCodeGetSize_8u(&params, &size);
        // The division rounds down, so the extra element covers the remainder: 100 bytes with
        // 32-byte elements give 3 + 1 = 4 elements, 128 bytes. The element type gives the block
        // the alignment a plain byte vector does not promise by its type.
        block.resize(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
        zevcShardCodeInit_8u(&params, get());
    }
    RSShardCode_8u* get() { return reinterpret_cast<RSShardCode_8u*>(block.data()); }
    std::vector<std::max_align_t> block;
};

void zevdiEncode(benchmark::State& state, Shape shape, std::size_t bytes) {
    Shards s(shape, bytes);
    ShardCode code(s.k, s.m);
    for (auto _ : state) {
        if (zevcShardEncode_8u(code.get(), s.shard.data(), s.shard.data() + s.k, s.length) != StatusOk) {
            state.SkipWithError("encode refused");
        }
        benchmark::DoNotOptimize(s.shard[static_cast<std::size_t>(s.k)]);
    }
    setBytes(state, s);
}

// planInCall decides whether the matrix work falls inside the timed loop. Otherwise the plan made
// before the loop serves every iteration.
void zevdiRebuild(benchmark::State& state, Shape shape, std::size_t bytes, bool planInCall) {
    Shards s(shape, bytes);
    ShardCode code(s.k, s.m);
    // The survivors include all m parity shards, so these must hold real parity before anything is
    // rebuilt.
    zevcShardEncode_8u(code.get(), s.shard.data(), s.shard.data() + s.k, s.length);
    int planSize = 0, bufferSize = 0;
    zevcShardPlanGetSize_8u(code.get(), &planSize);
    zevcShardReconstructGetBufferSize_8u(code.get(), &bufferSize);
    std::vector<std::max_align_t> planBlock(static_cast<std::size_t>(planSize) / sizeof(std::max_align_t) + 1);
    auto* const plan = reinterpret_cast<RSShardPlan_8u*>(planBlock.data());
    Bytes buffer(static_cast<std::size_t>(bufferSize));
    zevcShardPlanInit_8u(code.get(), s.present.data(), s.k, s.wanted.data(), s.m, plan);
    for (auto _ : state) {
        // Both calls take the same rebuild view, whose first m entries are the output shards, so
        // they differ only in where the plan comes from.
        const Status status =
            planInCall ? zevcShardReconstruct_8u(code.get(), s.present.data(), s.k, s.wanted.data(), s.m,
                                                 s.rebuild.data(), s.length, buffer.data(), bufferSize)
                       : zevcShardReconstructByPlan_8u(code.get(), plan, s.rebuild.data(), s.length);
        if (status != StatusOk) state.SkipWithError("reconstruct refused");
        benchmark::DoNotOptimize(s.rebuild.front());
    }
    // Checked once, outside the timing. rebuild[0] is output shard k + m, so this compares two
    // separate buffers, for the first lost shard only.
    if (std::memcmp(s.rebuild[0], s.shard[0], s.length) != 0) state.SkipWithError("wrong data rebuilt");
    setBytes(state, s);
}

// ---- ISA-L ----

struct IsalCode {
    // The matrix has k + m rows of k coefficients, and ISA-L expands each parity coefficient into
    // 32 table bytes. For 4+2 that is 24 matrix bytes and 32 * 4 * 2 = 256 table bytes.
    IsalCode(const Isal& isal, int k, int m) : matrix(static_cast<std::size_t>((k + m) * k)), tables(32u * k * m) {
        isal.cauchy(matrix.data(), k + m, k);
        // The first k rows are the identity, which reproduces the data, so the tables start at the
        // parity rows: byte 16 for 4+2.
        isal.initTables(k, m, matrix.data() + k * k, tables.data());
    }
    Bytes matrix, tables;
};

void isalEncode(benchmark::State& state, const Isal* isal, Shape shape, std::size_t bytes) {
    Shards s(shape, bytes);
    IsalCode code(*isal, s.k, s.m);
    for (auto _ : state) {
        isal->encode(static_cast<int>(s.length), s.k, s.m, code.tables.data(), s.shard.data(), s.shard.data() + s.k);
        benchmark::DoNotOptimize(s.shard[static_cast<std::size_t>(s.k)]);
    }
    setBytes(state, s);
}

// The decode tables of the lost data shards 0..m - 1 from shards m..k + m - 1,
// as ISA-L's own example makes them: invert the rows of the shards read and
// keep the rows of the lost ones.
void isalDecodeTables(const Isal& isal, const IsalCode& code, int k, int m, Bytes& tables) {
    Bytes rows(static_cast<std::size_t>(k * k)), inverse(static_cast<std::size_t>(k * k));
    // Row r is the matrix row of survivor m + r. For 4+2 these are rows 2 and 3 of the identity
    // and parity rows 4 and 5. Inverted, they express each data shard in terms of the survivors.
    for (int r = 0; r < k; ++r) std::memcpy(&rows[static_cast<std::size_t>(k * r)], &code.matrix[static_cast<std::size_t>(k * (m + r))], static_cast<std::size_t>(k));
    // The inversion uses its input as working space, hence the copy in rows; code.matrix must stay
    // intact for the next call.
    isal.invert(rows.data(), inverse.data(), k);
    isal.initTables(k, m, inverse.data(), tables.data());  // rows 0..m - 1 of the inverse
}

// A rebuild is an encode with other tables: the k survivors are the sources and the m lost shards
// the outputs. With invertInCall the tables are made again in each iteration, including the
// allocations of isalDecodeTables.
void isalRebuild(benchmark::State& state, const Isal* isal, Shape shape, std::size_t bytes, bool invertInCall) {
    Shards s(shape, bytes);
    IsalCode code(*isal, s.k, s.m);
    isal->encode(static_cast<int>(s.length), s.k, s.m, code.tables.data(), s.shard.data(), s.shard.data() + s.k);
    Bytes tables(32u * static_cast<std::size_t>(s.k * s.m));
    isalDecodeTables(*isal, code, s.k, s.m, tables);
    // The order must match the rows that isalDecodeTables gathers, shard m first, or the
    // coefficients would be applied to the wrong shards.
    std::vector<std::uint8_t*> sources(s.shard.begin() + s.m, s.shard.begin() + s.k + s.m);
    for (auto _ : state) {
        if (invertInCall) isalDecodeTables(*isal, code, s.k, s.m, tables);
        // With s.m rows the encoder writes only the first m pointers of rebuild, which are the
        // outputs; the survivors behind them are not written.
        isal->encode(static_cast<int>(s.length), s.k, s.m, tables.data(), sources.data(), s.rebuild.data());
        benchmark::DoNotOptimize(s.rebuild.front());
    }
    if (std::memcmp(s.rebuild[0], s.shard[0], s.length) != 0) state.SkipWithError("wrong data rebuilt");
    setBytes(state, s);
}

// Another ISA-L from its build directory, its symbols kept to itself.
bool loadIsal(const std::string& directory) {
    // Tries the usual build locations in turn and takes the first library that opens and has all
    // four functions.
    for (const char* file : {"/bin/libisal.so", "/.libs/libisal.so", "/libisal.so"}) {
        // RTLD_DEEPBIND makes the library look up its own symbols first. Without it, its internal
        // calls could bind to the same names in the ISA-L this program links. The handle stays
        // open because the peer's function pointers need it.
        void* handle = dlopen((directory + file).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (handle == nullptr) continue;
        // The number is the count of peers so far. main loads these before adding Debian's, so the
        // first --isal gives isal_at_0 and the second isal_at_1.
        Isal isal{"isal_at_" + std::to_string(peers.size()),
                  reinterpret_cast<decltype(Isal::encode)>(dlsym(handle, "ec_encode_data")),
                  reinterpret_cast<decltype(Isal::initTables)>(dlsym(handle, "ec_init_tables")),
                  reinterpret_cast<decltype(Isal::invert)>(dlsym(handle, "gf_invert_matrix")),
                  reinterpret_cast<decltype(Isal::cauchy)>(dlsym(handle, "gf_gen_cauchy1_matrix"))};
        if (isal.encode && isal.initTables && isal.invert && isal.cauchy) {
            std::printf("%s: %s%s\n", isal.name.c_str(), directory.c_str(), file);
            peers.push_back(isal);
            return true;
        }
    }
    std::fprintf(stderr, "no ISA-L library under %s\n", directory.c_str());
    return false;
}

// {10, 4} with 65536 bytes gives "10+4/64KiB", with 1 << 20 "10+4/1MiB". Registration and the
// closing table both build names from it, so a change reaches both.
std::string cell(const Shape& s, std::size_t bytes) {
    return std::to_string(s.k) + "+" + std::to_string(s.m) + "/" +
           (bytes >= (1u << 20) ? std::to_string(bytes >> 20) + "MiB" : std::to_string(bytes >> 10) + "KiB");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out here because the benchmark library does not know the option and the reporter's
        // run would reject it. argv[0] is kept, as run inserts its own option right after it.
        if (std::strncmp(argv[i], "--isal=", 7) == 0) {
            if (!loadIsal(argv[i] + 7)) return 1;
        } else {
            args.push_back(argv[i]);
        }
    }
    peers.push_back({"debian_isal", ec_encode_data, ec_init_tables, gf_invert_matrix, gf_gen_cauchy1_matrix});
    // Forms called by name bypass ISA-L's own choice, so each is added only where the processor
    // has its instructions; otherwise it would stop on an illegal one.
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    if (__builtin_cpu_supports("avx2")) {
        // Only the encoder differs from debian_isal; tables and inversion are the same functions.
        peers.push_back({"debian_isal_avx2", ec_encode_data_avx2, ec_init_tables, gf_invert_matrix, gf_gen_cauchy1_matrix});
    }
    if (avx512) {
        peers.push_back({"debian_isal_avx512", ec_encode_data_avx512, ec_init_tables, gf_invert_matrix,
                         gf_gen_cauchy1_matrix});
    }
    for (const Shape& shape : kShapes) {
        for (const std::size_t bytes : kShardBytes) {
            const std::string c = cell(shape, bytes);
            const auto add = [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond)->UseRealTime(); };
            add(benchmark::RegisterBenchmark(("encode/zevdi/" + c).c_str(), zevdiEncode, shape, bytes));
            add(benchmark::RegisterBenchmark(("rebuild_cached/zevdi/" + c).c_str(), zevdiRebuild, shape, bytes, false));
            add(benchmark::RegisterBenchmark(("rebuild_in_call/zevdi/" + c).c_str(), zevdiRebuild, shape, bytes, true));
            for (const Isal& isal : peers) {
                add(benchmark::RegisterBenchmark(("encode/" + isal.name + "/" + c).c_str(), isalEncode, &isal, shape, bytes));
                add(benchmark::RegisterBenchmark(("rebuild_cached/" + isal.name + "/" + c).c_str(), isalRebuild, &isal,
                                                 shape, bytes, false));
                add(benchmark::RegisterBenchmark(("rebuild_in_call/" + isal.name + "/" + c).c_str(), isalRebuild, &isal,
                                                 shape, bytes, true));
            }
        }
    }
    int count = static_cast<int>(args.size());
    RatioReporter reporter;
    if (!reporter.run(&count, args.data())) return 1;

    std::printf("\nShard codes, ISA-L's Cauchy matrix: peer time / zevDI time (zevDI kernels %s)\n",
                RatioReporter::kernelForm());
    std::printf("%-12s %-16s %10s", "cell", "operation", "zevDI MB/s");
    for (const Isal& isal : peers) std::printf(" %18s", isal.name.c_str());
    std::printf("\n");
    for (const Shape& shape : kShapes) {
        for (const std::size_t bytes : kShardBytes) {
            const std::string c = cell(shape, bytes);
            // These must equal the name prefixes registered above, or the lookups find no times.
            for (const char* op : {"encode", "rebuild_cached", "rebuild_in_call"}) {
                const std::string ours = std::string(op) + "/zevdi/" + c;
                const double t = reporter.perIteration(ours);
                // A cell left out by a benchmark filter has time 0; skipping it also avoids
                // dividing by zero below.
                if (t <= 0) continue;
                // Data bytes per second in units of 10^6: 4 shards of 65536 bytes in 20 us are
                // 262144 / 0.00002 / 1e6, about 13107 MB/s.
                std::printf("%-12s %-16s %10.0f", c.c_str(), op, shape.k * static_cast<double>(bytes) / t / 1e6);
                for (const Isal& isal : peers) {
                    // Above 1 the peer is slower: 30 us against 20 us prints 1.50. A peer without
                    // a time prints 0.00.
                    std::printf(" %18.2f", reporter.ratio(ours, std::string(op) + "/" + isal.name + "/" + c));
                }
                std::printf("\n");
            }
        }
    }
    return 0;
}

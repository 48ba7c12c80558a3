// SPDX-License-Identifier: MIT
// libisal.so.2 against Debian's ISA-L 2.30, both loaded in this process into
// namespaces of their own: ec_encode_data, and ec_encode_data_update over every
// source in turn, on the shapes (k data rows, parity rows) of common
// erasure codes at 4 KiB, 64 KiB and 1 MiB a row, from a Cauchy matrix's
// tables.  The closing table gives ISA-L's time over ours, and for the update
// ISA-L's time over its floor on this processor (update_floor, with AVX-512):
// the same calls on the same stripe with the memory traffic alone, per 64
// bytes the source loaded once per pass over at most 8 parity rows and each
// parity row loaded, added to and stored once, no multiply.  (In one pass, 32
// rows run slower than in four.)  No update goes faster than its floor.
#include <dlfcn.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"

namespace {

struct Isal {
    void (*gf_gen_cauchy1_matrix)(unsigned char*, int, int);
    void (*ec_init_tables)(int, int, unsigned char*, unsigned char*);
    void (*ec_encode_data)(int, int, int, unsigned char*, unsigned char**, unsigned char**);
    void (*ec_encode_data_update)(int, int, int, int, unsigned char*, unsigned char*, unsigned char**);
};

template <typename F>
void bind(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) {
        std::fprintf(stderr, "no %s: %s\n", name, dlerror());
        std::exit(1);
    }
}

Isal load(const char* path) {
    void* library = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        std::exit(1);
    }
    Isal isal{};
    bind(library, isal.gf_gen_cauchy1_matrix, "gf_gen_cauchy1_matrix");
    bind(library, isal.ec_init_tables, "ec_init_tables");
    bind(library, isal.ec_encode_data, "ec_encode_data");
    bind(library, isal.ec_encode_data_update, "ec_encode_data_update");
    return isal;
}

struct Shape {
    int k, rows;
};
constexpr Shape kShapes[] = {{4, 2}, {8, 3}, {10, 4}, {17, 3}, {32, 8}, {223, 32}};
constexpr int kLengths[] = {4096, 65536, 1 << 20};

// k data rows and rows parity rows of length bytes, on cache lines, with the
// tables of the Cauchy code's parity rows.
struct Stripe {
    std::vector<std::unique_ptr<std::uint8_t[]>> storage;
    std::vector<unsigned char*> data, coding;
    std::vector<unsigned char> tables;

    Stripe(const Isal& isal, int k, int rows, int length) {
        std::mt19937_64 random(31);
        for (int r = 0; r < k + rows; ++r) {
            storage.emplace_back(new (std::align_val_t{64}) std::uint8_t[static_cast<std::size_t>(length)]);
            for (int b = 0; b < length; b += 8) {
                const std::uint64_t word = random();
                std::memcpy(storage.back().get() + b, &word, 8);
            }
            (r < k ? data : coding).push_back(storage.back().get());
        }
        std::vector<unsigned char> matrix(static_cast<std::size_t>(k + rows) * k);
        isal.gf_gen_cauchy1_matrix(matrix.data(), k + rows, k);
        tables.resize(32 * static_cast<std::size_t>(k) * rows);
        isal.ec_init_tables(k, rows, matrix.data() + static_cast<std::size_t>(k) * k, tables.data());
    }
};

void encode(benchmark::State& state, const Isal* isal) {
    const int k = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    const int length = static_cast<int>(state.range(2));
    Stripe stripe(*isal, k, rows, length);
    for (auto _ : state) {
        isal->ec_encode_data(length, k, rows, stripe.tables.data(), stripe.data.data(), stripe.coding.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k * length);
}

void update(benchmark::State& state, const Isal* isal) {
    const int k = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    const int length = static_cast<int>(state.range(2));
    Stripe stripe(*isal, k, rows, length);
    for (auto _ : state) {
        for (int source = 0; source < k; ++source) {
            isal->ec_encode_data_update(length, k, rows, source, stripe.tables.data(),
                                        stripe.data[static_cast<std::size_t>(source)], stripe.coding.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k * length);
}

#if defined(__x86_64__)
// coding[i][b] ^= data[b] for i < Rows, b < length (a multiple of 64, rows on
// cache lines), the row count fixed so that the loop over the rows unrolls.
template <int Rows>
__attribute__((target("avx512f"))) void addSource(unsigned char* const* coding, const unsigned char* data,
                                                  int length) {
    unsigned char* outputs[Rows];
    for (int i = 0; i < Rows; ++i) outputs[i] = coding[i];
    for (int b = 0; b < length; b += 64) {
        const __m512i x = _mm512_load_si512(data + b);
        for (int i = 0; i < Rows; ++i) {
            _mm512_store_si512(outputs[i] + b, _mm512_xor_si512(_mm512_load_si512(outputs[i] + b), x));
        }
    }
}

using AddSource = void (*)(unsigned char* const*, const unsigned char*, int);

// The pass over rows <= 8 parity rows.
AddSource addSourceOf(int rows) {
    constexpr AddSource kBySize[] = {addSource<1>, addSource<2>, addSource<3>, addSource<4>,
                                     addSource<5>, addSource<6>, addSource<7>, addSource<8>};
    return kBySize[rows - 1];
}

void updateFloor(benchmark::State& state, const Isal* isal) {
    const int k = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
    const int length = static_cast<int>(state.range(2));
    Stripe stripe(*isal, k, rows, length);
    for (auto _ : state) {
        for (int source = 0; source < k; ++source) {
            const unsigned char* row = stripe.data[static_cast<std::size_t>(source)];
            for (int i = 0; i < rows; i += 8) addSourceOf(std::min(8, rows - i))(stripe.coding.data() + i, row, length);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k * length);
}
#endif

// "/k/rows/length", as the benchmarks' names end.
std::string args(const Shape& shape, int length) {
    char text[48];
    std::snprintf(text, sizeof text, "/%d/%d/%d", shape.k, shape.rows, length);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    static const Isal ours = load(ZEVDI_ISAL_PATH);
    static const Isal debian = load("libisal.so.2");
    const struct {
        const char* name;
        void (*run)(benchmark::State&, const Isal*);
        const Isal* isal;
    } benches[] = {{"encode_zevdi", encode, &ours},
                   {"encode_isal", encode, &debian},
                   {"update_zevdi", update, &ours},
                   {"update_isal", update, &debian}};
    for (const auto& bench : benches) {
        auto* b = benchmark::RegisterBenchmark(bench.name, bench.run, bench.isal);
        for (const Shape& shape : kShapes) {
            for (int length : kLengths) b->Args({shape.k, shape.rows, length});
        }
        b->UseRealTime();
    }
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f")) {
        auto* b = benchmark::RegisterBenchmark("update_floor", updateFloor, &debian);
        for (const Shape& shape : kShapes) {
            for (int length : kLengths) b->Args({shape.k, shape.rows, length});
        }
        b->UseRealTime();
    }
#endif
    RatioReporter reporter;
    if (!reporter.run(&argc, argv)) return 1;
    std::printf("\nDebian's ISA-L time / libisal.so.2 time (kernels %s)\n", RatioReporter::kernelForm());
    std::printf("  %-10s %-9s %15s %22s %20s\n", "k+rows", "length", "ec_encode_data", "ec_encode_data_update",
                "update ISA-L/floor");
    for (const Shape& shape : kShapes) {
        for (int length : kLengths) {
            const std::string a = args(shape, length);
            char code[16];
            std::snprintf(code, sizeof code, "%d+%d", shape.k, shape.rows);
            std::printf("  %-10s %-9d %15.2f %22.2f %20.2f\n", code, length,
                        reporter.ratio("encode_zevdi" + a, "encode_isal" + a),
                        reporter.ratio("update_zevdi" + a, "update_isal" + a),
                        reporter.ratio("update_floor" + a, "update_isal" + a));
        }
    }
    return 0;
}

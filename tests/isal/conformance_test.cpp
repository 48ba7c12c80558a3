// SPDX-License-Identifier: MIT
// libisal.so.2 call by call against Debian's ISA-L: both libraries are loaded
// into namespaces of their own (dlmopen), so each one's calls to its own
// functions stay inside it, and ours is loaded once for each kernel form the
// processor runs, the form chosen through ZEVDI_KERNELS_FORM before its first
// encode.  Under a sanitizer, whose runtime serves one namespace only, both
// are loaded into the first namespace, each local to itself, and ours runs the
// one form ZEVDI_KERNELS_FORM names (or the best).  Every case starts from the same bytes in both and compares every
// byte each library may have written, and the guard bytes around them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernels/gf_kernels.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The ten functions, as ISA-L declares them.
struct Isal {
    unsigned char (*gf_mul)(unsigned char, unsigned char);
    unsigned char (*gf_inv)(unsigned char);
    void (*gf_gen_rs_matrix)(unsigned char*, int, int);
    void (*gf_gen_cauchy1_matrix)(unsigned char*, int, int);
    int (*gf_invert_matrix)(unsigned char*, unsigned char*, int);
    void (*ec_init_tables)(int, int, unsigned char*, unsigned char*);
    void (*ec_encode_data)(int, int, int, unsigned char*, unsigned char**, unsigned char**);
    void (*ec_encode_data_update)(int, int, int, int, unsigned char*, unsigned char*, unsigned char**);
    void (*gf_vect_mul_init)(unsigned char, unsigned char*);
    int (*gf_vect_mul)(int, unsigned char*, void*, void*);
};

template <typename F>
void bind(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) throw std::runtime_error(std::string("no symbol ") + name);
}

// The library at path in a new namespace (under a sanitizer, in the first),
// or nullptr with why in error.
const Isal* load(const char* path, std::string& error) {
#if ZEVDI_ISAL_UNDER_SANITIZER
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#else
    void* library = dlmopen(LM_ID_NEWLM, path, RTLD_NOW | RTLD_LOCAL);
#endif
    if (library == nullptr) {
        error = dlerror();
        return nullptr;
    }
    auto* isal = new Isal;  // lives as long as the process, as the namespace does
    bind(library, isal->gf_mul, "gf_mul");
    bind(library, isal->gf_inv, "gf_inv");
    bind(library, isal->gf_gen_rs_matrix, "gf_gen_rs_matrix");
    bind(library, isal->gf_gen_cauchy1_matrix, "gf_gen_cauchy1_matrix");
    bind(library, isal->gf_invert_matrix, "gf_invert_matrix");
    bind(library, isal->ec_init_tables, "ec_init_tables");
    bind(library, isal->ec_encode_data, "ec_encode_data");
    bind(library, isal->ec_encode_data_update, "ec_encode_data_update");
    bind(library, isal->gf_vect_mul_init, "gf_vect_mul_init");
    bind(library, isal->gf_vect_mul, "gf_vect_mul");
    return isal;
}

// Debian's library, loaded once; nullptr where it is not installed.
const Isal* realIsal(std::string& why) {
    static std::string error;
    static const Isal* real = load("libisal.so.2", error);
    why = error;
    return real;
}

// Ours with the kernels of form; an encode fixes the form while the
// environment names it.
const Isal* ourIsal(const std::string& form) {
    // Never destroyed, as the libraries stay loaded.
    static auto& loaded = *new std::map<std::string, const Isal*>;
    auto found = loaded.find(form);
    if (found != loaded.end()) return found->second;
#if !ZEVDI_ISAL_UNDER_SANITIZER
    setenv("ZEVDI_KERNELS_FORM", form.c_str(), 1);
#endif
    std::string error;
    const Isal* ours = load(ZEVDI_ISAL_PATH, error);
    if (ours == nullptr) throw std::runtime_error("cannot load " ZEVDI_ISAL_PATH ": " + error);
    unsigned char table[32], in[1] = {1}, out[1];
    unsigned char* data[1] = {in};
    unsigned char* coding[1] = {out};
    ours->gf_vect_mul_init(3, table);
    ours->ec_encode_data(1, 1, 1, table, data, coding);
#if !ZEVDI_ISAL_UNDER_SANITIZER
    unsetenv("ZEVDI_KERNELS_FORM");
#endif
    return loaded[form] = ours;
}

std::vector<std::string> formsRun() {
    const zevdi::kernels::Kernels* forms[zevdi::kernels::kFormCount];
    const int count = zevdi::kernels::availableKernels(forms);
    std::vector<std::string> names;
    for (int f = 0; f < count; ++f) names.emplace_back(forms[f]->name);
#if ZEVDI_ISAL_UNDER_SANITIZER
    const char* named = std::getenv("ZEVDI_KERNELS_FORM");
    if (named != nullptr && std::find(names.begin(), names.end(), named) != names.end()) return {named};
    return {names.back()};
#else
    return names;
#endif
}

Bytes randomBytes(std::mt19937& random, std::size_t count) {
    Bytes bytes(count);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Bytes before and after every buffer, which neither library may write.
constexpr std::size_t kGuard = 64;

// One buffer per row, in one allocation: rows of length bytes, each at its
// own offset below 64 from a 64-byte boundary, with guards between.
struct Rows {
    Bytes storage;
    std::vector<unsigned char*> pointers;

    Rows(std::mt19937& random, int count, int length, const std::vector<int>& offsets)
        : storage(randomBytes(random, static_cast<std::size_t>(count) * (length + 2 * kGuard + 64) + 64)) {
        auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        std::size_t at = (64 - base % 64) % 64;
        for (int r = 0; r < count; ++r) {
            pointers.push_back(storage.data() + at + kGuard + static_cast<std::size_t>(offsets[r]));
            at += static_cast<std::size_t>(length) + 2 * kGuard + 64;
        }
    }
    // The same bytes at the same offsets.
    Rows(const Rows& other) : storage(other.storage) {
        for (unsigned char* p : other.pointers) pointers.push_back(storage.data() + (p - other.storage.data()));
    }
};

class Conformance : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string why;
        real = realIsal(why);
        if (real == nullptr) GTEST_SKIP() << "Skipped: no libisal.so.2 of libisal-dev to compare with (" << why << ")";
        ours = ourIsal(GetParam());
    }
    void report(const char* what, long long count) const {
        std::printf("[isal] form %s: %lld %s\n", GetParam().c_str(), count, what);
    }
    const Isal* real = nullptr;
    const Isal* ours = nullptr;
};

TEST_P(Conformance, ProductsAndInverses) {
    long long compared = 0;
    for (int a = 0; a < 256; ++a) {
        const auto x = static_cast<unsigned char>(a);
        ASSERT_EQ(ours->gf_inv(x), real->gf_inv(x)) << "gf_inv(" << a << ")";
        for (int b = 0; b < 256; ++b) {
            const auto y = static_cast<unsigned char>(b);
            ASSERT_EQ(ours->gf_mul(x, y), real->gf_mul(x, y)) << "gf_mul(" << a << ", " << b << ")";
        }
        compared += 257;
    }
    report("products and inverses", compared);
}

// Every m x k generator matrix with 1 <= k <= m <= 255, and nothing written
// past its m k bytes.
TEST_P(Conformance, GeneratorMatrices) {
    Bytes mine(255 * 255 + kGuard), theirs(mine.size());
    long long compared = 0;
    for (int m = 1; m <= 255; ++m) {
        for (int k = 1; k <= m; ++k) {
            for (int cauchy = 0; cauchy < 2; ++cauchy) {
                std::memset(mine.data(), 0xA5, mine.size());
                std::memset(theirs.data(), 0xA5, theirs.size());
                const std::size_t used = static_cast<std::size_t>(m) * k + kGuard;
                if (cauchy) {
                    ours->gf_gen_cauchy1_matrix(mine.data(), m, k);
                    real->gf_gen_cauchy1_matrix(theirs.data(), m, k);
                } else {
                    ours->gf_gen_rs_matrix(mine.data(), m, k);
                    real->gf_gen_rs_matrix(theirs.data(), m, k);
                }
                ASSERT_EQ(0, std::memcmp(mine.data(), theirs.data(), used))
                    << (cauchy ? "gf_gen_cauchy1_matrix" : "gf_gen_rs_matrix") << " m=" << m << " k=" << k;
                ++compared;
            }
        }
    }
    report("generator matrices", compared);
}

// Random matrices (almost all invertible), the k x k matrices a decoder
// inverts (k surviving rows of a Cauchy matrix), and singular ones (a row the
// sum of multiples of others): the same status, and for an invertible matrix
// the same inverse.
TEST_P(Conformance, Inversion) {
    const unsigned seed = 31;
    std::mt19937 random(seed);
    long long invertible = 0, singular = 0;
    const auto check = [&](const Bytes& matrix, int n, const char* kind, int trial) {
        Bytes inMine = matrix, inTheirs = matrix;
        Bytes outMine(matrix.size(), 0x5A), outTheirs(matrix.size(), 0x5A);
        const int statusMine = ours->gf_invert_matrix(inMine.data(), outMine.data(), n);
        const int statusTheirs = real->gf_invert_matrix(inTheirs.data(), outTheirs.data(), n);
        ASSERT_EQ(statusMine, statusTheirs) << kind << " n=" << n << " trial " << trial << " seed " << seed;
        if (statusTheirs == 0) {
            ASSERT_EQ(outMine, outTheirs) << kind << " n=" << n << " trial " << trial << " seed " << seed;
            ++invertible;
        } else {
            ++singular;
        }
    };
    std::vector<int> sizes;
    for (int n = 1; n <= 40; ++n) sizes.push_back(n);
    for (int n : {63, 64, 65, 100, 128, 200, 254, 255}) sizes.push_back(n);
    for (int n : sizes) {
        const auto nn = static_cast<std::size_t>(n) * n;
        for (int trial = 0; trial < 4; ++trial) check(randomBytes(random, nn), n, "random", trial);
        // A decoder's matrix: n rows drawn from the (n + 8) x n Cauchy matrix.
        Bytes cauchy(nn + 8 * static_cast<std::size_t>(n));
        real->gf_gen_cauchy1_matrix(cauchy.data(), n + 8, n);
        std::vector<int> rowsOf(static_cast<std::size_t>(n) + 8);
        for (int i = 0; i < n + 8; ++i) rowsOf[static_cast<std::size_t>(i)] = i;
        std::shuffle(rowsOf.begin(), rowsOf.end(), random);
        Bytes decode(nn);
        for (int i = 0; i < n; ++i) {
            std::memcpy(&decode[static_cast<std::size_t>(i) * n],
                        &cauchy[static_cast<std::size_t>(rowsOf[static_cast<std::size_t>(i)]) * n],
                        static_cast<std::size_t>(n));
        }
        check(decode, n, "cauchy rows", 0);
        for (int trial = 0; trial < 3; ++trial) {
            Bytes matrix = randomBytes(random, nn);
            const auto target = static_cast<std::size_t>(random() % static_cast<unsigned>(n));
            std::fill_n(&matrix[target * n], n, 0);
            for (int r = 0; r < n; ++r) {
                const auto factor = static_cast<unsigned char>(random() % 3 == 0 ? 0 : random());
                if (static_cast<std::size_t>(r) == target) continue;
                for (int c = 0; c < n; ++c) {
                    matrix[target * n + static_cast<std::size_t>(c)] ^=
                        real->gf_mul(factor, matrix[static_cast<std::size_t>(r) * n + static_cast<std::size_t>(c)]);
                }
            }
            check(matrix, n, "singular", trial);
        }
    }
    EXPECT_GE(singular, static_cast<long long>(sizes.size()) * 3);
    report("inversions of invertible matrices", invertible);
    report("inversions of singular matrices", singular);
}

// The lengths of the encodes: every length up to 300, the edges of the
// vector widths (16 to 128 bytes) and of the kernels' blocks and chunks, up
// to 65537, and random ones.
std::vector<int> encodeLengths(std::mt19937& random) {
    std::vector<int> lengths;
    for (int n = 1; n <= 300; ++n) lengths.push_back(n);
    for (int edge : {511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097, 8191, 8192, 8193,
                     16383, 16384, 16385, 32767, 32768, 32769, 65535, 65536, 65537}) {
        lengths.push_back(edge);
    }
    for (int r = 0; r < 40; ++r) lengths.push_back(1 + static_cast<int>(random() % 65537));
    return lengths;
}

struct Shape {
    int k, rows;
};

// The shapes of the encodes: single rows, the common codes, the widest ones,
// matrices summed in tiles of outputs and of inputs, and more inputs or
// outputs than the kernel takes in one call.
const Shape kShapes[] = {{1, 1}, {2, 1}, {1, 3}, {4, 2}, {6, 3}, {8, 3}, {10, 4}, {17, 3}, {12, 9},
                         {32, 8}, {20, 70}, {223, 32}, {255, 1}, {3, 200}, {300, 2}, {2, 300}};

// Lengths for a shape: all of them for the small ones, fewer as k rows grows.
std::vector<int> lengthsFor(const Shape& shape, const std::vector<int>& all, std::mt19937& random) {
    const long long work = static_cast<long long>(shape.k) * shape.rows;
    if (work <= 64) return all;
    std::vector<int> some;
    for (int length : all) {
        if (length > 32 * 1024 && work > 1000 && random() % 4 != 0) continue;
        if (random() % static_cast<unsigned>(1 + work / 64) == 0 || length % 64 <= 1 || length % 64 == 63) {
            some.push_back(length);
        }
    }
    return some;
}

TEST_P(Conformance, EncodesFromInitTables) {
    const unsigned seed = 27;
    std::mt19937 random(seed);
    const std::vector<int> all = encodeLengths(random);
    long long encodes = 0, updates = 0;
    for (const Shape& shape : kShapes) {
        for (int length : lengthsFor(shape, all, random)) {
            SCOPED_TRACE(testing::Message() << "k=" << shape.k << " rows=" << shape.rows << " len=" << length
                                            << " seed " << seed);
            Bytes coefficients = randomBytes(random, static_cast<std::size_t>(shape.k) * shape.rows);
            // Zeros and ones, which kernels may treat apart.
            coefficients[0] = 0;
            if (coefficients.size() > 1) coefficients[1] = 1;
            const std::size_t tableBytes = 32 * coefficients.size();
            Bytes tablesMine(tableBytes + kGuard, 0x33), tablesTheirs(tableBytes + kGuard, 0x33);
            ours->ec_init_tables(shape.k, shape.rows, coefficients.data(), tablesMine.data());
            real->ec_init_tables(shape.k, shape.rows, coefficients.data(), tablesTheirs.data());
            ASSERT_EQ(tablesMine, tablesTheirs) << "ec_init_tables";

            std::vector<int> offsets(static_cast<std::size_t>(shape.k + shape.rows));
            for (int& offset : offsets) offset = static_cast<int>(random() % 64);
            std::vector<int> dataOffsets(offsets.begin(), offsets.begin() + shape.k);
            std::vector<int> codingOffsets(offsets.begin() + shape.k, offsets.end());
            Rows data(random, shape.k, length, dataOffsets);
            Rows codingMine(random, shape.rows, length, codingOffsets);
            Rows codingTheirs(codingMine);
            ours->ec_encode_data(length, shape.k, shape.rows, tablesMine.data(), data.pointers.data(),
                                 codingMine.pointers.data());
            real->ec_encode_data(length, shape.k, shape.rows, tablesTheirs.data(), data.pointers.data(),
                                 codingTheirs.pointers.data());
            ASSERT_EQ(codingMine.storage, codingTheirs.storage) << "ec_encode_data";
            ++encodes;

            // Updates with a few sources in turn, onto the encoded rows.
            for (int step = 0; step < 3; ++step) {
                const int source = static_cast<int>(random() % static_cast<unsigned>(shape.k));
                ours->ec_encode_data_update(length, shape.k, shape.rows, source, tablesMine.data(),
                                            data.pointers[static_cast<std::size_t>(source)],
                                            codingMine.pointers.data());
                real->ec_encode_data_update(length, shape.k, shape.rows, source, tablesTheirs.data(),
                                            data.pointers[static_cast<std::size_t>(source)],
                                            codingTheirs.pointers.data());
                ASSERT_EQ(codingMine.storage, codingTheirs.storage) << "ec_encode_data_update of source " << source;
                ++updates;
            }
        }
    }
    report("ec_encode_data calls", encodes);
    report("ec_encode_data_update calls", updates);
}

// gf_vect_mul on the lengths its rule allows, positive multiples of 32, out
// of place and in place; the table from gf_vect_mul_init.
TEST_P(Conformance, VectorMultiply) {
    const unsigned seed = 32;
    std::mt19937 random(seed);
    long long compared = 0;
    for (int c = 0; c < 256; ++c) {
        Bytes tableMine(32 + kGuard, 0x11), tableTheirs(32 + kGuard, 0x11);
        ours->gf_vect_mul_init(static_cast<unsigned char>(c), tableMine.data());
        real->gf_vect_mul_init(static_cast<unsigned char>(c), tableTheirs.data());
        ASSERT_EQ(tableMine, tableTheirs) << "gf_vect_mul_init(" << c << ")";
        const int length = 32 * (1 + static_cast<int>(random() % (c < 8 ? 2048 : 64)));
        const Bytes source = randomBytes(random, static_cast<std::size_t>(length));
        Bytes destMine = randomBytes(random, static_cast<std::size_t>(length) + kGuard), destTheirs = destMine;
        Bytes sourceMine = source, sourceTheirs = source;
        ASSERT_EQ(ours->gf_vect_mul(length, tableMine.data(), sourceMine.data(), destMine.data()),
                  real->gf_vect_mul(length, tableTheirs.data(), sourceTheirs.data(), destTheirs.data()));
        ASSERT_EQ(destMine, destTheirs) << "gf_vect_mul c=" << c << " len=" << length << " seed " << seed;
        ASSERT_EQ(ours->gf_vect_mul(length, tableMine.data(), sourceMine.data(), sourceMine.data()),
                  real->gf_vect_mul(length, tableTheirs.data(), sourceTheirs.data(), sourceTheirs.data()));
        ASSERT_EQ(sourceMine, sourceTheirs) << "gf_vect_mul in place c=" << c << " len=" << length;
        compared += 2;
    }
    report("gf_vect_mul calls", compared);
}

// Invalid arguments, where ISA-L crashes or writes past the length: ours
// writes nothing, and a function returning int returns nonzero.
TEST(InvalidInput, WritesNothing) {
    const Isal* ours = ourIsal("auto");
    Bytes buffer(4096, 0x7E), other(4096, 0x7E), tables(32 * 16, 0);
    unsigned char coefficients[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ours->ec_init_tables(4, 4, coefficients, tables.data());
    unsigned char* rows[2] = {buffer.data(), buffer.data() + 1024};
    unsigned char* withNull[2] = {buffer.data(), nullptr};
    unsigned char* coding[2] = {other.data(), other.data() + 1024};
    unsigned char* u = buffer.data();
    unsigned char* t = tables.data();
    struct Case {
        const char* call;
        std::function<int()> run;  // the status, or 1 for a function returning none
    };
    const Case cases[] = {
        {"gf_gen_rs_matrix(a, 2, 3)", [&] { return ours->gf_gen_rs_matrix(u, 2, 3), 1; }},
        {"gf_gen_rs_matrix(a, 4, 0)", [&] { return ours->gf_gen_rs_matrix(u, 4, 0), 1; }},
        {"gf_gen_cauchy1_matrix(a, 3, -1)", [&] { return ours->gf_gen_cauchy1_matrix(u, 3, -1), 1; }},
        {"gf_gen_cauchy1_matrix(null, 3, 2)", [&] { return ours->gf_gen_cauchy1_matrix(nullptr, 3, 2), 1; }},
        {"gf_invert_matrix(in, out, 0)", [&] { return ours->gf_invert_matrix(u, other.data(), 0); }},
        {"gf_invert_matrix(in, out, -3)", [&] { return ours->gf_invert_matrix(u, other.data(), -3); }},
        {"gf_invert_matrix(null, out, 2)", [&] { return ours->gf_invert_matrix(nullptr, other.data(), 2); }},
        {"ec_init_tables(0, 2, a, t)", [&] { return ours->ec_init_tables(0, 2, u, other.data()), 1; }},
        {"ec_init_tables(2, -1, a, t)", [&] { return ours->ec_init_tables(2, -1, u, other.data()), 1; }},
        {"ec_encode_data(0, ...)", [&] { return ours->ec_encode_data(0, 2, 2, t, rows, coding), 1; }},
        {"ec_encode_data(-5, ...)", [&] { return ours->ec_encode_data(-5, 2, 2, t, rows, coding), 1; }},
        {"ec_encode_data(k = 0)", [&] { return ours->ec_encode_data(64, 0, 2, t, rows, coding), 1; }},
        {"ec_encode_data(null tables)", [&] { return ours->ec_encode_data(64, 2, 2, nullptr, rows, coding), 1; }},
        {"ec_encode_data(null data row)", [&] { return ours->ec_encode_data(64, 2, 2, t, withNull, coding), 1; }},
        {"ec_encode_data_update(vec_i = k)", [&] { return ours->ec_encode_data_update(64, 2, 2, 2, t, u, coding), 1; }},
        {"ec_encode_data_update(vec_i < 0)", [&] { return ours->ec_encode_data_update(64, 2, 2, -1, t, u, coding), 1; }},
        {"ec_encode_data_update(rows = 0)", [&] { return ours->ec_encode_data_update(64, 2, 0, 0, t, u, coding), 1; }},
        {"gf_vect_mul(1, ...)", [&] { return ours->gf_vect_mul(1, t, u, other.data()); }},
        {"gf_vect_mul(0, ...)", [&] { return ours->gf_vect_mul(0, t, u, other.data()); }},
        {"gf_vect_mul(48, ...)", [&] { return ours->gf_vect_mul(48, t, u, other.data()); }},
        {"gf_vect_mul(-32, ...)", [&] { return ours->gf_vect_mul(-32, t, u, other.data()); }},
        {"gf_vect_mul(null table)", [&] { return ours->gf_vect_mul(64, nullptr, u, other.data()); }},
    };
    const Bytes before = buffer, otherBefore = other, tablesBefore = tables;
    for (const Case& c : cases) {
        EXPECT_NE(0, c.run()) << c.call;
        EXPECT_EQ(buffer, before) << c.call << " wrote";
        EXPECT_EQ(other, otherBefore) << c.call << " wrote";
        EXPECT_EQ(tables, tablesBefore) << c.call << " wrote";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Conformance, testing::ValuesIn(formsRun()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace

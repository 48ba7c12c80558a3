// SPDX-License-Identifier: MIT
// Shard codes: parity byte for byte that of ISA-L (Debian's libisal, in the
// test) and of klauspost/reedsolomon (a fixture), reconstruction of every
// pattern of lost shards, encoding by parts and updates against a fresh
// encoding, verification, and refused calls that write nothing.  The form the
// library runs is chosen by ZEVDI_KERNELS_FORM (.ci/kernels.sh runs them all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/codec/codec_fixtures.h"
#include "tests/codec/stack_probe.h"
#include "zevdi_codec.h"

#ifdef ZEVDI_TEST_ISAL
#include <isa-l/erasure_code.h>
#endif

namespace {

using codec_fixtures::Bytes;

// Slow configurations (sanitizers, valgrind, qemu) sample the patterns that
// are otherwise all tried.
bool samplePatterns() {
#ifdef ZEVDI_TEST_SAMPLED_PATTERNS
    return true;
#else
    // Any setting of the environment variable counts, even "0" or an empty one, because only its
    // presence is tested. A build that defines the macro samples whatever the environment says.
    return std::getenv("ZEVDI_TEST_SAMPLED_PATTERNS") != nullptr;
#endif
}

// A shard code in a block of the reported size.
class ShardCode {
public:
    // The library reports its size in bytes, while the block is counted in max_align_t units, so
    // the division is rounded up by adding one. With 32-byte units a size of 100 gives 3 + 1 = 4
    // units, 128 bytes; an exact multiple gets one spare unit. The checks are EXPECT because
    // gtest's ASSERT macros return from the function and cannot be used in a constructor.
    explicit ShardCode(const RSShardParams& params) : params_(params) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevcShardCodeGetSize_8u(&params, &size));
        block_.resize(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
        EXPECT_EQ(StatusOk, zevcShardCodeInit_8u(&params, get()));
    }
    // Passes null for both the RSCode_8u and the coefficients, so it suits only the matrices that
    // are built from k and m alone. RSShardMatrixRSCode and RSShardMatrixCustom need the other
    // constructor.
    ShardCode(int k, int m, RSShardMatrix matrix) : ShardCode(RSShardParams{k, m, matrix, nullptr, nullptr}) {}
    RSShardCode_8u* get() { return reinterpret_cast<RSShardCode_8u*>(block_.data()); }
    int k() const { return params_.dataShards; }
    int m() const { return params_.parityShards; }
    // The coefficients come as m rows of k, the factor of data shard j in parity shard i being at
    // k * i + j. The buffer is exactly k * m bytes; one byte less is refused with StatusCapacity,
    // as the refused calls below show.
    Bytes matrix() {
        Bytes c(static_cast<std::size_t>(k() * m()));
        EXPECT_EQ(StatusOk, zevcShardCodeGetMatrix_8u(get(), c.data(), static_cast<int>(c.size())));
        return c;
    }

private:
    // Holds the caller's pointers as they were given, not what they point to; after construction
    // only the two counts are read from here.
    RSShardParams params_;
    // The element type gives the block the alignment of max_align_t, which a vector of bytes would
    // not promise by its type. It is sized once in the constructor and not resized afterwards.
    std::vector<std::max_align_t> block_;
};

// k + m shards of one length in one buffer, each at an odd offset of its
// own, with a guard byte after each.
struct ShardSet {
    // The stride is length + 3, so there is one fill byte before each shard and two after it.
    // Length 16 gives stride 19 and shards at offsets 1, 20 and 39.
    std::size_t length, stride;
    // Must not be resized once the constructor has run, since the pointers in shard lead into it.
    Bytes bytes;
    std::vector<std::uint8_t*> shard;

    ShardSet(int count, std::size_t length_) : length(length_), stride(length_ + 3) {
        // Everything starts as 0xEE, parity included, so parity that was never written does not
        // pass for an encoding of random data.
        bytes.assign(stride * static_cast<std::size_t>(count), 0xEE);
        for (int i = 0; i < count; ++i) shard.push_back(bytes.data() + stride * static_cast<std::size_t>(i) + 1);
    }
    // A copy's pointers are into its own bytes.
    ShardSet(const ShardSet& o) : length(o.length), stride(o.stride), bytes(o.bytes) {
        // Each pointer keeps its offset and moves to the new buffer. With the pointers copied as
        // they are, wiping shards in a copy would wipe them in the original that the result is
        // later compared with.
        for (const std::uint8_t* p : o.shard) shard.push_back(bytes.data() + (p - o.bytes.data()));
    }
    // The implicit assignment would copy the pointers of the other set and leave this one writing
    // into foreign bytes.
    ShardSet& operator=(const ShardSet&) = delete;
    // Fills shards first to first + count - 1, one draw per byte. The generator is taken by
    // reference and moves on, so the contents depend on the seed and on all the draws made before.
    void randomise(std::mt19937& rng, int first, int count) {
        for (int i = first; i < first + count; ++i) {
            for (std::size_t b = 0; b < length; ++b) shard[static_cast<std::size_t>(i)][b] = static_cast<std::uint8_t>(rng());
        }
    }
    // A copy of the shard alone, without its fill bytes. Tests that compare the whole of bytes
    // check the fill as well, and so catch writes outside the shards.
    Bytes of(int i) const { return Bytes(shard[static_cast<std::size_t>(i)], shard[static_cast<std::size_t>(i)] + length); }
    // The array of all k + m pointers, data first. Encoding is given it for its k data shards,
    // verification for data and parity together.
    const std::uint8_t* const* data() const { return shard.data(); }
    // Points into the same pointer array, k entries on, so parity(k)[i] is shard k + i.
    std::uint8_t* const* parity(int k) { return shard.data() + k; }
};

// A failed ASSERT leaves only this helper. The calling test is marked as failed but goes on to its
// next statement.
void encode(ShardCode& code, ShardSet& s) {
    ASSERT_EQ(StatusOk, zevcShardEncode_8u(code.get(), s.data(), s.parity(code.k()), s.length));
}

// The parity by field arithmetic from the code's matrix.
Bytes parityByArithmetic(ShardCode& code, const ShardSet& s, int i) {
    const Bytes c = code.matrix();
    std::uint8_t exp[512], log[256];
    unsigned v = 1;
    // Walks the powers of 2 modulo 0x11D: after 0x80 the shift gives 0x100, and the XOR with 0x11D
    // brings it back to 0x1D. The powers are stored twice, 255 apart, so that a sum of two
    // logarithms, at most 254 + 254 = 508, is a valid index without a reduction modulo 255.
    for (int e = 0; e < 255; ++e, v = (v << 1) ^ ((v & 0x80) ? 0x11D : 0)) exp[e] = exp[e + 255] = static_cast<std::uint8_t>(v), log[v] = static_cast<std::uint8_t>(e);
    Bytes p(s.length, 0);
    for (int j = 0; j < code.k(); ++j) {
        const std::uint8_t a = c[static_cast<std::size_t>(code.k() * i + j)];
        for (std::size_t b = 0; b < s.length; ++b) {
            const std::uint8_t x = s.shard[static_cast<std::size_t>(j)][b];
            // Zero has no logarithm and log[0] is never set, so the test must come before the
            // lookup; a zero factor adds nothing anyway. For 0x80 times 2 the logarithms 7 and 1
            // give exp[8] = 0x1D.
            if (a != 0 && x != 0) p[b] ^= exp[log[a] + log[x]];
        }
    }
    return p;
}

struct Shape {
    int k, m;
};

#ifdef ZEVDI_TEST_ISAL
// ISA-L's whole (k + m) x k matrix.
Bytes isalMatrix(RSShardMatrix matrix, int k, int m) {
    Bytes a(static_cast<std::size_t>((k + m) * k));
    // Every value other than the Vandermonde one gets the Cauchy matrix, so this must not be asked
    // for a matrix that ISA-L does not generate.
    if (matrix == RSShardMatrixIsalVandermonde) {
        gf_gen_rs_matrix(a.data(), k + m, k);
    } else {
        gf_gen_cauchy1_matrix(a.data(), k + m, k);
    }
    return a;
}
#endif

TEST(ShardCode, ParityMatchesIsal) {
#ifndef ZEVDI_TEST_ISAL
    GTEST_SKIP() << "libisal-dev is not available for this target: no comparison with ISA-L";
#else
    // The shapes reach the limit k + m = 256 from both sides, with {128, 128} and {1, 255}; a sum
    // of 257 is refused in a later test.
    constexpr Shape kShapes[] = {{1, 1}, {4, 2}, {8, 3}, {10, 4}, {17, 3}, {32, 8}, {223, 32}, {128, 128}, {1, 255}};
    for (const RSShardMatrix matrix : {RSShardMatrixIsalVandermonde, RSShardMatrixIsalCauchy}) {
        for (const Shape& shape : kShapes) {
            // None of the lengths is a multiple of a vector width: 65 is 64 + 1 and 4099 is 4096 +
            // 3, so a form that works in wide blocks also has to get the tail right.
            for (const std::size_t length : {std::size_t{1}, std::size_t{65}, std::size_t{4099}}) {
                // Each case has its own seed, printed by the trace, so a failure can be repeated
                // with the same data.
                const std::uint32_t seed = static_cast<std::uint32_t>(shape.k * 1000 + shape.m + length + matrix);
                SCOPED_TRACE(testing::Message() << "matrix " << matrix << " k " << shape.k << " m " << shape.m
                                                << " length " << length << " seed " << seed);
                std::mt19937 rng(seed);
                ShardCode code(shape.k, shape.m, matrix);
                const Bytes a = isalMatrix(matrix, shape.k, shape.m);
                // ISA-L's matrix begins with the k x k identity for the data shards, which the
                // library's matrix leaves out. For k 4 and m 2 the first 16 bytes are skipped and
                // 8 coefficients compared. Checking them first tells a wrong matrix from wrong
                // arithmetic.
                ASSERT_EQ(Bytes(a.begin() + shape.k * shape.k, a.end()), code.matrix());
                ShardSet s(shape.k + shape.m, length);
                s.randomise(rng, 0, shape.k);
                encode(code, s);
                // ec_init_tables expands each coefficient into 32 bytes, so 4 data and 2 parity
                // shards need 32 * 4 * 2 = 256 bytes.
                Bytes tables(static_cast<std::size_t>(32 * shape.k * shape.m));
                ec_init_tables(shape.k, shape.m, const_cast<std::uint8_t*>(a.data()) + shape.k * shape.k,
                               tables.data());
                std::vector<Bytes> expected(static_cast<std::size_t>(shape.m), Bytes(length));
                // The pointers lead into the buffers of expected, which must not be resized or
                // reallocated before the comparison.
                std::vector<std::uint8_t*> out;
                for (Bytes& e : expected) out.push_back(e.data());
                // The pointer array holds k + m entries, but ISA-L is told k and reads only the
                // data shards. Its output goes to separate buffers, so the library's parity in s
                // is left as it was for the comparison.
                ec_encode_data(static_cast<int>(length), shape.k, shape.m, tables.data(),
                               const_cast<std::uint8_t**>(s.shard.data()), out.data());
                for (int i = 0; i < shape.m; ++i) ASSERT_EQ(expected[static_cast<std::size_t>(i)], s.of(shape.k + i)) << "parity " << i;
                // Index length is the first fill byte after the shard. It is checked for data
                // shards too, where the encoder has no reason to write.
                for (int i = 0; i < shape.k + shape.m; ++i) ASSERT_EQ(0xEE, s.shard[static_cast<std::size_t>(i)][length]);
            }
        }
    }
#endif
}

// The fixture's data shards: x <- 1103515245 x + 12345, bytes x >> 16.
ShardSet fixtureData(int k, int m, std::uint32_t seed) {
    // The set has room for the parity as well, which stays 0xEE until encode writes it.
    ShardSet s(k + m, 16);
    std::uint32_t x = seed;
    for (int j = 0; j < k; ++j) {
        for (std::size_t i = 0; i < 16; ++i) {
            // One sequence runs on through all the shards, so the shards must be filled in order
            // of j. The product wraps modulo 2^32 by unsigned arithmetic: seed 1 gives x =
            // 0x41C67EA6 and a first byte of 0xC6.
            x = x * 1103515245u + 12345u;
            s.shard[static_cast<std::size_t>(j)][i] = static_cast<std::uint8_t>(x >> 16);
        }
    }
    // Whether the return is elided or goes through the copy constructor, the pointers of the
    // result lead into its own bytes.
    return s;
}

TEST(ShardCode, ParityMatchesKlauspostFixture) {
    // The macro has to be a string literal, since it is joined to the file name at compile time.
    std::ifstream in(ZEVDI_SHARD_FIXTURES "/klauspost/parity.txt");
    ASSERT_TRUE(in) << "no fixture at " << ZEVDI_SHARD_FIXTURES;
    std::string line;
    int shapes = 0;
    while (std::getline(in, line)) {
        // Blank lines and lines starting with # are skipped only where a header may stand. The m
        // lines after a header are read as they come, so nothing may be put between them.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream header(line);
        int k = 0, m = 0;
        std::uint32_t seed = 0;
        header >> k >> m >> seed;
        SCOPED_TRACE(testing::Message() << "k " << k << " m " << m << " seed " << seed);
        ShardCode code(k, m, RSShardMatrixSystematicVandermonde);
        ShardSet s = fixtureData(k, m, seed);
        encode(code, s);
        for (int i = 0; i < m; ++i) {
            ASSERT_TRUE(std::getline(in, line));
            Bytes expected;
            // Two hex digits make a byte, so the 16-byte shards take 32 characters. A single
            // character left at the end, such as a carriage return, is ignored: with 33 characters
            // the last pair starts at 30. A shorter line fails the comparison, whose other side
            // has 16 bytes.
            for (std::size_t b = 0; b + 1 < line.size(); b += 2) {
                expected.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(b, 2), nullptr, 16)));
            }
            ASSERT_EQ(expected, s.of(k + i)) << "parity " << i;
        }
        ++shapes;
    }
    // Without this count an empty or shortened fixture would pass with few or no comparisons. It
    // has to change whenever a shape is added to the fixture.
    EXPECT_EQ(8, shapes);
}

// Byte i of every shard is a codeword of the RSCode_8u: its data then parity.
TEST(ShardCode, RSCodeMatrixEncodesCodewordsOfItsCode) {
    for (const RSCodeParams& params : {RSCodeParams{8, 0x11D, 255, 223, 0, 1, 0}, RSCodeParams{8, 0x11D, 14, 10, 112, 11, 0}}) {
        SCOPED_TRACE(testing::Message() << "(" << params.codeLength << ", " << params.dataLength << ")");
        codec_fixtures::Code rs(params);
        // The shard counts follow from the code's own lengths, 223 + 32 and 10 + 4. A shape that
        // differs from the code's is refused with StatusBadArgument.
        const int k = params.dataLength, m = params.codeLength - params.dataLength;
        // The parameters hold a pointer to rs, which is declared first and so outlives the shard
        // code.
        ShardCode code(RSShardParams{k, m, RSShardMatrixRSCode, rs.get(), nullptr});
        std::mt19937 rng(static_cast<std::uint32_t>(k));
        ShardSet s(k + m, 37);
        s.randomise(rng, 0, k);
        encode(code, s);
        // Turns the layout round: column b takes one byte from each shard. For the (14, 10) code
        // that is 10 data bytes, encoded by the RSCode_8u, and 4 parity bytes that must come out
        // the same.
        for (std::size_t b = 0; b < s.length; ++b) {
            Bytes data(static_cast<std::size_t>(k)), parity(static_cast<std::size_t>(m)), stored(static_cast<std::size_t>(m));
            for (int j = 0; j < k; ++j) data[static_cast<std::size_t>(j)] = s.shard[static_cast<std::size_t>(j)][b];
            for (int i = 0; i < m; ++i) stored[static_cast<std::size_t>(i)] = s.shard[static_cast<std::size_t>(k + i)][b];
            ASSERT_EQ(StatusOk, zevcRSEncode_8u(rs.get(), data.data(), parity.data()));
            ASSERT_EQ(parity, stored) << "column " << b;
        }
    }
}

TEST(ShardCode, CustomMatrixIsTheCallersAndParamsReadBack) {
    std::mt19937 rng(5);
    // Random coefficients carry no promise that lost shards can be rebuilt, and this test only
    // encodes.
    Bytes c(7 * 3);
    for (std::uint8_t& x : c) x = static_cast<std::uint8_t>(rng());
    ShardCode code(RSShardParams{7, 3, RSShardMatrixCustom, nullptr, c.data()});
    EXPECT_EQ(c, code.matrix());
    ShardSet s(10, 100);
    s.randomise(rng, 0, 7);
    encode(code, s);
    // The arithmetic takes its coefficients from code.matrix(), which the check above has already
    // held against the caller's array, so the two checks together tie the parity to c.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(parityByArithmetic(code, s, i), s.of(7 + i)) << "parity " << i;
    RSShardParams back{};
    ASSERT_EQ(StatusOk, zevcShardCodeGetParams_8u(code.get(), &back));
    EXPECT_EQ(7, back.dataShards);
    EXPECT_EQ(3, back.parityShards);
    EXPECT_EQ(RSShardMatrixCustom, back.matrix);
    // The caller's pointer does not come back. The coefficients are read with
    // zevcShardCodeGetMatrix_8u instead.
    EXPECT_EQ(nullptr, back.pCoefficients);
}

// The k x k matrix of the shards a plan reads is singular, by ISA-L's
// inversion; without libisal, by the plan's own answer, so that only its
// successes are checked.
bool isalFindsSingular(RSShardMatrix matrix, int k, int m, const std::vector<int>& read) {
#ifdef ZEVDI_TEST_ISAL
    const Bytes a = isalMatrix(matrix, k, m);
    Bytes b(static_cast<std::size_t>(k * k)), inverse(static_cast<std::size_t>(k * k));
    // Row r of b is the row of shard read[r] in ISA-L's full matrix: a row of the identity for a
    // data shard, of coefficients for a parity shard. The list must have at least k entries, each
    // below k + m.
    for (int r = 0; r < k; ++r) std::memcpy(&b[static_cast<std::size_t>(k * r)], &a[static_cast<std::size_t>(k * read[static_cast<std::size_t>(r)])], static_cast<std::size_t>(k));
    // The inversion overwrites its input, which is why it works on b. A result other than zero
    // means that no inverse exists.
    return gf_invert_matrix(b.data(), inverse.data(), k) != 0;
#else
    (void)matrix, (void)k, (void)m, (void)read;
    // With this answer every refusal is accepted, so a caller may assert that a set is not
    // singular only where ISA-L is compiled in.
    return true;
#endif
}

// Loses the shards of `lost`, rebuilds those of `wanted` from all the others
// by a cached plan and in one call, and compares them with the originals.
void rebuild(ShardCode& code, RSShardMatrix matrix, const ShardSet& original, const std::vector<int>& lost,
             const std::vector<int>& wanted) {
    const int n = code.k() + code.m();
    // The present shards are listed in ascending order, and there may be more than k of them. For
    // k 4 and m 2 with shard 1 lost the list is 0, 2, 3, 4, 5, and the checks against ISA-L below
    // look at the first four.
    std::vector<int> present;
    for (int s = 0; s < n; ++s) {
        if (std::find(lost.begin(), lost.end(), s) == lost.end()) present.push_back(s);
    }
    int planSize = 0, bufferSize = 0;
    ASSERT_EQ(StatusOk, zevcShardPlanGetSize_8u(code.get(), &planSize));
    ASSERT_EQ(StatusOk, zevcShardReconstructGetBufferSize_8u(code.get(), &bufferSize));
    std::vector<std::max_align_t> plan(static_cast<std::size_t>(planSize) / sizeof(std::max_align_t) + 1);
    auto* const p = reinterpret_cast<RSShardPlan_8u*>(plan.data());
    const Status made = zevcShardPlanInit_8u(code.get(), present.data(), static_cast<int>(present.size()),
                                             wanted.data(), static_cast<int>(wanted.size()), p);
    // Only the Vandermonde matrix of ISA-L may give this status. With the other two, which are
    // MDS, any k shards are enough, so a refusal is an error. An accepted refusal ends the check
    // here, as there is nothing to rebuild.
    if (made == StatusNotRecoverable) {
        ASSERT_TRUE(matrix == RSShardMatrixIsalVandermonde) << "an MDS code found a pattern not recoverable";
        ASSERT_TRUE(isalFindsSingular(matrix, code.k(), code.m(), std::vector<int>(present.begin(), present.begin() + code.k())));
        return;
    }
    ASSERT_EQ(StatusOk, made);
    if (matrix == RSShardMatrixIsalVandermonde && code.m() >= 5) {
#ifdef ZEVDI_TEST_ISAL
        // The reverse of the check above: where the library made a plan, ISA-L must find an
        // inverse too. For these shapes the two thus have to agree on success as well as on
        // refusal.
        ASSERT_FALSE(isalFindsSingular(matrix, code.k(), code.m(), std::vector<int>(present.begin(), present.begin() + code.k())));
#endif
    }
    for (const bool inOneCall : {false, true}) {
        // Each way starts from a fresh copy, so shards rebuilt by the plan cannot hide a failure
        // of the single call.
        ShardSet damaged = original;
        // The lost contents are wiped, so a call that reports success without writing fails the
        // comparison.
        for (int s : lost) std::memset(damaged.shard[static_cast<std::size_t>(s)], 0xEE, damaged.length);
        if (inOneCall) {
            // The work buffer begins one byte into the allocation, so the call gets an unaligned
            // address and exactly the size that was reported.
            Bytes buffer(static_cast<std::size_t>(bufferSize) + 1);
            ASSERT_EQ(StatusOk, zevcShardReconstruct_8u(code.get(), present.data(), static_cast<int>(present.size()),
                                                        wanted.data(), static_cast<int>(wanted.size()),
                                                        damaged.shard.data(), damaged.length, buffer.data() + 1,
                                                        bufferSize));
        } else {
            ASSERT_EQ(StatusOk, zevcShardReconstructByPlan_8u(code.get(), p, damaged.shard.data(), damaged.length));
        }
        // Each shard falls into one of three cases. With 1 and 5 lost and only 1 wanted, shard 1
        // must equal the original, shard 5 must still be all 0xEE, and the others must be
        // unchanged.
        for (int s = 0; s < n; ++s) {
            const bool rebuilt = std::find(wanted.begin(), wanted.end(), s) != wanted.end();
            const bool lostOnly = !rebuilt && std::find(lost.begin(), lost.end(), s) != lost.end();
            if (lostOnly) {
                ASSERT_EQ(Bytes(damaged.length, 0xEE), damaged.of(s)) << "shard " << s << " was not wanted";
            } else {
                ASSERT_EQ(original.of(s), damaged.of(s)) << "shard " << s << (inOneCall ? " in one call" : " by plan");
            }
        }
    }
}

// Puts a space before each number, so {1, 5} gives " 1 5" and can follow a word directly in a
// message.
std::string listed(const std::vector<int>& v) {
    std::string out;
    for (int x : v) {
        out += ' ';
        out += std::to_string(x);
    }
    return out;
}

// The matrices that need nothing but k and m. The custom and RSCode_8u ones are absent because
// they also need a pointer, which the short ShardCode constructor leaves null.
constexpr RSShardMatrix kMatrices[] = {RSShardMatrixIsalVandermonde, RSShardMatrixIsalCauchy,
                                       RSShardMatrixSystematicVandermonde};

// Every set of up to m lost shards, all of them wanted, data and parity; the
// slow configurations take every 17th pattern.
TEST(ShardReconstruct, EveryPatternOfLostShards) {
    // The number of patterns grows quickly with k + m: {8, 8} alone has 39202 sets of 1 to 8 lost
    // shards out of 16, or 2306 when sampled. The masks below are unsigned, so k + m has to stay
    // under the width of that type.
    constexpr Shape kShapes[] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {4, 2}, {5, 3}, {6, 4}, {3, 6}, {6, 6}, {8, 8}};
    const bool sampled = samplePatterns();
    for (const RSShardMatrix matrix : kMatrices) {
        for (const Shape& shape : kShapes) {
            const int n = shape.k + shape.m;
            const std::uint32_t seed = static_cast<std::uint32_t>(100 * n + shape.m + 7 * matrix);
            std::mt19937 rng(seed);
            ShardCode code(shape.k, shape.m, matrix);
            ShardSet original(n, 67);
            original.randomise(rng, 0, shape.k);
            encode(code, original);
            long pattern = 0;
            // Bit s of the mask stands for shard s. For k 4 and m 2 the mask 0b010010 loses shards
            // 1 and 4, a data shard and the first parity shard. Counting starts at 1 because an
            // empty list of wanted shards is refused.
            for (unsigned mask = 1; mask < (1u << n); ++mask) {
                // More than m lost shards leave fewer than k, from which nothing can be rebuilt.
                if (__builtin_popcount(mask) > shape.m) continue;
                // The counter moves only when sampling, and only for masks that passed the size
                // test, so the step of 17 is taken over usable patterns and the first of each
                // shape is always tried.
                if (sampled && pattern++ % 17 != 0) continue;
                std::vector<int> lost;
                for (int s = 0; s < n; ++s) {
                    if (mask & (1u << s)) lost.push_back(s);
                }
                SCOPED_TRACE(testing::Message() << "matrix " << matrix << " k " << shape.k << " m " << shape.m
                                                << " lost" << listed(lost) << " seed " << seed);
                rebuild(code, matrix, original, lost, lost);
                // An ASSERT that fails inside rebuild returns from rebuild alone. Stopping here
                // keeps one fault from being reported again for thousands of further patterns.
                if (HasFatalFailure()) return;
            }
        }
    }
}

// Large codes: random sets of lost shards, a random part of them wanted.
TEST(ShardReconstruct, SampledPatternsOfLargeCodes) {
    constexpr Shape kShapes[] = {{17, 3}, {32, 8}, {223, 32}, {128, 128}, {255, 1}, {1, 255}, {20, 12}};
    const int trials = samplePatterns() ? 3 : 12;
    for (const RSShardMatrix matrix : kMatrices) {
        for (const Shape& shape : kShapes) {
            const int n = shape.k + shape.m;
            const std::uint32_t seed = static_cast<std::uint32_t>(31 * n + shape.m + 1000 * matrix);
            std::mt19937 rng(seed);
            ShardCode code(shape.k, shape.m, matrix);
            ShardSet original(n, 130);
            original.randomise(rng, 0, shape.k);
            encode(code, original);
            for (int t = 0; t < trials; ++t) {
                // Gives 1 to m lost shards, so at least k are always left; with m 1 it is always
                // 1.
                const int lostCount = 1 + static_cast<int>(rng() % static_cast<unsigned>(shape.m));
                // The positions must be distinct, since a wanted index given twice is refused with
                // StatusBadArgument.
                std::vector<int> lost = codec_fixtures::randomPositions(rng, n, lostCount);
                // Takes a prefix of at least one shard, as a call with nothing wanted is refused.
                // With 5 lost and a remainder of 2, the first 3 are wanted and the other 2 have to
                // stay wiped.
                std::vector<int> wanted(lost.begin(), lost.begin() + 1 + static_cast<int>(rng() % lost.size()));
                SCOPED_TRACE(testing::Message() << "matrix " << matrix << " k " << shape.k << " m " << shape.m
                                                << " lost" << listed(lost) << " wanted" << listed(wanted)
                                                << " seed " << seed);
                rebuild(code, matrix, original, lost, wanted);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// ISA-L's Vandermonde is not MDS for (10, 6): some patterns are refused,
// each one ISA-L cannot invert either, and no refused call writes.
TEST(ShardReconstruct, IsalVandermondeRefusesTheSetsItCannotRebuild) {
    ShardCode code(10, 6, RSShardMatrixIsalVandermonde);
    ShardSet original(16, 40);
    std::mt19937 rng(16);
    original.randomise(rng, 0, 10);
    encode(code, original);
    int refused = 0;
    for (unsigned mask = 0; mask < (1u << 16); ++mask) {
        // Exactly 6 lost shards leave exactly 10, so the library has no choice of which to read.
        // The second condition drops a single mask, 0xFC00, where all the parity and no data is
        // lost, which leaves 8008 - 1 = 8007 patterns.
        if (__builtin_popcount(mask) != 6 || (mask & 0x3FF) == 0) continue;
        std::vector<int> present, lost;
        // The conditional yields one of the two vectors itself, not a copy, so the index goes into
        // the right list. They end with 6 and 10 entries, the counts written out in the call
        // below.
        for (int s = 0; s < 16; ++s) (mask & (1u << s) ? lost : present).push_back(s);
        Bytes buffer;
        int bufferSize = 0;
        ASSERT_EQ(StatusOk, zevcShardReconstructGetBufferSize_8u(code.get(), &bufferSize));
        buffer.assign(static_cast<std::size_t>(bufferSize), 0);
        ShardSet damaged = original;
        const Bytes before = damaged.bytes;
        const Status s = zevcShardReconstruct_8u(code.get(), present.data(), 10, lost.data(), 6, damaged.shard.data(),
                                                 damaged.length, buffer.data(), bufferSize);
        if (s == StatusNotRecoverable) {
            ++refused;
            EXPECT_EQ(before, damaged.bytes);
#ifdef ZEVDI_TEST_ISAL
            EXPECT_TRUE(isalFindsSingular(RSShardMatrixIsalVandermonde, 10, 6, present)) << "lost" << listed(lost);
#endif
        } else {
            ASSERT_EQ(StatusOk, s) << "lost" << listed(lost);
            EXPECT_EQ(original.bytes, damaged.bytes) << "lost" << listed(lost);
        }
    }
    // Keeps the refusal branch from going unused: with no pattern refused, the checks in it would
    // never have run.
    EXPECT_GT(refused, 0);
}

// Parts in any order from zeroed parity, and updates of single data shards,
// give the fresh encoding; verification sees each changed byte.
TEST(ShardCode, PartsUpdatesAndVerifyAgreeWithAFreshEncoding) {
    constexpr Shape kShapes[] = {{1, 1}, {4, 2}, {10, 4}, {17, 3}, {32, 8}, {3, 40}};
    for (const RSShardMatrix matrix : kMatrices) {
        for (const Shape& shape : kShapes) {
            for (const std::size_t length : {std::size_t{1}, std::size_t{100}, std::size_t{5000}}) {
                const int n = shape.k + shape.m;
                const std::uint32_t seed = static_cast<std::uint32_t>(n * 10 + length + matrix);
                SCOPED_TRACE(testing::Message() << "matrix " << matrix << " k " << shape.k << " m " << shape.m
                                                << " length " << length << " seed " << seed);
                std::mt19937 rng(seed);
                ShardCode code(shape.k, shape.m, matrix);
                ShardSet fresh(n, length);
                fresh.randomise(rng, 0, shape.k);
                encode(code, fresh);

                ShardSet parts = fresh;
                // Encoding by parts adds each product into what the parity already holds, so the
                // sum is right only when it starts from zero.
                for (int i = 0; i < shape.m; ++i) std::memset(parts.shard[static_cast<std::size_t>(shape.k + i)], 0, length);
                // Every data shard must occur exactly once. Addition in this field is XOR, so the
                // order does not matter, but a shard added twice would cancel itself out.
                std::vector<int> order = codec_fixtures::randomPositions(rng, shape.k, shape.k);
                for (int j : order) {
                    ASSERT_EQ(StatusOk, zevcShardEncodePart_8u(code.get(), j, parts.shard[static_cast<std::size_t>(j)],
                                                               parts.parity(shape.k), length));
                }
                // Compares the whole buffers, so changed data shards or fill bytes would fail here
                // as well as wrong parity.
                ASSERT_EQ(fresh.bytes, parts.bytes);

                // Starts as neither of the two answers, so a call that returns StatusOk without
                // setting it fails the check.
                int consistent = -1;
                ASSERT_EQ(StatusOk, zevcShardVerify_8u(code.get(), fresh.data(), length, &consistent));
                EXPECT_EQ(1, consistent);
                // A new data shard j: the updated parity is the new data's encoding.
                const int j = static_cast<int>(rng() % static_cast<unsigned>(shape.k));
                // The old contents have to be copied before the shard is overwritten, because the
                // update needs both the old and the new data.
                const Bytes old = fresh.of(j);
                fresh.randomise(rng, j, 1);
                ASSERT_EQ(StatusOk, zevcShardVerify_8u(code.get(), fresh.data(), length, &consistent));
                // Shards that do not agree are an answer and not an error: the status stays
                // StatusOk and only the flag turns to 0.
                EXPECT_EQ(0, consistent);
                // The parity still matches the old data here. Adding coefficient times (old XOR
                // new) takes the old product out and puts the new one in, with no need to read the
                // other data shards.
                ASSERT_EQ(StatusOk, zevcShardUpdate_8u(code.get(), j, old.data(), fresh.shard[static_cast<std::size_t>(j)],
                                                       fresh.parity(shape.k), length));
                // The copy is encoded from scratch and serves as the reference, while fresh keeps
                // the parity made by the update.
                ShardSet again = fresh;
                encode(code, again);
                ASSERT_EQ(again.bytes, fresh.bytes);
                ASSERT_EQ(StatusOk, zevcShardVerify_8u(code.get(), fresh.data(), length, &consistent));
                EXPECT_EQ(1, consistent);
                // One flipped byte anywhere in the last parity shard is seen.
                fresh.shard[static_cast<std::size_t>(n - 1)][rng() % length] ^= 0x40;
                // XOR with 0x40 changes a byte whatever its value, so a consistent answer here
                // would be wrong for every seed.
                ASSERT_EQ(StatusOk, zevcShardVerify_8u(code.get(), fresh.data(), length, &consistent));
                EXPECT_EQ(0, consistent);
            }
        }
    }
}

// Refused calls: each case's status, and not a byte of any shard, plan or
// output changed.
TEST(ShardCode, RefusedCallsNameTheFaultAndWriteNothing) {
    constexpr int k = 4, m = 3, n = 7;
    ShardCode code(k, m, RSShardMatrixIsalCauchy);
    // Has the same k and m but another matrix, so a plan made for it fits in shape and can be
    // refused only for belonging to a different code.
    ShardCode other(k, m, RSShardMatrixSystematicVandermonde);
    std::mt19937 rng(77);
    ShardSet s(n, 50);
    s.randomise(rng, 0, k);
    encode(code, s);
    int planSize = 0, bufferSize = 0;
    ASSERT_EQ(StatusOk, zevcShardPlanGetSize_8u(code.get(), &planSize));
    ASSERT_EQ(StatusOk, zevcShardReconstructGetBufferSize_8u(code.get(), &bufferSize));
    std::vector<std::max_align_t> planBlock(static_cast<std::size_t>(planSize) / sizeof(std::max_align_t) + 1);
    // The padding of a long double is left undefined by value-initialisation,
    // and the plan block is compared byte by byte below.
    std::memset(planBlock.data(), 0, planBlock.size() * sizeof(std::max_align_t));
    std::vector<std::max_align_t> otherPlanBlock = planBlock;
    auto* const plan = reinterpret_cast<RSShardPlan_8u*>(planBlock.data());
    auto* const otherPlan = reinterpret_cast<RSShardPlan_8u*>(otherPlanBlock.data());
    // Shard 0 is missing and is rebuilt from the others. Six shards are offered and k is 4; the
    // cases with a null or overlapped read shard rely on shards 1 and 3 being among those the plan
    // reads.
    const int present[] = {1, 2, 3, 4, 5, 6}, wanted[] = {0};
    ASSERT_EQ(StatusOk, zevcShardPlanInit_8u(code.get(), present, 6, wanted, 1, plan));
    // This plan has two uses below: it is the target of the refused plan calls, which must leave
    // it as it is, and it is the valid plan of another code that must not be accepted.
    ASSERT_EQ(StatusOk, zevcShardPlanInit_8u(other.get(), present, 6, wanted, 1, otherPlan));
    Bytes buffer(static_cast<std::size_t>(bufferSize));
    // All zero bytes, passed as a code and as a plan that were never initialised, for the
    // StatusContextMismatch cases.
    std::vector<std::max_align_t> zeroBlock(64);
    auto* const notACode = reinterpret_cast<RSShardCode_8u*>(zeroBlock.data());
    auto* const notAPlan = reinterpret_cast<RSShardPlan_8u*>(zeroBlock.data());
    RSShardCode_8u* c = code.get();
    std::uint8_t* const* sh = s.shard.data();
    const std::uint8_t* const* data = s.data();
    std::uint8_t* const* parity = s.parity(k);
    // Only the pointers are copied in this and the next three lists. They still lead into s, so a
    // write through one of them shows up when s.bytes is compared.
    std::vector<std::uint8_t*> withNull = s.shard;
    withNull[1] = nullptr;
    std::vector<std::uint8_t*> overlapping = s.shard;
    // The 50 bytes from here take in bytes 10 to 49 of data shard 1, the 3 fill bytes, and the
    // first 7 bytes of data shard 2.
    overlapping[k] = s.shard[1] + 10;  // parity 0 inside data 1
    std::vector<std::uint8_t*> twice = s.shard;
    twice[k + 1] = twice[k];           // two parity shards at one place
    std::vector<std::uint8_t*> wantedOnRead = s.shard;
    // Starts at the last byte of shard 3, so the overlap with that shard is a single byte; the
    // rest runs over the fill and 46 bytes of shard 4.
    wantedOnRead[0] = s.shard[3] + 49; // the rebuilt shard 0 overlaps the read shard 3
    // One byte short of the 12 coefficients.
    Bytes small(static_cast<std::size_t>(k * m - 1));
    int consistent = 0;
    // Each list has one fault only. The first still names four different shards, enough for k, so
    // the repeated 2 is all that is wrong; in the second, 7 is k + m, the first index out of
    // range.
    const int dup[] = {1, 2, 2, 4, 5}, outOfRange[] = {1, 2, 3, 7}, negative[] = {-1, 2, 3, 4};
    const int presentWanted[] = {1}, twoWanted[] = {0, 0};

    struct Case {
        const char* what;
        Status expected;
        std::function<Status()> call;
    };
    // The calls capture the locals by reference, so they see each buffer as the loop below has
    // just refilled it, and must run before this function returns.
    const Case cases[] = {
        {"encode, null code", StatusNullPointer, [&] { return zevcShardEncode_8u(nullptr, data, parity, 50); }},
        {"encode, null data array", StatusNullPointer, [&] { return zevcShardEncode_8u(c, nullptr, parity, 50); }},
        {"encode, a null data shard", StatusNullPointer,
         [&] { return zevcShardEncode_8u(c, withNull.data(), parity, 50); }},
        {"encode, not a code", StatusContextMismatch, [&] { return zevcShardEncode_8u(notACode, data, parity, 50); }},
        {"encode, length 0", StatusOutOfRange, [&] { return zevcShardEncode_8u(c, data, parity, 0); }},
        {"encode, length past the address space", StatusOutOfRange,
         [&] { return zevcShardEncode_8u(c, data, parity, UINT64_MAX); }},
        {"encode, parity inside data", StatusBadArgument,
         [&] { return zevcShardEncode_8u(c, data, overlapping.data() + k, 50); }},
        {"encode, two parity shards at one place", StatusBadArgument,
         [&] { return zevcShardEncode_8u(c, data, twice.data() + k, 50); }},
        {"part, index k", StatusOutOfRange, [&] { return zevcShardEncodePart_8u(c, k, data[0], parity, 50); }},
        {"part, index -1", StatusOutOfRange, [&] { return zevcShardEncodePart_8u(c, -1, data[0], parity, 50); }},
        {"part, parity inside the data", StatusBadArgument,
         [&] { return zevcShardEncodePart_8u(c, 1, data[1], overlapping.data() + k, 50); }},
        {"update, null new", StatusNullPointer, [&] { return zevcShardUpdate_8u(c, 0, data[0], nullptr, parity, 50); }},
        {"update, new inside parity", StatusBadArgument,
         [&] { return zevcShardUpdate_8u(c, 0, data[0], parity[2] + 5, parity, 50); }},
        {"verify, null result", StatusNullPointer, [&] { return zevcShardVerify_8u(c, data, 50, nullptr); }},
        {"verify, a null shard", StatusNullPointer,
         [&] { return zevcShardVerify_8u(c, withNull.data(), 50, &consistent); }},
        {"matrix, too small", StatusCapacity,
         [&] { return zevcShardCodeGetMatrix_8u(c, small.data(), static_cast<int>(small.size())); }},
        {"plan, null present", StatusNullPointer,
         [&] { return zevcShardPlanInit_8u(c, nullptr, 6, wanted, 1, otherPlan); }},
        {"plan, index k + m", StatusOutOfRange,
         [&] { return zevcShardPlanInit_8u(c, outOfRange, 4, wanted, 1, otherPlan); }},
        {"plan, index -1", StatusOutOfRange,
         [&] { return zevcShardPlanInit_8u(c, negative, 4, wanted, 1, otherPlan); }},
        {"plan, nothing wanted", StatusOutOfRange,
         [&] { return zevcShardPlanInit_8u(c, present, 6, wanted, 0, otherPlan); }},
        {"plan, a present index twice", StatusBadArgument,
         [&] { return zevcShardPlanInit_8u(c, dup, 5, wanted, 1, otherPlan); }},
        {"plan, a wanted shard present", StatusBadArgument,
         [&] { return zevcShardPlanInit_8u(c, present, 6, presentWanted, 1, otherPlan); }},
        {"plan, a wanted index twice", StatusBadArgument,
         [&] { return zevcShardPlanInit_8u(c, present, 6, twoWanted, 2, otherPlan); }},
        {"plan, more than m missing", StatusTooFewShards,
         [&] { return zevcShardPlanInit_8u(c, present, k - 1, wanted, 1, otherPlan); }},
        {"by plan, not a plan", StatusContextMismatch,
         [&] { return zevcShardReconstructByPlan_8u(c, notAPlan, sh, 50); }},
        {"by plan, another code's plan", StatusPlanMismatch,
         [&] { return zevcShardReconstructByPlan_8u(c, otherPlan, sh, 50); }},
        {"by plan, a read shard null", StatusNullPointer,
         [&] { return zevcShardReconstructByPlan_8u(c, plan, withNull.data(), 50); }},
        {"by plan, the output over a read shard", StatusBadArgument,
         [&] { return zevcShardReconstructByPlan_8u(c, plan, wantedOnRead.data(), 50); }},
        {"by plan, length 0", StatusOutOfRange, [&] { return zevcShardReconstructByPlan_8u(c, plan, sh, 0); }},
        {"one call, buffer too small", StatusCapacity,
         [&] {
             // One byte less than the size the library reported.
             return zevcShardReconstruct_8u(c, present, 6, wanted, 1, sh, 50, buffer.data(), bufferSize - 1);
         }},
        {"one call, the output over a read shard", StatusBadArgument,
         [&] {
             return zevcShardReconstruct_8u(c, present, 6, wanted, 1, wantedOnRead.data(), 50, buffer.data(),
                                            bufferSize);
         }},
        {"one call, more than m missing", StatusTooFewShards,
         [&] { return zevcShardReconstruct_8u(c, present + 3, 3, wanted, 1, sh, 50, buffer.data(), bufferSize); }},
    };
    for (const Case& x : cases) {
        // Taken anew for each case, so a write is charged to the call that made it.
        const Bytes shards = s.bytes, planBytes(reinterpret_cast<const std::uint8_t*>(otherPlanBlock.data()),
                                                 reinterpret_cast<const std::uint8_t*>(otherPlanBlock.data()) +
                                                     otherPlanBlock.size() * sizeof(std::max_align_t));
        // Both output buffers are refilled with a known pattern before each call, so that any byte
        // changed by this case can be seen.
        std::fill(buffer.begin(), buffer.end(), 0x3C);
        std::fill(small.begin(), small.end(), 0x3C);
        // The second call runs only when the comparison fails, since gtest evaluates the streamed
        // message only then; it serves to print the status text.
        EXPECT_EQ(x.expected, x.call()) << x.what << ": " << zevcStatusText(x.call());
        EXPECT_EQ(shards, s.bytes) << x.what << " wrote a shard";
        EXPECT_EQ(planBytes, Bytes(reinterpret_cast<const std::uint8_t*>(otherPlanBlock.data()),
                                   reinterpret_cast<const std::uint8_t*>(otherPlanBlock.data()) +
                                       otherPlanBlock.size() * sizeof(std::max_align_t)))
            << x.what << " wrote the plan";
        EXPECT_EQ(Bytes(buffer.size(), 0x3C), buffer) << x.what << " wrote the work buffer";
        EXPECT_EQ(Bytes(small.size(), 0x3C), small) << x.what << " wrote the matrix";
    }
}

TEST(ShardCode, ParamsOutsideTheirRangesAreRefused) {
    // All three codes have length 14 and 10 data symbols, matching the k 10 and m 4 used below.
    // The second differs by the dual basis and the third by its field polynomial, so those rows
    // are not refused for their shape.
    codec_fixtures::Code rs(RSCodeParams{8, 0x11D, 14, 10, 0, 1, 0});
    codec_fixtures::Code dual(RSCodeParams{8, 0x187, 14, 10, 112, 11, RSCodeDualBasis});
    codec_fixtures::Code otherField(RSCodeParams{8, 0x187, 14, 10, 0, 1, 0});
    std::vector<std::max_align_t> zeroBlock(64);
    const auto* notACode = reinterpret_cast<const RSCode_8u*>(zeroBlock.data());
    RSShardMatrix unknown;
    const int seven = 7;
    // Copies the bytes of 7 because converting a value outside the range of an enumeration without
    // a fixed underlying type is undefined in C++. The enumeration must not be larger than an int,
    // as its size decides how much is read.
    std::memcpy(&unknown, &seven, sizeof unknown);
    struct Case {
        const char* what;
        RSShardParams params;
        Status expected;
    };
    // 200 + 57 is one above the largest sum. The shape {9, 5} adds up to 14 like the code it names
    // but splits it differently, so the total alone is not enough for a match.
    const Case cases[] = {
        {"k 0", {0, 2, RSShardMatrixIsalCauchy, nullptr, nullptr}, StatusOutOfRange},
        {"m 0", {2, 0, RSShardMatrixIsalCauchy, nullptr, nullptr}, StatusOutOfRange},
        {"k + m 257", {200, 57, RSShardMatrixIsalCauchy, nullptr, nullptr}, StatusOutOfRange},
        {"unknown matrix", {4, 2, unknown, nullptr, nullptr}, StatusBadArgument},
        {"custom without coefficients", {4, 2, RSShardMatrixCustom, nullptr, nullptr}, StatusNullPointer},
        {"code without its code", {10, 4, RSShardMatrixRSCode, nullptr, nullptr}, StatusNullPointer},
        {"code not a code", {10, 4, RSShardMatrixRSCode, notACode, nullptr}, StatusContextMismatch},
        {"code of another shape", {9, 5, RSShardMatrixRSCode, rs.get(), nullptr}, StatusBadArgument},
        {"code in the dual basis", {10, 4, RSShardMatrixRSCode, dual.get(), nullptr}, StatusBadArgument},
        {"code over another field", {10, 4, RSShardMatrixRSCode, otherField.get(), nullptr}, StatusBadArgument},
    };
    for (const Case& x : cases) {
        // A value that no size can have, to show that a refused call leaves its output alone.
        int size = -5;
        EXPECT_EQ(x.expected, zevcShardCodeGetSize_8u(&x.params, &size)) << x.what;
        EXPECT_EQ(-5, size) << x.what;
        // The pattern would reveal even a partly written code, as zevcShardCodeInit_8u has to
        // check its parameters before it writes.
        std::vector<std::uint8_t> block(4096, 0x3C);
        EXPECT_EQ(x.expected, zevcShardCodeInit_8u(&x.params, reinterpret_cast<RSShardCode_8u*>(block.data())))
            << x.what;
        EXPECT_EQ(Bytes(4096, 0x3C), block) << x.what << " wrote the block";
    }
    // The counterpart of the 257 case: a sum of exactly 256 is accepted.
    const RSShardParams largest{128, 128, RSShardMatrixIsalCauchy, nullptr, nullptr};
    int size = 0;
    EXPECT_EQ(StatusOk, zevcShardCodeGetSize_8u(&largest, &size));
    EXPECT_EQ(StatusNullPointer, zevcShardCodeGetSize_8u(nullptr, &size));
}

// Encoding, verifying, updating and rebuilding in one call of the largest
// shapes take at most the 16 KiB of stack the header promises.
TEST(ShardStack, CallsTakeAtMost16KiB) {
    if (!codec_fixtures::StackProbe::measurable()) GTEST_SKIP() << "stack frames differ under sanitizers and valgrind";
    for (const Shape& shape : {Shape{223, 32}, Shape{128, 128}, Shape{1, 255}, Shape{255, 1}}) {
        SCOPED_TRACE(testing::Message() << "k " << shape.k << " m " << shape.m);
        // The probe takes a plain function and one pointer, so everything a call needs is gathered
        // here and prepared beforehand. The status is carried back in the same way.
        struct Job {
            ShardCode code;
            ShardSet shards;
            Bytes buffer;
            std::vector<int> present, wanted;
            Status status = StatusOk;
        } job{ShardCode(shape.k, shape.m, RSShardMatrixIsalCauchy), ShardSet(shape.k + shape.m, 9000), {}, {}, {}};
        int bufferSize = 0;
        ASSERT_EQ(StatusOk, zevcShardReconstructGetBufferSize_8u(job.code.get(), &bufferSize));
        job.buffer.resize(static_cast<std::size_t>(bufferSize));
        // The first min(m, k) data shards are the lost ones, so at least k shards remain. For
        // {223, 32} shards 0 to 31 are wanted and the 223 from 32 to 254 are present; for {1, 255}
        // only shard 0 is wanted.
        for (int s = std::min(shape.m, shape.k); s < shape.k + shape.m; ++s) job.present.push_back(s);
        for (int s = 0; s < std::min(shape.m, shape.k); ++s) job.wanted.push_back(s);
        const auto encode = [](void* j) {
            Job& job = *static_cast<Job*>(j);
            job.status = zevcShardEncode_8u(job.code.get(), job.shards.data(), job.shards.parity(job.code.k()), job.shards.length);
        };
        const auto verify = [](void* j) {
            Job& job = *static_cast<Job*>(j);
            int consistent = 0;
            job.status = zevcShardVerify_8u(job.code.get(), job.shards.data(), job.shards.length, &consistent);
        };
        const auto update = [](void* j) {
            Job& job = *static_cast<Job*>(j);
            // The same shard is passed as old and as new, so the change is zero and the parity
            // keeps its value while the call still does its full work.
            job.status = zevcShardUpdate_8u(job.code.get(), 0, job.shards.shard[0], job.shards.shard[0],
                                            job.shards.parity(job.code.k()), job.shards.length);
        };
        const auto reconstruct = [](void* j) {
            Job& job = *static_cast<Job*>(j);
            job.status = zevcShardReconstruct_8u(job.code.get(), job.present.data(), static_cast<int>(job.present.size()),
                                                 job.wanted.data(), static_cast<int>(job.wanted.size()),
                                                 job.shards.shard.data(), job.shards.length, job.buffer.data(),
                                                 static_cast<int>(job.buffer.size()));
        };
        // The unary plus turns each lambda into a function pointer. Without it the list would hold
        // four different closure types and no common element type could be deduced. This works
        // only while the lambdas capture nothing.
        for (void (*call)(void*) : {+encode, +verify, +update, +reconstruct}) {
            EXPECT_LE(codec_fixtures::StackProbe::use(call, &job), 16384u);
            // A refused call could return early and use little stack, so the measurement counts
            // only together with StatusOk.
            EXPECT_EQ(StatusOk, job.status);
        }
    }
}

}  // namespace

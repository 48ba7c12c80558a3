// SPDX-License-Identifier: MIT
// zevdi::Shards and zevdi::ShardPlan: the C interface's parity byte for byte
// for every matrix, every pattern of lost shards rebuilt, parts and updates
// equal to a fresh encoding, refused calls that say why and write nothing,
// split and join, and one plan shared by threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "helpers.h"
#include "zevdi.hpp"

namespace {

using cpptest::Bytes;
using cpptest::randomBytes;
using ShardSet = std::vector<Bytes>;

// The generator is taken by reference and moves on with each shard, so the data depends on the
// seed and on the order of the calls before this one.
ShardSet randomShards(std::mt19937& rng, int count, std::size_t length) {
    ShardSet shards;
    for (int i = 0; i < count; ++i) shards.push_back(randomBytes(rng, length));
    return shards;
}

// The parity through the C interface alone, from a code built there.
ShardSet parityByTheCInterface(const RSShardParams& params, const ShardSet& data) {
    // The caller provides the memory: the size is asked for first, the code is built in place in
    // one malloc block, and a plain free releases it after the encoding.
    int size = 0;
    EXPECT_EQ(StatusOk, zevcShardCodeGetSize_8u(&params, &size));
    auto* code = static_cast<RSShardCode_8u*>(std::malloc(static_cast<std::size_t>(size)));
    EXPECT_EQ(StatusOk, zevcShardCodeInit_8u(&params, code));
    ShardSet parity(static_cast<std::size_t>(params.parityShards), Bytes(data[0].size()));
    // The C call takes one pointer per shard. They are collected after parity has its final size,
    // since a later reallocation of a shard would leave them dangling.
    std::vector<const std::uint8_t*> in;
    std::vector<std::uint8_t*> out;
    for (const auto& shard : data) in.push_back(shard.data());
    for (auto& shard : parity) out.push_back(shard.data());
    EXPECT_EQ(StatusOk, zevcShardEncode_8u(code, in.data(), out.data(), data[0].size()));
    std::free(code);
    return parity;
}

TEST(Shards, ParityIsTheCInterfacesForEveryMatrix) {
    std::mt19937 rng(1014);
    // RS(14, 10) has 14 - 10 = 4 parity symbols, so it fits the same 10 + 4 shards as the other
    // matrices. The custom matrix needs 4 * 10 = 40 coefficients.
    const auto code = zevdi::Code::make(14, 10).value();
    const Bytes custom = randomBytes(rng, 40);
    struct Case {
        const char* name;
        zevdi::Result<zevdi::Shards> shards;
        RSShardParams params;
    };
    // Each case pairs a handle with the C parameters that should give the same matrix. The checks
    // after the loop use cases[3] and cases[4] by index, so the order matters. make(10, 4) without
    // a matrix means the systematic Vandermonde one.
    const Case cases[] = {
        {"ISA-L Vandermonde", zevdi::Shards::make(10, 4, zevdi::ShardMatrix::isalVandermonde),
         {10, 4, RSShardMatrixIsalVandermonde, nullptr, nullptr}},
        {"ISA-L Cauchy", zevdi::Shards::make(10, 4, zevdi::ShardMatrix::isalCauchy),
         {10, 4, RSShardMatrixIsalCauchy, nullptr, nullptr}},
        {"systematic Vandermonde", zevdi::Shards::make(10, 4),
         {10, 4, RSShardMatrixSystematicVandermonde, nullptr, nullptr}},
        {"RS(14, 10)", zevdi::Shards::make(code), {10, 4, RSShardMatrixRSCode, code.get(), nullptr}},
        {"custom", zevdi::Shards::make(10, 4, custom), {10, 4, RSShardMatrixCustom, nullptr, custom.data()}},
    };
    // 1001 = 62 * 16 + 9, so code that works in blocks of 16 bytes is left with a tail.
    const ShardSet data = randomShards(rng, 10, 1001);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.shards) << c.shards.error().text();
        // The cast relies on the C++ enumerators having the values of the C ones.
        EXPECT_EQ(static_cast<zevdi::ShardMatrix>(c.params.matrix), c.shards->matrix());
        // The parity starts as 0xEE, not 0, so a byte that encode failed to write would differ
        // from the C interface's.
        ShardSet parity(4, Bytes(1001, 0xEE));
        ASSERT_FALSE(c.shards->encode(data, parity));
        EXPECT_EQ(parityByTheCInterface(c.params, data), parity);
        // verify takes the shards in index order: the 10 data shards, then the 4 parity shards.
        ShardSet all = data;
        all.insert(all.end(), parity.begin(), parity.end());
        EXPECT_TRUE(c.shards->verify(all).value());
    }
    EXPECT_EQ(custom, cases[4].shards->coefficients());
    // The code's matrix: byte b of every shard is a codeword of the code.
    ShardSet parity(4, Bytes(1001));
    ASSERT_FALSE(cases[3].shards->encode(data, parity));
    // The first, a middle and the last byte of the 1001. Each word takes one byte from the 10 data
    // shards and then from the 4 parity shards, which gives the 14 symbols of a codeword.
    for (std::size_t b : {std::size_t{0}, std::size_t{500}, std::size_t{1000}}) {
        Bytes word;
        for (const auto& shard : data) word.push_back(shard[b]);
        for (const auto& shard : parity) word.push_back(shard[b]);
        EXPECT_TRUE(code.isCodeword(word)) << "byte " << b << ", seed 1014";
    }
}

// Every pattern of up to m lost shards of (5, 3), data and parity, rebuilt
// in the call and by a plan; with one wanted shard, the others are untouched.
TEST(Shards, EveryPatternOfLostShardsIsRebuilt) {
    for (const auto matrix : {zevdi::ShardMatrix::systematicVandermonde, zevdi::ShardMatrix::isalCauchy}) {
        const auto shards = zevdi::Shards::make(5, 3, matrix).value();
        // Seeded inside the loop, so both matrices work on the same data shards.
        std::mt19937 rng(53);
        ShardSet sent = randomShards(rng, 8, 77);
        // Both spans look into sent, so the parity goes straight into shards 5 to 7, over their
        // random bytes.
        ASSERT_FALSE(shards.encode(std::span(sent).first(5), std::span(sent).subspan(5)));
        // Bit i of the mask stands for shard i. Of the 255 masks, those with one, two or three
        // bits remain: 8 + 28 + 56 = 92 patterns, as three parity shards can replace at most three
        // lost ones.
        for (unsigned mask = 1; mask < 256; ++mask) {
            if (std::popcount(mask) > 3) continue;
            std::vector<int> missing;
            // The shift binds tighter than the &, so this tests bit i. Mask 130 = 128 + 2 gives
            // missing = {1, 7}, in ascending order.
            for (int i = 0; i < 8; ++i)
                if (mask >> i & 1u) missing.push_back(i);
            SCOPED_TRACE(testing::Message() << "matrix " << static_cast<int>(matrix) << ", lost mask " << mask);
            ShardSet lost = sent;
            // The lost shards keep their length but hold 0xEE, so a rebuild that did nothing would
            // not pass by finding the old bytes.
            for (int i : missing) lost[static_cast<std::size_t>(i)].assign(77, 0xEE);
            ShardSet inCall = lost;
            ASSERT_FALSE(shards.reconstruct(inCall, missing));
            EXPECT_EQ(sent, inCall);
            // The second list names the shards wanted back, here the last missing one. With {1, 7}
            // missing, the plan writes shard 7, and shard 1 must still hold 0xEE afterwards.
            const auto plan = shards.plan(missing, {missing.back()}).value();
            ShardSet byPlan = lost;
            ASSERT_FALSE(plan.reconstruct(byPlan));
            ShardSet expected = lost;
            expected[static_cast<std::size_t>(missing.back())] = sent[static_cast<std::size_t>(missing.back())];
            EXPECT_EQ(expected, byPlan);
        }
    }
}

TEST(Shards, PartsAndUpdatesGiveTheEncoding) {
    const auto shards = zevdi::Shards::make(6, 3, zevdi::ShardMatrix::isalVandermonde).value();
    std::mt19937 rng(63);
    ShardSet data = randomShards(rng, 6, 4099);
    ShardSet parity(3, Bytes(4099));
    ASSERT_FALSE(shards.encode(data, parity));
    // encodePart adds one data shard's share to the parity, so the buffers must start at zero, as
    // Bytes(4099) does. The shares are summed, which is why the shuffled order below gives the
    // same parity.
    ShardSet byParts(3, Bytes(4099));
    for (int i : {4, 0, 5, 2, 1, 3}) ASSERT_FALSE(shards.encodePart(i, data[static_cast<std::size_t>(i)], byParts));
    EXPECT_EQ(parity, byParts);
    // The old bytes are kept before data[2] is overwritten: the parity changes by the difference
    // of old and new, so update needs both, and it works on the parity in place.
    const Bytes old = data[2];
    data[2] = randomBytes(rng, 4099);
    ASSERT_FALSE(shards.update(2, old, data[2], parity));
    ShardSet fresh(3, Bytes(4099));
    ASSERT_FALSE(shards.encode(data, fresh));
    EXPECT_EQ(fresh, parity) << "seed 63";
}

TEST(Shards, VerifySeesOneChangedByteAnywhere) {
    const auto shards = zevdi::Shards::make(4, 2).value();
    std::mt19937 rng(42);
    ShardSet all = randomShards(rng, 6, 300);
    ASSERT_FALSE(shards.encode(std::span(all).first(4), std::span(all).subspan(4)));
    // The untouched set must pass first, or the failures below would prove nothing about the
    // changed byte.
    ASSERT_TRUE(shards.verify(all).value());
    for (std::size_t shard = 0; shard < 6; ++shard) {
        // The place moves with the shard: byte 299 in shard 0, 249 in shard 1, down to 49 in shard
        // 5. The same XOR after the check restores the byte, so one byte at a time is wrong.
        all[shard][299 - 50 * shard] ^= 0x40;
        EXPECT_FALSE(shards.verify(all).value()) << "shard " << shard;
        all[shard][299 - 50 * shard] ^= 0x40;
    }
}

TEST(Shards, RefusedCallsSayWhyAndWriteNothing) {
    const auto shards = zevdi::Shards::make(4, 2).value();
    std::mt19937 rng(7);
    const ShardSet data = randomShards(rng, 4, 64);
    ShardSet parity(2, Bytes(64, 0xEE));
    ShardSet all = data;
    all.insert(all.end(), parity.begin(), parity.end());
    ShardSet shortOne = data;
    shortOne[2].resize(63);
    ShardSet emptyOne = data;
    emptyOne[0].clear();
    // data is const, so the overlap case gets a writable copy. Its first output span is data shard
    // 0 itself, the second a real parity shard.
    ShardSet writable = data;
    std::array<std::span<std::uint8_t>, 2> overlapping{std::span(writable[0]), std::span(parity[1])};
    struct Case {
        const char* name;
        zevdi::Error error;
        zevdi::StatusCode status;
        const char* text;
    };
    // All calls run while this array is built, and the loop below just compares their errors, so
    // the buffer checks at the end cover the whole table. In the last case the coefficients are
    // all 1: both parity shards equal d0 + d1, and one equation cannot give back two lost data
    // shards, although two losses are within the limit.
    const Case cases[] = {
        {"three data shards", shards.encode(std::span(data).first(3), parity), zevdi::StatusCode::badArgument,
         "encode: 3 data shards, the code has 4"},
        {"lengths differ", shards.encode(shortOne, parity), zevdi::StatusCode::badArgument,
         "encode: shard 2 has 63 bytes, shard 0 has 64"},
        {"an empty shard", shards.encode(emptyOne, parity), zevdi::StatusCode::outOfRange, "encode: shard 0 is empty"},
        {"parity over data", shards.encode(writable, overlapping), zevdi::StatusCode::badArgument,
         "encode: an output shard overlaps another shard of the call"},
        {"part of shard 4", shards.encodePart(4, data[0], parity), zevdi::StatusCode::outOfRange,
         "encodePart: data shard 4 is outside 0..3"},
        {"update, short new data", shards.update(1, data[1], shortOne[2], parity), zevdi::StatusCode::badArgument,
         "update: old and new data have 64 and 63 bytes, the parity shards 64"},
        {"missing 6", shards.reconstruct(all, {6}), zevdi::StatusCode::outOfRange,
         "reconstruct: missing shard 6 is outside 0..5"},
        {"missing twice", shards.reconstruct(all, {1, 1}), zevdi::StatusCode::badArgument,
         "reconstruct: missing shard 1 is given twice"},
        {"three missing", shards.reconstruct(all, {0, 1, 5}), zevdi::StatusCode::tooFewShards,
         "reconstruct: 3 shards are missing, the code rebuilds at most 2"},
        {"wanted present", shards.reconstruct(all, {0, 4}, {3}), zevdi::StatusCode::badArgument,
         "reconstruct: wanted shard 3 is not missing"},
        {"none missing", shards.reconstruct(all, {}), zevdi::StatusCode::badArgument,
         "reconstruct: no shard is missing"},
        {"plan over 7 shards", shards.plan({0}).value().reconstruct(ShardSet(7, Bytes(64))),
         zevdi::StatusCode::badArgument, "reconstruct: 7 shards, the code has 6"},
        {"4 + 253 shards", zevdi::Shards::make(4, 253).error(), zevdi::StatusCode::outOfRange,
         "Shards::make: 4 + 253 shards; k and m must be at least 1 and k + m at most 256"},
        {"5 coefficients", zevdi::Shards::make(2, 2, Bytes(5)).error(), zevdi::StatusCode::badArgument,
         "Shards::make: 5 coefficients, 2 x 2 shards need 4"},
        {"custom without coefficients", zevdi::Shards::make(2, 2, zevdi::ShardMatrix::custom).error(),
         zevdi::StatusCode::badArgument, "Shards::make: ShardMatrix::custom takes its coefficients"},
        {"dual-basis code",
         zevdi::Shards::make(zevdi::Code::make({.n = 14, .k = 10, .dualBasis = true}).value()).error(),
         zevdi::StatusCode::badArgument, "Shards::make: the code must be over GF(2^8) with polynomial 0x11D"},
        {"dependent parity", zevdi::Shards::make(2, 2, Bytes{1, 1, 1, 1}).value().plan({0, 1}).error(),
         zevdi::StatusCode::notRecoverable, "plan: the present shards do not determine the missing ones"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, c.error) << c.error.text();
        // rfind with position 0 matches at the start or not at all, so this is a prefix test: an
        // error may say more after the expected text.
        EXPECT_EQ(0, std::string(c.error.text()).rfind(c.text, 0)) << c.error.text();
    }
    // The 0xEE fill of the outputs must survive the refused calls, and so must data shard 0 in
    // writable, which the overlap case offered as an output.
    EXPECT_EQ(ShardSet(2, Bytes(64, 0xEE)), parity);
    EXPECT_EQ(Bytes(64, 0xEE), all[4]);
    EXPECT_EQ(data, writable);
}

TEST(Shards, SplitAndJoinGiveTheDataBack) {
    std::mt19937 rng(10);
    // The lengths lie around multiples of 10. The shard size is the length divided by 10, rounded
    // up, but at least 1: 0, 1, 9 and 10 bytes give shards of 1 byte, 11 gives 2, 1000 gives 100
    // and 1001 gives 101.
    for (std::size_t length : {0, 1, 9, 10, 11, 1000, 1001}) {
        const Bytes data = randomBytes(rng, length);
        const auto split = zevdi::Shards::split(data, 10).value();
        ASSERT_EQ(10u, split.shards.size());
        EXPECT_EQ(length, split.length);
        for (const auto& shard : split.shards) EXPECT_EQ(std::max<std::size_t>(1, (length + 9) / 10), shard.size());
        // The shards may hold more bytes than the data, 20 for a length of 11, so join needs the
        // original length to cut the padding off.
        EXPECT_EQ(data, zevdi::Shards::join(split.shards, split.length).value()) << "length " << length;
    }
    // 25 bytes fill 5 shards of 5 exactly, so a length of 26 asks join for one byte more than the
    // shards hold.
    const auto split = zevdi::Shards::split(Bytes(25), 5).value();
    EXPECT_EQ(zevdi::StatusCode::outOfRange, zevdi::Shards::join(split.shards, 26).error());
    EXPECT_EQ(zevdi::StatusCode::outOfRange, zevdi::Shards::split(Bytes(25), 0).error());
}

// Threads share one plan, each rebuilding its own range of the shards'
// bytes from spans into the same buffers.
TEST(Shards, ThreadsShareAPlanOverRangesOfTheShards) {
    const auto shards = zevdi::Shards::make(10, 4).value();
    std::mt19937 rng(104);
    ShardSet sent = randomShards(rng, 14, 1 << 16);
    ASSERT_FALSE(shards.encode(std::span(sent).first(10), std::span(sent).subspan(10)));
    ShardSet lost = sent;
    // Four losses, three data shards and one parity shard, are as many as four parity shards can
    // make good.
    for (int i : {0, 3, 9, 12}) lost[static_cast<std::size_t>(i)].assign(1 << 16, 0);
    const auto plan = shards.plan({0, 3, 9, 12}).value();
    constexpr std::size_t threadCount = 4;
    // 65536 / 4 = 16384 bytes for each thread, so thread 1 rebuilds bytes 16384 to 32767. The
    // division has no remainder; with a thread count that left one, the last bytes would stay
    // zero.
    constexpr std::size_t range = (1 << 16) / threadCount;
    std::array<zevdi::Error, threadCount> errors;
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while threads run; the rest is shared by
    // reference.
    for (std::size_t t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            std::array<std::span<std::uint8_t>, 14> part;
            // Byte b of a rebuilt shard depends on byte b of the others alone, so a range can be
            // rebuilt by itself. The ranges do not overlap, so no two threads write the same byte.
            for (std::size_t i = 0; i < 14; ++i) part[i] = std::span(lost[i]).subspan(t * range, range);
            errors[t] = plan.reconstruct(part);
        });
    // The joins must come before errors and lost are read, as the threads write to both.
    for (auto& thread : threads) thread.join();
    for (const auto& error : errors) EXPECT_FALSE(error) << error.text();
    EXPECT_EQ(sent, lost);
}

}  // namespace

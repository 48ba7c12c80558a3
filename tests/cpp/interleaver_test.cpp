// SPDX-License-Identifier: MIT
// The interleaved codec through zevdi.hpp: its ownership of the code, its
// refusals, and the two interleaved jobs, a CCSDS frame against libfec and a
// buffer against long bursts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <thread>
#include <vector>

extern "C" {
#include <fec.h>
}

#include "helpers.h"
#include "zevdi.hpp"

namespace {

using namespace cpptest;

// The code handed to make is a temporary that dies with the first statement, so from then on the
// interleaver's own reference has to keep it alive.
TEST(Interleaver, KeepsItsCodeAlive) {
    const auto interleaver = zevdi::Interleaver::make(zevdi::Code::make({.n = 255, .k = 239}).value(), 3).value();
    std::vector<Bytes> scribble(16, Bytes(4096, 0xA5));  // reuses the freed memory, were the code freed
    EXPECT_EQ(3 * 239, interleaver.stripeData());
    EXPECT_EQ(3 * 16, interleaver.stripeParity());
    std::mt19937 rng(11);
    Bytes data = randomBytes(rng, 3 * 239);
    Bytes parity(48);
    ASSERT_FALSE(interleaver.encode(data, parity));
    const Bytes sent = data;
    // 24 consecutive bytes fall on the 3 codewords in turn, 8 on each, which is the full reach of
    // (255 - 239) / 2 = 8 errors. XOR with 0x33 changes each byte, so the count of corrected
    // symbols must be 24.
    for (std::size_t i = 100; i < 124; ++i) data[i] ^= 0x33;  // 8 symbols in each codeword
    const auto result = interleaver.decode(data, parity);
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(sent, data);
    EXPECT_EQ(3, result.correctedCodewords);
    EXPECT_EQ(24, result.correctedSymbols);
}

TEST(Interleaver, CopiesShareTheObjectAndMovesTransferIt) {
    const auto code = zevdi::Code::make({.n = 204, .k = 188}).value();
    auto interleaver = zevdi::Interleaver::make(code, 2).value();
    const RSInterleaver_8u* object = interleaver.get();
    const zevdi::Interleaver copy = interleaver;
    EXPECT_EQ(object, copy.get());
    const zevdi::Interleaver moved = std::move(interleaver);
    EXPECT_EQ(nullptr, interleaver.get());  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
    EXPECT_EQ(object, moved.get());
    // code() hands back a handle on the caller's own code object, which the pointer comparison
    // shows; a private copy would have another address.
    EXPECT_EQ(code.get(), moved.code().get());
}

TEST(Interleaver, CopiesDecodeConcurrently) {
    const auto interleaver = zevdi::Interleaver::make(zevdi::Code::make({.n = 255, .k = 223}).value(), 4).value();
    constexpr int threadCount = 6;
    std::array<int, threadCount> failures{};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The lambda captures the interleaver by value, so each thread holds its own handle on one
        // shared object, while failures is captured by reference and each thread writes its own
        // slot alone.
        threads.emplace_back([interleaver, t, &failures] {
            auto& failed = failures[static_cast<std::size_t>(t)];
            std::mt19937 rng(static_cast<std::uint32_t>(2000 + t));
            for (int trial = 0; trial < 100; ++trial) {
                Bytes data = randomBytes(rng, static_cast<std::size_t>(4 * 223 - trial));  // partial stripes too
                Bytes parity(4 * 32);
                if (interleaver.encode(data, parity)) ++failed;
                const Bytes stored = data;
                // A burst of 64 bytes over 4 codewords gives 16 errors to each, the limit of (255
                // - 223) / 2. The shortest data is 892 - 99 = 793 bytes, so the subtraction of 64
                // cannot wrap.
                const auto start = static_cast<std::size_t>(rng() % (data.size() - 64));
                for (std::size_t i = start; i < start + 64; ++i) data[i] ^= nonZero(rng);
                if (!interleaver.decode(data, parity) || data != stored) ++failed;
            }
        });
    }
    // The counters are plain ints, so they are read after the join, which orders the threads'
    // writes before the checks below.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(0, failures[static_cast<std::size_t>(t)]) << "seed " << 2000 + t;
}

TEST(Interleaver, RefusesWhatTheCodecRefuses) {
    const auto code4 = zevdi::Code::make({.m = 4, .fieldPolynomial = 0x13, .n = 15, .k = 11}).value();
    const auto code8 = zevdi::Code::make({.n = 255, .k = 223}).value();
    EXPECT_EQ(zevdi::Interleaver::make(code4, 2).error(), zevdi::StatusCode::badArgument);
    EXPECT_EQ(zevdi::Interleaver::make(code8, 0).error(), zevdi::StatusCode::outOfRange);

    const auto interleaver = zevdi::Interleaver::make(code8, 2).value();
    // 447 is one byte more than the stripe's 2 * 223 = 446, and 64 is exactly its 2 * 32 check
    // bytes, so each call below breaks one rule at a time.
    Bytes data(447), parity(64);
    EXPECT_EQ(interleaver.encode(data, parity), zevdi::StatusCode::outOfRange);  // above D * k
    EXPECT_EQ(interleaver.encode(std::span(data).first(446), std::span(parity).first(63)),
              zevdi::StatusCode::badArgument);
    // encodeBuffer takes data longer than one stripe: 447 bytes spill into a second one, and even
    // a partial stripe has its full 64 check bytes, which makes 128.
    EXPECT_EQ(interleaver.encodeBuffer(data, parity), zevdi::StatusCode::badArgument);  // 2 stripes need 128
    EXPECT_EQ(interleaver.decode(std::span(data).first(446), parity, {}, static_cast<zevdi::Algorithm>(7)).error,
              zevdi::StatusCode::badArgument);
}

// The depth-5 CCSDS code block: data byte i of codeword i mod 5, then the
// check bytes the same way.  Each codeword equals libfec's dual-basis
// encoding of its data; any burst of up to 80 bytes is corrected.
TEST(Interleaver, CcsdsFrameInterleavedToDepthFive) {
    const auto code = zevdi::Code::make({.fieldPolynomial = 0x187, .n = 255, .k = 223, .firstRoot = 112,
                                         .spacing = 11, .dualBasis = true}).value();
    const auto interleaver = zevdi::Interleaver::make(code, 5).value();
    ASSERT_EQ(1115, interleaver.stripeData());
    ASSERT_EQ(160, interleaver.stripeParity());
    const std::uint32_t seed = 1275;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 40; ++trial) {
        Bytes frame = randomBytes(rng, 1275);
        // Both spans are views into frame, so encoding writes the check bytes in place and a burst
        // can run from the data into the parity. As 1115 is a multiple of 5, the turn of the
        // codewords goes on unbroken across that border.
        const std::span data = std::span(frame).first(1115), parity = std::span(frame).subspan(1115);
        ASSERT_FALSE(interleaver.encode(data, parity));
        for (std::size_t c = 0; c < 5; ++c) {
            Bytes word(223), expected(32);
            // Gathers codeword c by taking each fifth byte from offset c: for c = 2 these are
            // data[2], data[7], data[12] and so on. The parity is compared with the same stride.
            for (std::size_t s = 0; s < 223; ++s) word[s] = data[s * 5 + c];
            encode_rs_ccsds(word.data(), expected.data(), 0);
            for (std::size_t s = 0; s < 32; ++s) ASSERT_EQ(expected[s], parity[s * 5 + c]) << "codeword " << c;
        }

        const Bytes sent = frame;
        const auto length = static_cast<std::size_t>(1 + rng() % 80);
        // The start is drawn so that the burst ends inside the 1275 bytes; at length 80 the last
        // start is 1195.
        const auto start = static_cast<std::size_t>(rng() % (1275 - length + 1));
        for (std::size_t i = start; i < start + length; ++i) frame[i] ^= nonZero(rng);
        const auto result = interleaver.decode(data, parity);
        ASSERT_TRUE(result) << "burst of " << length << " at " << start;
        ASSERT_EQ(sent, frame);
        EXPECT_EQ(5, result.codewords);
        // nonZero changes each byte it hits, so the corrected symbols equal the burst length. A
        // burst shorter than 5 touches one codeword per byte, hence the minimum below.
        EXPECT_EQ(static_cast<std::int64_t>(length), result.correctedSymbols);
        EXPECT_EQ(static_cast<int>(std::min<std::size_t>(length, 5)), result.correctedCodewords);
    }
}

// 10000 bytes in stripes of 20 * 223, the last partial.  Bursts up to
// 20 * 16 = 320 bytes are corrected; longer ones are corrected or reported.
TEST(Interleaver, BufferSurvivesLongBursts) {
    const auto interleaver = zevdi::Interleaver::make(zevdi::Code::make({.n = 255, .k = 223}).value(), 20).value();
    const std::uint32_t seed = 320;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const Bytes stored = randomBytes(rng, 10000);
    Bytes parity(interleaver.parityLength(stored.size()));
    // One full stripe holds 20 * 223 = 4460 bytes, so 10000 bytes make two full stripes and one of
    // 1080, each with 20 * 32 = 640 check bytes.
    ASSERT_EQ(3u * 640u, parity.size());
    ASSERT_FALSE(interleaver.encodeBuffer(stored, parity));
    const Bytes storedParity = parity;

    int reported = 0;
    for (int trial = 0; trial < 60; ++trial) {
        // Decoding corrects in place, so each trial starts again from the stored data and parity.
        Bytes buffer = stored;
        parity = storedParity;
        const bool withinReach = trial % 2 == 0;
        // Even trials draw 1 to 320 bytes, odd ones 321 to 960. From 321 on, a burst inside one
        // stripe puts 17 errors into at least one codeword.
        const auto length = static_cast<std::size_t>(withinReach ? 1 + rng() % 320 : 321 + rng() % 640);
        const auto start = static_cast<std::size_t>(rng() % (buffer.size() - length + 1));
        for (std::size_t i = start; i < start + length; ++i) buffer[i] ^= nonZero(rng);
        const auto result = interleaver.decodeBuffer(buffer, parity);
        SCOPED_TRACE(testing::Message() << "burst of " << length << " at " << start);
        EXPECT_EQ(60, result.codewords);
        // A long burst may still decode when a stripe boundary splits it, for instance 400 bytes
        // as 200 and 200. Success of that kind must restore the buffer exactly, like a short
        // burst.
        if (withinReach || result) {
            ASSERT_TRUE(result) << result.error.message();
            ASSERT_EQ(stored, buffer);
            ASSERT_EQ(static_cast<std::int64_t>(length), result.correctedSymbols);
        } else {
            ++reported;
            ASSERT_EQ(result.error, zevdi::StatusCode::stripeDamaged);
            ASSERT_GT(result.failedCodewords, 0);
        }
    }
    // Keeps the failure branch from going unused: of the 30 long bursts, more than 10 have to end
    // there.
    EXPECT_GT(reported, 10);
}

}  // namespace

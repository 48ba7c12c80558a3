// The real jobs through zevdi.hpp, against published codewords and libfec:
// QR 1-M, DVB-T's RS(204, 188), a CCSDS frame interleaved to depth 5, a
// buffer against long bursts, erasures with their report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

extern "C" {
#include <fec.h>
}

#include "zevdi.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// libfec's code over 0x11D with roots a^(fcr + i), shortened by pad.
class LibfecCode {
public:
    LibfecCode(int fcr, int parity, int pad) : rs_(init_rs_char(8, 0x11D, fcr, 1, parity, pad)) {}
    ~LibfecCode() { free_rs_char(rs_); }
    LibfecCode(const LibfecCode&) = delete;
    LibfecCode& operator=(const LibfecCode&) = delete;
    void encode(Bytes& data, std::span<std::uint8_t> parity) const { encode_rs_char(rs_, data.data(), parity.data()); }

private:
    void* rs_;
};

Bytes randomBytes(std::mt19937& rng, std::size_t length) {
    Bytes bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// `count` distinct positions below `length`, ascending.
std::vector<int> distinctPositions(std::mt19937& rng, int length, int count) {
    std::vector<int> all(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) all[static_cast<std::size_t>(i)] = i;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(static_cast<std::size_t>(count));
    std::sort(all.begin(), all.end());
    return all;
}

std::uint8_t nonZero(std::mt19937& rng) { return static_cast<std::uint8_t>(1 + rng() % 255); }

std::vector<int> asVector(std::span<const int> s) { return {s.begin(), s.end()}; }

TEST(Jobs, QrHelloWorldMatchesThePublishedCodewords) {
    const auto code = zevdi::Code::make({.n = 26, .k = 16}).value();
    Bytes word = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
    word.resize(26);
    ASSERT_FALSE(code.encode(word));
    EXPECT_EQ((Bytes{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}), Bytes(word.begin() + 16, word.end()));
    EXPECT_TRUE(code.isCodeword(word));

    const std::uint32_t seed = 1;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 500; ++trial) {
        Bytes received = word;
        const auto positions = distinctPositions(rng, 26, 1 + trial % 5);
        for (int p : positions) received[static_cast<std::size_t>(p)] ^= nonZero(rng);
        EXPECT_FALSE(code.isCodeword(received));
        const auto result = code.decode(received, {}, trial % 2 ? zevdi::Algorithm::euclid : zevdi::Algorithm::bm);
        ASSERT_TRUE(result) << "trial " << trial << ": " << result.error().message();
        ASSERT_EQ(word, received) << "trial " << trial;
        ASSERT_EQ(positions, asVector(result.errors()));
    }
}

TEST(Jobs, DvbtPacketsEncodeAsLibfecAndCorrectEightErrors) {
    const auto code = zevdi::Code::make({.n = 204, .k = 188}).value();
    const LibfecCode oracle(0, 16, 51);
    const std::uint32_t seed = 204;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 200; ++trial) {
        Bytes packet = randomBytes(rng, 188);
        packet[0] = 0x47;
        Bytes parity(16), expected(16);
        ASSERT_FALSE(code.encode(packet, parity));
        oracle.encode(packet, expected);
        ASSERT_EQ(expected, parity) << "trial " << trial;

        Bytes data = packet, damagedParity = parity;
        const auto positions = distinctPositions(rng, 204, 1 + trial % 8);
        for (int p : positions) (p < 188 ? data[static_cast<std::size_t>(p)] : damagedParity[static_cast<std::size_t>(p - 188)]) ^= nonZero(rng);
        const auto result = code.decode(data, damagedParity);
        ASSERT_TRUE(result) << "trial " << trial;
        ASSERT_EQ(packet, data);
        ASSERT_EQ(parity, damagedParity);
        ASSERT_EQ(positions, asVector(result.positions()));
    }
}

// The depth-5 CCSDS code block: data byte i of codeword i mod 5, then the
// check bytes the same way.  Each codeword equals libfec's dual-basis
// encoding of its data; any burst of up to 80 bytes is corrected.
TEST(Jobs, CcsdsFrameInterleavedToDepthFive) {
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
        const std::span data = std::span(frame).first(1115), parity = std::span(frame).subspan(1115);
        ASSERT_FALSE(interleaver.encode(data, parity));
        for (std::size_t c = 0; c < 5; ++c) {
            Bytes word(223), expected(32);
            for (std::size_t s = 0; s < 223; ++s) word[s] = data[s * 5 + c];
            encode_rs_ccsds(word.data(), expected.data(), 0);
            for (std::size_t s = 0; s < 32; ++s) ASSERT_EQ(expected[s], parity[s * 5 + c]) << "codeword " << c;
        }

        const Bytes sent = frame;
        const auto length = static_cast<std::size_t>(1 + rng() % 80);
        const auto start = static_cast<std::size_t>(rng() % (1275 - length + 1));
        for (std::size_t i = start; i < start + length; ++i) frame[i] ^= nonZero(rng);
        const auto result = interleaver.decode(data, parity);
        ASSERT_TRUE(result) << "burst of " << length << " at " << start;
        ASSERT_EQ(sent, frame);
        EXPECT_EQ(5, result.codewords);
        EXPECT_EQ(static_cast<std::int64_t>(length), result.correctedSymbols);
        EXPECT_EQ(static_cast<int>(std::min<std::size_t>(length, 5)), result.correctedCodewords);
    }
}

// 10000 bytes in stripes of 20 * 223, the last partial.  Bursts up to
// 20 * 16 = 320 bytes are corrected; longer ones are corrected or reported.
TEST(Jobs, BufferSurvivesLongBursts) {
    const auto interleaver = zevdi::Interleaver::make(zevdi::Code::make({.n = 255, .k = 223}).value(), 20).value();
    const std::uint32_t seed = 320;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const Bytes stored = randomBytes(rng, 10000);
    Bytes parity(interleaver.parityLength(stored.size()));
    ASSERT_EQ(3u * 640u, parity.size());
    ASSERT_FALSE(interleaver.encodeBuffer(stored, parity));
    const Bytes storedParity = parity;

    int reported = 0;
    for (int trial = 0; trial < 60; ++trial) {
        Bytes buffer = stored;
        parity = storedParity;
        const bool withinReach = trial % 2 == 0;
        const auto length = static_cast<std::size_t>(withinReach ? 1 + rng() % 320 : 321 + rng() % 640);
        const auto start = static_cast<std::size_t>(rng() % (buffer.size() - length + 1));
        for (std::size_t i = start; i < start + length; ++i) buffer[i] ^= nonZero(rng);
        const auto result = interleaver.decodeBuffer(buffer, parity);
        SCOPED_TRACE(testing::Message() << "burst of " << length << " at " << start);
        EXPECT_EQ(60, result.codewords);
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
    EXPECT_GT(reported, 10);
}

// Erasures, some of them already right, with errors; the report is the
// difference between the received and the decoded word, told apart by kind.
TEST(Jobs, ErasuresWithAReportOfWhatWasCorrected) {
    const auto code = zevdi::Code::make({.n = 255, .k = 223, .firstRoot = 1}).value();
    const auto primitive = zevdi::PrimitiveCode::make(zevdi::Field::make(8, 0x11D).value(), 223, 1).value();
    const std::uint32_t seed = 28;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 300; ++trial) {
        Bytes word = randomBytes(rng, 255);
        ASSERT_FALSE(code.encode(word));
        Bytes viaCore = word;
        ASSERT_FALSE(primitive.encode(viaCore));
        ASSERT_EQ(word, viaCore) << "trial " << trial;

        const int erasureCount = static_cast<int>(rng() % 33);
        const int errorCount = static_cast<int>(rng() % static_cast<unsigned>((32 - erasureCount) / 2 + 1));
        const auto positions = distinctPositions(rng, 255, erasureCount + errorCount);
        std::vector<int> erasures, changedErasures, errors;
        Bytes received = word;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            const int p = positions[i];
            auto& symbol = received[static_cast<std::size_t>(p)];
            if (i % 2 == 0 && static_cast<int>(erasures.size()) < erasureCount) {
                erasures.push_back(p);
                if (rng() % 4 != 0) {  // a quarter stay right
                    symbol ^= nonZero(rng);
                    changedErasures.push_back(p);
                }
            } else if (static_cast<int>(errors.size()) < errorCount) {
                symbol ^= nonZero(rng);
                errors.push_back(p);
            } else {
                erasures.push_back(p);
            }
        }
        std::shuffle(erasures.begin(), erasures.end(), rng);  // any order is accepted

        for (auto algorithm : {zevdi::Algorithm::bm, zevdi::Algorithm::euclid}) {
            Bytes decoded = received;
            const auto result = code.decode(decoded, erasures, algorithm);
            ASSERT_TRUE(result) << "trial " << trial << ": " << result.error().message();
            ASSERT_EQ(word, decoded);
            ASSERT_EQ(errors, asVector(result.errors())) << "trial " << trial;
            ASSERT_EQ(changedErasures, asVector(result.erasures())) << "trial " << trial;
            ASSERT_EQ(static_cast<int>(errors.size() + changedErasures.size()), result.count());

            Bytes decodedByCore = received;
            const auto coreResult = primitive.decode(decodedByCore, erasures, algorithm);
            ASSERT_TRUE(coreResult);
            ASSERT_EQ(word, decodedByCore);
            ASSERT_EQ(asVector(result.positions()), asVector(coreResult.positions()));
            ASSERT_EQ(asVector(result.erasures()), asVector(coreResult.erasures()));
        }
    }
}

}  // namespace

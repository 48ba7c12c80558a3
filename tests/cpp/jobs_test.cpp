// SPDX-License-Identifier: MIT
// The real jobs through zevdi.hpp, against published codewords and libfec:
// QR 1-M, DVB-T's RS(204, 188), erasures with their report.  The interleaved
// jobs are in interleaver_test.cpp.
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

#include "helpers.h"
#include "zevdi.hpp"

namespace {

using namespace cpptest;

// libfec's code over 0x11D with roots a^(fcr + i), shortened by pad.
class LibfecCode {
public:
    // The literal 1 is libfec's step between roots, so they are consecutive powers. With pad, the
    // data length is 255 - parity - pad, for instance 255 - 16 - 51 = 188.
    LibfecCode(int fcr, int parity, int pad) : rs_(init_rs_char(8, 0x11D, fcr, 1, parity, pad)) {}
    ~LibfecCode() { free_rs_char(rs_); }
    // Copying is deleted because two objects holding the same rs_ would both free it.
    LibfecCode(const LibfecCode&) = delete;
    LibfecCode& operator=(const LibfecCode&) = delete;
    // libfec gets bare pointers and no lengths, so the caller must pass buffers that match the
    // constructor's numbers. Its data parameter is not const, which is why data is taken by
    // non-const reference.
    void encode(Bytes& data, std::span<std::uint8_t> parity) const { encode_rs_char(rs_, data.data(), parity.data()); }

private:
    // Owned: created by init_rs_char and released in the destructor.
    void* rs_;
};

TEST(Jobs, QrHelloWorldMatchesThePublishedCodewords) {
    const auto code = zevdi::Code::make({.n = 26, .k = 16}).value();
    Bytes word = {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
    // Appends ten zero bytes as room for the check symbols, since encode with a single buffer
    // expects the whole word of n = 26.
    word.resize(26);
    ASSERT_FALSE(code.encode(word));
    EXPECT_EQ((Bytes{196, 35, 39, 119, 235, 215, 231, 226, 93, 23}), Bytes(word.begin() + 16, word.end()));
    EXPECT_TRUE(code.isCodeword(word));

    const std::uint32_t seed = 1;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int trial = 0; trial < 500; ++trial) {
        Bytes received = word;
        // One to five errors, up to the limit of (26 - 16) / 2 = 5.
        const auto positions = distinctPositions(rng, 26, 1 + trial % 5);
        for (int p : positions) received[static_cast<std::size_t>(p)] ^= nonZero(rng);
        // Two codewords differ in at least 26 - 16 + 1 = 11 places, so a word with at most five
        // changes cannot be one.
        EXPECT_FALSE(code.isCodeword(received));
        const auto result = code.decode(received, {}, trial % 2 ? zevdi::Algorithm::euclid : zevdi::Algorithm::bm);
        ASSERT_TRUE(result) << "trial " << trial << ": " << result.error().message();
        ASSERT_EQ(word, received) << "trial " << trial;
        // The reported positions are compared in ascending order, the order distinctPositions
        // gives.
        ASSERT_EQ(positions, asVector(result.errors()));
    }
}

TEST(Jobs, DvbtPacketsEncodeAsLibfecAndCorrectEightErrors) {
    const auto code = zevdi::Code::make({.n = 204, .k = 188}).value();
    // Pad 51 shortens the code of length 255 to 204, so libfec reads the same 188 data bytes as
    // the code under test.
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
        // Positions count through data and parity as one word of 204: position 190 is
        // damagedParity[2]. The report further down uses the same numbering.
        for (int p : positions) (p < 188 ? data[static_cast<std::size_t>(p)] : damagedParity[static_cast<std::size_t>(p - 188)]) ^= nonZero(rng);
        const auto result = code.decode(data, damagedParity);
        ASSERT_TRUE(result) << "trial " << trial;
        ASSERT_EQ(packet, data);
        ASSERT_EQ(parity, damagedParity);
        ASSERT_EQ(positions, asVector(result.positions()));
    }
}

// Erasures, some of them already right, with errors; the report is the
// difference between the received and the decoded word, told apart by kind.
TEST(Jobs, ErasuresWithAReportOfWhatWasCorrected) {
    const auto code = zevdi::Code::make({.n = 255, .k = 223, .firstRoot = 1}).value();
    // The same code built a second way: a field, k = 223 and first root 1, with the length 255
    // following from the field. Both must give equal words and equal reports.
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
        // Keeps erasures + 2 * errors within the 32 check symbols. With 10 erasures up to 11
        // errors are drawn, and 10 + 22 = 32.
        const int errorCount = static_cast<int>(rng() % static_cast<unsigned>((32 - erasureCount) / 2 + 1));
        const auto positions = distinctPositions(rng, 255, erasureCount + errorCount);
        std::vector<int> erasures, changedErasures, errors;
        Bytes received = word;
        // Shares out the positions by turns: even indexes go to erasures and odd ones to errors
        // until one kind is used up. With 3 erasures and 1 error the order is erasure, error,
        // erasure, erasure. The lists stay ascending because positions is.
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
                // Reached at an odd index once the errors are used up. The symbol is marked as
                // erased but left right, so it must not show up in the report.
                erasures.push_back(p);
            }
        }
        std::shuffle(erasures.begin(), erasures.end(), rng);  // any order is accepted

        for (auto algorithm : {zevdi::Algorithm::bm, zevdi::Algorithm::euclid}) {
            // Both algorithms get the same damaged word, each in a fresh copy, since decode
            // overwrites its argument.
            Bytes decoded = received;
            const auto result = code.decode(decoded, erasures, algorithm);
            ASSERT_TRUE(result) << "trial " << trial << ": " << result.error().message();
            ASSERT_EQ(word, decoded);
            ASSERT_EQ(errors, asVector(result.errors())) << "trial " << trial;
            // Erasures whose symbol was already right are missing from the report, and the order
            // is ascending although the list was passed in shuffled.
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

// SPDX-License-Identifier: MIT
// Handles own their contexts: a code keeps its field alive, a field taken
// from a code keeps the code alive, an interleaver its code; copies share one
// immutable object, moves transfer it, and copies work from many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "helpers.h"
#include "zevdi.hpp"

namespace {

using cpptest::Bytes;
using cpptest::corrupt;
using cpptest::randomBytes;

// Takes and fills blocks of the size of a freed context, so that a handle
// still reading the freed one reads garbage even without a sanitizer.
void scribbleOver(int blockSize) {
    std::vector<Bytes> blocks;
    for (int i = 0; i < 16; ++i) blocks.emplace_back(static_cast<std::size_t>(blockSize), std::uint8_t{0xA5});
}

int fieldBlockSize() {
    int size = 0;
    zevsGFGetSize_8u(8, &size);
    return size;
}

TEST(Ownership, PrimitiveCodeKeepsItsFieldAfterTheCallersHandleIsGone) {
    std::optional<zevdi::Field> field = zevdi::Field::make(8, 0x11D).value();
    const GFState_8u* state = field->get();
    const auto code = zevdi::PrimitiveCode::make(*field, 223, 1).value();
    field.reset();
    scribbleOver(fieldBlockSize());

    EXPECT_EQ(state, code.field().get());
    std::mt19937 rng(7);
    Bytes word = randomBytes(rng, 223);
    word.resize(255);
    ASSERT_FALSE(code.encode(word));
    const Bytes sent = word;
    const auto positions = corrupt(rng, word, 16);
    const auto result = code.decode(word);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(sent, word);
    EXPECT_EQ(positions, std::vector<int>(result.errors().begin(), result.errors().end()));
}

TEST(Ownership, FieldOfACodeKeepsTheCodeAlive) {
    const zevdi::Field field = zevdi::Code::make({.fieldPolynomial = 0x187, .n = 26, .k = 16}).value().field();
    scribbleOver(fieldBlockSize());
    EXPECT_EQ(0x187u, field.polynomial());
    // In GF(2^8) the primitive element has order 255, and x * x^254 = 1.
    EXPECT_EQ(field.one(), field.alpha().pow(255));
    EXPECT_EQ(field.one(), field.exp(1) * field.exp(254));
    EXPECT_NE(field.one(), field.alpha().pow(85));
}

TEST(Ownership, ElementsAndPolynomialsKeepTheirField) {
    const zevdi::Element a = zevdi::Field::make(4, 0x13).value().exp(3);
    const zevdi::Poly p = zevdi::Poly::make(zevdi::Field::make(4, 0x13).value(), {1, 1}).value();  // 1 + x
    scribbleOver(fieldBlockSize());
    EXPECT_EQ(a.field().one(), a * a.inverse());
    EXPECT_EQ(a + a.field().one(), p(a));
}

TEST(Ownership, CopiesShareTheObjectAndMovesTransferIt) {
    auto code = zevdi::Code::make({.n = 204, .k = 188}).value();
    const RSCode_8u* object = code.get();
    const zevdi::Code copy = code;
    EXPECT_EQ(object, copy.get());
    const zevdi::Code moved = std::move(code);
    EXPECT_EQ(object, moved.get());
    EXPECT_EQ(nullptr, code.get());  // NOLINT(bugprone-use-after-move): a moved-from handle is empty
    code = copy;
    EXPECT_EQ(object, code.get());
}

TEST(Ownership, PolynomialCopiesAreValues) {
    const auto field = zevdi::Field::make(8, 0x11D).value();
    const zevdi::Poly p = zevdi::Poly::make(field, {3, 0, 7}).value();
    zevdi::Poly q = p;
    EXPECT_NE(p.get(), q.get());
    EXPECT_EQ(p, q);
    q += zevdi::Poly::make(field, {3}).value();
    EXPECT_EQ((std::vector<std::uint8_t>{3, 0, 7}), std::vector<std::uint8_t>(p.coefficients().begin(),
                                                                              p.coefficients().end()));
    EXPECT_EQ((std::vector<std::uint8_t>{0, 0, 7}), std::vector<std::uint8_t>(q.coefficients().begin(),
                                                                              q.coefficients().end()));
}

// Copies of one code, each used by its own thread on its own seeded words;
// every word must come back corrected.
TEST(Ownership, CopiesDecodeConcurrently) {
    const auto code = zevdi::Code::make({.fieldPolynomial = 0x187, .n = 255, .k = 223, .firstRoot = 112,
                                         .spacing = 11, .dualBasis = true}).value();
    constexpr int threadCount = 6;
    std::array<int, threadCount> failures{};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([code, t, &failures] {
            auto& failed = failures[static_cast<std::size_t>(t)];
            std::mt19937 rng(static_cast<std::uint32_t>(1000 + t));
            for (int trial = 0; trial < 200; ++trial) {
                Bytes word = randomBytes(rng, 255);
                if (code.encode(word)) ++failed;
                const Bytes sent = word;
                corrupt(rng, word, 1 + trial % 16);
                const auto algorithm = trial % 2 ? zevdi::Algorithm::euclid : zevdi::Algorithm::bm;
                const auto result = code.decode(word, {}, algorithm);
                if (!result || word != sent || result.count() != 1 + trial % 16) ++failed;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(0, failures[static_cast<std::size_t>(t)]) << "seed " << 1000 + t;
}

}  // namespace

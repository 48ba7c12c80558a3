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

#include "zevdi.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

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

Bytes randomData(std::mt19937& rng, int length) {
    Bytes data(static_cast<std::size_t>(length));
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    return data;
}

// Corrupts `count` distinct positions of the word with non-zero errors.
std::vector<int> corrupt(std::mt19937& rng, std::span<std::uint8_t> word, int count) {
    std::vector<int> positions(word.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
    std::shuffle(positions.begin(), positions.end(), rng);
    positions.resize(static_cast<std::size_t>(count));
    for (int p : positions) word[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    std::sort(positions.begin(), positions.end());
    return positions;
}

TEST(Ownership, PrimitiveCodeKeepsItsFieldAfterTheCallersHandleIsGone) {
    std::optional<zevdi::Field> field = zevdi::Field::make(8, 0x11D).value();
    const GFState_8u* state = field->get();
    const auto code = zevdi::PrimitiveCode::make(*field, 223, 1).value();
    field.reset();
    scribbleOver(fieldBlockSize());

    EXPECT_EQ(state, code.field().get());
    std::mt19937 rng(7);
    Bytes word = randomData(rng, 223);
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

TEST(Ownership, InterleaverKeepsItsCodeAlive) {
    const auto interleaver = zevdi::Interleaver::make(zevdi::Code::make({.n = 255, .k = 239}).value(), 3).value();
    EXPECT_EQ(3 * 239, interleaver.stripeData());
    EXPECT_EQ(3 * 16, interleaver.stripeParity());
    std::mt19937 rng(11);
    Bytes data = randomData(rng, 3 * 239);
    Bytes parity(48);
    ASSERT_FALSE(interleaver.encode(data, parity));
    const Bytes sent = data;
    for (std::size_t i = 100; i < 124; ++i) data[i] ^= 0x33;  // 8 symbols in each codeword
    const auto result = interleaver.decode(data, parity);
    ASSERT_TRUE(result) << result.error.message();
    EXPECT_EQ(sent, data);
    EXPECT_EQ(3, result.correctedCodewords);
    EXPECT_EQ(24, result.correctedSymbols);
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

    auto interleaver = zevdi::Interleaver::make(copy, 2).value();
    const zevdi::Interleaver other = std::move(interleaver);
    EXPECT_EQ(nullptr, interleaver.get());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(object, other.code().get());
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

// Copies of one code and one interleaver, each used by its own thread on its
// own seeded words; every word must come back corrected.
TEST(Ownership, CopiesDecodeConcurrently) {
    const auto code = zevdi::Code::make({.fieldPolynomial = 0x187, .n = 255, .k = 223, .firstRoot = 112,
                                         .spacing = 11, .dualBasis = true}).value();
    const auto interleaver = zevdi::Interleaver::make(code, 4).value();
    constexpr int threadCount = 6;
    std::array<int, threadCount> failures{};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([code, interleaver, t, &failures] {
            std::mt19937 rng(static_cast<std::uint32_t>(1000 + t));
            for (int trial = 0; trial < 100; ++trial) {
                Bytes word = randomData(rng, 255);
                if (code.encode(word)) ++failures[static_cast<std::size_t>(t)];
                const Bytes sent = word;
                corrupt(rng, word, 1 + trial % 16);
                const auto result = code.decode(word, {}, trial % 2 ? zevdi::Algorithm::euclid : zevdi::Algorithm::bm);
                if (!result || word != sent || result.count() != 1 + trial % 16) ++failures[static_cast<std::size_t>(t)];

                Bytes data = randomData(rng, 4 * 223 - trial);
                Bytes parity(4 * 32);
                if (interleaver.encode(data, parity)) ++failures[static_cast<std::size_t>(t)];
                const Bytes stored = data;
                const auto start = static_cast<std::size_t>(rng() % (data.size() - 64));
                for (std::size_t i = start; i < start + 64; ++i) data[i] ^= 0xFF;
                if (!interleaver.decode(data, parity) || data != stored) ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) EXPECT_EQ(0, failures[static_cast<std::size_t>(t)]) << "seed " << 1000 + t;
}

}  // namespace

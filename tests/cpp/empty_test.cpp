// SPDX-License-Identifier: MIT
// Empty handles, default-constructed or moved from: sizes are 0 and every
// call says the handle is empty, without touching its buffers.  Built with
// -fno-exceptions: the header works without them.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zevdi.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The operand of noexcept is not evaluated, and std::declval names a const handle without building
// one, so these checks cost nothing at run time. A size accessor that lost its noexcept would stop
// the build.
static_assert(noexcept(std::declval<const zevdi::Code&>().n()));
static_assert(noexcept(std::declval<const zevdi::PrimitiveCode&>().n()));
static_assert(noexcept(std::declval<const zevdi::Field&>().m()));
static_assert(noexcept(std::declval<const zevdi::Interleaver&>().depth()));

// The error often comes out of a temporary Result that lives until the end of the caller's full
// expression, so it is checked within that statement. The expected text is a std::string so that
// characters are compared, not two pointers.
void expectEmpty(const zevdi::Error& error, const std::string& text) {
    EXPECT_EQ(zevdi::StatusCode::nullPointer, error);
    EXPECT_EQ(text, error.text());
}

// Every call of an empty code; the buffers stay as they were.
void expectEmptyCode(const zevdi::Code& code) {
    EXPECT_EQ(nullptr, code.get());
    EXPECT_EQ(0, code.n());
    EXPECT_EQ(0, code.k());
    EXPECT_EQ(0, code.m());
    EXPECT_EQ(0, code.parityLength());
    EXPECT_EQ(nullptr, code.field().get());
    // The lengths fit RS(255, 223), 223 + 32 = 255, so a wrong length cannot be the reason for a
    // refusal. The fill of 7 makes a stray write show in the comparisons below.
    Bytes word(255, 7);
    Bytes data(223, 7);
    Bytes parity(32, 7);
    expectEmpty(code.encode(word), "encode: the code is empty (moved from)");
    expectEmpty(code.encode(data, parity), "encode: the code is empty (moved from)");
    expectEmpty(code.decode(word, {1}).error(), "decode: the code is empty (moved from)");
    expectEmpty(code.decode(data, parity).error(), "decode: the code is empty (moved from)");
    EXPECT_FALSE(code.isCodeword(word));
    EXPECT_FALSE(code.isCodeword(data, parity));
    EXPECT_EQ(Bytes(255, 7), word);
    EXPECT_EQ(Bytes(223, 7), data);
    EXPECT_EQ(Bytes(32, 7), parity);
    // No interleaver is built over an empty code: the failure is in the Result at once, and its
    // text has no call name in front.
    const auto interleaver = zevdi::Interleaver::make(code, 4);
    expectEmpty(interleaver.error(), "the code is empty (moved from)");
}

TEST(EmptyHandles, MovedFromAndDefaultCodesRefuseEveryCall) {
    auto code = zevdi::Code::make(255, 223).value();
    const zevdi::Code moved = std::move(code);
    expectEmptyCode(code);  // NOLINT(bugprone-use-after-move): the state under test
    expectEmptyCode(zevdi::Code());
    // moved is const, so this copies its handle. A moved-from handle is usable again once it is
    // assigned.
    code = moved;
    EXPECT_EQ(255, code.n());
    Bytes word(255, 1);
    // An Error converts to true when it holds a failure, so false means that the first 223 bytes
    // were encoded and the last 32 became parity.
    EXPECT_FALSE(code.encode(word));
    EXPECT_TRUE(code.isCodeword(word));
}

// The code is moved first and the field after it, so each handle is emptied on its own. The code
// holds its own share of the field and still works once the caller's field handle is empty.
TEST(EmptyHandles, MovedFromPrimitiveCodeAndFieldRefuseEveryCall) {
    auto field = zevdi::Field::make(8, 0x11D).value();
    auto code = zevdi::PrimitiveCode::make(field, 223).value();
    const zevdi::PrimitiveCode movedCode = std::move(code);
    const zevdi::Field movedField = std::move(field);
    // NOLINTBEGIN(bugprone-use-after-move): the state under test
    EXPECT_EQ(0, code.n());
    EXPECT_EQ(0, code.k());
    EXPECT_EQ(nullptr, code.encoder());
    EXPECT_EQ(nullptr, code.field().get());
    Bytes word(255, 7);
    expectEmpty(code.encode(word), "encode: the code is empty (moved from)");
    expectEmpty(code.decode(word).error(), "decode: the code is empty (moved from)");
    EXPECT_EQ(Bytes(255, 7), word);

    EXPECT_EQ(nullptr, field.get());
    EXPECT_EQ(0, field.m());
    EXPECT_EQ(0, field.order());
    EXPECT_EQ(0u, field.polynomial());
    EXPECT_FALSE(field == movedField);
    EXPECT_TRUE(field == zevdi::Field());
    expectEmpty(field.element(1).error(), "element: the field is empty (moved from)");
    // one() and exp() return an Element itself and have no Result to carry an error, so an empty
    // field ends the program, where element() above reports it. EXPECT_DEATH runs the statement in
    // a child process, and the test goes on.
    EXPECT_DEATH((void)field.one(), "");
    EXPECT_DEATH((void)field.exp(3), "");
    // NOLINTEND(bugprone-use-after-move)
    EXPECT_EQ(255, movedCode.n());
    EXPECT_EQ(2u, movedField.alpha().value());
}

TEST(EmptyHandles, MovedFromInterleaverRefusesEveryCall) {
    auto interleaver = zevdi::Interleaver::make(zevdi::Code::make(255, 223).value(), 4).value();
    const zevdi::Interleaver moved = std::move(interleaver);
    // NOLINTBEGIN(bugprone-use-after-move): the state under test
    EXPECT_EQ(0, interleaver.depth());
    EXPECT_EQ(0, interleaver.stripeData());
    EXPECT_EQ(0, interleaver.stripeParity());
    EXPECT_EQ(0u, interleaver.stripes(1000));
    EXPECT_EQ(0u, interleaver.parityLength(1000));
    EXPECT_EQ(nullptr, interleaver.code().get());
    // One full stripe at depth 4: 4 * 223 = 892 data bytes and 4 * 32 = 128 parity bytes.
    Bytes data(892, 7);
    Bytes parity(128, 7);
    expectEmpty(interleaver.encode(data, parity), "encode: the interleaver is empty (moved from)");
    expectEmpty(interleaver.decode(data, parity).error, "decode: the interleaver is empty (moved from)");
    expectEmpty(interleaver.encodeBuffer(data, parity), "encodeBuffer: the interleaver is empty (moved from)");
    expectEmpty(interleaver.decodeBuffer(data, parity).error, "decodeBuffer: the interleaver is empty (moved from)");
    EXPECT_EQ(Bytes(892, 7), data);
    EXPECT_EQ(Bytes(128, 7), parity);
    // NOLINTEND(bugprone-use-after-move)
    EXPECT_EQ(4, moved.depth());
}

TEST(EmptyHandles, MovedFromShardsAndPlanRefuseEveryCall) {
    auto shards = zevdi::Shards::make(4, 2).value();
    auto plan = shards.plan({1}).value();
    const zevdi::Shards moved = std::move(shards);
    const zevdi::ShardPlan movedPlan = std::move(plan);
    std::vector<Bytes> all(6, Bytes(16, 7));
    // NOLINTBEGIN(bugprone-use-after-move): the state under test
    EXPECT_EQ(0, shards.dataShards());
    EXPECT_EQ(0, shards.totalShards());
    EXPECT_EQ(nullptr, shards.get());
    EXPECT_TRUE(shards.coefficients().empty());
    // Both spans look into all without copying, so a write through either would show when all is
    // compared with its initial 7s.
    const std::span<Bytes> data(all.data(), 4);
    const std::span<Bytes> parity(all.data() + 4, 2);
    expectEmpty(shards.encode(data, parity), "encode: the shard code is empty (moved from)");
    expectEmpty(shards.encodePart(0, all[0], parity), "encodePart: the shard code is empty (moved from)");
    expectEmpty(shards.update(0, all[0], all[1], parity), "update: the shard code is empty (moved from)");
    expectEmpty(shards.verify(all).error(), "verify: the shard code is empty (moved from)");
    expectEmpty(shards.reconstruct(all, {1}), "reconstruct: the shard code is empty (moved from)");
    expectEmpty(shards.plan({1}).error(), "plan: the shard code is empty (moved from)");
    expectEmpty(plan.reconstruct(all), "reconstruct: the plan is empty (moved from)");
    EXPECT_EQ(nullptr, plan.shards().get());
    EXPECT_TRUE(plan.wanted().empty());
    EXPECT_EQ(std::vector<Bytes>(6, Bytes(16, 7)), all);
    // NOLINTEND(bugprone-use-after-move)
    EXPECT_EQ(4, moved.dataShards());
    // The plan shares the code object of the handle it was made from, so it still rebuilds after
    // both were moved.
    EXPECT_EQ(moved.get(), movedPlan.shards().get());
    EXPECT_FALSE(movedPlan.reconstruct(all));
}

}  // namespace

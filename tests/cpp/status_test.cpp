// SPDX-License-Identifier: MIT
// Statuses as std::error_code: every one named by the codec's texts, the
// factories and operations reporting the status the C layers give, and the
// throwing layer carrying the same code.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "zevdi.hpp"

namespace {

using zevdi::StatusCode;

// The array's size is deduced from the list, so a status added here is covered by the loop below
// and by the count of distinct messages. A status left out of it goes untested.
constexpr std::array everyStatus = {
    StatusCode::ok,         StatusCode::noMemory,        StatusCode::badArgument,   StatusCode::decodeFailure,
    StatusCode::outOfRange, StatusCode::nullPointer,     StatusCode::divideByZero,  StatusCode::capacity,
    StatusCode::contextMismatch, StatusCode::negativeShift, StatusCode::stripeDamaged};

TEST(Status, EveryStatusIsNamedInTheCategory) {
    // Collects the messages; a text shared by two statuses would leave the set smaller than the
    // array, which the size comparison after the loop detects.
    std::set<std::string> messages;
    for (StatusCode status : everyStatus) {
        // The conversion is implicit, which needs StatusCode to be registered with the standard
        // library as an error code enum.
        const std::error_code error = status;
        const auto value = static_cast<::Status>(status);
        SCOPED_TRACE(value);
        EXPECT_STREQ("zevdi", error.category().name());
        // Categories compare by address, so statusCategory() has to return the same object each
        // time for error codes to be equal.
        EXPECT_EQ(&zevdi::statusCategory(), &error.category());
        EXPECT_EQ(static_cast<int>(value), error.value());
        EXPECT_EQ(std::string(zevcStatusText(value)), error.message());
        // -1234 is not among the statuses listed above; its text must differ from theirs, so that
        // a listed status cannot pass with a fallback text.
        EXPECT_NE(std::string(zevcStatusText(-1234)), error.message());
        EXPECT_EQ(status != StatusCode::ok, static_cast<bool>(error));
        messages.insert(error.message());
    }
    EXPECT_EQ(everyStatus.size(), messages.size());
    EXPECT_EQ(zevdi::toErrorCode(StatusDecodeFailure), StatusCode::decodeFailure);
}

TEST(Status, ArgumentFaultsMatchTheGenericConditions) {
    // Comparing with std::errc goes through the category's mapping to generic conditions, so a
    // caller can test for invalid_argument without knowing zevdi's own values.
    for (StatusCode status : {StatusCode::badArgument, StatusCode::outOfRange, StatusCode::nullPointer,
                              StatusCode::contextMismatch, StatusCode::negativeShift})
        EXPECT_EQ(make_error_code(status), std::errc::invalid_argument) << static_cast<int>(status);
    EXPECT_EQ(make_error_code(StatusCode::noMemory), std::errc::not_enough_memory);
    // A decode failure comes from the received data and not from a wrong call, so it must not
    // match invalid_argument.
    EXPECT_NE(make_error_code(StatusCode::decodeFailure), std::errc::invalid_argument);
}

// The error is stored as a plain std::error_code, so the factories have already run when the table
// is built and the loop just compares.
struct FactoryCase {
    const char* what;
    std::error_code error;
    StatusCode expected;
};

TEST(Status, FactoriesReportWhyTheyRefuse) {
    const auto field4 = zevdi::Field::make(4, 0x13).value();
    // Each row breaks one rule and keeps the rest in order. 0x111, for instance, has the right
    // degree 8, so what remains to refuse is its being reducible. Numbers beyond a size limit give
    // outOfRange, while values that do not fit the field or the other parameters give badArgument.
    const FactoryCase cases[] = {
        {"m = 9", zevdi::Field::make(9, 0x211).error(), StatusCode::outOfRange},
        {"no x^8 term", zevdi::Field::make(8, 0x1D).error(), StatusCode::badArgument},
        {"a term above x^8", zevdi::Field::make(8, 0x31D).error(), StatusCode::badArgument},
        {"(x^4 + x^2 + 1)^2 is reducible", zevdi::Field::make(8, 0x111).error(), StatusCode::badArgument},
        {"n above 255", zevdi::Code::make({.n = 256, .k = 200}).error(), StatusCode::outOfRange},
        {"k = n", zevdi::Code::make({.n = 255, .k = 255}).error(), StatusCode::outOfRange},
        {"spacing 3 divides 255", zevdi::Code::make({.n = 255, .k = 223, .spacing = 3}).error(),
         StatusCode::badArgument},
        {"dual basis with m = 4",
         zevdi::Code::make({.m = 4, .fieldPolynomial = 0x13, .n = 15, .k = 11, .dualBasis = true}).error(),
         StatusCode::badArgument},
        {"k = n for a primitive code", zevdi::PrimitiveCode::make(field4, 15).error(), StatusCode::outOfRange},
        {"first root 15 in GF(16)", zevdi::PrimitiveCode::make(field4, 11, 15).error(), StatusCode::badArgument},
        {"element 16 of GF(16)", field4.element(16).error(), StatusCode::outOfRange},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.what << ": " << c.error.message();
}

TEST(Status, ValueThrowsTheErrorItHolds) {
    // Spacing 5 shares a factor with 255, so make fails and value() has to throw. FAIL returns
    // from the test if it does not.
    try {
        (void)zevdi::Code::make({.n = 255, .k = 223, .spacing = 5}).value();
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), StatusCode::badArgument);
    }
    const auto field = zevdi::Field::make(8, 0x11D).value();
    // The checked functions return the error in a Result, while the operators and inverse() have
    // no place for one and throw std::system_error.
    EXPECT_EQ(field.one().checkedDivide(field.zero()).error(), StatusCode::divideByZero);
    EXPECT_EQ(field.zero().checkedInverse().error(), StatusCode::divideByZero);
    EXPECT_EQ(field.zero().log().error(), StatusCode::badArgument);
    EXPECT_THROW((void)(field.one() / field.zero()), std::system_error);
    EXPECT_THROW((void)field.zero().inverse(), std::system_error);

    // Also of size 256 but built on another polynomial, so equal size is not enough for elements
    // to be combined.
    const auto other = zevdi::Field::make(8, 0x187).value();
    EXPECT_THROW((void)(field.one() + other.one()), std::system_error);
    EXPECT_EQ(field.one().checkedDivide(other.one()).error(), StatusCode::contextMismatch);
    const auto p = zevdi::Poly::make(field, {1, 2}).value();
    // An empty coefficient list is the zero polynomial, hence division by zero. The divisor in the
    // next check is not zero, which leaves the difference of fields as the one fault.
    EXPECT_EQ(divmod(p, zevdi::Poly::make(field, {}).value()).error(), StatusCode::divideByZero);
    EXPECT_EQ(divmod(p, zevdi::Poly::make(other, {1}).value()).error(), StatusCode::contextMismatch);
    EXPECT_THROW((void)(p * zevdi::Poly::make(other, {1}).value()), std::system_error);
    EXPECT_EQ(zevdi::Poly::make(zevdi::Field::make(4, 0x13).value(), {1, 16}).error(), StatusCode::outOfRange);
}

TEST(Status, OperationsRefuseBuffersOfTheWrongSize) {
    const auto code = zevdi::Code::make({.n = 26, .k = 16}).value();
    // One byte more than n = 26, and all zero, so first(26) of the same buffer serves as a valid
    // word further down.
    std::vector<std::uint8_t> word(27), parity(10);
    EXPECT_EQ(code.encode(word), StatusCode::badArgument);
    EXPECT_EQ(code.decode(word).error(), StatusCode::badArgument);
    EXPECT_EQ(code.encode(std::span(word).first(17), parity), StatusCode::outOfRange);  // data above k
    // isCodeword has no way to report an error, so a word of the wrong length is simply not a
    // codeword, even when its bytes are all zero.
    EXPECT_FALSE(code.isCodeword(word));
    EXPECT_TRUE(code.isCodeword(std::span(word).first(26)));  // zero is a codeword
    const auto unknown = static_cast<zevdi::Algorithm>(7);
    EXPECT_EQ(code.decode(std::span(word).first(26), {}, unknown).error(), StatusCode::badArgument);
    // Over GF(16) a primitive code has length 15, so 15 symbols fit and 14 are refused.
    const auto primitive = zevdi::PrimitiveCode::make(zevdi::Field::make(4, 0x13).value(), 11).value();
    std::vector<std::uint8_t> word15(15);
    EXPECT_EQ(primitive.decode(word15, {}, unknown).error(), StatusCode::badArgument);
    EXPECT_EQ(primitive.encode(std::span(word15).first(14)), StatusCode::badArgument);

}

// Beyond the radius, success still means a codeword within the radius of the
// received word; anything else is decodeFailure with the word as received.
TEST(Status, BeyondTheRadiusNoWrongSuccess) {
    // 16 check symbols correct up to 8 errors, the bound used for result.count() below.
    const auto code = zevdi::Code::make({.n = 64, .k = 48, .firstRoot = 1}).value();
    const std::uint32_t seed = 20261222;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    int failures = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<std::uint8_t> word(64);
        for (std::size_t i = 0; i < 48; ++i) word[i] = static_cast<std::uint8_t>(rng());
        ASSERT_FALSE(code.encode(word));
        // Draws 9 to 12 positions with repeats allowed, so now and then 8 or fewer symbols really
        // differ and decoding may rightly succeed. Even trials, which run bm, draw 9 or 11 times
        // and odd ones, with euclid, 10 or 12.
        for (int e = 0; e < 9 + trial % 4; ++e) word[rng() % 64] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        // Success is judged against the received word, not the sent one, because beyond the radius
        // another codeword may be the nearer one.
        const auto received = word;
        const auto result = code.decode(word, {}, trial % 2 ? zevdi::Algorithm::euclid : zevdi::Algorithm::bm);
        if (result) {
            EXPECT_TRUE(code.isCodeword(word));
            EXPECT_LE(result.count(), 8);
            int changed = 0;
            for (std::size_t i = 0; i < 64; ++i) changed += word[i] != received[i];
            // The report must agree with the symbols really changed, counted one by one.
            EXPECT_EQ(changed, result.count());
        } else {
            ++failures;
            EXPECT_EQ(result.error(), StatusCode::decodeFailure);
            EXPECT_EQ(StatusCode::decodeFailure, result.status());
            EXPECT_EQ(received, word);
            EXPECT_EQ(0, result.count());
        }
    }
    // More than half of the 2000 trials have to fail, so that the checks in the failure branch
    // carry weight.
    EXPECT_GT(failures, 1000);
}

}  // namespace

// SPDX-License-Identifier: MIT
// What a new user writes: each misuse refused with its status and a text
// that names the argument, what was given and what was expected; the easy
// spellings (Code::make(n, k), erasures as a list, buffers of any byte type);
// whole buffers with known-bad ranges.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "helpers.h"
#include "zevdi.hpp"

namespace {

using cpptest::Bytes;
using zevdi::StatusCode;

// One wrong call with what it must yield. The call is stored as a function and made inside the
// checking loop; text needs to be just a part of the full message, so wording around it may
// change.
struct Misuse {
    const char* what;
    std::function<zevdi::Error()> call;
    StatusCode status;
    const char* text;
};

// The positions 0 to count - 1 are distinct and ascending, so upTo(33) breaks the limit of 32
// erasures and no other rule.
std::vector<int> upTo(int count) {
    std::vector<int> positions(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) positions[static_cast<std::size_t>(i)] = i;
    return positions;
}

TEST(Usage, EveryMisuseSaysWhatIsWrong) {
    const auto code = zevdi::Code::make(255, 223).value();
    const auto code16 = zevdi::Code::make({.m = 4, .fieldPolynomial = 0x13, .n = 15, .k = 11}).value();
    const auto field16 = zevdi::Field::make(4, 0x13).value();
    const auto interleaver = zevdi::Interleaver::make(code, 2).value();
    // The odd sizes sit one below the length the code needs: 254 for a word of 255 and 31 for a
    // parity of 32. The others fit, so a refusal comes from the argument under test.
    Bytes word(255), shortWord(254), data(223), parity(32), parity31(31), word16(15);
    // 16 is the smallest value that is not in GF(16). It stands at position 0, the place both the
    // encode and the decode message must name.
    word16[0] = 16;
    Bytes stripe(447), stripeParity(64);
    // Lambdas with [&] refer to the buffers and handles above, which outlive the loop. In {255,
    // 223} the values fill the first two members, m and the polynomial, and the message points to
    // the spelling probably meant. Erasure 42 is refused because 10 data bytes and 32 check bytes
    // make a word of 42, positions 0 to 41. The ranges in the last rows are numbered from 0, so
    // the second parity range is reported as range 1.
    const Misuse cases[] = {
        {"k = n", [] { return zevdi::Code::make(255, 255).error(); }, StatusCode::outOfRange,
         "k = 255 must be below n = 255"},
        {"n = 300", [] { return zevdi::Code::make(300, 223).error(); }, StatusCode::outOfRange,
         "n = 300 is outside 2..255"},
        {"n and k taken as m and the polynomial", [] { return zevdi::Code::make({255, 223}).error(); },
         StatusCode::outOfRange,
         "m = 255 is not a field size (1..8); for a code of length 255 write Code::make(255, 223)"},
        {"m = 9", [] { return zevdi::Code::make({.m = 9, .n = 255, .k = 223}).error(); }, StatusCode::outOfRange,
         "m = 9 is not a field size (1..8)"},
        {"k = 0", [] { return zevdi::Code::make(255, 0).error(); }, StatusCode::outOfRange,
         "k = 0 is outside 1..254"},
        {"polynomial of another degree", [] { return zevdi::Code::make({.fieldPolynomial = 0x13, .n = 255, .k = 223}).error(); },
         StatusCode::badArgument, "field polynomial 0x13 has degree 4, m = 8 needs degree 8"},
        {"reducible polynomial", [] { return zevdi::Code::make({.fieldPolynomial = 0x111, .n = 255, .k = 223}).error(); },
         StatusCode::badArgument, "field polynomial 0x111 is reducible"},
        {"first root", [] { return zevdi::Code::make({.n = 255, .k = 223, .firstRoot = 300}).error(); },
         StatusCode::badArgument, "firstRoot = 300 is outside 0..254"},
        {"spacing", [] { return zevdi::Code::make({.n = 255, .k = 223, .spacing = 3}).error(); },
         StatusCode::badArgument, "spacing = 3 is not prime to 2^8 - 1 = 255"},
        {"dual basis", [] { return zevdi::Code::make({.m = 4, .fieldPolynomial = 0x13, .n = 15, .k = 11, .dualBasis = true}).error(); },
         StatusCode::badArgument, "dualBasis needs m = 8 (here m = 4)"},
        {"254-byte word", [&] { return code.decode(shortWord).error(); }, StatusCode::badArgument,
         "decode: word has 254 bytes, the code needs 255"},
        {"short parity", [&] { return code.decode(data, parity31).error(); }, StatusCode::badArgument,
         "decode: parity has 31 bytes, the code needs 32"},
        {"data longer than k", [&] { Bytes long224(224); return code.decode(long224, parity).error(); },
         StatusCode::outOfRange, "decode: data has 224 bytes, the code takes 1..223"},
        {"no data", [&] { return code.encode(std::span(data).first(0), parity); }, StatusCode::outOfRange,
         "encode: data has 0 bytes, the code takes 1..223"},
        {"erasure beyond a short word", [&] { return code.decode(std::span(data).first(10), parity, {42}).error(); },
         StatusCode::badArgument, "decode: erasure 42 is outside the word (0..41)"},
        {"encode a 254-byte word", [&] { return code.encode(shortWord); }, StatusCode::badArgument,
         "encode: word has 254 bytes, the code needs 255"},
        {"duplicate erasures", [&] { return code.decode(word, {3, 7, 3}).error(); }, StatusCode::badArgument,
         "decode: erasure 3 is given twice"},
        {"erasure 255", [&] { return code.decode(word, {255}).error(); }, StatusCode::badArgument,
         "decode: erasure 255 is outside the word (0..254)"},
        {"negative erasure", [&] { return code.decode(word, {-1}).error(); }, StatusCode::badArgument,
         "decode: erasure -1 is outside the word (0..254)"},
        {"33 erasures", [&] { return code.decode(word, upTo(33)).error(); }, StatusCode::badArgument,
         "decode: 33 erasures, the code corrects at most 32"},
        {"unknown algorithm", [&] { return code.decode(word, {}, static_cast<zevdi::Algorithm>(7)).error(); },
         StatusCode::badArgument, "decode: unknown algorithm 7"},
        {"symbol outside GF(16)", [&] { return code16.decode(word16).error(); }, StatusCode::outOfRange,
         "decode: symbol 16 at position 0 is not in GF(16)"},
        {"data symbol outside GF(16)", [&] { return code16.encode(word16); }, StatusCode::outOfRange,
         "encode: symbol 16 at position 0 is not in GF(16)"},
        {"field of m = 9", [] { return zevdi::Field::make(9, 0x211).error(); }, StatusCode::outOfRange,
         "m = 9 is not a field size (1..8)"},
        {"element 16 of GF(16)", [&] { return field16.element(16).error(); }, StatusCode::outOfRange,
         "element 16 is not below the order 16"},
        {"elements of two fields", [&] { return field16.one().checkedDivide(code.field().one()).error(); },
         StatusCode::contextMismatch, "elements of different fields (polynomials 0x13 and 0x11d)"},
        {"primitive code with k = n", [&] { return zevdi::PrimitiveCode::make(field16, 15).error(); },
         StatusCode::outOfRange, "k = 15 is outside 1..14 for a code of length 15"},
        {"interleaver over GF(16)", [&] { return zevdi::Interleaver::make(code16, 2).error(); },
         StatusCode::badArgument, "an interleaver needs a code over GF(2^8), not over GF(2^4)"},
        {"depth 0", [&] { return zevdi::Interleaver::make(code, 0).error(); }, StatusCode::outOfRange,
         "depth = 0 is outside 1..4194304"},
        {"stripe too long", [&] { return interleaver.encode(stripe, stripeParity); }, StatusCode::outOfRange,
         "encode: 447 data bytes, a stripe holds 1..446"},
        {"stripe parity", [&] { return interleaver.encode(std::span(stripe).first(10), std::span(stripeParity).first(63)); },
         StatusCode::badArgument, "encode: parity has 63 bytes, a stripe needs 64"},
        {"negative bad range", [&] { return interleaver.decode(std::span(stripe).first(10), stripeParity, {{-1, 3}}).error; },
         StatusCode::badArgument, "decode: bad range 0 (offset -1, length 3) is negative"},
        {"buffer parity", [&] { return interleaver.encodeBuffer(stripe, stripeParity); }, StatusCode::badArgument,
         "encodeBuffer: parity has 64 bytes, 2 stripes need 128"},
        {"negative bad parity range", [&] { return interleaver.decodeBuffer(std::span(stripe).first(10), stripeParity, {}, {{0, 1}, {5, -2}}).error; },
         StatusCode::badArgument, "decodeBuffer: parity range 1 (offset 5, length -2) is negative"},
    };
    for (const auto& c : cases) {
        // Kept in a variable because text() is a plain C string; the error must live as long as
        // its text is read.
        const zevdi::Error error = c.call();
        EXPECT_EQ(error, c.status) << c.what << ": " << error.text();
        EXPECT_NE(std::string::npos, std::string(error.text()).find(c.text)) << c.what << ": " << error.text();
        // The C string and the std::string of the standard interface must carry the same words.
        EXPECT_EQ(std::string(error.text()), error.message()) << c.what;
    }
}

TEST(Usage, ValueThrowsTheTextWithTheCode) {
    // The text has to survive the way through the exception: it is searched for in what(), to
    // which std::system_error adds words of its own.
    try {
        (void)zevdi::Code::make(300, 223).value();
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), StatusCode::outOfRange);
        EXPECT_NE(std::string::npos, std::string(e.what()).find("n = 300 is outside 2..255")) << e.what();
    }
    // Without a text of its own, an error reads as its status.
    const zevdi::Error plain = StatusCode::decodeFailure;
    // An error made from a bare status has no detail to tell, so it falls back to the text of the
    // C layer.
    EXPECT_STREQ(zevcStatusText(StatusDecodeFailure), plain.text());
    EXPECT_EQ(zevdi::Error(StatusCode::badArgument), std::errc::invalid_argument);
    // A default-constructed Error means success and tests false, like a std::error_code of value
    // 0.
    EXPECT_FALSE(zevdi::Error{});
}

// One code, the shortest spellings, every byte type: each word is encoded,
// damaged at known places and restored.
TEST(Usage, EasySpellingsCompileAndWork) {
    const auto code = zevdi::Code::make(255, 223).value();
    const auto designated = zevdi::Code::make({.n = 255, .k = 223}).value();
    // Neither spelling names a field, so these are the defaults: m = 8 and polynomial 0x11D.
    EXPECT_EQ(8, code.m());
    EXPECT_EQ(0x11Du, code.params().fieldPolynomial);

    std::mt19937 rng(255);
    SCOPED_TRACE("seed 255");
    // Encoded with the designated spelling and compared below with words from the short one, so
    // the two must describe the same code. The lambda uses EXPECT because gtest's ASSERT macros
    // return without a value, which a function returning Bytes cannot do.
    const Bytes sent = [&] {
        Bytes w = cpptest::randomBytes(rng, 255);
        EXPECT_FALSE(designated.encode(w));
        return w;
    }();
    // Takes the word by value, so a new instance is made for each container type and the damage
    // stays in the copy. The container must hold 255 bytes, the first 223 equal to sent.
    const auto check = [&](auto word) {
        ASSERT_FALSE(code.encode(word));
        // Reads the container's bytes as uint8_t, which gives one comparison for char, std::byte
        // and unsigned char.
        ASSERT_TRUE(std::equal(sent.begin(), sent.end(), reinterpret_cast<const std::uint8_t*>(word.data())));
        using Byte = std::remove_reference_t<decltype(word[0])>;
        // Positions 3 and 7 are wiped and then passed as erasures. Whether the old bytes were zero
        // already does not matter, since the test looks at the report of errors and not at that of
        // erasures.
        word[3] = Byte{};
        word[7] = Byte{};
        // Goes through unsigned because std::byte does not mix with integers. Flipping the lowest
        // bit always changes the symbol, so position 100 is a true error that decode has to find
        // by itself.
        word[100] = static_cast<Byte>(static_cast<unsigned>(word[100]) ^ 1u);
        const auto result = code.decode(word, {3, 7});
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), reinterpret_cast<const std::uint8_t*>(word.data())));
        EXPECT_EQ(std::vector<int>{100}, cpptest::asVector(result.errors()));
    };
    std::string text(sent.begin(), sent.begin() + 223);
    // resize fills the 32 places for check bytes with zeros; encode overwrites them.
    text.resize(255);
    check(text);
    std::vector<char> chars(sent.begin(), sent.begin() + 223);
    chars.resize(255);
    check(chars);
    std::array<std::byte, 255> bytes{};
    // An integer does not convert to std::byte implicitly, so the bytes are copied one by one
    // through brace initialisation.
    for (std::size_t i = 0; i < 223; ++i) bytes[i] = std::byte{sent[i]};
    check(bytes);
    std::array<unsigned char, 255> uchars{};
    std::copy(sent.begin(), sent.begin() + 223, uchars.begin());
    check(uchars);

    // Two buffers: read-only data of any byte type, parity written.
    const std::string message(sent.begin(), sent.begin() + 223);
    // The parity may have another byte type than the message: here std::byte beside the chars of a
    // const string.
    std::array<std::byte, 32> parity{};
    ASSERT_FALSE(code.encode(message, parity));
    EXPECT_TRUE(code.isCodeword(message, parity));
    // Position 223 is the first check byte of the full word, so the form with two buffers must
    // yield the same check bytes as the one with a single word.
    EXPECT_EQ(std::byte{sent[223]}, parity[0]);

    // Known-bad ranges as an initializer list of zevdi::ByteRange.
    const auto interleaver = zevdi::Interleaver::make(code, 2).value();
    std::vector<char> stripe(446, 'z'), stripeParity(64);
    ASSERT_FALSE(interleaver.encode(stripe, stripeParity));
    for (std::size_t i = 40; i < 100; ++i) stripe[i] = '\0';  // 30 symbols in each codeword
    // Offset 40 and length 60, matching the bytes cleared above. Spread over two codewords they
    // make 30 erasures each, too many for the 16 errors a codeword can correct but within its 32
    // erasures.
    const zevdi::ByteRange wiped{40, 60};
    const auto repaired = interleaver.decode(stripe, stripeParity, {wiped});
    ASSERT_TRUE(repaired) << repaired.error.text();
    EXPECT_EQ(std::vector<char>(446, 'z'), stripe);
}

// A whole buffer: a wiped region beyond the reach of errors but within that
// of erasures is restored once given as bad, in the data and in the parity.
TEST(Usage, DecodeBufferTakesKnownBadRanges) {
    const auto interleaver = zevdi::Interleaver::make(zevdi::Code::make(255, 223).value(), 4).value();
    std::mt19937 rng(892);
    SCOPED_TRACE("seed 892");
    // One stripe holds 4 * 223 = 892 bytes, so this makes two full stripes and a partial one of
    // 100 bytes.
    const Bytes stored = cpptest::randomBytes(rng, 2 * 892 + 100);
    Bytes storedParity(interleaver.parityLength(stored.size()));
    ASSERT_FALSE(interleaver.encodeBuffer(stored, storedParity));

    // 120 bytes on either side of the first stripe boundary: 30 erasures in
    // each codeword of both stripes, and one error in the parity of stripe 1.
    Bytes data = stored, parity = storedParity;
    for (std::size_t i = 892 - 120; i < 892 + 120; ++i) data[i] = 0;
    // Stripe 1 has its check bytes from offset 4 * 32 = 128 on, and offset 3 there belongs to
    // codeword 3. With 30 erasures and one unknown error that codeword needs 30 + 2 = 32, exactly
    // its limit.
    parity[128 + 3] ^= 0x80;
    Bytes unaided = data, unaidedParity = parity;
    // Without the ranges the wiped bytes count as errors, about 30 in a codeword against a limit
    // of 16, so stripes 0 and 1 fail. Stripe 2 was not touched, which leaves two damaged stripes
    // out of three.
    const auto failed = interleaver.decodeBuffer(unaided, unaidedParity);
    EXPECT_EQ(failed.error, StatusCode::stripeDamaged);
    EXPECT_EQ(2, failed.damagedStripes);
    EXPECT_EQ(3, failed.stripes);
    // One range runs across the stripe boundary; the decoder has to split it between stripes 0 and
    // 1.
    const auto result = interleaver.decodeBuffer(data, parity, {{892 - 120, 240}});
    ASSERT_TRUE(result) << result.error.text();
    EXPECT_EQ(stored, data);
    EXPECT_EQ(storedParity, parity);
    // The partial stripe counts with its full depth: 3 stripes of 4 codewords.
    EXPECT_EQ(12, result.codewords);

    // Bad parity ranges, in the parity buffer's own offsets, across a stripe.
    parity = storedParity;
    // Offsets 28 to 227 take in the last 100 check bytes of stripe 0 and the first 100 of stripe
    // 1, 25 for each codeword. XOR with 0x55 changes each byte, hence the 200 corrected symbols.
    for (std::size_t i = 128 - 100; i < 128 + 100; ++i) parity[i] ^= 0x55;
    const auto parityResult = interleaver.decodeBuffer(data, parity, {}, {{128 - 100, 200}});
    ASSERT_TRUE(parityResult) << parityResult.error.text();
    EXPECT_EQ(storedParity, parity);
    EXPECT_EQ(200, parityResult.correctedSymbols);

    // More separate ranges in one stripe than fit: overlapping ones merge,
    // disjoint ones are refused before anything is written.
    std::vector<zevdi::ByteRange> overlapping, disjoint;
    // The starts run from 100 to 119 and each range is 100 long, so the 300 ranges merge into a
    // single one from 100 to 218.
    for (int i = 0; i < 300; ++i) overlapping.push_back({100 + i % 20, 100});
    // Single bytes at 0, 2, 4 and so on up to 598, with a gap after each, so nothing merges. They
    // lie in stripe 0, whose 892 bytes reach further.
    for (int i = 0; i < 300; ++i) disjoint.push_back({2 * i, 1});
    data = stored;
    // Clears up to 219, one byte past the merged range. That byte belongs to codeword 3, which has
    // 29 erasures there, so as an unmarked error it still fits: 29 + 2 = 31 of 32.
    for (std::size_t i = 100; i < 220; ++i) data[i] = 0;
    const Bytes wiped = data;
    const auto refused = interleaver.decodeBuffer(data, storedParity, disjoint);
    EXPECT_EQ(refused.error, StatusCode::badArgument);
    EXPECT_NE(std::string::npos, std::string(refused.error.text()).find("stripe 0 has more than 256 separate bad ranges"))
        << refused.error.text();
    // The refusal comes before any correction, so the caller can go on with the same buffer, as
    // the next call does.
    EXPECT_EQ(wiped, data);
    const auto merged = interleaver.decodeBuffer(data, storedParity, overlapping);
    ASSERT_TRUE(merged) << merged.error.text();
    EXPECT_EQ(stored, data);
}

// One code object for data of any length up to k: each short word is the
// full word of its data after k - L zeros, less those zeros, and decodes with
// positions in the short word.
TEST(Usage, OneCodeForDataShorterThanK) {
    const auto code = zevdi::Code::make({.n = 204, .k = 188}).value();
    std::mt19937 rng(188);
    SCOPED_TRACE("seed 188");
    // The lengths take in both ends, 1 and 188, with their neighbours and one in between.
    for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{57}, std::size_t{187}, std::size_t{188}}) {
        SCOPED_TRACE(testing::Message() << "data of " << length);
        const Bytes data = cpptest::randomBytes(rng, length);
        Bytes parity(16);
        ASSERT_FALSE(code.encode(data, parity));
        Bytes full(204);
        // Places the data right before the check bytes at 188, with the zeros in front. For 57
        // bytes of data it starts at 131.
        std::copy(data.begin(), data.end(), full.begin() + static_cast<std::ptrdiff_t>(188 - length));
        ASSERT_FALSE(code.encode(full));
        ASSERT_EQ(Bytes(full.begin() + 188, full.end()), parity);

        const auto word = static_cast<int>(length) + 16;
        // The word has at least 1 + 16 = 17 symbols, so 8 are damaged. The first 4 are passed as
        // erasures and the other 4 left as errors, which needs 4 + 2 * 4 = 12 of the 16 check
        // symbols.
        const auto damaged = cpptest::distinctPositions(rng, word, std::min(word, 8));
        const std::vector<int> erasures(damaged.begin(), damaged.begin() + std::min<std::ptrdiff_t>(4, std::ssize(damaged)));
        const std::vector<int> errors(damaged.begin() + static_cast<std::ptrdiff_t>(erasures.size()), damaged.end());
        Bytes received = data, receivedParity = parity;
        for (int p : damaged) {
            // Positions at or above the data length fall in the parity: with 57 data bytes,
            // position 60 is receivedParity[3].
            auto& symbol = p < static_cast<int>(length) ? received[static_cast<std::size_t>(p)]
                                                        : receivedParity[static_cast<std::size_t>(p) - length];
            symbol ^= cpptest::nonZero(rng);
        }
        const auto result = code.decode(received, receivedParity, erasures);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(data, received);
        EXPECT_EQ(parity, receivedParity);
        // The reported positions count in the short word, without the k - L leading zeros. Each
        // damaged symbol was really changed, so the erasures come back complete.
        EXPECT_EQ(errors, cpptest::asVector(result.errors()));
        EXPECT_EQ(erasures, cpptest::asVector(result.erasures()));
    }
}

}  // namespace

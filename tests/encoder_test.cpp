// SPDX-License-Identifier: MIT
// Reed-Solomon encoder: context sizes and checks, the generator polynomials
// and codewords of the worked examples, aliasing, and agreement with libfec.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "fixtures.h"
#include "libfec_oracle.h"
#include "rs/encoder_state.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;

// The field with its polynomial kept for reference arithmetic.
struct Field : fixtures::Field {
    // The extension degree: elements are bytes below 2^m. The base constructor takes the degree
    // and mask but does not store them, so both are kept here.
    int m;
    unsigned mask;  // bit i = coefficient of x^i of the field polynomial
    Field(int m, unsigned mask) : fixtures::Field(m, mask), m(m), mask(mask) {}

    // Shift-and-add multiplication modulo the field polynomial, independent
    // of the library's tables.
    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        // For 8 * 2 in GF(16), mask 0x13: bit 0 of b is clear, x doubles to 16 and reduces to 16 ^
        // 19 = 3, then bit 1 adds that 3, giving 3.
        unsigned product = 0, x = a;
        for (unsigned y = b; y != 0; y >>= 1) {
            if (y & 1u) product ^= x;
            x <<= 1;
            // Before the shift x is below 2^m, so afterwards at most bit m is in excess, and one
            // xor with the mask, whose top bit is also bit m, brings x back into the field.
            if (x >> m) x ^= mask;
        }
        return static_cast<std::uint8_t>(product);
    }
    // Multiplies e times, so e = 0 gives 1. Exponents beyond the group order wrap by themselves:
    // with base 2 in GF(16), e = 112 gives the same element as e = 7.
    std::uint8_t power(std::uint8_t a, int e) const {
        std::uint8_t r = 1;
        while (e-- > 0) r = mul(r, a);
        return r;
    }
    // c(x) for a codeword or message array, highest power first (Horner).
    std::uint8_t evaluate(const Bytes& c, std::uint8_t x) const {
        std::uint8_t v = 0;
        // For {1, 2, 3} this computes ((1 * x) + 2) * x + 3, the additions being xors. Leading
        // zeros leave v at 0, so they do not change the value.
        for (std::uint8_t ci : c) v = mul(v, x) ^ ci;
        return v;
    }
};

// An encoder context in a block of the reported size. The state keeps the field pointer, so the
// field must outlive this object, and it points to a generator inside its own block, so a copied
// block would still refer to the first one.
struct Encoder {
    Bytes block;
    int n, k;
    RSEncodeState_8u* get() { return reinterpret_cast<RSEncodeState_8u*>(block.data()); }
    // The size has to be asked for before Init, which writes into the block. Checks here are
    // EXPECT, not ASSERT, because a fatal gtest assertion returns from the function and cannot be
    // used in a constructor.
    Encoder(GFState_8u* field, int n, int k, std::uint8_t root) : n(n), k(k) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevsRSEncodeGetSize_8u(n, k, &size));
        block.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(StatusOk, zevsRSEncodeInit_8u(n, k, field, root, get()));
    }
    // A work buffer of the size the library asks for, n + (n - k) bytes in the cases tested here:
    // 287 for (255, 223). The aliasing tests rely on it being at least n bytes long, since they
    // also use it as the codeword. The fill makes writes to it visible.
    Bytes buffer() {
        int size = 0;
        EXPECT_EQ(StatusOk, zevsRSEncodeGetBufferSize_8u(get(), &size));
        return Bytes(static_cast<std::size_t>(size), 0xA5);
    }
    // Encodes with three separate arrays, which makes the result the reference for the aliasing
    // and overlap tests. The message must hold k symbols; its length is not checked here. The 0x5A
    // fill helps to show parity bytes the encoder left unwritten.
    Bytes encode(const Bytes& message) {
        Bytes codeword(static_cast<std::size_t>(n), 0x5A);
        Bytes work = buffer();
        EXPECT_EQ(StatusOk, zevsRSEncode_8u(message.data(), codeword.data(), get(), work.data()));
        return codeword;
    }
    // g(x) through the public view of the embedded polynomial context,
    // lowest power first.
    Bytes generator() {
        std::uint8_t* coeffs = nullptr;
        // With degree -1 and a null pointer, a call that fails without setting them yields an
        // empty vector and a failed expectation instead of a read through a bad pointer.
        int degree = -1;
        const GFState_8u* field = nullptr;
        EXPECT_EQ(StatusOk, zevsPolyGFGetRef_8u(&coeffs, &degree, &field, get()->pGenPoly));
        // The embedded polynomial must refer to the very field context the encoder was given, not
        // merely an equal one.
        EXPECT_EQ(get()->pGF, field);
        return Bytes(coeffs, coeffs + degree + 1);
    }
};

// Uniform symbols of GF(2^m) when the mask is 2^m - 1. Callers often pass n itself, since n = 2^m
// - 1 here: 7 keeps values in 0..7. Each byte takes one draw, so the order of calls fixes the
// messages a seed gives.
Bytes randomBytes(std::mt19937& rng, int count, unsigned mask) {
    Bytes bytes(static_cast<std::size_t>(count));
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(rng() & mask);
    return bytes;
}

// The symbols 1, 2, ..., count. The count must stay below the field order for these to be valid:
// 11 for GF(16), 223 for GF(256).
Bytes ascending(int count) {
    Bytes bytes(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

// The number in each name is the mask in decimal, 0x11D = 285. The masks include the leading x^m
// bit, which Field::mul needs in order to cancel an overflow.
constexpr unsigned kPoly285 = 0x11D;  // x^8 + x^4 + x^3 + x^2 + 1
constexpr unsigned kPoly391 = 0x187;  // x^8 + x^7 + x^2 + x + 1
constexpr unsigned kPoly19 = 0x13;    // x^4 + x + 1
constexpr unsigned kPoly11 = 0xB;     // x^3 + x + 1

// The fixed part, the n - k + 1 coefficients of g(x), and the tables: the
// field's product rows (32 bytes for each of the n + 1 elements), the k
// remainders x^(n-1-j) mod g(x) in blocks of 16 constants split into nibbles
// (32 bytes a block), 31 bytes of alignment slack, and over GF(256) with at
// most 64 checks the remainders again for GF2P8MULB, 32 or 64 bytes each.
int encoderSize(int n, int k) {
    const int checks = n - k;
    // Since n = 2^m - 1, n == 255 identifies GF(256). The entry widens from 32 to 64 bytes at 33
    // checks and the table disappears at 65, so k = 191 still counts 64 bytes per remainder and k
    // = 190 counts none.
    const int mulbRemainders = n == 255 && checks <= 64 ? k * (checks <= 32 ? 32 : 64) : 0;
    // For (255, 223) there are 32 checks in 2 blocks: 33 + 31 + 32 * 256 + 32 * 223 * 2 + 223 * 32
    // = 29664 bytes on top of the fixed part.
    return static_cast<int>(sizeof(RSEncodeState_8u)) + (checks + 1) + 31 + 32 * (n + 1) + 32 * k * ((checks + 15) / 16) +
           mulbRemainders;
}

// Compares the reported size with the independent formula in encoderSize, so a change to the
// context layout has to be made in both places.
TEST(RSEncodeContext, Sizes) {
    struct Case {
        int n, k;
        Status status;
    };
    // GetSize is given no field, so it accepts (2, 1) although 2 is not 2^m - 1; tying n to the
    // field is left to Init. The accepted cases include both ends of k at n = 255.
    const Case cases[] = {
        {255, 223, StatusOk},         {2, 1, StatusOk},             {255, 1, StatusOk},
        {255, 254, StatusOk},         {15, 11, StatusOk},           {1, 1, StatusOutOfRange},
        {256, 223, StatusOutOfRange}, {255, 0, StatusOutOfRange},   {255, 255, StatusOutOfRange},
        {7, -1, StatusOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " k " << c.k);
        // The -1 is a marker: a refused call must leave the output as it was, which the
        // conditional below checks.
        int size = -1;
        EXPECT_EQ(c.status, zevsRSEncodeGetSize_8u(c.n, c.k, &size));
        EXPECT_EQ(c.status == StatusOk ? encoderSize(c.n, c.k) : -1, size);
    }
    EXPECT_EQ(StatusNullPointer, zevsRSEncodeGetSize_8u(255, 223, nullptr));

    Field gf(8, kPoly285);
    Encoder encoder(gf.get(), 255, 223, 2);
    int size = -1;
    EXPECT_EQ(StatusOk, zevsRSEncodeGetBufferSize_8u(encoder.get(), &size));
    // 255 codeword bytes plus 32 checks.
    EXPECT_EQ(287, size);
    // Reset after the successful call, so that the last expectation of the test covers all
    // refusals in between.
    size = -1;
    EXPECT_EQ(StatusNullPointer, zevsRSEncodeGetBufferSize_8u(nullptr, &size));
    EXPECT_EQ(StatusNullPointer, zevsRSEncodeGetBufferSize_8u(encoder.get(), nullptr));
    // A genuine context of another kind, passed through a cast, must be refused and not read as an
    // encoder.
    EXPECT_EQ(StatusContextMismatch,
              zevsRSEncodeGetBufferSize_8u(reinterpret_cast<const RSEncodeState_8u*>(gf.get()), &size));
    EXPECT_EQ(-1, size);
}

// Every code stays within the size the header promises (the largest are over
// GF(256)), and Init writes inside the reported size wherever malloc may
// place the block.
TEST(RSEncodeContext, InitStaysInsideTheReportedSize) {
    Field gf(8, kPoly285);
    int largest = 0;
    for (int k = 1; k < 255; ++k) largest = std::max(largest, encoderSize(255, k));
    EXPECT_LE(largest, 48000);
    constexpr std::size_t kGuard = 64;
    // k = 142 gives the largest size: its 113 checks need 8 blocks, so the nibble tables take 32 *
    // 142 * 8 = 36352 bytes. 1 and 254 are the ends of the range, 127 fills its 8 blocks exactly
    // with 128 checks, and 223 includes the GF2P8MULB table.
    for (const int k : {1, 127, 142, 223, 254}) {
        const int size = encoderSize(255, k);
        // Steps of 16 move the start through different positions relative to 32- and 64-byte
        // boundaries, so Init uses different amounts of its alignment slack.
        for (std::size_t offset = 0; offset < 64; offset += 16) {
            SCOPED_TRACE(testing::Message() << "k " << k << " offset " << offset);
            // Layout: guard, offset, the context, guard. The context gets exactly the computed
            // size, so a write one byte past it lands in the rear guard.
            Bytes block(kGuard + offset + static_cast<std::size_t>(size) + kGuard, 0xEE);
            std::uint8_t* start = block.data() + kGuard + offset;
            // ASSERT, because intact guards would prove nothing about an Init that refused.
            ASSERT_EQ(StatusOk, zevsRSEncodeInit_8u(255, k, gf.get(), 2, reinterpret_cast<RSEncodeState_8u*>(start)));
            EXPECT_TRUE(std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(kGuard + offset),
                                    [](std::uint8_t b) { return b == 0xEE; }));
            EXPECT_TRUE(std::all_of(block.end() - static_cast<std::ptrdiff_t>(kGuard), block.end(),
                                    [](std::uint8_t b) { return b == 0xEE; }));
        }
    }
}

// Some cases break several rules at once, which pins the order of the checks: null pointers, then
// the kind of context, then n and k, then the root.
TEST(RSEncodeContext, InitRefusalsWriteNothing) {
    Field gf256(8, kPoly285);
    Field gf16(4, kPoly19);
    Field gf2(1, 0x3);
    // A zeroed block as large as a real GF(16) context, so what gives it away is its content and
    // not its size.
    Bytes notAField(gf16.block.size(), 0);
    struct Case {
        const char* what;
        GFState_8u* field;
        int n, k;
        unsigned root;
        Status status;
    };
    // Init demands n = order - 1 and 1 <= k < n. Over GF(2) that means n = 1, which leaves no k.
    // The root must be a nonzero element, so 16 is the first value too large for GF(16).
    const Case cases[] = {
        {"no field", nullptr, 255, 223, 2, StatusNullPointer},
        {"not a field, bad lengths", reinterpret_cast<GFState_8u*>(notAField.data()), 3, 5, 0,
         StatusContextMismatch},
        {"n below order - 1", gf256.get(), 254, 223, 2, StatusOutOfRange},
        {"n above order - 1", gf256.get(), 256, 223, 2, StatusOutOfRange},
        {"n of GF(256) over GF(16)", gf16.get(), 255, 223, 2, StatusOutOfRange},
        {"k = 0", gf16.get(), 15, 0, 2, StatusOutOfRange},
        {"k = n", gf16.get(), 15, 15, 2, StatusOutOfRange},
        {"GF(2): no k fits", gf2.get(), 1, 1, 1, StatusOutOfRange},
        {"root 0", gf256.get(), 255, 223, 0, StatusBadArgument},
        {"root not in GF(16)", gf16.get(), 15, 11, 16, StatusBadArgument},
        {"n wins over root", gf16.get(), 14, 11, 0, StatusOutOfRange},
        {"k wins over root", gf16.get(), 15, 15, 16, StatusOutOfRange},
    };
    Bytes block(400, 0xA5);
    const Bytes before = block;
    auto* state = reinterpret_cast<RSEncodeState_8u*>(block.data());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, zevsRSEncodeInit_8u(c.n, c.k, c.field, static_cast<std::uint8_t>(c.root), state));
        // Compared after each case, so the trace names the refusal that wrote something.
        EXPECT_EQ(before, block);
    }
    EXPECT_EQ(StatusNullPointer, zevsRSEncodeInit_8u(15, 11, gf16.get(), 2, nullptr));
}

TEST(RSEncodeContext, GeneratorPolynomials) {
    Field gf256(8, kPoly285);
    Field gf16(4, kPoly19);
    struct Case {
        Field* field;
        int n, k;
        std::uint8_t root;
        Bytes generator;  // lowest power first
    };
    // The first case can be done by hand: with first root 1 and two checks, g = (x + 1)(x + 2) =
    // x^2 + 3x + 2, stored as {2, 3, 1}. Later roots are the first one times successive powers of
    // 2.
    const Case cases[] = {
        {&gf256, 255, 253, 1, {2, 3, 1}},
        {&gf16, 15, 11, 2, {7, 8, 12, 13, 1}},
        {&gf256, 255, 223, 2, {45,  216, 239, 24,  253, 104, 27, 40,  107, 50,  163, 210, 227, 134, 224, 158, 119,
                               13,  158, 1,   238, 164, 82,  43, 15,  232, 246, 142, 50,  189, 29,  232, 1}},
        {&gf16, 15, 14, 9, {9, 1}},  // k = n - 1: x + root
        {&gf256, 255, 254, 255, {255, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "m " << c.field->m << " k " << c.k << " root " << int(c.root));
        Encoder encoder(c.field->get(), c.n, c.k, c.root);
        const RSEncodeState_8u* state = encoder.get();
        EXPECT_EQ(TagRSEncode, state->tag);
        EXPECT_EQ(c.n, state->codeLength);
        EXPECT_EQ(c.k, state->dataLength);
        EXPECT_EQ(c.field->get(), state->pGF);
        // The generator and its coefficients live inside the block.
        const auto* begin = encoder.block.data();
        const auto* end = begin + encoder.block.size();
        const auto* poly = reinterpret_cast<const std::uint8_t*>(state->pGenPoly);
        EXPECT_TRUE(poly >= begin && poly < end);
        // The last coefficient has index n - k, so that address must still lie before the end of
        // the block.
        EXPECT_TRUE(state->pGenPoly->pCoeffs >= begin && state->pGenPoly->pCoeffs + (c.n - c.k) < end);
        // Capacity counts coefficients, not the degree: 33 for the 32 checks of (255, 223).
        EXPECT_EQ(c.n - c.k + 1, state->pGenPoly->capacity);
        EXPECT_EQ(c.generator, encoder.generator());
    }
}

// The code is systematic: the message symbols come first, unchanged, and the n - k parity symbols
// follow. In the small example the parity is 11, 10, 14, 6.
TEST(RSEncode, WorkedExamples) {
    Field gf16(4, kPoly19);
    Encoder small(gf16.get(), 15, 11, 2);
    EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 10, 14, 6}), small.encode(ascending(11)));

    Field gf256(8, kPoly285);
    Encoder large(gf256.get(), 255, 223, 2);
    Bytes expected = ascending(223);
    const Bytes parity{104, 237, 65, 17, 239, 22,  155, 184, 61,  164, 225, 240, 171, 17, 31,  251,
                       196, 2,   221, 208, 31, 239, 17,  192, 196, 214, 197, 41,  87,  190, 41, 120};
    expected.insert(expected.end(), parity.begin(), parity.end());
    EXPECT_EQ(expected, large.encode(ascending(223)));
}

TEST(RSEncode, SpecialMessages) {
    Field gf16(4, kPoly19);
    Encoder encoder(gf16.get(), 15, 11, 2);
    EXPECT_EQ(Bytes(15, 0), encoder.encode(Bytes(11, 0)));

    // u = 1: the parity is g(x) less its leading 1, highest power first.
    Bytes unit(11, 0);
    // The last message symbol stands for x^(n-k), here x^4. Dividing x^4 by the monic g(x) leaves
    // g(x) without its leading term, so {7, 8, 12, 13, 1} appears in the codeword as 13, 12, 8, 7.
    unit.back() = 1;
    EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 13, 12, 8, 7}), encoder.encode(unit));

    // Leading zero symbols stay in place and the rest is libfec's codeword.
    REQUIRE_LIBFEC();
    Field gf256(8, kPoly285);
    Encoder large(gf256.get(), 255, 223, 2);
    // The third argument is the exponent of the first root and the fourth the number of checks:
    // exponent 1 matches root 2 above, and 32 = 255 - 223.
    const libfec::RSCode oracle(8, kPoly285, 1, 32);
    const std::uint32_t seed = 4;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    // 222 zeros leave just the last symbol of the message.
    for (int zeros : {1, 100, 222}) {
        Bytes message = randomBytes(rng, 223, 0xFF);
        std::fill(message.begin(), message.begin() + zeros, 0);
        // Keeps the last symbol nonzero, so that even with 222 leading zeros the message is not
        // the zero message.
        message.back() |= 1;
        const Bytes codeword = large.encode(message);
        EXPECT_EQ(oracle.codeword(message), codeword) << zeros << " leading zeros";
        EXPECT_EQ(Bytes(static_cast<std::size_t>(zeros), 0), Bytes(codeword.begin(), codeword.begin() + zeros));
    }

    // k = n - 1, g = x + r: the one parity symbol is u(r) r, so c(r) = 0.
    for (std::uint8_t root : {1, 2, 7, 200}) {
        Encoder single(gf256.get(), 255, 254, root);
        const Bytes message = randomBytes(rng, 254, 0xFF);
        const Bytes codeword = single.encode(message);
        EXPECT_EQ(gf256.mul(gf256.evaluate(message, root), root), codeword.back()) << "root " << int(root);
    }
}

// Message, codeword and work buffer sharing storage in each supported way
// give the codeword of three separate arrays.
TEST(RSEncode, SupportedAliasing) {
    Field gf8(3, kPoly11);
    Field gf256(8, kPoly285);
    const std::uint32_t seed = 11;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    struct Code {
        Field* field;
        int n, k;
        std::uint8_t root;
    };
    // Four checks, a single check, and the large code. The small codes have arrays of only a few
    // bytes; the large one has a parity of 32.
    for (const Code& c : {Code{&gf8, 7, 3, 1}, Code{&gf8, 7, 6, 5}, Code{&gf256, 255, 223, 2}}) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " k " << c.k);
        Encoder encoder(c.field->get(), c.n, c.k, c.root);
        const auto n = static_cast<std::size_t>(c.n);
        const auto k = static_cast<std::size_t>(c.k);
        const Bytes message = randomBytes(rng, c.k, static_cast<unsigned>(c.n));
        const Bytes expected = encoder.encode(message);

        Bytes work = encoder.buffer();
        // The message sits at the front of an n-byte array and the parity goes over the 0x5A tail.
        Bytes inPlace(message);
        inPlace.resize(n, 0x5A);
        EXPECT_EQ(StatusOk, zevsRSEncode_8u(inPlace.data(), inPlace.data(), encoder.get(), work.data()));
        EXPECT_EQ(expected, inPlace) << "codeword = message";

        Bytes shared = encoder.buffer();
        EXPECT_EQ(StatusOk, zevsRSEncode_8u(message.data(), shared.data(), encoder.get(), shared.data()));
        // The buffer is longer than the codeword, so just its first n bytes are compared.
        EXPECT_EQ(expected, Bytes(shared.begin(), shared.begin() + c.n)) << "buffer = codeword";

        Bytes messageInBuffer = encoder.buffer();
        std::copy(message.begin(), message.end(), messageInBuffer.begin());
        Bytes codeword(n, 0x5A);
        EXPECT_EQ(StatusOk,
                  zevsRSEncode_8u(messageInBuffer.data(), codeword.data(), encoder.get(), messageInBuffer.data()));
        EXPECT_EQ(expected, codeword) << "buffer = message";

        Bytes all = encoder.buffer();
        std::copy(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(k), all.begin());
        EXPECT_EQ(StatusOk, zevsRSEncode_8u(all.data(), all.data(), encoder.get(), all.data()));
        EXPECT_EQ(expected, Bytes(all.begin(), all.begin() + c.n)) << "all three one array";
    }
}

// Offsets into one arena for the (7, 3) code: message 3 bytes, codeword 7,
// buffer 11.  A message and codeword that partly overlap are refused
// untouched; the work buffer is never read or written, so it may lie
// anywhere, and a call succeeds wherever the allocator put the arrays.
TEST(RSEncode, OverlapsOfMessageAndCodeword) {
    Field gf8(3, kPoly11);
    Encoder encoder(gf8.get(), 7, 3, 1);
    const Bytes message{1, 2, 3};
    const Bytes expected = encoder.encode(message);
    struct Case {
        const char* what;
        int msg, codeword, buffer;
        Status status;
    };
    // A message and codeword may start at the same byte or share none. Codeword 1..7 against
    // message 0..2 is refused, while 3..9 merely touches it and is accepted. The highest byte in
    // use is 30, within the arena of 40.
    const Case cases[] = {
        {"codeword one past the message", 0, 1, 20, StatusBadArgument},
        {"message inside the codeword", 2, 0, 20, StatusBadArgument},
        {"codeword right after the message, buffer = message", 0, 3, 0, StatusOk},
        {"buffer one past the codeword", 0, 10, 11, StatusOk},
        {"buffer ends in the codeword", 0, 20, 10, StatusOk},
        {"buffer one past the message", 0, 10, 1, StatusOk},
        {"codeword = message, buffer over its end", 0, 0, 6, StatusOk},
        {"buffer = codeword, message in its tail", 28, 20, 20, StatusOk},
        {"three arrays side by side", 0, 3, 10, StatusOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes arena(40, 0xA5);
        std::copy(message.begin(), message.end(), arena.begin() + c.msg);
        // The expected arena differs from the input in the 7 codeword bytes alone, so comparing
        // whole arenas also catches writes to the work buffer or beyond the codeword.
        Bytes after = arena;
        std::copy(expected.begin(), expected.end(), after.begin() + c.codeword);
        const Bytes before = arena;
        std::uint8_t* base = arena.data();
        EXPECT_EQ(c.status, zevsRSEncode_8u(base + c.msg, base + c.codeword, encoder.get(), base + c.buffer));
        EXPECT_EQ(c.status == StatusOk ? after : before, arena);
    }
}

// Two separate allocations that happen to lie back to back behave as any two.
TEST(RSEncode, CodewordRightAfterTheMessage) {
    Field gf256(8, kPoly285);
    Encoder encoder(gf256.get(), 255, 223, 2);
    // Byte arrays need no padding, so cw starts right at offset 223.
    struct {
        std::uint8_t msg[223];
        std::uint8_t cw[255];
    } adjacent;
    for (int i = 0; i < 223; ++i) adjacent.msg[i] = static_cast<std::uint8_t>(7 * i + 1);
    const Bytes expected = encoder.encode(Bytes(adjacent.msg, adjacent.msg + 223));
    // The work buffer starts at msg, and its nominal 287 bytes reach into cw. The call must still
    // succeed, as the buffer's position has no bearing on the result.
    EXPECT_EQ(StatusOk, zevsRSEncode_8u(adjacent.msg, adjacent.cw, encoder.get(), adjacent.msg));
    EXPECT_EQ(expected, Bytes(adjacent.cw, adjacent.cw + 255));
}

TEST(RSEncode, ArgumentStatuses) {
    Field gf16(4, kPoly19);
    Encoder encoder(gf16.get(), 15, 11, 2);
    Bytes message = ascending(11);
    Bytes codeword(15, 0x5A);
    Bytes work = encoder.buffer();
    const Bytes codewordBefore = codeword;
    const Bytes workBefore = work;
    auto* notEncoder = reinterpret_cast<const RSEncodeState_8u*>(gf16.get());
    // Each null check is repeated with a context of the wrong kind: the null pointer must be
    // reported first, so the status does not depend on the state.
    const RSEncodeState_8u* states[] = {encoder.get(), notEncoder};
    for (const RSEncodeState_8u* state : states) {
        EXPECT_EQ(StatusNullPointer, zevsRSEncode_8u(nullptr, codeword.data(), state, work.data()));
        EXPECT_EQ(StatusNullPointer, zevsRSEncode_8u(message.data(), nullptr, state, work.data()));
        EXPECT_EQ(StatusNullPointer, zevsRSEncode_8u(message.data(), codeword.data(), state, nullptr));
    }
    EXPECT_EQ(StatusNullPointer, zevsRSEncode_8u(message.data(), codeword.data(), nullptr, work.data()));

    int size = 0;
    // The decoder context has the same n, k, field and root as the encoder, so nothing but its
    // kind can cause the mismatch.
    ASSERT_EQ(StatusOk, zevsRSDecodeGetSize_8u(15, 11, &size));
    Bytes decoder(static_cast<std::size_t>(size));
    ASSERT_EQ(StatusOk,
              zevsRSDecodeInit_8u(15, 11, gf16.get(), 2, reinterpret_cast<RSDecodeState_8u*>(decoder.data())));
    EXPECT_EQ(StatusContextMismatch,
              zevsRSEncode_8u(message.data(), codeword.data(),
                              reinterpret_cast<const RSEncodeState_8u*>(decoder.data()), work.data()));

    // Bytes outside GF(16), first or last, are refused before anything is
    // written.
    for (std::size_t at : {std::size_t{0}, std::size_t{10}}) {
        Bytes bad = message;
        // 16 is the smallest byte outside GF(16) and 0xFF the largest. Positions 0 and 10 are the
        // first and last of the 11 symbols, so a scan that stops short is caught.
        bad[at] = at == 0 ? 16 : 0xFF;
        EXPECT_EQ(StatusOutOfRange, zevsRSEncode_8u(bad.data(), codeword.data(), encoder.get(), work.data()));
    }
    // Checked once at the end, this covers every refused call above.
    EXPECT_EQ(codewordBefore, codeword);
    EXPECT_EQ(workBefore, work);
}

// Seeded random messages over several codes: byte for byte libfec's
// codeword, and zero at every root r a^i, i < n - k, of the generator.
TEST(RSEncode, AgreesWithLibfecAndVanishesAtRoots) {
    REQUIRE_LIBFEC();
    struct Code {
        int m;
        unsigned mask;
        std::vector<int> ks;
    };
    // The values of k run from few to many and include n - 1, a single check, for most of the
    // fields.
    const Code codes[] = {
        {8, kPoly285, {1, 128, 223, 239, 254}},
        {8, kPoly391, {200, 223, 251}},
        {4, kPoly19, {1, 7, 11, 14}},
        {3, kPoly11, {1, 3, 6}},
        {2, 0x7, {1, 2}},
    };
    const std::uint32_t seed = 2024;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (const Code& code : codes) {
        Field field(code.m, code.mask);
        const int n = (1 << code.m) - 1;
        // Exponents of the first root. 112 exceeds n in the small fields and wraps there: to 7 for
        // n = 15, 0 for n = 7 and 1 for n = 3.
        for (int b : {0, 1, 112}) {
            const std::uint8_t root = field.power(2, b);
            for (int k : code.ks) {
                SCOPED_TRACE(testing::Message() << "m " << code.m << " poly 0x" << std::hex << code.mask << std::dec
                                                << " k " << k << " first root a^" << b);
                Encoder encoder(field.get(), n, k, root);
                // The oracle gets the reduced exponent, which names the same root because a^n = 1:
                // field.power(2, 112) and a^7 agree in GF(16).
                const libfec::RSCode oracle(code.m, static_cast<int>(code.mask), b % n, n - k);
                for (int trial = 0; trial < 12; ++trial) {
                    const Bytes message = randomBytes(rng, k, static_cast<unsigned>(n));
                    const Bytes codeword = encoder.encode(message);
                    ASSERT_EQ(oracle.codeword(message), codeword) << "trial " << trial;
                    std::uint8_t x = root;
                    // Steps x through root, 2 * root, 4 * root and so on using the reference
                    // multiplication. A codeword is a multiple of g(x), so it must vanish at all n
                    // - k of them; this check relies on neither libfec nor the library's tables.
                    for (int i = 0; i < n - k; ++i, x = field.mul(x, 2)) {
                        ASSERT_EQ(0, field.evaluate(codeword, x)) << "trial " << trial << " root " << i;
                    }
                }
            }
        }
    }
}

}  // namespace

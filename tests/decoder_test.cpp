// SPDX-License-Identifier: MIT
// Reed-Solomon decoders: context, buffer sizes, argument checks, the worked
// GF(8) examples and the guarantee that StatusOk means a codeword.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "rs/decoder_state.h"
#include "tests/fixtures.h"
#include "tests/libfec_oracle.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;
using Decoder = Status (*)(const int*, int, std::uint8_t*, const RSDecodeState_8u*, std::uint8_t*);

using fixtures::Field;

// Holds a decoder context in a plain byte vector sized by the library's own query, so the tests
// see the context as a block of memory. The checks use EXPECT because a constructor cannot return
// early from an ASSERT; a failed query leaves size at 0 unless the library wrote it.
struct DecoderContext {
    std::vector<std::uint8_t> block;
    RSDecodeState_8u* get() { return reinterpret_cast<RSDecodeState_8u*>(block.data()); }
    DecoderContext(GFState_8u* field, int n, int k, std::uint8_t root) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevsRSDecodeGetSize_8u(n, k, &size));
        block.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(StatusOk, zevsRSDecodeInit_8u(n, k, field, root, get()));
    }
    // The two decoders need different amounts of work memory, so the caller says which one it will
    // run. The fill is 0xA5 and not zero, so that a decoder counting on cleared work memory would
    // give wrong results here.
    Bytes buffer(bool euclid) {
        int size = 0;
        EXPECT_EQ(StatusOk, euclid ? zevsRSDecodeEEGetBufferSize_8u(get(), &size)
                                   : zevsRSDecodeBMGetBufferSize_8u(get(), &size));
        return Bytes(static_cast<std::size_t>(size), 0xA5);
    }
};

// Pairs a decoder with its name for failure messages and with the flag that DecoderContext::buffer
// needs to pick the matching size query.
struct NamedDecoder {
    const char* name;
    Decoder decode;
    bool euclid;
};
// The order matters: several tests index this array directly, taking 0 as BM and 1 as EE when they
// choose a buffer, print counts or split threads.
const NamedDecoder kDecoders[] = {{"BM", zevsRSDecodeBM_8u, false}, {"EE", zevsRSDecodeEE_8u, true}};

// GF(8) with x^3 + x + 1, the (7, 3) code with first root 1.
class SmallCode : public ::testing::Test {
protected:
    // Must stay declared before decoder, because members are initialised in declaration order and
    // decoder's initialiser calls field.get(). 0xB is binary 1011, the polynomial x^3 + x + 1.
    Field field{3, 0xB};
    DecoderContext decoder{field.get(), 7, 3, 1};
    // Since 1 is a root of the generator, the XOR of all seven symbols is zero: 1^2^3 = 0 and
    // 7^6^4^5 = 0. With n - k = 4, a word can be repaired while twice the errors plus the erasures
    // is at most 4.
    const Bytes codeword{1, 2, 3, 7, 6, 4, 5};
};

TEST_F(SmallCode, WorkedExamples) {
    struct Case {
        Bytes received;
        std::vector<int> erasures;
        Status expected;
    };
    // Compare each word with the codeword to see what it costs. In the third case the erasures 0
    // and 4 use 2 and the error at 6 (5 became 2) uses another 2, exactly the limit of 4. Three
    // errors would need 6. The last word has XOR 7, so it is no codeword.
    const Case cases[] = {
        {{1, 2, 3, 7, 6, 4, 5}, {}, StatusOk},
        {{1, 7, 3, 7, 6, 5, 5}, {}, StatusOk},             // errors at 1 and 5
        {{0, 2, 3, 7, 0, 4, 2}, {0, 4}, StatusOk},         // two erasures, error at 6
        {{0, 2, 2, 7, 7, 4, 5}, {}, StatusDecodeFailure},  // three errors
        // Repeated erasure positions fail, unless the syndromes are all zero.
        {{1, 2, 3, 1, 6, 4, 5}, {3, 3}, StatusDecodeFailure},
        {{1, 7, 3, 7, 6, 4, 5}, {0, 0}, StatusDecodeFailure},
        {{1, 2, 3, 7, 6, 4, 5}, {2, 2}, StatusOk},
        // Beyond capacity and not a codeword: must not come back as success.
        {{5, 6, 1, 2, 0, 6, 1}, {}, StatusDecodeFailure},
    };
    for (const NamedDecoder& d : kDecoders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << d.name << " received " << testing::PrintToString(c.received));
            Bytes word = c.received;
            Bytes buffer = decoder.buffer(d.euclid);
            // An empty vector may return any pointer from data(), so the case without erasures
            // passes an explicit null.
            const int* list = c.erasures.empty() ? nullptr : c.erasures.data();
            EXPECT_EQ(c.expected, d.decode(list, static_cast<int>(c.erasures.size()), word.data(), decoder.get(),
                                           buffer.data()));
            // Checks both halves of the contract: success must leave the corrected codeword in
            // place, and failure must leave the received bytes as they were, with no partial
            // correction.
            EXPECT_EQ(c.expected == StatusOk ? codeword : c.received, word);
        }
    }
}

// With no errors, all four check symbols can be spent on erasures, so four is the longest list
// that can be decoded. The window of four adjacent positions starts at 0, 1, 2 and 3, which takes
// it from the first symbol to the last.
TEST_F(SmallCode, ErasuresOnlyUpToRedundancy) {
    for (const NamedDecoder& d : kDecoders) {
        for (int first = 0; first + 4 <= 7; ++first) {
            const std::vector<int> erasures{first, first + 1, first + 2, first + 3};
            Bytes word = codeword;
            // The mask p + 1 runs from 1 to 7, so it is never zero and the symbol really changes,
            // yet it fits in three bits and the result is still an element of GF(8).
            for (int p : erasures) word[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(p + 1);
            Bytes buffer = decoder.buffer(d.euclid);
            SCOPED_TRACE(testing::Message() << d.name << " erasures from " << first);
            EXPECT_EQ(StatusOk, d.decode(erasures.data(), 4, word.data(), decoder.get(), buffer.data()));
            EXPECT_EQ(codeword, word);
        }
    }
}

// Several calls carry more than one bad argument on purpose, and the expected status shows which
// check comes first: null pointers, then the context, then the erasure list.
TEST_F(SmallCode, RefusedCallsWriteNothing) {
    Bytes wrongField(64, 0);
    const int atN[] = {7};
    const int negative[] = {-1};
    const int fine[] = {0, 6};
    for (const NamedDecoder& d : kDecoders) {
        SCOPED_TRACE(d.name);
        Bytes buffer = decoder.buffer(d.euclid);
        const Bytes bufferBefore = buffer;
        // A correctable word, with errors at 1 and 5. A decoder that went on working after finding
        // a bad argument would change it and be caught by the comparison with wordBefore.
        Bytes word{1, 7, 3, 7, 6, 5, 5};
        const Bytes wordBefore = word;
        // A field context passed off as a decoder context: real, initialised memory, but of the
        // wrong kind.
        auto* other = reinterpret_cast<const RSDecodeState_8u*>(field.get());
        EXPECT_EQ(StatusNullPointer, d.decode(nullptr, 0, nullptr, decoder.get(), buffer.data()));
        EXPECT_EQ(StatusNullPointer, d.decode(nullptr, 0, word.data(), nullptr, buffer.data()));
        // The context is wrong as well as the buffer being null, so this result shows that the
        // null check comes before the context check.
        EXPECT_EQ(StatusNullPointer, d.decode(nullptr, 0, word.data(), other, nullptr));
        // Position 7 is also invalid here, so a mismatch status means that the context is checked
        // before the erasure positions.
        EXPECT_EQ(StatusContextMismatch, d.decode(atN, 1, word.data(), other, buffer.data()));
        // Valid positions are 0 to 6, so 7 is the first one past the end.
        EXPECT_EQ(StatusBadArgument, d.decode(atN, 1, word.data(), decoder.get(), buffer.data()));
        EXPECT_EQ(StatusBadArgument, d.decode(negative, 1, word.data(), decoder.get(), buffer.data()));
        EXPECT_EQ(StatusBadArgument, d.decode(fine, -1, word.data(), decoder.get(), buffer.data()));
        // Five erasures exceed the redundancy of 4. The array holds only two entries, so the count
        // has to be refused before the entries are read.
        EXPECT_EQ(StatusBadArgument, d.decode(fine, 5, word.data(), decoder.get(), buffer.data()));
        EXPECT_EQ(bufferBefore, buffer);
        EXPECT_EQ(wordBefore, word);

        // A work buffer over the codeword, and received bytes outside GF(8).
        Bytes shared = decoder.buffer(d.euclid);
        // Places the seven symbols in the last seven bytes of the work buffer, so that word and
        // buffer overlap completely.
        std::copy(word.begin(), word.end(), shared.end() - 7);
        const Bytes sharedBefore = shared;
        EXPECT_EQ(StatusBadArgument, d.decode(nullptr, 0, shared.data() + shared.size() - 7, decoder.get(),
                                              shared.data()));
        EXPECT_EQ(sharedBefore, shared);
        // The whole reported size counts, not only the part a word needs.
        Bytes tail = decoder.buffer(d.euclid);
        const std::size_t reported = tail.size();
        // The word starts at the last reported byte and runs 6 bytes beyond it, so the two ranges
        // share exactly one byte. The vector grows by 6 so that the whole word still lies in owned
        // memory.
        tail.resize(reported + 6);
        std::copy(word.begin(), word.end(), tail.begin() + static_cast<std::ptrdiff_t>(reported) - 1);
        const Bytes tailBefore = tail;
        EXPECT_EQ(StatusBadArgument, d.decode(nullptr, 0, tail.data() + reported - 1, decoder.get(), tail.data()));
        EXPECT_EQ(tailBefore, tail);
        // Elements of GF(8) are 0 to 7, so the 8 at position 3 is the smallest byte that must be
        // refused.
        Bytes outside{1, 2, 3, 8, 6, 4, 5};
        EXPECT_EQ(StatusOutOfRange, d.decode(nullptr, 0, outside.data(), decoder.get(), buffer.data()));
        EXPECT_EQ((Bytes{1, 2, 3, 8, 6, 4, 5}), outside);
        EXPECT_EQ(bufferBefore, buffer);
    }
}

// An erased symbol is not read: any byte may stand there, even one outside
// GF(8), while the same byte elsewhere is refused.
TEST_F(SmallCode, AnyByteMayStandAtAnErasedPosition) {
    const std::vector<int> erasures{0, 3};
    for (const NamedDecoder& d : kDecoders) {
        // Neither 0xFF nor 0x80 is an element of GF(8), but both stand at erased positions. Two
        // erasures and one error use 2 + 2 = 4, the full capacity.
        Bytes word{0xFF, 2, 3, 0x80, 6, 4, 1};  // and an error at 6
        Bytes buffer = decoder.buffer(d.euclid);
        EXPECT_EQ(StatusOk, d.decode(erasures.data(), 2, word.data(), decoder.get(), buffer.data())) << d.name;
        EXPECT_EQ(codeword, word) << d.name;
        // Positions 0 and 3 are still listed as erased and hold correct values here; the bad byte
        // is at 6, which is not listed, so it must be refused.
        Bytes refused{1, 2, 3, 7, 6, 4, 0x80};
        EXPECT_EQ(StatusOutOfRange, d.decode(erasures.data(), 2, refused.data(), decoder.get(), buffer.data()))
            << d.name;
        EXPECT_EQ((Bytes{1, 2, 3, 7, 6, 4, 0x80}), refused) << d.name;

        // Read as 0, the erased symbol completes the zero codeword at once,
        // also when the list names it twice.
        const int twice[] = {3, 3};
        // Count 1 reads only the first entry of the array and count 2 reads the repeated position.
        // The repetition is accepted because the syndromes are zero; in WorkedExamples the same
        // kind of list fails when they are not.
        for (int count : {1, 2}) {
            Bytes zero{0, 0, 0, 0xFF, 0, 0, 0};
            EXPECT_EQ(StatusOk, d.decode(twice, count, zero.data(), decoder.get(), buffer.data())) << d.name;
            EXPECT_EQ(Bytes(7, 0), zero) << d.name << " listed " << count;
        }
    }
}

TEST_F(SmallCode, NullListOrZeroCountMeansNoErasures) {
    const int list[] = {0, 1, 2};
    for (const NamedDecoder& d : kDecoders) {
        // With a null list the count is ignored: 5 and -3 would both be refused beside a real
        // list. A count of 0 likewise makes the list's contents irrelevant. The word has two
        // errors, so it decodes only if no erasures are assumed. The first pair spells out its
        // type so that the other braces can be deduced from it.
        for (auto [l, count] : {std::pair<const int*, int>{nullptr, 5}, {nullptr, -3}, {list, 0}}) {
            Bytes word{1, 7, 3, 7, 6, 5, 5};
            Bytes buffer = decoder.buffer(d.euclid);
            EXPECT_EQ(StatusOk, d.decode(l, count, word.data(), decoder.get(), buffer.data())) << d.name;
            EXPECT_EQ(codeword, word) << d.name;
        }
    }
}

// The tables a decoder context carries: the field's product rows (32 bytes
// for each of the n + 1 elements), the k remainders x^(n-1-j) mod g(x) in
// blocks of 16 constants split into nibbles (32 bytes a block), the 3(n - k) + 2
// blocks of the evaluations, and 31 bytes of alignment slack; in fields of at
// most 16 elements (n <= 15), 256 bytes for each position and for each power
// up to n - k of the sums at every position and every point.
int decoderTableBytes(int n, int k) {
    // The factor 2n - k + 1 is n positions plus the n - k + 1 powers from 0 to n - k. For (15, 11)
    // that is 15 + 5 = 20 tables.
    const int smallFieldTables = n <= 15 ? 256 * (2 * n - k + 1) : 0;
    const int trialPoints = 256;
    // A further copy of the remainders, counted only for n = 255 with redundancy up to 64. Each of
    // the k entries takes 32 bytes, or 64 once the redundancy passes 32.
    const int mulbRemainders = n == 255 && n - k <= 64 ? k * (n - k <= 32 ? 32 : 64) : 0;
    // Adding 15 before dividing by 16 rounds up to whole blocks: a redundancy of 4 takes one
    // block, 32 takes two and 33 takes three.
    return 31 + 32 * (n + 1) + 32 * k * ((n - k + 15) / 16) + mulbRemainders + trialPoints + 32 * (3 * (n - k) + 2) +
           smallFieldTables;
}

TEST(DecoderContext, SizeQuery) {
    const int header = static_cast<int>(sizeof(RSDecodeState_8u));
    struct Case {
        int n, k;
        Status status;
    };
    const Case cases[] = {{255, 223, StatusOk},       {15, 11, StatusOk},         {2, 1, StatusOk},
                          {255, 1, StatusOk},         {255, 254, StatusOk},       {256, 1, StatusOutOfRange},
                          {1, 1, StatusOutOfRange},   {15, 15, StatusOutOfRange}, {15, 0, StatusOutOfRange}};
    for (const Case& c : cases) {
        // The starting value of -1 cannot be a real size, so finding it again after a refused
        // query proves that the output was not written.
        int size = -1;
        EXPECT_EQ(c.status, zevsRSDecodeGetSize_8u(c.n, c.k, &size)) << c.n << "," << c.k;
        // Besides the header and the tables, the context holds n - k bytes, one for each root of
        // the generator.
        EXPECT_EQ(c.status == StatusOk ? header + (c.n - c.k) + decoderTableBytes(c.n, c.k) : -1, size)
            << c.n << "," << c.k;
    }
    // The values 0 and 0 are out of range too, so this result shows that the null pointer is
    // reported first.
    EXPECT_EQ(StatusNullPointer, zevsRSDecodeGetSize_8u(0, 0, nullptr));
}

// Every code stays within the size the header promises (the largest are over
// GF(256)), and Init writes inside the reported size wherever malloc may
// place the block, the small fields' tables included.
TEST(DecoderContext, InitStaysInsideTheReportedSize) {
    Field gf(8, 0x11D);
    int largest = 0;
    for (int k = 1; k < 255; ++k) {
        int size = 0;
        ASSERT_EQ(StatusOk, zevsRSDecodeGetSize_8u(255, k, &size));
        largest = std::max(largest, size);
    }
    // By the sum in decoderTableBytes the peak is at k = 110: redundancy 145 needs 10 blocks for
    // each remainder, and tables and roots together come to 57808 bytes. That leaves 192 for the
    // header, so even a small new table can break this limit.
    EXPECT_LE(largest, 58000);
    constexpr std::size_t kGuard = 64;
    Field gf16(4, 0x13);
    Field gf8(3, 0xB);
    struct Code {
        GFState_8u* field;
        int n, k;
    };
    // Mixes the extremes of k with values between them. k = 142 has the most remainder blocks of
    // any code with n = 255: redundancy 113 rounds up to 8 blocks, 1136 in all.
    const Code codes[] = {{gf.get(), 255, 1},   {gf.get(), 255, 127}, {gf.get(), 255, 142}, {gf.get(), 255, 223},
                          {gf.get(), 255, 254}, {gf16.get(), 15, 1},  {gf16.get(), 15, 11}, {gf16.get(), 15, 14},
                          {gf8.get(), 7, 1},    {gf8.get(), 7, 6}};
    for (const auto& [field, n, k] : codes) {
        int size = 0;
        ASSERT_EQ(StatusOk, zevsRSDecodeGetSize_8u(n, k, &size));
        // Allocators commonly align to 16 bytes, so a block can start at four different places
        // relative to a 64-byte boundary. The offsets 0, 16, 32 and 48 cover all four, and with
        // them different uses of the alignment slack.
        for (std::size_t offset = 0; offset < 64; offset += 16) {
            SCOPED_TRACE(testing::Message() << "n " << n << " k " << k << " offset " << offset);
            std::vector<std::uint8_t> block(kGuard + offset + static_cast<std::size_t>(size) + kGuard, 0xEE);
            std::uint8_t* start = block.data() + kGuard + offset;
            ASSERT_EQ(StatusOk, zevsRSDecodeInit_8u(n, k, field, 2, reinterpret_cast<RSDecodeState_8u*>(start)));
            // The bytes before the block, offset included, and the guard after it must still hold
            // 0xEE. A write outside the reported size shows up here as long as it lands in those
            // bytes.
            EXPECT_TRUE(std::all_of(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(kGuard + offset),
                                    [](std::uint8_t b) { return b == 0xEE; }));
            EXPECT_TRUE(std::all_of(block.end() - static_cast<std::ptrdiff_t>(kGuard), block.end(),
                                    [](std::uint8_t b) { return b == 0xEE; }));
        }
    }
}

TEST(DecoderContext, InitChecksInOrderAndWritesNothingWhenRefused) {
    Field gf16(4, 0x13);
    int size = 0;
    ASSERT_EQ(StatusOk, zevsRSDecodeGetSize_8u(15, 11, &size));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(size), 0xEE);
    auto* state = reinterpret_cast<RSDecodeState_8u*>(block.data());
    // Points at the block itself, which holds nothing but 0xEE bytes and so cannot pass for an
    // initialised field.
    auto* notAField = reinterpret_cast<const GFState_8u*>(block.data());
    struct Case {
        const GFState_8u* field;
        int n, k;
        std::uint8_t root;
        RSDecodeState_8u* state;
        Status status;
    };
    // Where a row has two faults, the status shows the order of the checks. The row with notAField
    // also has bad sizes and a zero root, yet reports the context; the row with k = 15 and root 0
    // reports the range. A root must be a nonzero element of the field, so for GF(16) both 0 and
    // 16 are refused.
    const Case cases[] = {
        {nullptr, 15, 11, 1, state, StatusNullPointer},  {gf16.get(), 15, 11, 1, nullptr, StatusNullPointer},
        {notAField, 0, 0, 0, state, StatusContextMismatch}, {gf16.get(), 255, 223, 1, state, StatusOutOfRange},
        {gf16.get(), 15, 15, 0, state, StatusOutOfRange}, {gf16.get(), 15, 0, 1, state, StatusOutOfRange},
        {gf16.get(), 15, 11, 16, state, StatusBadArgument}, {gf16.get(), 15, 11, 0, state, StatusBadArgument},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, zevsRSDecodeInit_8u(c.n, c.k, c.field, c.root, c.state)) << c.n << "," << c.k;
        EXPECT_EQ(std::vector<std::uint8_t>(block.size(), 0xEE), block);
    }
    // The same block and field succeed once the arguments are right, so the refusals above came
    // from the values varied in the table.
    EXPECT_EQ(StatusOk, zevsRSDecodeInit_8u(15, 11, gf16.get(), 1, state));
}

TEST(DecoderContext, RootsAndBufferSizes) {
    Field gf256(8, 0x11D);
    DecoderContext wide(gf256.get(), 255, 251, 1);
    // The roots are successive powers of the field's generator, starting at the given first root:
    // with root 1 and 255 - 251 = 4 check symbols they are 1, 2, 4 and 8.
    EXPECT_EQ((Bytes{1, 2, 4, 8}), Bytes(wide.get()->pRoots, wide.get()->pRoots + 4));
    DecoderContext rs255(gf256.get(), 255, 223, 2);
    Field gf16(4, 0x13);
    DecoderContext rs15(gf16.get(), 15, 11, 2);
    int bm = 0, ee = 0;
    EXPECT_EQ(StatusOk, zevsRSDecodeBMGetBufferSize_8u(rs255.get(), &bm));
    EXPECT_EQ(StatusOk, zevsRSDecodeEEGetBufferSize_8u(rs255.get(), &ee));
    // All four expected sizes fit a simple rule. BM takes n + 3(n - k + 1) bytes: 255 + 99 = 354
    // and 15 + 15 = 30. EE takes n + 5(n - k + 1): 255 + 165 = 420 and 15 + 25 = 40.
    EXPECT_EQ(354, bm);
    EXPECT_EQ(420, ee);
    EXPECT_EQ(StatusOk, zevsRSDecodeBMGetBufferSize_8u(rs15.get(), &bm));
    EXPECT_EQ(StatusOk, zevsRSDecodeEEGetBufferSize_8u(rs15.get(), &ee));
    EXPECT_EQ(30, bm);
    EXPECT_EQ(40, ee);
    auto* notADecoder = reinterpret_cast<const RSDecodeState_8u*>(gf16.get());
    EXPECT_EQ(StatusNullPointer, zevsRSDecodeBMGetBufferSize_8u(nullptr, &bm));
    EXPECT_EQ(StatusNullPointer, zevsRSDecodeEEGetBufferSize_8u(rs15.get(), nullptr));
    EXPECT_EQ(StatusContextMismatch, zevsRSDecodeBMGetBufferSize_8u(notADecoder, &bm));
    EXPECT_EQ(StatusContextMismatch, zevsRSDecodeEEGetBufferSize_8u(notADecoder, &ee));
}

// A full-length code over GF(2^m) with first root g^b, built by zevDI and by
// libfec (fcr = b, prim = 1), which serves as the independent reference.
struct CodeCase {
    int m;
    unsigned polynomial;
    int k;
    int firstRootLog;
};

class ReferenceCode {
public:
    explicit ReferenceCode(const CodeCase& c)
        : n((1 << c.m) - 1), k(c.k), field(c.m, c.polynomial), decoder(field.get(), n, k, rootOf(c)),
          fec(c.m, static_cast<int>(c.polynomial), c.firstRootLog, n - k) {}

    Bytes randomCodeword(std::mt19937& rng) {
        Bytes message(static_cast<std::size_t>(k));
        // The remainder modulo n + 1 = 2^m can be any element of the field, zero included.
        for (std::uint8_t& symbol : message) symbol = static_cast<std::uint8_t>(rng() % (n + 1));
        return fec.codeword(message);
    }
    // Syndromes all zero: libfec finds nothing to correct.
    bool isCodeword(Bytes word) { return fec.decode(word.data(), {}) == 0; }

    // The declaration order is the initialisation order and has to stay as it is: decoder is built
    // from n, k and field, and rootOf reads field while decoder is being initialised.
    const int n, k;
    Field field;
    DecoderContext decoder;
    libfec::RSCode fec;

private:
    std::uint8_t rootOf(const CodeCase& c) {
        std::uint8_t root = 0;
        EXPECT_EQ(StatusOk, zevsGFExpAlpha_8u(static_cast<std::uint8_t>(c.firstRootLog), &root, field.get()));
        return root;
    }
};

// The redundancies run from 2 to 64 and are all even; the odd ones are left to
// SmallFieldsAtEveryRedundancy. Two later tests take entry 0 by index and depend on its redundancy
// of 32.
const CodeCase kCodes[] = {
    {8, 0x11D, 223, 1}, {8, 0x11D, 239, 0}, {8, 0x187, 223, 112}, {8, 0x187, 191, 1}, {8, 0x11D, 253, 112},
    {4, 0x13, 11, 1},   {4, 0x13, 7, 0},    {4, 0x19, 9, 3},      {3, 0xB, 3, 1},     {3, 0xD, 5, 0},
};

// Corrupts nu random symbols and erases rho others (erased symbols get any value).
struct Corruption {
    Bytes received;
    // Only the erased positions are recorded. The positions of the errors are not kept, since
    // finding them is the decoder's task.
    std::vector<int> erasures;
};
// Needs nu + rho <= n, because both loops take their positions from one shuffled list. That list
// also makes all positions distinct, so an error never falls on an erasure and no erasure is
// listed twice.
Corruption corrupt(const Bytes& codeword, int nu, int rho, int n, std::mt19937& rng) {
    std::vector<int> positions(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) positions[static_cast<std::size_t>(i)] = i;
    std::shuffle(positions.begin(), positions.end(), rng);
    Corruption c{codeword, {}};
    for (int i = 0; i < nu; ++i) {
        auto& symbol = c.received[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])];
        // The mask lies between 1 and n = 2^m - 1, so the symbol always changes and stays within
        // the field. An erased symbol, in contrast, may happen to receive its correct value.
        symbol = static_cast<std::uint8_t>(symbol ^ (1 + rng() % n));
    }
    for (int i = nu; i < nu + rho; ++i) {
        const int p = positions[static_cast<std::size_t>(i)];
        c.erasures.push_back(p);
        c.received[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(rng() % (n + 1));
    }
    return c;
}

// Allocates a freshly filled buffer for each call, so no result can depend on what an earlier
// decoding left behind.
Status runDecoder(const NamedDecoder& d, DecoderContext& decoder, Bytes& word, const std::vector<int>& erasures) {
    Bytes buffer = decoder.buffer(d.euclid);
    return d.decode(erasures.empty() ? nullptr : erasures.data(), static_cast<int>(erasures.size()), word.data(),
                    decoder.get(), buffer.data());
}

TEST(DecoderAgainstLibfec, CorrectsEveryPatternWithinCapacity) {
    REQUIRE_LIBFEC();
    for (const CodeCase& code : kCodes) {
        ReferenceCode rc(code);
        const int checks = rc.n - rc.k;
        // A fixed seed for each code makes a failing trial repeatable from the values in the
        // trace.
        std::mt19937 rng(1234u + static_cast<unsigned>(code.polynomial + code.k));
        for (int trial = 0; trial < 60; ++trial) {
            const int rho = static_cast<int>(rng() % (checks + 1));
            // Draws errors only from what the erasures leave over, so 2 * nu + rho <= checks. With
            // 32 checks and rho = 5, nu is 0 to 13, and 13 errors use 26 + 5 = 31.
            const int nu = static_cast<int>(rng() % ((checks - rho) / 2 + 1));
            const Bytes codeword = rc.randomCodeword(rng);
            const Corruption c = corrupt(codeword, nu, rho, rc.n, rng);
            SCOPED_TRACE(testing::Message() << "m=" << code.m << " poly=" << code.polynomial << " k=" << code.k
                                            << " b=" << code.firstRootLog << " trial " << trial << " nu=" << nu
                                            << " rho=" << rho);
            Bytes reference = c.received;
            // libfec has to solve the same word first. If it does not, the generated case is at
            // fault and not the decoders under test.
            EXPECT_GE(rc.fec.decode(reference.data(), c.erasures), 0);
            EXPECT_EQ(codeword, reference);
            for (const NamedDecoder& d : kDecoders) {
                Bytes word = c.received;
                EXPECT_EQ(StatusOk, runDecoder(d, rc.decoder, word, c.erasures)) << d.name;
                EXPECT_EQ(codeword, word) << d.name;
            }
        }
    }
}

// Small fields have a decoder compiled for each common redundancy and one
// for the rest: every redundancy of GF(4), GF(8) and GF(16) is decoded as
// libfec decodes it, by both decoders, up to the capacity.
TEST(DecoderAgainstLibfec, SmallFieldsAtEveryRedundancy) {
    REQUIRE_LIBFEC();
    for (const auto& [m, polynomial] : {std::pair{2, 0x7u}, std::pair{3, 0xBu}, std::pair{4, 0x13u}}) {
        const int n = (1 << m) - 1;
        for (int k = 1; k < n; ++k) {
            // Taking k % 3 as the exponent varies the first root among g^0, g^1 and g^2 without
            // another loop, and stays below n even for GF(4), where n is 3.
            const CodeCase code{m, polynomial, k, k % 3};
            ReferenceCode rc(code);
            const int checks = n - k;
            std::mt19937 rng(77u + static_cast<unsigned>(16 * m + k));
            for (int trial = 0; trial < 24; ++trial) {
                const int rho = static_cast<int>(rng() % (checks + 1));
                const int nu = static_cast<int>(rng() % ((checks - rho) / 2 + 1));
                const Bytes codeword = rc.randomCodeword(rng);
                const Corruption c = corrupt(codeword, nu, rho, n, rng);
                SCOPED_TRACE(testing::Message() << "m=" << m << " k=" << k << " seed " << 77 + 16 * m + k
                                                << " trial " << trial << " nu=" << nu << " rho=" << rho);
                for (const NamedDecoder& d : kDecoders) {
                    Bytes word = c.received;
                    EXPECT_EQ(StatusOk, runDecoder(d, rc.decoder, word, c.erasures)) << d.name;
                    EXPECT_EQ(codeword, word) << d.name;
                }
            }
        }
    }
}

// Beyond the capacity a decoder either fails and leaves the word alone, or
// returns a codeword within its decoding radius; that codeword is unique, so
// both decoders give the same answer.
TEST(DecoderAgainstLibfec, BeyondCapacityNeverReturnsANonCodeword) {
    REQUIRE_LIBFEC();
    for (const CodeCase& code : kCodes) {
        ReferenceCode rc(code);
        const int checks = rc.n - rc.k;
        std::mt19937 rng(99u + static_cast<unsigned>(code.polynomial * 7 + code.k));
        for (int trial = 0; trial < 60; ++trial) {
            const int rho = static_cast<int>(rng() % (checks + 1));
            // Goes one to four errors past the limit, but never takes more positions than the
            // erasures leave free. In the (7, 3) code with rho = 4 the range 1 to 4 is cut to 3.
            const int nu = std::min(rc.n - rho, (checks - rho) / 2 + 1 + static_cast<int>(rng() % 4));
            const Corruption c = corrupt(rc.randomCodeword(rng), nu, rho, rc.n, rng);
            SCOPED_TRACE(testing::Message() << "m=" << code.m << " poly=" << code.polynomial << " k=" << code.k
                                            << " trial " << trial << " nu=" << nu << " rho=" << rho);
            Bytes results[2];
            Status statuses[2];
            for (int i = 0; i < 2; ++i) {
                results[i] = c.received;
                statuses[i] = runDecoder(kDecoders[i], rc.decoder, results[i], c.erasures);
                if (statuses[i] != StatusOk) {
                    EXPECT_EQ(StatusDecodeFailure, statuses[i]);
                    EXPECT_EQ(c.received, results[i]);
                    continue;
                }
                EXPECT_TRUE(rc.isCodeword(results[i])) << kDecoders[i].name;
                int changedOutsideErasures = 0;
                for (int j = 0; j < rc.n; ++j) {
                    const bool erased = std::find(c.erasures.begin(), c.erasures.end(), j) != c.erasures.end();
                    changedOutsideErasures += !erased && results[i][static_cast<std::size_t>(j)] !=
                                                             c.received[static_cast<std::size_t>(j)];
                }
                // An accepted answer must be one that the capacity allows: each change outside the
                // erasures costs two checks and each erasure costs one, whether or not its symbol
                // changed.
                EXPECT_LE(2 * changedOutsideErasures + rho, checks) << kDecoders[i].name;
            }
            // Two different codewords differ in at least checks + 1 places. Two answers that both
            // met the limit above could differ in no more than checks places, so they must be the
            // same word.
            EXPECT_EQ(statuses[0], statuses[1]);
            EXPECT_EQ(results[0], results[1]);
        }
    }
}

// Words of t + 1 to t + 8 errors, no erasures: a decoder may find a codeword
// within its radius t of such a word (a miscorrection no decoder can tell),
// but a StatusOk with anything else is a false success.  100000 words a code
// unless ZEVDI_TEST_BEYOND_WORDS says otherwise (the sanitized, valgrind and
// qemu steps of CI ask for fewer; a sanitized build's default is smaller).
#ifndef ZEVDI_TEST_BEYOND_WORDS_DEFAULT
#define ZEVDI_TEST_BEYOND_WORDS_DEFAULT 100000
#endif
TEST(DecoderAgainstLibfec, NoSuccessOutsideTheRadius) {
    REQUIRE_LIBFEC();
    const char* requested = std::getenv("ZEVDI_TEST_BEYOND_WORDS");
    const int words = requested != nullptr ? std::atoi(requested) : ZEVDI_TEST_BEYOND_WORDS_DEFAULT;
    for (const CodeCase& code : kCodes) {
        ReferenceCode rc(code);
        const int t = (rc.n - rc.k) / 2;
        const unsigned seed = 4242u + static_cast<unsigned>(code.polynomial * 31 + code.k);
        std::mt19937 rng(seed);
        // Words are corrupted copies of a few random codewords: the decoders
        // see only the received word, whatever codeword it came from.
        std::vector<Bytes> codewords;
        for (int i = 0; i < 16; ++i) codewords.push_back(rc.randomCodeword(rng));
        std::vector<int> positions(static_cast<std::size_t>(rc.n));
        for (int i = 0; i < rc.n; ++i) positions[static_cast<std::size_t>(i)] = i;
        // One buffer for each decoder serves all words, so unlike in runDecoder every decoding
        // after the first starts on the leftovers of the previous one.
        Bytes bmBuffer = rc.decoder.buffer(false);
        Bytes eeBuffer = rc.decoder.buffer(true);
        int successes[2] = {0, 0};
        for (int w = 0; w < words; ++w) {
            // The upper end is cut at n for the short codes: with (7, 5), t is 1 and the range 2
            // to 9 ends at 7.
            const int nu = std::min(rc.n, t + 1 + static_cast<int>(rng() % 8));
            Bytes received = codewords[rng() % codewords.size()];
            for (int i = 0; i < nu; ++i) {
                // The first nu steps of a Fisher-Yates shuffle: each swap draws from the places
                // not used yet, so the nu positions are distinct. The list is not reset between
                // words, which does no harm because any permutation is a valid start.
                std::swap(positions[static_cast<std::size_t>(i)],
                          positions[static_cast<std::size_t>(i + static_cast<int>(rng() % (rc.n - i)))]);
                auto& symbol = received[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])];
                symbol = static_cast<std::uint8_t>(symbol ^ (1 + rng() % rc.n));
            }
            for (int d = 0; d < 2; ++d) {
                Bytes word = received;
                Bytes& buffer = d == 0 ? bmBuffer : eeBuffer;
                const Status status = kDecoders[d].decode(nullptr, 0, word.data(), rc.decoder.get(), buffer.data());
                if (status != StatusOk) {
                    // ASSERT ends the test at the first bad word instead of reporting thousands.
                    // The seed and the word number in the message are enough to find it again.
                    ASSERT_EQ(StatusDecodeFailure, status) << kDecoders[d].name << " seed " << seed << " word " << w;
                    ASSERT_EQ(received, word) << kDecoders[d].name << " seed " << seed << " word " << w;
                    continue;
                }
                ++successes[d];
                int distance = 0;
                for (int j = 0; j < rc.n; ++j) {
                    distance += word[static_cast<std::size_t>(j)] != received[static_cast<std::size_t>(j)];
                }
                ASSERT_TRUE(rc.isCodeword(word) && distance <= t)
                    << kDecoders[d].name << " m=" << code.m << " poly=" << code.polynomial << " k=" << code.k
                    << " seed " << seed << " word " << w << ": " << nu << " errors, Ok at distance " << distance;
            }
        }
        std::printf("[beyond radius] m=%d poly=0x%X k=%d, %d words of t+1..t+8 errors: Ok (a codeword within t) "
                    "BM %d, EE %d\n",
                    code.m, code.polynomial, rc.k, words, successes[0], successes[1]);
        // At most one codeword lies within t of a received word, so both decoders should succeed
        // on the same words and the totals must agree.
        EXPECT_EQ(successes[0], successes[1]);
    }
}

// The erasure list may lie anywhere, inside the work buffer included: the
// decoders work from the copy they check, not from the caller's list, which
// the work overwrites.  Every aligned place in the buffer is tried.
TEST(DecoderAgainstLibfec, ErasureListInsideTheWorkBuffer) {
    REQUIRE_LIBFEC();
    ReferenceCode rc(kCodes[0]);
    std::mt19937 rng(2024u);
    const Bytes codeword = rc.randomCodeword(rng);
    Corruption c = corrupt(codeword, 5, 0, rc.n, rng);
    for (int p : {3, 100}) {
        if (c.received[static_cast<std::size_t>(p)] == codeword[static_cast<std::size_t>(p)]) continue;
        c.received[static_cast<std::size_t>(p)] ^= 0x5A;
    }
    const int erasures[] = {3, 100};
    for (const NamedDecoder& d : kDecoders) {
        const Bytes pristine = rc.decoder.buffer(d.euclid);
        // The bound keeps both entries inside the buffer. With 4-byte ints the list takes 8 bytes,
        // so in BM's 354-byte buffer the offsets run from 0 to 344.
        for (std::size_t offset = 0; offset + sizeof erasures <= pristine.size(); offset += alignof(int)) {
            SCOPED_TRACE(testing::Message() << d.name << " list at buffer + " << offset);
            // Backing the buffer with ints makes its start suitably aligned, so a list at any
            // multiple of alignof(int) can be read as ints. The size is rounded up: 354 bytes need
            // 89 ints.
            std::vector<int> storage((pristine.size() + sizeof(int) - 1) / sizeof(int));
            auto* buffer = reinterpret_cast<std::uint8_t*>(storage.data());
            std::copy(pristine.begin(), pristine.end(), buffer);
            std::memcpy(buffer + offset, erasures, sizeof erasures);
            Bytes word = c.received;
            ASSERT_EQ(StatusOk, d.decode(reinterpret_cast<const int*>(buffer + offset), 2, word.data(),
                                         rc.decoder.get(), buffer));
            ASSERT_EQ(codeword, word);
        }
    }
}

TEST(DecoderAgainstLibfec, ThreadsShareOneDecoderContext) {
    REQUIRE_LIBFEC();
    ReferenceCode rc(kCodes[0]);
    constexpr int kThreads = 8;
    constexpr int kWords = 40;
    std::vector<Corruption> words[kThreads];
    std::vector<Bytes> codewords[kThreads];
    std::mt19937 rng(7);
    // All words are made before any thread starts, because they come from one generator that is
    // not meant for concurrent use. The threads only read them.
    for (int t = 0; t < kThreads; ++t) {
        for (int w = 0; w < kWords; ++w) {
            codewords[t].push_back(rc.randomCodeword(rng));
            // Cycles through 0, 5 and 10 erasures, while the error count below wraps at the limit
            // for each: up to 16, 13 and 11 errors. The 32 is the redundancy of kCodes[0].
            const int rho = (w % 3) * 5;
            words[t].push_back(corrupt(codewords[t].back(), w % ((32 - rho) / 2 + 1), rho, rc.n, rng));
        }
    }
    // Each thread counts in its own element, so no lock is needed, and the main thread does the
    // checking.
    int corrected[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const NamedDecoder& d = kDecoders[t % 2];
            // Each thread has its own work buffer; only the decoder context is shared. The EE size
            // is used for both decoders because it is the larger one, 420 bytes against 354 for
            // BM.
            Bytes buffer = rc.decoder.buffer(true);
            for (int w = 0; w < kWords; ++w) {
                Bytes word = words[t][w].received;
                const auto& erasures = words[t][w].erasures;
                const Status s = d.decode(erasures.empty() ? nullptr : erasures.data(),
                                          static_cast<int>(erasures.size()), word.data(), rc.decoder.get(),
                                          buffer.data());
                corrected[t] += s == StatusOk && word == codewords[t][w];
            }
        });
    }
    // The joins must come before the counts are read, since they make each thread's writes visible
    // here.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(kWords, corrected[t]) << "thread " << t;
}

}  // namespace

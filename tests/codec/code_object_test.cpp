// SPDX-License-Identifier: MIT
// Code objects: parameter checks, construction in caller memory and from
// malloc, refused calls that write nothing, partial reports, sharing between
// threads, and the status texts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/codec/codec_fixtures.h"
#include "zevdi_codec.h"

namespace {

using namespace codec_fixtures;

// Calls the codec's C interface with good and bad arguments and checks both the status and the
// bytes left behind. The refusal tests fill outputs with a marker value, make the call and
// compare, so a write made before the refusal shows. Words are encoded, damaged and decoded in
// place, with the intact copy kept for comparison. The Decode fixture does this under kQr, whose
// 26 symbols hold 16 of data and 10 of parity, so it corrects 5 unknown errors; its word always
// starts out with one error at position 2.
const RSCodeParams kQr{8, 0x11D, 26, 16, 0, 1, 0};

// The size query, the in-place construction and the allocating construction must give the same
// status for the same bad parameters. A field size, length or data count outside its range gives
// StatusOutOfRange; a bad polynomial, root, spacing or flag gives StatusBadArgument.
TEST(CodeParams, RefusedInOrder) {
    struct Case {
        const char* what;
        RSCodeParams params;
        Status expected;
    };
    // The values stand in the order m, field polynomial, n, k, first root, spacing, flags. A
    // spacing must share no factor with 2^m - 1: with 255 a spacing of 5 reaches only 255 / 5 = 51
    // different powers, and with 15 a spacing of 3 reaches only 5, so roots would repeat. The
    // polynomial's top bit must be x^m, which 0x8D (x^7) and 0x21D (x^9) miss for m = 8.
    const Case cases[] = {
        {"m 0", {0, 0x3, 2, 1, 0, 1, 0}, StatusOutOfRange},
        {"m 9", {9, 0x211, 26, 16, 0, 1, 0}, StatusOutOfRange},
        {"m 1 has no code", {1, 0x3, 2, 1, 0, 1, 0}, StatusOutOfRange},
        {"n above 2^m - 1", {4, 0x13, 16, 8, 0, 1, 0}, StatusOutOfRange},
        {"n 1", {8, 0x11D, 1, 0, 0, 1, 0}, StatusOutOfRange},
        {"k = n", {8, 0x11D, 26, 26, 0, 1, 0}, StatusOutOfRange},
        {"k 0", {8, 0x11D, 26, 0, 0, 1, 0}, StatusOutOfRange},
        {"polynomial of degree 7", {8, 0x8D, 26, 16, 0, 1, 0}, StatusBadArgument},
        {"polynomial of degree 9", {8, 0x21D, 26, 16, 0, 1, 0}, StatusBadArgument},
        {"fcr 255", {8, 0x11D, 26, 16, 255, 1, 0}, StatusBadArgument},
        {"fcr negative", {8, 0x11D, 26, 16, -1, 1, 0}, StatusBadArgument},
        {"spacing 0", {8, 0x11D, 26, 16, 0, 0, 0}, StatusBadArgument},
        {"spacing 255", {8, 0x11D, 26, 16, 0, 255, 0}, StatusBadArgument},
        {"spacing 5 shares 5 with 255", {8, 0x11D, 26, 16, 0, 5, 0}, StatusBadArgument},
        {"spacing 3 shares 3 with 15", {4, 0x13, 15, 9, 0, 3, 0}, StatusBadArgument},
        {"unknown flag", {8, 0x11D, 26, 16, 0, 1, 2}, StatusBadArgument},
        {"dual basis with m 4", {4, 0x13, 15, 9, 0, 1, RSCodeDualBasis}, StatusBadArgument},
    };
    for (const Case& c : cases) {
        // No valid size is negative, so -1 still being there afterwards proves that the refused
        // call did not store one.
        int size = -1;
        EXPECT_EQ(c.expected, zevcRSCodeGetSize_8u(&c.params, &size)) << c.what;
        EXPECT_EQ(-1, size) << c.what;
        // The whole block is compared with its fill, so even a single byte written before the
        // parameters were checked fails the case.
        std::vector<std::uint8_t> block(8192, 0xA5);
        EXPECT_EQ(c.expected, zevcRSCodeInit_8u(&c.params, reinterpret_cast<RSCode_8u*>(block.data()))) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(8192, 0xA5), block) << c.what;
        RSCode_8u* created = nullptr;
        EXPECT_EQ(c.expected, zevcRSCodeCreate_8u(&c.params, &created)) << c.what;
        EXPECT_EQ(nullptr, created) << c.what;
    }
    // The other argument is valid in each of these calls, so the null pointer alone decides the
    // status.
    int size = 0;
    EXPECT_EQ(StatusNullPointer, zevcRSCodeGetSize_8u(nullptr, &size));
    EXPECT_EQ(StatusNullPointer, zevcRSCodeGetSize_8u(&kQr, nullptr));
    EXPECT_EQ(StatusNullPointer, zevcRSCodeInit_8u(&kQr, nullptr));
    EXPECT_EQ(StatusNullPointer, zevcRSCodeCreate_8u(&kQr, nullptr));
}

// x^8 + 1 = (x + 1)^8 passes the parameter checks and is refused by the
// field construction, before anything is written.
TEST(CodeParams, ReducibleFieldPolynomialWritesNothing) {
    const RSCodeParams params{8, 0x101, 26, 16, 0, 1, 0};
    int size = 0;
    // The size query looks at the parameters alone and accepts this polynomial, whose degree is 8
    // as required; the refusal comes from the construction.
    ASSERT_EQ(StatusOk, zevcRSCodeGetSize_8u(&params, &size));
    // The 16 bytes past the reported size also catch a write beyond the end of the object.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(size) + 16, 0x5C);
    EXPECT_EQ(StatusBadArgument, zevcRSCodeInit_8u(&params, reinterpret_cast<RSCode_8u*>(block.data())));
    EXPECT_EQ(std::vector<std::uint8_t>(block.size(), 0x5C), block);
}

// An irreducible polynomial that is not primitive: the roots are powers of
// the field's smallest primitive element, and the code still corrects.
TEST(CodeParams, NonPrimitiveFieldPolynomial) {
    // Under 0x11B the element 2 has order 51, so its powers miss most of the field; 3 is the
    // smallest element that generates all 255 nonzero values. Code that took 2 as the generator
    // would fail here.
    Code code(RSCodeParams{8, 0x11B, 40, 30, 1, 1, 0});
    Bytes word(40);
    for (int i = 0; i < 30; ++i) word[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(7 * i + 1);
    ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), word.data(), word.data() + 30));
    const Bytes sent = word;
    // One error falls in the data and one in the parity (33 is past the 30 data symbols), so both
    // buffers have to be repaired. Two errors are within the radius of 5.
    word[3] ^= 9;
    word[33] ^= 200;
    ASSERT_EQ(StatusOk, zevcRSDecode_8u(code.get(), RSAlgorithmEuclid, word.data(), word.data() + 30, nullptr, 0,
                                        nullptr));
    EXPECT_EQ(sent, word);
}

TEST(CodeObject, CreatedCodeGivesItsParamsAndField) {
    const RSCodeParams params{8, 0x187, 100, 68, 112, 11, RSCodeDualBasis};
    RSCode_8u* code = nullptr;
    ASSERT_EQ(StatusOk, zevcRSCodeCreate_8u(&params, &code));
    RSCodeParams back{};
    ASSERT_EQ(StatusOk, zevcRSCodeGetParams_8u(code, &back));
    // The comparison covers the whole structure, so a parameter that was dropped or altered on its
    // way through the object would show.
    EXPECT_EQ(0, std::memcmp(&params, &back, sizeof params));
    const GFState_8u* field = nullptr;
    ASSERT_EQ(StatusOk, zevcRSCodeGetField_8u(code, &field));
    // The product depends on the polynomial: 0x100 ^ 0x187 = 0x87 here, while 0x11D would give
    // 0x1D. It also shows that the field multiplies in the ordinary representation although the
    // code itself uses the dual basis.
    std::uint8_t product = 0;
    ASSERT_EQ(StatusOk, zevsGFMul_8u(0x80, 2, &product, field));
    EXPECT_EQ(0x87, product); // x^8 = x^7 + x^2 + x + 1
    zevcRSCodeDestroy_8u(code);
    // Destroying a null pointer is allowed and does nothing, so callers need no test of their own.
    zevcRSCodeDestroy_8u(nullptr);

    // A block of zeros was never initialised as a code, and both getters have to notice that from
    // its contents.
    std::vector<std::uint8_t> notACode(64, 0);
    auto* const wrong = reinterpret_cast<RSCode_8u*>(notACode.data());
    EXPECT_EQ(StatusContextMismatch, zevcRSCodeGetParams_8u(wrong, &back));
    EXPECT_EQ(StatusContextMismatch, zevcRSCodeGetField_8u(wrong, &field));
    EXPECT_EQ(StatusNullPointer, zevcRSCodeGetParams_8u(nullptr, &back));
    EXPECT_EQ(StatusNullPointer, zevcRSCodeGetField_8u(code, nullptr));
}

TEST(Encode, RefusedCallsWriteNothing) {
    Code code(kQr);
    Code small(RSCodeParams{4, 0x13, 12, 6, 0, 1, 0});
    // One parity buffer serves the refused calls and is compared once after them, so its fill of
    // 0xEE must survive them all.
    Bytes word(26, 3), parity(10, 0xEE);
    EXPECT_EQ(StatusNullPointer, zevcRSEncode_8u(nullptr, word.data(), parity.data()));
    EXPECT_EQ(StatusNullPointer, zevcRSEncode_8u(code.get(), nullptr, parity.data()));
    EXPECT_EQ(StatusNullPointer, zevcRSEncode_8u(code.get(), word.data(), nullptr));
    EXPECT_EQ(StatusContextMismatch,
              zevcRSEncode_8u(reinterpret_cast<RSCode_8u*>(parity.data()), word.data(), parity.data()));
    // With 16 data symbols, parity starting at offset 15 would overwrite the last of them; offset
    // 16 is the first one allowed in the same buffer.
    EXPECT_EQ(StatusBadArgument, zevcRSEncode_8u(code.get(), word.data(), word.data() + 15));
    // Symbols of a 4-bit code run from 0 to 15. Fifteen is therefore accepted and the 16 at index
    // 4 is the value that causes the refusal.
    Bytes smallData(6, 15);
    smallData[4] = 16;
    EXPECT_EQ(StatusOutOfRange, zevcRSEncode_8u(small.get(), smallData.data(), parity.data()));
    EXPECT_EQ(Bytes(10, 0xEE), parity);
    // The answer is 0 or 1 when the check runs, so -1 shows that nothing was stored.
    int isCodeword = -1;
    EXPECT_EQ(StatusOutOfRange, zevcRSIsCodeword_8u(small.get(), smallData.data(), parity.data(), &isCodeword));
    EXPECT_EQ(-1, isCodeword);
    EXPECT_EQ(StatusNullPointer, zevcRSIsCodeword_8u(code.get(), word.data(), parity.data(), nullptr));
}

// Holds a valid codeword with one known error. Tests may add damage to word, but sent stays the
// codeword to which a successful decode must return.
class Decode : public ::testing::Test {
protected:
    Code code{kQr};
    Bytes word = Bytes(26);
    Bytes sent;
    void SetUp() override {
        // The cast wraps the last value: 15 * 17 + 3 = 258 becomes 2.
        for (int i = 0; i < 16; ++i) word[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 17 + 3);
        ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), word.data(), word.data() + 16));
        sent = word;
        // Tests rely on this error: it makes a decode that runs too early visible, and it counts
        // towards the radius when a test adds more.
        word[2] ^= 0x40;
    }
    // Decodes word in place, so a test that needs the received bytes must copy them first. An
    // empty vector may give a null pointer, which with a count of 0 means no erasures.
    Status decode(const std::vector<int>& erasures, RSDecodeReport* report,
                  RSAlgorithm algorithm = RSAlgorithmBM) {
        return zevcRSDecode_8u(code.get(), algorithm, word.data(), word.data() + 16, erasures.data(),
                               static_cast<int>(erasures.size()), report);
    }
};

// Unknown algorithms, which only C can pass, are refused in the C header test.
TEST_F(Decode, RefusedCallsWriteNothing) {
    struct Case {
        const char* what;
        std::vector<int> erasures;
        RSAlgorithm algorithm;
        int reportSize;
        Status expected;
    };
    const int full = sizeof(RSDecodeReport);
    // The first row's size ends one byte before errorPositions, so the fields ahead of that array
    // are the least a report must hold. The repeated 4 is not next to its twin, so comparing
    // neighbours would not find it. Eleven erasures are one more than the 10 parity symbols.
    const Case cases[] = {
        {"report too small", {}, RSAlgorithmBM, static_cast<int>(offsetof(RSDecodeReport, errorPositions)) - 1,
         StatusBadArgument},
        {"position given twice", {4, 9, 4}, RSAlgorithmBM, full, StatusBadArgument},
        {"position n", {26}, RSAlgorithmBM, full, StatusBadArgument},
        {"negative position", {-1}, RSAlgorithmBM, full, StatusBadArgument},
        {"n - k + 1 erasures", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, RSAlgorithmEuclid, full, StatusBadArgument},
    };
    for (const Case& c : cases) {
        const Bytes received = word;
        RSDecodeReport report;
        // The marker goes in before the size, and the copy is taken after both, so the comparison
        // covers the size field and the rest of the report alike.
        std::memset(&report, 0x77, sizeof report);
        report.size = c.reportSize;
        RSDecodeReport before = report;
        EXPECT_EQ(c.expected, decode(c.erasures, &report, c.algorithm)) << c.what;
        EXPECT_EQ(received, word) << c.what;
        EXPECT_EQ(0, std::memcmp(&before, &report, sizeof report)) << c.what;
    }
    // Position 1 is a valid erasure, so the first call fails on the overlapping parity alone and
    // the second on the negative count alone.
    const int erasure = 1;
    EXPECT_EQ(StatusBadArgument,
              zevcRSDecode_8u(code.get(), RSAlgorithmBM, word.data(), word.data() + 15, &erasure, 1, nullptr));
    EXPECT_EQ(StatusBadArgument,
              zevcRSDecode_8u(code.get(), RSAlgorithmBM, word.data(), word.data() + 16, &erasure, -1, nullptr));
    EXPECT_EQ(StatusNullPointer,
              zevcRSDecode_8u(code.get(), RSAlgorithmBM, nullptr, word.data() + 16, nullptr, 0, nullptr));
    EXPECT_EQ(StatusContextMismatch, zevcRSDecode_8u(reinterpret_cast<RSCode_8u*>(word.data()), RSAlgorithmBM,
                                                     word.data(), word.data() + 16, nullptr, 0, nullptr));
    // A null list with any count is no erasures.
    EXPECT_EQ(StatusOk, zevcRSDecode_8u(code.get(), RSAlgorithmBM, word.data(), word.data() + 16, nullptr, 99, nullptr));
    // Reaching sent also shows that the refusals above left the word and the code object usable.
    EXPECT_EQ(sent, word);
}

// Short words of 6 data symbols under the QR code: each refusal, in the
// order pointers, tag, data length, then the rest, writes nothing.
TEST_F(Decode, ShortWordRefusalsWriteNothing) {
    constexpr int kd = 6;
    Bytes shortWord(kd + 10);
    for (int i = 0; i < kd; ++i) shortWord[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(40 + i);
    ASSERT_EQ(StatusOk, zevcRSEncodeShort_8u(code.get(), shortWord.data(), kd, shortWord.data() + kd));
    // Without this error a decode that went ahead wrongly would leave the buffer as it was and
    // pass unnoticed.
    shortWord[1] ^= 0x10;
    auto* const notACode = reinterpret_cast<RSCode_8u*>(word.data());
    struct Case {
        const char* what;
        const RSCode_8u* code;
        bool nullData;
        int dataLength;
        int parityOffset;
        std::vector<int> erasures;
        Status expected;
    };
    // The first two rows each carry two faults and fix which one is reported: null data wins over
    // length 0, and so does a wrong tag. In the last row the word has 6 + 10 = 16 symbols, so
    // position 16 is the first one outside it.
    const Case cases[] = {
        {"null data before a bad length", code.get(), true, 0, kd, {}, StatusNullPointer},
        {"tag before a bad length", notACode, false, 0, kd, {}, StatusContextMismatch},
        {"data length 0", code.get(), false, 0, kd, {}, StatusOutOfRange},
        {"data length -1", code.get(), false, -1, kd, {}, StatusOutOfRange},
        {"data length k + 1", code.get(), false, 17, kd, {}, StatusOutOfRange},
        {"parity inside the data", code.get(), false, kd, kd - 1, {}, StatusBadArgument},
        {"erasure at the short word's length", code.get(), false, kd, kd, {kd + 10}, StatusBadArgument},
    };
    for (const Case& c : cases) {
        Bytes buffer = shortWord;
        const Bytes before = buffer;
        std::uint8_t* const data = c.nullData ? nullptr : buffer.data();
        // Encoding takes no erasure list, so a row whose only fault is an erasure would encode
        // normally and is tried on the decoder alone.
        if (c.erasures.empty()) {
            EXPECT_EQ(c.expected, zevcRSEncodeShort_8u(c.code, data, c.dataLength, buffer.data() + c.parityOffset))
                << c.what;
            EXPECT_EQ(before, buffer) << c.what;
        }
        RSDecodeReport report;
        std::memset(&report, 0x77, sizeof report);
        report.size = sizeof report;
        const RSDecodeReport reportBefore = report;
        EXPECT_EQ(c.expected, zevcRSDecodeShort_8u(c.code, RSAlgorithmBM, data, c.dataLength,
                                                   buffer.data() + c.parityOffset, c.erasures.data(),
                                                   static_cast<int>(c.erasures.size()), &report))
            << c.what;
        EXPECT_EQ(before, buffer) << c.what;
        EXPECT_EQ(0, std::memcmp(&reportBefore, &report, sizeof report)) << c.what;
    }
    // The last position of the short word is a valid erasure, and the error is found.
    const int last = kd + 9;
    RSDecodeReport report{};
    report.size = sizeof report;
    ASSERT_EQ(StatusOk, zevcRSDecodeShort_8u(code.get(), RSAlgorithmEuclid, shortWord.data(), kd,
                                             shortWord.data() + kd, &last, 1, &report));
    // Positions count from the start of the short word. The full word would have 16 - 6 = 10 zeros
    // in front and the same error at 11, but the report must say 1. The erased last symbol was
    // intact, so it is not counted.
    EXPECT_EQ(1, report.errorCount);
    EXPECT_EQ(1, report.errorPositions[0]);
    EXPECT_EQ(0, report.erasureCount);
}

// Only the dataLength data symbols are read: a byte beyond them may be anything.
TEST(EncodeShort, ReadsOnlyItsDataSymbols) {
    Code code(RSCodeParams{4, 0x13, 12, 6, 0, 1, 0});
    Bytes data{3, 9, 0xF0, 0xF0, 0xF0, 0xF0}, parity(6, 0xEE);
    ASSERT_EQ(StatusOk, zevcRSEncodeShort_8u(code.get(), data.data(), 2, parity.data()));
    // A short word has the parity of the full word with zeros in front: two symbols under k = 6
    // mean four zeros and then 3, 9.
    Bytes padded{0, 0, 0, 0, 3, 9}, expected(6);
    ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), padded.data(), expected.data()));
    EXPECT_EQ(expected, parity);
    // Asking for a third symbol brings 0xF0 into the data, which a 4-bit code refuses, and the
    // parity from the earlier call must stay.
    EXPECT_EQ(StatusOutOfRange, zevcRSEncodeShort_8u(code.get(), data.data(), 3, parity.data()));
    EXPECT_EQ(expected, parity);
}

// Symbols not below 2^m are refused, except where erased.
TEST(DecodeSymbols, OutOfRangeUnlessErased) {
    Code code(RSCodeParams{4, 0x13, 12, 6, 2, 1, 0});
    Bytes word{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), word.data(), word.data() + 6));
    const Bytes sent = word;
    // Position 8 is the third parity symbol, so the range check must cover the parity as well as
    // the data.
    word[8] = 0xF0;
    EXPECT_EQ(StatusOutOfRange,
              zevcRSDecode_8u(code.get(), RSAlgorithmBM, word.data(), word.data() + 6, nullptr, 0, nullptr));
    const int erased = 8;
    RSDecodeReport report{};
    report.size = sizeof report;
    // The value of an erased symbol is ignored and recomputed, and the repair counts as an
    // erasure, not as an error.
    ASSERT_EQ(StatusOk, zevcRSDecode_8u(code.get(), RSAlgorithmBM, word.data(), word.data() + 6, &erased, 1, &report));
    EXPECT_EQ(sent, word);
    EXPECT_EQ(0, report.errorCount);
    ASSERT_EQ(1, report.erasureCount);
    EXPECT_EQ(8, report.erasurePositions[0]);
}

// The report grows: an older, shorter report gets only the fields that fit.
TEST_F(Decode, ShortReportGetsTheFieldsThatFit) {
    word[20] ^= 1;
    RSDecodeReport report;
    std::memset(&report, 0x77, sizeof report);
    // This size ends exactly where erasurePositions begins, so the error fields and both counts
    // fit and that array does not.
    report.size = static_cast<int>(offsetof(RSDecodeReport, erasurePositions));
    ASSERT_EQ(StatusOk, decode({20, 21}, &report));
    EXPECT_EQ(sent, word);
    EXPECT_EQ(1, report.errorCount);
    EXPECT_EQ(2, report.errorPositions[0]);
    EXPECT_EQ(1, report.erasureCount); // 21 was erased but right
    // An int filled with the same marker byte is what the first element must still hold if the
    // decoder respected the size.
    int untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    EXPECT_EQ(untouched, report.erasurePositions[0]);
}

// Beyond the radius: DecodeFailure, the word unchanged, a report of no change.
TEST_F(Decode, FailureLeavesTheWordAndReportsNoChange) {
    // With the fixture's error at 2 these six make seven, beyond the radius of 5.
    for (int p : {0, 5, 9, 13, 17, 22}) word[static_cast<std::size_t>(p)] ^= 0x21;
    const Bytes received = word;
    for (RSAlgorithm algorithm : {RSAlgorithmBM, RSAlgorithmEuclid}) {
        RSDecodeReport report;
        std::memset(&report, 0x77, sizeof report);
        report.size = sizeof report;
        EXPECT_EQ(StatusDecodeFailure, decode({}, &report, algorithm));
        EXPECT_EQ(received, word);
        // Unlike a refused call, a failed decode does write the report: the marker values must
        // have become zero counts.
        EXPECT_EQ(0, report.errorCount);
        EXPECT_EQ(0, report.erasureCount);
    }
}

// One code object, read by several threads at once.
TEST(CodeObject, SharedBetweenThreads) {
    Code code(RSCodeParams{8, 0x187, 200, 168, 112, 11, RSCodeDualBasis});
    // Each thread adds to its own element, so the counters need no lock; they are read after the
    // threads have been joined.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int id = 0; id < 4; ++id) {
        // id is captured by value because the loop changes it while threads start. The code and
        // the counters are captured by reference and outlive the threads.
        threads.emplace_back([&, id] {
            std::mt19937 rng(static_cast<unsigned>(100 + id));
            for (int trial = 0; trial < 200; ++trial) {
                Bytes word = randomSymbols(rng, 200, 8);
                zevcRSEncode_8u(code.get(), word.data(), word.data() + 168);
                const Bytes sent = word;
                // Sixteen errors are the full radius of this code, with 200 - 168 = 32 parity
                // symbols, and a flip by 0x3C changes any symbol.
                for (int p : randomPositions(rng, 200, 16)) word[static_cast<std::size_t>(p)] ^= 0x3C;
                const Status status = zevcRSDecode_8u(code.get(), trial % 2 ? RSAlgorithmEuclid : RSAlgorithmBM,
                                                      word.data(), word.data() + 168, nullptr, 0, nullptr);
                failures[static_cast<std::size_t>(id)] += status != StatusOk || word != sent;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::vector<int>(4, 0), failures);
}

TEST(StatusText, EveryStatusHasItsOwnText) {
    // The list is kept by hand, so a new status is covered only once it is added here.
    const Status statuses[] = {StatusOk,          StatusNoMemory,     StatusBadArgument,     StatusDecodeFailure,
                               StatusOutOfRange,  StatusNullPointer,  StatusDivideByZero,    StatusCapacity,
                               StatusContextMismatch, StatusNegativeShift, StatusStripeDamaged,
                               StatusNotRecoverable,  StatusTooFewShards,  StatusPlanMismatch};
    std::set<std::string> texts;
    for (Status status : statuses) {
        const char* text = zevcStatusText(status);
        ASSERT_NE(nullptr, text);
        EXPECT_NE(std::string("unknown status"), text) << status;
        // Both sides are char pointers, so this compares addresses: a repeated call must return
        // the same string, not a new copy.
        EXPECT_EQ(text, zevcStatusText(status));
        texts.insert(text);
    }
    // Equal texts merge in the set, so a smaller set means that two statuses share one.
    EXPECT_EQ(std::size(statuses), texts.size());
    for (Status unknown : {1, -1, -9, -44, -100000}) EXPECT_STREQ("unknown status", zevcStatusText(unknown));
}

}  // namespace

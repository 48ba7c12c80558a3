// SPDX-License-Identifier: MIT
// Code objects against libfec: encoding, correction within the radius by both
// decoders in both layouts, reports equal to the changes made, the rule for
// words beyond the radius, and the published vectors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/codec/codec_oracle.h"
#include "zevdi.h"
#include "zevdi_codec.h"

namespace {

using namespace codec_fixtures;

// Compares the codec with libfec on the codes in this table and on smaller sets chosen for words
// that cannot be corrected. A trial draws random data, lets libfec supply the parity, damages the
// word, decodes it with the codec and checks status, word and report together. The trials run
// through both decoders and both memory layouts, with fixed seeds that are printed on failure.
// Within the radius the sent word must come back; beyond it a success is accepted only if libfec
// confirms a codeword close enough to the received one. The last tests use fixed vectors and
// libfec's basis table instead.
const CodeCase kCodes[] = {
    {"RS255_223", 8, 0x11D, 255, 223, 0, 1},
    {"DVBT_204_188", 8, 0x11D, 204, 188, 0, 1},
    {"ATSC_207_187", 8, 0x11D, 207, 187, 0, 1},
    {"QR_1M_26_16", 8, 0x11D, 26, 16, 0, 1},
    {"CIRC_32_28", 8, 0x11D, 32, 28, 0, 1},
    {"RS255_239_fcr1", 8, 0x11D, 255, 239, 1, 1},
    {"Ccsds", 8, 0x187, 255, 223, 112, 11, Oracle::Ccsds},
    {"CcsdsShortened", 8, 0x187, 160, 128, 112, 11, Oracle::Ccsds},
    {"CcsdsDual", 8, 0x187, 255, 223, 112, 11, Oracle::CcsdsDualBasis},
    {"CcsdsDualShortened", 8, 0x187, 100, 68, 112, 11, Oracle::CcsdsDualBasis},
    {"Spaced8_shortened", 8, 0x11D, 120, 100, 3, 7},
    {"Spaced8_full_fcr254", 8, 0x187, 255, 245, 254, 254},
    {"GF16_spaced", 4, 0x13, 15, 9, 1, 7},
    {"GF16_shortened_spaced", 4, 0x13, 12, 6, 3, 2},
    {"GF8_spaced", 3, 0xB, 7, 3, 1, 3},
    {"GF32_shortened_spaced", 5, 0x25, 25, 15, 7, 9},
    {"GF64_shortened", 6, 0x43, 50, 40, 5, 1},
    {"GF4", 2, 0x7, 3, 1, 0, 2},
};

// Tells whether the parity lies directly behind the data or in an array of its own; the codec
// takes two pointers and must give the same result for both.
struct Layout {
    const char* name;
    bool oneBuffer;
};
const Layout kLayouts[] = {{"one buffer", true}, {"two buffers", false}};
const RSAlgorithm kAlgorithms[] = {RSAlgorithmBM, RSAlgorithmEuclid};

// A word in the layout under test: data then parity in one array, or two arrays.
struct Word {
    // With one buffer, storage holds the whole word and parityStorage stays empty; with two,
    // storage holds just the k data symbols.
    Bytes storage, parityStorage;
    std::uint8_t* data;
    std::uint8_t* parity;
    int k;
    // data and parity point into this object's own vectors. A copy would still point into the
    // original's storage, so a Word is used where it is built and not copied.
    Word(const Bytes& word, int k, bool oneBuffer) : k(k) {
        if (oneBuffer) {
            storage = word;
            data = storage.data();
            parity = data + k;
        } else {
            storage.assign(word.begin(), word.begin() + k);
            parityStorage.assign(word.begin() + k, word.end());
            data = storage.data();
            parity = parityStorage.data();
        }
    }
    // Reads the word back through the pointers given to the codec, so that results from both
    // layouts compare with one flat array.
    Bytes joined() const {
        Bytes out(data, data + k);
        // With one buffer the parity count is what remains after the data: 26 - 16 = 10 for the QR
        // code.
        const std::size_t parityCount = oneBuffer() ? storage.size() - static_cast<std::size_t>(k) : parityStorage.size();
        out.insert(out.end(), parity, parity + parityCount);
        return out;
    }
    // An empty parityStorage marks the single buffer. This works because the codes here have at
    // least one parity symbol.
    bool oneBuffer() const { return parityStorage.empty(); }
};

// Works on copies, so the data can be joined with a placeholder first and with the expected parity
// later.
Bytes concatenated(const Bytes& a, const Bytes& b) {
    Bytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The report a decoding from received to decoded must give.
void expectReportIsDiff(const RSDecodeReport& report, const Bytes& received, const Bytes& decoded,
                        const std::vector<int>& erasures) {
    // Marks the erased positions, so that a changed symbol can be assigned to the right list by
    // its index.
    std::vector<bool> erased(received.size());
    for (int p : erasures) erased[static_cast<std::size_t>(p)] = true;
    std::vector<int> errorPositions, erasurePositions;
    // The scan goes upwards, so the codec must list its positions in ascending order, whatever the
    // order of the erasures passed to it.
    for (std::size_t p = 0; p < received.size(); ++p) {
        // A symbol that kept its value is in neither list, even if it was erased.
        if (received[p] == decoded[p]) continue;
        (erased[p] ? erasurePositions : errorPositions).push_back(static_cast<int>(p));
    }
    // The counts are asserted before the position arrays are read, since a wrong count would make
    // the ranges below run too far.
    ASSERT_EQ(static_cast<int>(errorPositions.size()), report.errorCount);
    ASSERT_EQ(static_cast<int>(erasurePositions.size()), report.erasureCount);
    EXPECT_EQ(errorPositions, std::vector<int>(report.errorPositions, report.errorPositions + report.errorCount));
    EXPECT_EQ(erasurePositions,
              std::vector<int>(report.erasurePositions, report.erasurePositions + report.erasureCount));
}

// Counts the positions where the words differ. The length of a sets the range, so b must be at
// least as long.
int distance(const Bytes& a, const Bytes& b) {
    int d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d += a[i] != b[i];
    return d;
}

// The tests on this class run once for each entry of kCodes.
class CodewordsAgainstLibfec : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodewordsAgainstLibfec, EncodesAsLibfecInBothLayouts) {
    const CodeCase& c = GetParam();
    Code code(c.params());
    FecCode fec(c);
    // The seed is fixed, so a failing trial can be repeated; the trace names it.
    const unsigned seed = 1234;
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (int trial = 0; trial < 20; ++trial) {
        const Bytes data = randomSymbols(rng, c.k, c.m);
        const Bytes expected = fec.parity(data);
        for (const Layout& layout : kLayouts) {
            SCOPED_TRACE(layout.name);
            // The parity starts as 0xEE bytes, which the encoder has to replace in full for the
            // comparison to hold.
            Word word(concatenated(data, Bytes(static_cast<std::size_t>(c.parityCount()), 0xEE)), c.k,
                      layout.oneBuffer);
            ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), word.data, word.parity));
            ASSERT_EQ(concatenated(data, expected), word.joined());
            int isCodeword = -1;
            ASSERT_EQ(StatusOk, zevcRSIsCodeword_8u(code.get(), word.data, word.parity, &isCodeword));
            EXPECT_EQ(1, isCodeword);
            // The index moves with the trial: with 10 parity symbols trial 13 changes symbol 3.
            // Flipping the lowest bit keeps the symbol below 2^m for every m. Two codewords differ
            // in at least n - k + 1 symbols, so one changed symbol cannot give another codeword.
            word.parity[trial % c.parityCount()] ^= 1;
            ASSERT_EQ(StatusOk, zevcRSIsCodeword_8u(code.get(), word.data, word.parity, &isCodeword));
            EXPECT_EQ(0, isCodeword);
        }
    }
}

// Random errors and erasures with 2 errors + erasures <= n - k; erased
// symbols sometimes keep their value, which then does not count as a change.
TEST_P(CodewordsAgainstLibfec, CorrectsWithinRadiusAndReportsTheChanges) {
    const CodeCase& c = GetParam();
    Code code(c.params());
    FecCode fec(c);
    const unsigned seed = 99 + static_cast<unsigned>(c.n);
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // An erasure costs one parity symbol and an unknown error two, and d is what may be spent.
    const int d = c.parityCount();
    for (int trial = 0; trial < 60; ++trial) {
        const Bytes data = randomSymbols(rng, c.k, c.m);
        const Bytes sent = concatenated(data, fec.parity(data));
        const int erasureCount = std::uniform_int_distribution<int>(0, d)(rng);
        // The errors share what the erasures leave: with d = 10 and 4 erasures, at most (10 - 4) /
        // 2 = 3 errors.
        const int errorCount = std::uniform_int_distribution<int>(0, (d - erasureCount) / 2)(rng);
        // Drawing all positions together keeps them distinct. The first erasureCount are declared
        // to the decoder, and the rest are errors it must find.
        const std::vector<int> positions = randomPositions(rng, c.n, erasureCount + errorCount);
        const std::vector<int> erasures(positions.begin(), positions.begin() + erasureCount);
        Bytes received = sent;
        for (int i = 0; i < erasureCount + errorCount; ++i) {
            auto& symbol = received[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])];
            if (i < erasureCount) {
                // About one erased symbol in three is left alone, and a random replacement can
                // also equal the old value. Both give erasures that need no change.
                if (rng() % 3 != 0) symbol = static_cast<std::uint8_t>(rng() % (1u << c.m));
            } else {
                // The mask is between 1 and 2^m - 1, so an error really changes its symbol and
                // keeps it in range.
                symbol ^= static_cast<std::uint8_t>(1 + rng() % ((1u << c.m) - 1));
            }
        }
        Bytes byLibfec = received;
        // Checks the oracle first: libfec must restore the word and count exactly the symbols that
        // differ, or the comparison with the codec would prove nothing.
        ASSERT_EQ(distance(received, sent), fec.decode(byLibfec, erasures)) << "trial " << trial;
        ASSERT_EQ(sent, byLibfec);
        for (RSAlgorithm algorithm : kAlgorithms) {
            for (const Layout& layout : kLayouts) {
                SCOPED_TRACE(testing::Message() << "trial " << trial << " algorithm " << algorithm << " "
                                                << layout.name);
                // The decoder works in place, so each algorithm and layout gets its own copy of
                // the received word.
                Word word(received, c.k, layout.oneBuffer);
                RSDecodeReport report{};
                report.size = sizeof report;
                ASSERT_EQ(StatusOk, zevcRSDecode_8u(code.get(), algorithm, word.data, word.parity, erasures.data(),
                                                    erasureCount, &report));
                ASSERT_EQ(sent, word.joined());
                expectReportIsDiff(report, received, sent, erasures);
            }
        }
    }
}

// The entry's name becomes part of the test name, so names in kCodes must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, CodewordsAgainstLibfec, ::testing::ValuesIn(kCodes),
                         [](const auto& info) { return std::string(info.param.name); });

// The data lengths of short words under test: 1, about k / 2, k - 1 and k.
std::vector<int> shortLengths(int k) {
    // For k = 16 this gives 1, 8, 15 and 16. For k = 1 it gives 1, 1, 0 and 1, of which one 1
    // remains, as a short word needs at least one data symbol.
    std::vector<int> lengths{1, (k + 1) / 2, k - 1, k};
    lengths.erase(std::remove(lengths.begin(), lengths.end(), 0), lengths.end());
    // Sorting comes first because std::unique drops only neighbouring duplicates: k = 3 gives 1,
    // 2, 2, 3 and then 1, 2, 3.
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    return lengths;
}

// The code of a short word: k - dataLength further leading zeros.
CodeCase shortened(const CodeCase& c, int dataLength) {
    CodeCase s = c;
    // n shrinks by as much as k, so the parity count stays the same: (26, 16) with 8 data symbols
    // becomes (18, 8), still with 10 parity symbols.
    s.n = c.n - (c.k - dataLength);
    s.k = dataLength;
    return s;
}

// Puts zeros in front until the result has k symbols. The data must not be longer than k, since
// the unsigned difference would wrap to a huge size.
Bytes zerosThen(const Bytes& data, int k) {
    Bytes out(static_cast<std::size_t>(k) - data.size(), 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A short word is a word of the further shortened code (libfec with the
// larger pad), and the same as the k-symbol word with zeros prepended:
// parity, correction and report positions shifted by the zeros.
TEST_P(CodewordsAgainstLibfec, ShortWordsAreTheCodeShortenedFurther) {
    const CodeCase& c = GetParam();
    Code code(c.params());
    const unsigned seed = 31 + static_cast<unsigned>(c.n);
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const int d = c.parityCount();
    for (int dataLength : shortLengths(c.k)) {
        // libfec needs a codec of its own for each length, whereas the codec under test keeps one
        // object and takes the length with the call.
        const CodeCase s = shortened(c, dataLength);
        FecCode fec(s);
        // The number of zeros in front, and so the distance between a position in the short word
        // and the same symbol in the full one: 16 - 8 = 8.
        const int pad = c.k - dataLength;
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE(testing::Message() << "dataLength " << dataLength << " trial " << trial);
            const Bytes data = randomSymbols(rng, dataLength, c.m);
            const Bytes sent = concatenated(data, fec.parity(data));
            Bytes fullParity(static_cast<std::size_t>(d));
            ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), zerosThen(data, c.k).data(), fullParity.data()));
            // Ties the two views together before any damage: the full word with leading zeros must
            // have the parity libfec computed for the shortened code.
            ASSERT_EQ(concatenated(data, fullParity), sent);

            const int erasureCount = std::uniform_int_distribution<int>(0, d)(rng);
            const int errorCount =
                std::min(s.n - erasureCount, std::uniform_int_distribution<int>(0, (d - erasureCount) / 2)(rng));
            const std::vector<int> positions = randomPositions(rng, s.n, erasureCount + errorCount);
            const std::vector<int> erasures(positions.begin(), positions.begin() + erasureCount);
            Bytes received = sent;
            for (std::size_t i = 0; i < positions.size(); ++i) {
                auto& symbol = received[static_cast<std::size_t>(positions[i])];
                // An erased symbol gets any value, possibly its old one; an error gets a non-zero
                // mask and is sure to differ.
                symbol = static_cast<int>(i) < erasureCount
                             ? static_cast<std::uint8_t>(rng() % (1u << c.m))
                             : static_cast<std::uint8_t>(symbol ^ (1 + rng() % ((1u << c.m) - 1)));
            }
            std::vector<int> fullErasures(erasures);
            // The same symbols are erased in the full word: with 8 zeros in front, position 3
            // becomes 11.
            for (int& p : fullErasures) p += pad;
            for (const Layout& layout : kLayouts) {
                Word word(concatenated(data, Bytes(static_cast<std::size_t>(d), 0xEE)), dataLength, layout.oneBuffer);
                ASSERT_EQ(StatusOk, zevcRSEncodeShort_8u(code.get(), word.data, dataLength, word.parity));
                ASSERT_EQ(sent, word.joined()) << layout.name;
                for (RSAlgorithm algorithm : kAlgorithms) {
                    SCOPED_TRACE(testing::Message() << layout.name << " algorithm " << algorithm);
                    Word damaged(received, dataLength, layout.oneBuffer);
                    RSDecodeReport report{};
                    report.size = sizeof report;
                    ASSERT_EQ(StatusOk, zevcRSDecodeShort_8u(code.get(), algorithm, damaged.data, dataLength,
                                                             damaged.parity, erasures.data(), erasureCount, &report));
                    ASSERT_EQ(sent, damaged.joined());
                    expectReportIsDiff(report, received, sent, erasures);

                    // The received word already includes its d parity symbols, so filling up to k
                    // + d symbols adds exactly pad zeros, all in front of the data.
                    Bytes full = zerosThen(received, c.k + d);
                    RSDecodeReport fullReport{};
                    fullReport.size = sizeof fullReport;
                    ASSERT_EQ(StatusOk, zevcRSDecode_8u(code.get(), algorithm, full.data(), full.data() + c.k,
                                                        fullErasures.data(), erasureCount, &fullReport));
                    // Equal counts are required first, because the loops below use the short
                    // report's counts to index both reports.
                    ASSERT_EQ(report.errorCount, fullReport.errorCount);
                    ASSERT_EQ(report.erasureCount, fullReport.erasureCount);
                    for (int i = 0; i < report.errorCount; ++i) {
                        // The full word's report counts the zeros in front, so its positions are
                        // higher by pad. The virtual zeros themselves must not appear in it as
                        // changes.
                        EXPECT_EQ(report.errorPositions[i] + pad, fullReport.errorPositions[i]);
                    }
                    for (int i = 0; i < report.erasureCount; ++i) {
                        EXPECT_EQ(report.erasurePositions[i] + pad, fullReport.erasurePositions[i]);
                    }
                }
            }
        }
    }
}

// The full-length spacing-1 word that a hand-made wrapper over the core
// would decode: N - n zeros, then the word (spacing 1 only).  Its core
// decoding "succeeds" with a non-zero virtual symbol when the trap springs.
class CoreWrapper {
public:
    // Order matters: the field is built first because the root and the decoder are computed from
    // it, and the decoder must be initialised before it can tell its buffer size.
    explicit CoreWrapper(const CodeCase& c) : c_(c) {
        const int N = c.fullLength();
        int size = 0;
        zevsGFGetSize_8u(c.m, &size);
        field_.resize(static_cast<std::size_t>(size));
        std::uint8_t polynomial[9];
        // Coefficients go in from the constant term upwards: 0x11D becomes 1, 0, 1, 1, 1, 0, 0, 0,
        // 1.
        for (int i = 0; i <= c.m; ++i) polynomial[i] = (c.fieldPolynomial >> i) & 1u;
        EXPECT_EQ(StatusOk, zevsGFInit_8u(c.m, polynomial, gf()));
        std::uint8_t root = 0;
        // The first root is the field's primitive element raised to firstRoot. The decoder is
        // given no spacing, so it fits only codes whose roots are consecutive powers.
        EXPECT_EQ(StatusOk, zevsGFExpAlpha_8u(static_cast<std::uint8_t>(c.firstRoot), &root, gf()));
        zevsRSDecodeGetSize_8u(N, N - c.parityCount(), &size);
        // size counts bytes but is used as a number of max_align_t elements, so the block is
        // aligned and larger than required.
        decoder_.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(StatusOk, zevsRSDecodeInit_8u(N, N - c.parityCount(), gf(), root, decoder()));
        zevsRSDecodeBMGetBufferSize_8u(decoder(), &size);
        buffer_.resize(static_cast<std::size_t>(size));
    }
    // Tells whether the plain full-length decoder would accept the word by changing a symbol that
    // was not sent. A decoding that fails, or one that leaves the padding zero, gives false.
    bool correctsIntoPadding(const Bytes& received) {
        const int pad = c_.fullLength() - c_.n;
        // For the QR code 255 - 26 = 229 zeros stand in front of the 26 received symbols. The
        // decoder corrects this copy, not the caller's word.
        Bytes full(static_cast<std::size_t>(pad), 0);
        full.insert(full.end(), received.begin(), received.end());
        if (zevsRSDecodeBM_8u(nullptr, 0, full.data(), decoder(), buffer_.data()) != StatusOk) return false;
        for (int j = 0; j < pad; ++j) {
            if (full[static_cast<std::size_t>(j)] != 0) return true;
        }
        return false;
    }

private:
    GFState_8u* gf() { return reinterpret_cast<GFState_8u*>(field_.data()); }
    RSDecodeState_8u* decoder() { return reinterpret_cast<RSDecodeState_8u*>(decoder_.data()); }
    CodeCase c_;
    std::vector<std::max_align_t> field_, decoder_;
    Bytes buffer_;
};

// Beyond the radius: either DecodeFailure with the word as received, or
// StatusOk with a codeword (by libfec's parity) within the radius and a
// report equal to the change.  Shortened codes in small fields, where
// corrections into the padding are frequent, and spaced ones, whose virtual
// positions are scattered over the full-length word.
TEST(CodewordsBeyondRadius, NoSuccessBreaksTheRule) {
    const CodeCase cases[] = {
        {"QR_1M", 8, 0x11D, 26, 16, 0, 1},
        {"QR_1L", 8, 0x11D, 26, 19, 0, 1},
        {"GF16_10_4", 4, 0x13, 10, 4, 0, 1},
        {"GF32_20_12", 5, 0x25, 20, 12, 3, 1},
        {"GF16_spaced_9_3", 4, 0x13, 9, 3, 2, 4},
        {"CcsdsDualShortened", 8, 0x187, 60, 28, 112, 11, Oracle::CcsdsDualBasis},
    };
    // A hand-made wrapper over the core would accept some of these words with
    // a "correction" in its padding: about 1 in 150 of the QR 1-M words with
    // 6 or 7 errors, 1 in 4000 of the 1-L words with 4 or 5.
    const int trialsOf[] = {3000, 20000, 3000, 3000, 3000, 3000};
    // trialsOf runs parallel to cases, so a code added to one needs an entry at the same index in
    // the other.
    for (std::size_t caseIndex = 0; caseIndex < std::size(cases); ++caseIndex) {
        const CodeCase& c = cases[caseIndex];
        Code code(c.params());
        FecCode fec(c);
        const unsigned seed = 777;
        std::mt19937 rng(seed);
        SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
        // The number of errors the code can correct, rounded down: 5 for the QR 1-M code and 7 / 2
        // = 3 for 1-L.
        const int t = c.parityCount() / 2;
        int wrongSuccesses = 0, successes = 0, trapsRefused = 0;
        CoreWrapper wrapper(c);
        for (int trial = 0; trial < trialsOf[caseIndex]; ++trial) {
            const Bytes data = randomSymbols(rng, c.k, c.m);
            Bytes received = concatenated(data, fec.parity(data));
            // One or two errors too many: 6 or 7 for the QR 1-M code.
            const int errorCount = t + 1 + static_cast<int>(rng() % 2);
            for (int p : randomPositions(rng, c.n, std::min(errorCount, c.n))) {
                received[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % ((1u << c.m) - 1));
            }
            const RSAlgorithm algorithm = kAlgorithms[trial % 2];
            // Algorithm and layout change at different rates, so four trials in a row cover the
            // four combinations: trials 0 and 1 use one buffer, 2 and 3 two buffers, with the
            // algorithm alternating.
            Word word(received, c.k, trial % 4 < 2);
            RSDecodeReport report{};
            report.size = sizeof report;
            const Status status = zevcRSDecode_8u(code.get(), algorithm, word.data, word.parity, nullptr, 0, &report);
            const Bytes decoded = word.joined();
            if (status != StatusOk) {
                EXPECT_EQ(StatusDecodeFailure, status);
                EXPECT_EQ(received, decoded);
                EXPECT_EQ(0, report.errorCount + report.erasureCount);
                // Counts words the codec refused but the plain decoder would have accepted with a
                // symbol in the padding. Codes with a wider spacing or the dual basis are left
                // out, as the wrapper cannot represent them.
                if (c.spacing == 1 && c.oracle == Oracle::General && wrapper.correctsIntoPadding(received)) {
                    ++trapsRefused;
                }
                continue;
            }
            // A success is legitimate here: enough errors can bring the word within the radius of
            // another codeword, so it is checked against the rule and not against the sent data.
            ++successes;
            const Bytes decodedData(decoded.begin(), decoded.begin() + c.k);
            // libfec encodes the decoded data again; if the parity matches the decoded parity, the
            // word is a codeword.
            const bool codeword = concatenated(decodedData, fec.parity(decodedData)) == decoded;
            // A codeword more than t symbols away from the received word is also wrong, since a
            // decoder may not correct further than its radius.
            if (!codeword || distance(decoded, received) > t) ++wrongSuccesses;
            // The report must describe the change actually made, even where the decoder reached
            // another codeword than the one sent.
            expectReportIsDiff(report, received, decoded, {});
        }
        EXPECT_EQ(0, wrongSuccesses);
        RecordProperty(std::string(c.name) + "_successes", successes);
        RecordProperty(std::string(c.name) + "_traps_refused", trapsRefused);
        if (c.spacing == 1 && c.oracle == Oracle::General) {
            // The test must meet the trap.
            EXPECT_GT(trapsRefused, 0);
        }
    }
}

// Erasures and errors with 2 errors + erasures > n - k: a success must be a
// codeword with 2 changed unerased symbols + erasures <= n - k.
TEST(CodewordsBeyondRadius, WithErasuresNoSuccessBreaksTheRule) {
    const CodeCase cases[] = {
        {"QR_1M", 8, 0x11D, 26, 16, 0, 1},
        {"GF16_10_4", 4, 0x13, 10, 4, 0, 1},
        {"GF32_spaced_20_12", 5, 0x25, 20, 12, 3, 6},
        {"CcsdsDualShortened", 8, 0x187, 60, 28, 112, 11, Oracle::CcsdsDualBasis},
    };
    for (const CodeCase& c : cases) {
        Code code(c.params());
        FecCode fec(c);
        const unsigned seed = 4242;
        std::mt19937 rng(seed);
        SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
        const int d = c.parityCount();
        int wrongSuccesses = 0, successes = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            const Bytes data = randomSymbols(rng, c.k, c.m);
            Bytes received = concatenated(data, fec.parity(data));
            // Between 1 and d erasures, so the list itself stays valid and the call is not refused
            // for its length.
            const int erasureCount = 1 + static_cast<int>(rng() % static_cast<unsigned>(d));
            // One or two errors more than the erasures leave room for: with d = 10 and 4 erasures,
            // 4 or 5 errors, and already 2 * 4 + 4 = 12 exceeds 10.
            const int errorCount =
                std::min(c.n - erasureCount, (d - erasureCount) / 2 + 1 + static_cast<int>(rng() % 2));
            const std::vector<int> positions = randomPositions(rng, c.n, erasureCount + errorCount);
            const std::vector<int> erasures(positions.begin(), positions.begin() + erasureCount);
            for (std::size_t i = 0; i < positions.size(); ++i) {
                auto& symbol = received[static_cast<std::size_t>(positions[i])];
                symbol = static_cast<int>(i) < erasureCount
                             ? static_cast<std::uint8_t>(rng() % (1u << c.m))
                             : static_cast<std::uint8_t>(symbol ^ (1 + rng() % ((1u << c.m) - 1)));
            }
            // Layout and algorithm change together here: even trials use one buffer with
            // RSAlgorithmBM, odd ones two buffers with RSAlgorithmEuclid.
            Word word(received, c.k, trial % 2 == 0);
            RSDecodeReport report{};
            report.size = sizeof report;
            const Status status = zevcRSDecode_8u(code.get(), kAlgorithms[trial % 2], word.data, word.parity,
                                                  erasures.data(), erasureCount, &report);
            const Bytes decoded = word.joined();
            if (status != StatusOk) {
                EXPECT_EQ(StatusDecodeFailure, status);
                EXPECT_EQ(received, decoded);
                continue;
            }
            ++successes;
            expectReportIsDiff(report, received, decoded, erasures);
            const Bytes decodedData(decoded.begin(), decoded.begin() + c.k);
            const bool codeword = concatenated(decodedData, fec.parity(decodedData)) == decoded;
            // All declared erasures count against d, changed or not, while errors count only where
            // an unerased symbol changed: 3 errors and 4 erasures give 10 and are allowed for d =
            // 10, a fourth error is not.
            if (!codeword || 2 * report.errorCount + erasureCount > d) ++wrongSuccesses;
        }
        EXPECT_EQ(0, wrongSuccesses);
        RecordProperty(std::string(c.name) + "_successes", successes);
    }
}

// Short words beyond the radius, in small fields where a decoding of the
// k-symbol word often lands on a codeword that is not zero in the short
// word's leading virtual positions: those must fail, the word as received.
TEST(CodewordsBeyondRadius, ShortWordsKeepTheirVirtualZeros) {
    // Pairs the code the object is built for with the shorter data length passed to each call.
    struct Case {
        CodeCase code;
        int dataLength;
    };
    const Case cases[] = {
        {{"GF16_15_9", 4, 0x13, 15, 9, 1, 1}, 2},
        {{"GF32_spaced_25_15", 5, 0x25, 25, 15, 7, 9}, 4},
        {{"GF8_spaced", 3, 0xB, 7, 3, 1, 3}, 1},
    };
    for (const Case& test : cases) {
        const CodeCase& c = test.code;
        // The first case becomes an (8, 2) code with 7 virtual zeros, the last a (5, 1) code with
        // 2.
        const CodeCase s = shortened(c, test.dataLength);
        // The object is built for the unshortened code while libfec gets the shortened one, so the
        // codec has to enforce the virtual zeros from dataLength alone.
        Code code(c.params());
        FecCode fec(s);
        const unsigned seed = 515;
        std::mt19937 rng(seed);
        SCOPED_TRACE(testing::Message() << c.name << " seed " << seed);
        const int t = c.parityCount() / 2;
        const int pad = c.k - test.dataLength;
        int wrongSuccesses = 0, trapsRefused = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            const Bytes data = randomSymbols(rng, test.dataLength, c.m);
            Bytes received = concatenated(data, fec.parity(data));
            // The error count is limited to the short word's length, and errors fall on sent
            // symbols only, not on the virtual zeros.
            for (int p : randomPositions(rng, s.n, std::min(t + 1 + static_cast<int>(rng() % 2), s.n))) {
                received[static_cast<std::size_t>(p)] ^= static_cast<std::uint8_t>(1 + rng() % ((1u << c.m) - 1));
            }
            Word word(received, test.dataLength, trial % 4 < 2);
            RSDecodeReport report{};
            report.size = sizeof report;
            const RSAlgorithm algorithm = kAlgorithms[trial % 2];
            const Status status = zevcRSDecodeShort_8u(code.get(), algorithm, word.data, test.dataLength,
                                                       word.parity, nullptr, 0, &report);
            const Bytes decoded = word.joined();
            if (status != StatusOk) {
                EXPECT_EQ(StatusDecodeFailure, status);
                EXPECT_EQ(received, decoded);
                // The same received word, written out with its zeros as a word of the k-symbol
                // code; the decoder is then free to change those zeros.
                Bytes full = zerosThen(received, c.n);
                // The decoding has to run before the scan, because it corrects full in place. A
                // success with a non-zero symbol among the first pad ones is exactly what the
                // short call must refuse.
                if (zevcRSDecode_8u(code.get(), algorithm, full.data(), full.data() + c.k, nullptr, 0, nullptr) ==
                        StatusOk &&
                    std::any_of(full.begin(), full.begin() + pad, [](std::uint8_t v) { return v != 0; })) {
                    ++trapsRefused;
                }
                continue;
            }
            // Only the sent data symbols are encoded again, as libfec's codec here already has the
            // larger padding built in.
            const Bytes decodedData(decoded.begin(), decoded.begin() + test.dataLength);
            const bool codeword = concatenated(decodedData, fec.parity(decodedData)) == decoded;
            if (!codeword || distance(decoded, received) > t) ++wrongSuccesses;
            expectReportIsDiff(report, received, decoded, {});
        }
        EXPECT_EQ(0, wrongSuccesses);
        EXPECT_GT(trapsRefused, 0); // the test must meet words the k-symbol code accepts
        RecordProperty(std::string(c.name) + "_traps_refused", trapsRefused);
    }
}

TEST(PublishedVectors, QrHelloWorld1M) {
    const Bytes data{32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17};
    const Bytes ec{196, 35, 39, 119, 235, 215, 231, 226, 93, 23};
    Code code(RSCodeParams{8, 0x11D, 26, 16, 0, 1, 0});
    Bytes parity(10);
    ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), data.data(), parity.data()));
    EXPECT_EQ(ec, parity);

    // Five errors, the radius, two of them in the error-correction codewords.
    Bytes word = concatenated(data, ec);
    const Bytes sent = word;
    // Positions 16 and 25 are the first and last parity symbols, so the errors touch both ends of
    // both parts.
    for (int p : {0, 7, 15, 16, 25}) word[static_cast<std::size_t>(p)] ^= 0x5A;
    RSDecodeReport report{};
    report.size = sizeof report;
    ASSERT_EQ(StatusOk, zevcRSDecode_8u(code.get(), RSAlgorithmBM, word.data(), word.data() + 16, nullptr, 0, &report));
    EXPECT_EQ(sent, word);
    EXPECT_EQ(5, report.errorCount);
    // The whole list is compared, so the positions must come back in ascending order.
    EXPECT_EQ((std::vector<int>{0, 7, 15, 16, 25}), std::vector<int>(report.errorPositions, report.errorPositions + 5));
}

// The dual-basis code is the conventional one seen through a fixed linear
// map of bytes: libfec's two CCSDS codecs on the same conventional data.
TEST(PublishedVectors, CcsdsDualBasisIsTheConventionalCodeInAnotherBasis) {
    Code dual(RSCodeParams{8, 0x187, 255, 223, 112, 11, RSCodeDualBasis});
    std::mt19937 rng(5);
    const Bytes conventional = randomSymbols(rng, 223, 8);
    Bytes dualData(223);
    // libfec's table turns a conventional byte into its dual-basis form, so both codecs get the
    // same data in different representations.
    for (std::size_t i = 0; i < dualData.size(); ++i) dualData[i] = Taltab[conventional[i]];
    Bytes parity(32), conventionalParity(32);
    ASSERT_EQ(StatusOk, zevcRSEncode_8u(dual.get(), dualData.data(), parity.data()));
    // The cast is needed because libfec's encoder takes a pointer to non-const data. Padding 0
    // selects the full (255, 223) code, matching the object above.
    encode_rs_8(const_cast<std::uint8_t*>(conventional.data()), conventionalParity.data(), 0);
    // Mapping the conventional parity through the same table must give the dual-basis parity,
    // symbol by symbol.
    for (std::size_t j = 0; j < parity.size(); ++j) EXPECT_EQ(Taltab[conventionalParity[j]], parity[j]) << j;
}

}  // namespace

// SPDX-License-Identifier: MIT
// Interleaved stripes: the documented geometry checked codeword by codeword
// against libfec, bursts up to D t (D (n - k) when their place is known)
// repaired, longer ones repaired or reported, partial last stripes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>


#include "tests/codec/codec_oracle.h"
#include "tests/codec/stack_probe.h"
#include "zevdi_codec.h"

namespace {

using namespace codec_fixtures;

// Encodes, damages and decodes interleaved stripes, and judges the result codeword by codeword.
// Byte i of the data, and byte i of the parity, belongs to codeword i mod depth, and codewordOf
// gathers them again. Encoding is checked against libfec or the word encoder. Decoding is checked
// against the bytes sent, or through expectTheRule against the single-word decoder, whose verdict
// covers codewords that cannot be repaired too. Damage and known-bad ranges use one addressing in
// which the parity follows the data, and random tests trace their seed so that a failure can be
// repeated.
struct StripeCase {
    CodeCase code;
    int depth;
};

// The depths include 1, where the stripe is a single plain codeword, and odd values, so nothing
// may rely on a power of two. The codes cover both bases, shortened lengths and a root spacing
// other than 1.
const StripeCase kStripes[] = {
    {{"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 4},
    {{"CcsdsDual_I5", 8, 0x187, 255, 223, 112, 11, Oracle::CcsdsDualBasis}, 5},
    {{"DVBT_I12", 8, 0x11D, 204, 188, 0, 1}, 12},
    {{"QR_1M_D1", 8, 0x11D, 26, 16, 0, 1}, 1},
    {{"Spaced_D7", 8, 0x11D, 60, 40, 3, 7}, 7},
};

// Makes gtest print a failing parameter by its name instead of its bytes.
std::ostream& operator<<(std::ostream& out, const StripeCase& s) {
    return out << s.code.name;
}

// An interleaver in the test's own memory. It is built from a code by pointer, so the tests
// declare the Code first, which makes it the last to be destroyed.
class Interleaver {
public:
    Interleaver(RSCode_8u* code, int depth) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevcInterleaverGetSize_8u(depth, &size));
        // Whole max_align_t units give the alignment an object may need, and the extra one makes
        // up for the division rounding down: 100 bytes in units of 16 become 7 units, or 112
        // bytes.
        block_.resize(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
        EXPECT_EQ(StatusOk, zevcInterleaverInit_8u(code, depth, get()));
    }
    // The address is good only once block_ has its final size, so the constructor calls this after
    // the resize.
    RSInterleaver_8u* get() { return reinterpret_cast<RSInterleaver_8u*>(block_.data()); }

private:
    std::vector<std::max_align_t> block_;
};

// Codeword c of a stripe, by the documented geometry.
struct Codeword {
    Bytes data, parity;
};
// With depth 3 and 7 data bytes, codeword 0 gets bytes 0, 3 and 6 and codeword 1 gets 1 and 4. The
// parity is dealt anew from codeword 0, wherever the data stopped. A codeword whose number is not
// below the data length gets no data.
Codeword codewordOf(const Bytes& data, const Bytes& parity, int depth, int c) {
    Codeword w;
    for (std::size_t i = static_cast<std::size_t>(c); i < data.size(); i += static_cast<std::size_t>(depth)) {
        w.data.push_back(data[i]);
    }
    for (std::size_t j = static_cast<std::size_t>(c); j < parity.size(); j += static_cast<std::size_t>(depth)) {
        w.parity.push_back(parity[j]);
    }
    return w;
}

class Stripes : public ::testing::TestWithParam<StripeCase> {
protected:
    // Members are initialised in this order, and later ones use earlier ones: the code needs c,
    // the interleaver needs code and depth. For RS255_223 at depth 4 the sizes come to t = 16, 892
    // data bytes and 128 parity bytes.
    const CodeCase& c = GetParam().code;
    const int depth = GetParam().depth;
    Code code{c.params()};
    Interleaver interleaver{code.get(), depth};
    const int t = c.parityCount() / 2;
    const int stripeData = depth * c.k;
    const int stripeParity = depth * c.parityCount();

    Bytes encode(const Bytes& data) {
        // The fill shows parity bytes that the encoder skipped, above all those of codewords
        // without data, which must come out as zero.
        Bytes parity(static_cast<std::size_t>(stripeParity), 0xEE);
        EXPECT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), data.data(), static_cast<int>(data.size()),
                                                parity.data()));
        return parity;
    }
    // Decodes data and parity in place and checks the status. The report counts all the stripe's
    // codewords, damaged or not, so it must equal the depth even when some fail.
    RSStripeReport decode(Bytes& data, Bytes& parity, const std::vector<ByteRange>& bad, RSAlgorithm algorithm,
                          Status expected) {
        RSStripeReport report{};
        report.size = sizeof report;
        EXPECT_EQ(expected, zevcStripeDecode_8u(interleaver.get(), algorithm, data.data(), static_cast<int>(data.size()),
                                                parity.data(), bad.data(), static_cast<int>(bad.size()), &report));
        EXPECT_EQ(depth, report.codewords);
        return report;
    }
};

TEST_P(Stripes, GeometryAsDocumented) {
    int data = 0, parity = 0;
    ASSERT_EQ(StatusOk, zevcInterleaverGetGeometry_8u(interleaver.get(), &data, &parity));
    EXPECT_EQ(stripeData, data);
    EXPECT_EQ(stripeParity, parity);

    const unsigned seed = 31;
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    // Full, partial, one codeword short of full, and a single byte.
    for (int length : {stripeData, stripeData - 1, stripeData * 2 / 3 + 1, depth - 1, 1}) {
        // At depth 1 the length depth - 1 is 0, which is not a valid stripe.
        if (length < 1) continue;
        SCOPED_TRACE(testing::Message() << "length " << length);
        const Bytes stripe = randomSymbols(rng, length, 8);
        const Bytes parity = encode(stripe);
        for (int w = 0; w < depth; ++w) {
            const Codeword cw = codewordOf(stripe, parity, depth, w);
            // A codeword without data stands for all zeros, and the parity of zeros is zero in a
            // linear code.
            if (cw.data.empty()) {
                EXPECT_EQ(Bytes(cw.parity.size(), 0), cw.parity) << "codeword " << w;
                continue;
            }
            // The code shortened to the codeword's data, as libfec pads it.
            CodeCase shortened = c;
            // The shortened code keeps its parity count. For RS255_223 at depth 4 and 595 bytes,
            // codeword 0 has 149 symbols, so n is 181 and libfec pads the remaining 74.
            shortened.k = static_cast<int>(cw.data.size());
            shortened.n = shortened.k + c.parityCount();
            EXPECT_EQ(FecCode(shortened).parity(cw.data), cw.parity) << "codeword " << w;
        }
    }
}

// A burst of b consecutive bytes in the data or in the parity, with or
// without its place: up to D t bytes (D (n - k) when known) are repaired.
TEST_P(Stripes, RepairsBurstsWithinCapacity) {
    const unsigned seed = 47;
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    for (int trial = 0; trial < 24; ++trial) {
        const bool partial = trial % 3 == 2;
        // A partial stripe has from 1 to stripeData - 1 bytes, so some codewords can be shorter
        // than others or have no data.
        const int length = partial ? 1 + static_cast<int>(rng() % static_cast<unsigned>(stripeData - 1)) : stripeData;
        const bool known = trial % 2 == 1;
        // Trials 3, 7, 11 and so on are odd as well, so a burst in the parity always comes with
        // its place here. StripeBursts tries parity bursts of unknown place.
        const bool inParity = trial % 4 == 3;
        const Bytes data = randomSymbols(rng, length, 8);
        const Bytes parity = encode(data);
        const int area = inParity ? stripeParity : length;
        // Any depth consecutive bytes hit each codeword once, so depth * t bytes put t errors in
        // each. A known place doubles the reach: at depth 5 with 32 parity symbols that is 80
        // bytes unknown and 160 known. The area itself may be smaller.
        const int limit = std::min(area, known ? stripeParity : depth * t);
        // Trials 0 and 1 use the full limit, one with the place unknown and one with it known, so
        // the edge is tried whatever the random numbers are.
        const int burst = trial < 2 ? limit : 1 + static_cast<int>(rng() % static_cast<unsigned>(limit));
        const int start = static_cast<int>(rng() % static_cast<unsigned>(area - burst + 1));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " length " << length << " burst " << burst << " at "
                                        << start << (inParity ? " in parity" : " in data")
                                        << (known ? " known" : ""));
        Bytes rData = data, rParity = parity;
        Bytes& target = inParity ? rParity : rData;
        // The mask lies between 1 and 255, so every byte of the burst really changes.
        for (int i = start; i < start + burst; ++i) target[static_cast<std::size_t>(i)] ^= 1 + rng() % 255;
        std::vector<ByteRange> bad;
        // Ranges count the parity from the end of the actual data, so a parity burst starts at
        // length, not at stripeData.
        if (known) bad.push_back(ByteRange{(inParity ? length : 0) + start, burst});
        const RSStripeReport report = decode(rData, rParity, bad, trial % 2 ? RSAlgorithmEuclid : RSAlgorithmBM,
                                             StatusOk);
        EXPECT_EQ(data, rData);
        EXPECT_EQ(parity, rParity);
        EXPECT_EQ(0, report.failedCodewords);
        // A burst shorter than the depth touches one codeword per byte; a longer one touches them
        // all.
        EXPECT_EQ(std::min(burst, depth), report.correctedCodewords);
        EXPECT_LE(report.correctedSymbols, burst);
    }
}

// Bursts beyond capacity: each codeword is either repaired or, counted as
// failed, left exactly as received; none is returned wrong.
TEST_P(Stripes, LongerBurstsAreRepairedOrReported) {
    const unsigned seed = 53;
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    int damagedStripes = 0;
    for (int trial = 0; trial < 16; ++trial) {
        // Even trials leave the stripe short by 1 to depth bytes, so the last row is partial or
        // missing.
        const int length = trial % 2 ? stripeData : stripeData - 1 - static_cast<int>(rng() % depth);
        if (length < 1) continue;
        const Bytes data = randomSymbols(rng, length, 8);
        const Bytes parity = encode(data);
        // One byte more than depth * t is enough to give some codeword t + 1 errors. The upper end
        // is three times depth * t, unless the data is shorter.
        const int burst = std::min(length, depth * t + 1 + static_cast<int>(rng() % (2u * depth * t)));
        const int start = static_cast<int>(rng() % static_cast<unsigned>(length - burst + 1));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " burst " << burst << " at " << start);
        Bytes rData = data, rParity = parity;
        for (int i = start; i < start + burst; ++i) rData[static_cast<std::size_t>(i)] ^= 1 + rng() % 255;
        const Bytes received = rData;
        RSStripeReport report{};
        report.size = sizeof report;
        // The status depends on the random damage, so the call is made directly; the fixture's
        // decode would need to be told the result beforehand.
        const Status status = zevcStripeDecode_8u(interleaver.get(), RSAlgorithmBM, rData.data(), length,
                                                  rParity.data(), nullptr, 0, &report);
        int failed = 0;
        for (int w = 0; w < depth; ++w) {
            const Codeword now = codewordOf(rData, rParity, depth, w);
            const Codeword sent = codewordOf(data, parity, depth, w);
            // A codeword equal to what was sent was repaired or never hit. Any other counts as
            // failed and must match what was received, so a wrong correction fails the test even
            // if the report admits it.
            if (now.data == sent.data && now.parity == sent.parity) continue;
            ++failed;
            // The damage is in the data only, so the sent parity is also the received parity.
            const Codeword asReceived = codewordOf(received, parity, depth, w);
            EXPECT_TRUE(now.data == asReceived.data && now.parity == asReceived.parity)
                << "codeword " << w << " returned wrong";
        }
        EXPECT_EQ(failed, report.failedCodewords);
        EXPECT_EQ(failed == 0 ? Status{StatusOk} : Status{StatusStripeDamaged}, status);
        damagedStripes += failed > 0;
    }
    // Guards the test itself: if no stripe were ever beyond repair, the checks on failed codewords
    // would have proved nothing.
    EXPECT_GT(damagedStripes, 0);
}

// Known-bad ranges that give a codeword more than n - k erasures: it cannot
// be decided, and stays as received; the others are repaired.
TEST_P(Stripes, TooManyErasuresLeaveTheCodewordAsReceived) {
    std::mt19937 rng(61);
    const Bytes data = randomSymbols(rng, stripeData, 8);
    const Bytes parity = encode(data);
    Bytes rData = data, rParity = parity;
    // Codeword 0 loses n - k + 1 data symbols, each in a range of one byte;
    // a range over the end of the stripe is clipped.
    std::vector<ByteRange> bad;
    // Offset s * depth is symbol s of codeword 0. With 32 parity symbols the loop sets 33 of them,
    // at 0, depth, 2 * depth and so on. A byte that was already 0 still counts as erased, since
    // the range decides and not the value.
    for (int s = 0; s <= c.parityCount(); ++s) {
        rData[static_cast<std::size_t>(s * depth)] = 0;
        bad.push_back(ByteRange{s * depth, 1});
    }
    // The last parity byte belongs to the last codeword, which has just this one erasure and must
    // be repaired when the depth is above 1.
    rParity.back() ^= 0xFF;
    bad.push_back(ByteRange{stripeData + stripeParity - 1, 1000});
    const Bytes received = rData;
    const RSStripeReport report = decode(rData, rParity, bad, RSAlgorithmEuclid, StatusStripeDamaged);
    EXPECT_EQ(1, report.failedCodewords);
    // Only the data is compared: at depth 1 the last codeword is codeword 0 itself, and its
    // damaged parity byte differs from the parity sent.
    EXPECT_EQ(codewordOf(received, parity, depth, 0).data, codewordOf(rData, rParity, depth, 0).data);
    for (int w = 1; w < depth; ++w) {
        EXPECT_EQ(codewordOf(data, parity, depth, w).data, codewordOf(rData, rParity, depth, w).data);
        EXPECT_EQ(codewordOf(data, parity, depth, w).parity, codewordOf(rData, rParity, depth, w).parity);
    }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codes, Stripes, ::testing::ValuesIn(kStripes),
                         [](const auto& info) { return std::string(info.param.code.name); });

// Every burst of up to D t bytes, at every place in the data or the parity
// of a full and of a partial stripe, is repaired.
TEST(StripeBursts, EveryBurstUpToDepthTimesT) {
    const CodeCase qr{"QR_1M", 8, 0x11D, 26, 16, 0, 1};
    const int depth = 3, t = 5;
    Code code(qr.params());
    Interleaver interleaver(code.get(), depth);
    std::mt19937 rng(71);
    // The lengths are 48 and 44. In the second, codewords 0 and 1 have 15 data symbols and
    // codeword 2 has 14.
    for (int length : {depth * qr.k, depth * qr.k - 4}) {
        const Bytes data = randomSymbols(rng, length, 8);
        Bytes parity(static_cast<std::size_t>(depth * qr.parityCount()));
        ASSERT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), data.data(), length, parity.data()));
        // Failures are counted and checked once for each stripe. The full stripe has 615 places
        // for a burst in the data and 345 in the parity, 960 decodes in all.
        int failures = 0, bursts = 0;
        for (bool inParity : {false, true}) {
            const int area = inParity ? static_cast<int>(parity.size()) : length;
            // The longest burst is 3 * 5 = 15 bytes, which gives each of the three codewords five
            // errors, the most that 10 parity symbols can correct.
            for (int burst = 1; burst <= depth * t; ++burst) {
                for (int start = 0; start + burst <= area; ++start) {
                    Bytes rData = data, rParity = parity;
                    Bytes& target = inParity ? rParity : rData;
                    for (int i = start; i < start + burst; ++i) target[static_cast<std::size_t>(i)] ^= 0xA7;
                    const Status status = zevcStripeDecode_8u(interleaver.get(), RSAlgorithmBM, rData.data(), length,
                                                              rParity.data(), nullptr, 0, nullptr);
                    failures += status != StatusOk || rData != data || rParity != parity;
                    ++bursts;
                }
            }
        }
        EXPECT_EQ(0, failures) << "of " << bursts << " bursts, stripe of " << length << " bytes";
    }
}

// Deep stripes, where the rows are long enough for every kernel path, against
// the word coder codeword by codeword: each codeword's parity is the word
// encoder's, and each codeword, with the erasures its bytes get from the
// ranges, is decided as the single-word decoder decides it in the full-length
// word with its virtual zeros, which must stay zero.  The ranges cover parts
// of rows, so the erased set changes across columns; the report's counts must
// match exactly, and a codeword the rule cannot decide must come back exactly
// as received.
struct RowScenario {
    const char* name;
    CodeCase code;
    int depth;
    int shortBy;        // data bytes short of a full stripe
    int ranges;         // known-bad ranges, each damaged
    int maxRangeRows;   // a range spans up to this many rows' worth of bytes
    int errorWords;     // one codeword in errorWords gets unknown errors (0: none)
    int maxErrors;      // up to this many in such a codeword
};

// Scenarios without unknown errors keep every codeword decidable. A range of up to 3 rows hits a
// codeword 3 times, or 4 where it crosses from data into parity, so the 7 ranges of row_pieces
// erase at most 28 symbols against 32. In beyond_the_radius, 9 ranges of up to 6 rows can pass
// that limit on purpose.
const RowScenario kRowScenarios[] = {
    {"clean", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 700, 0, 0, 0, 0, 0},
    {"clean_partial_dual", {"CcsdsDual", 8, 0x187, 255, 223, 112, 11, Oracle::CcsdsDualBasis}, 333, 4321, 0, 0, 0, 0},
    {"row_pieces", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 500, 0, 7, 3, 0, 0},
    {"row_pieces_dual_partial", {"CcsdsDual", 8, 0x187, 255, 223, 112, 11, Oracle::CcsdsDualBasis}, 419, 1000, 6, 4,
     0, 0},
    {"spaced_partial_parity", {"Spaced", 8, 0x11D, 60, 40, 3, 7}, 611, 2 * 611 + 17, 5, 3, 0, 0},
    {"erasures_and_errors", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 450, 77, 6, 2, 3, 8},
    {"beyond_the_radius", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 300, 0, 9, 6, 2, 20},
    {"many_parity_rows", {"RS255_191", 8, 0x11D, 255, 191, 1, 1}, 260, 300, 8, 4, 4, 12},
    {"short_code_few_rows", {"QR_1M", 8, 0x11D, 26, 16, 0, 1}, 997, 997 * 3 + 5, 4, 2, 5, 4},
};

std::ostream& operator<<(std::ostream& out, const RowScenario& s) {
    return out << s.name;
}

// The documented rule, codeword by codeword through the word decoder, and
// the stripe decoder's bytes and report against it; gives each codeword's
// erased positions.  rData and rParity are decoded in place.
std::vector<std::vector<int>> expectTheRule(RSCode_8u* code, RSAlgorithm algorithm, int depth, int length,
                                            Bytes& rData, Bytes& rParity, const std::vector<ByteRange>& bad,
                                            RSInterleaver_8u* interleaver) {
    // Both are read back from the interleaver: a full stripe holds depth * k data bytes and depth
    // * r parity bytes.
    int k = 0, r = 0;
    {
        int stripeData = 0, stripeParity = 0;
        EXPECT_EQ(StatusOk, zevcInterleaverGetGeometry_8u(interleaver, &stripeData, &stripeParity));
        k = stripeData / depth;
        r = stripeParity / depth;
    }
    const int area = length + depth * r;
    std::vector<int> dataSymbols(static_cast<std::size_t>(depth));
    for (int w = 0; w < depth; ++w) {
        // The number of data symbols in codeword w, rounded up, or 0 if the data ends before w.
        // For length 7 and depth 3 it gives 3, 2 and 2.
        dataSymbols[static_cast<std::size_t>(w)] = length > w ? (length - 1 - w) / depth + 1 : 0;
    }
    std::vector<std::vector<int>> erased(static_cast<std::size_t>(depth));
    {
        // Marks instead of lists, because ranges may overlap and the word decoder refuses a
        // position given twice. 255 is the longest word with 8-bit symbols.
        std::vector<std::vector<bool>> mark(static_cast<std::size_t>(depth), std::vector<bool>(255, false));
        for (const ByteRange& range : bad) {
            for (long long b = range.offset; b < std::min<long long>(area, range.offset + range.length); ++b) {
                // The parity starts again at codeword 0 even if the data ended in the middle of a
                // row, so its offset is taken from length.
                const auto w = static_cast<std::size_t>(b < length ? b % depth : (b - length) % depth);
                // A shortened codeword is moved to the end of the data part: with k = 223 and 220
                // data symbols, its first one is at position 3.
                const int kw = dataSymbols[w];
                // Full-length word position: the k - kw virtual zeros first.
                const int p = b < length ? k - kw + static_cast<int>(b / depth)
                                         : k + static_cast<int>((b - length) / depth);
                mark[w][static_cast<std::size_t>(p)] = true;
            }
        }
        for (std::size_t w = 0; w < erased.size(); ++w) {
            for (int p = 0; p < k + r; ++p) {
                if (mark[w][static_cast<std::size_t>(p)]) erased[w].push_back(p);
            }
        }
    }
    // The expected bytes start as the received ones, so a codeword that is given up below keeps
    // them without further work.
    Bytes eData = rData, eParity = rParity;
    RSStripeReport expected{};
    for (int w = 0; w < depth; ++w) {
        const int kw = dataSymbols[static_cast<std::size_t>(w)];
        const std::vector<int>& positions = erased[static_cast<std::size_t>(w)];
        // The word decoder would refuse so many erasures as a bad argument, so the rule counts the
        // codeword as failed without asking it.
        if (static_cast<int>(positions.size()) > r) {
            ++expected.failedCodewords;
            continue;
        }
        Bytes word(static_cast<std::size_t>(k + r), 0);
        for (int s = 0; s < kw; ++s) {
            word[static_cast<std::size_t>(k - kw + s)] = rData[static_cast<std::size_t>(s * depth + w)];
        }
        for (int j = 0; j < r; ++j) {
            word[static_cast<std::size_t>(k + j)] = rParity[static_cast<std::size_t>(j * depth + w)];
        }
        RSDecodeReport report{};
        report.size = sizeof report;
        const Status status = zevcRSDecode_8u(code, algorithm, word.data(), word.data() + k, positions.data(),
                                              static_cast<int>(positions.size()), &report);
        // The word decoder does not know that the leading symbols are zeros by definition. If it
        // changed one, it found a codeword that this stripe cannot contain, and that counts as a
        // failure.
        const bool virtualZeros =
            std::all_of(word.begin(), word.begin() + (k - kw), [](std::uint8_t x) { return x == 0; });
        if (status != StatusOk || !virtualZeros) {
            ++expected.failedCodewords;
            continue;
        }
        // Only symbols whose value changed are counted; an erased symbol that was right adds
        // nothing.
        const int changed = report.errorCount + report.erasureCount;
        expected.correctedCodewords += changed > 0;
        expected.correctedSymbols += changed;
        for (int s = 0; s < kw; ++s) {
            eData[static_cast<std::size_t>(s * depth + w)] = word[static_cast<std::size_t>(k - kw + s)];
        }
        for (int j = 0; j < r; ++j) {
            eParity[static_cast<std::size_t>(j * depth + w)] = word[static_cast<std::size_t>(k + j)];
        }
    }

    // The stripe decoder runs last because it overwrites rData and rParity, which the loop above
    // reads as the received bytes.
    RSStripeReport report{};
    report.size = sizeof report;
    const Status status = zevcStripeDecode_8u(interleaver, algorithm, rData.data(), length, rParity.data(),
                                              bad.data(), static_cast<int>(bad.size()), &report);
    EXPECT_EQ(expected.failedCodewords == 0 ? Status{StatusOk} : Status{StatusStripeDamaged}, status);
    EXPECT_EQ(depth, report.codewords);
    EXPECT_EQ(expected.correctedCodewords, report.correctedCodewords);
    EXPECT_EQ(expected.failedCodewords, report.failedCodewords);
    EXPECT_EQ(expected.correctedSymbols, report.correctedSymbols);
    // The loop ends at the first failure and does not start if a count was already wrong, so one
    // fault does not print hundreds of codewords.
    for (int w = 0; w < depth && !::testing::Test::HasFailure(); ++w) {
        EXPECT_EQ(codewordOf(eData, eParity, depth, w).data, codewordOf(rData, rParity, depth, w).data)
            << "codeword " << w;
        EXPECT_EQ(codewordOf(eData, eParity, depth, w).parity, codewordOf(rData, rParity, depth, w).parity)
            << "codeword " << w;
    }
    return erased;
}

class StripesByRows : public ::testing::TestWithParam<RowScenario> {};

// Encodes a stripe, checks each codeword's parity, damages the stripe and hands it to
// expectTheRule. Where the outcome is certain, the bytes are compared with those sent as well, so
// an error shared by both decoders would still show.
TEST_P(StripesByRows, EveryCodewordAsTheWordDecoderDecidesIt) {
    const RowScenario& sc = GetParam();
    const CodeCase& c = sc.code;
    const int depth = sc.depth, k = c.k, r = c.parityCount();
    Code code(c.params());
    Interleaver interleaver(code.get(), depth);
    const int length = depth * k - sc.shortBy;
    const int stripeParity = depth * r;
    for (const RSAlgorithm algorithm : {RSAlgorithmBM, RSAlgorithmEuclid}) {
        // The two algorithms get different seeds, and so different data and damage: at depth 700
        // they are 1700 and 1701.
        const unsigned seed = 1000u + static_cast<unsigned>(depth) + (algorithm == RSAlgorithmEuclid ? 1u : 0u);
        std::mt19937 rng(seed);
        SCOPED_TRACE(testing::Message() << "seed " << seed << " algorithm " << algorithm);
        const Bytes data = randomSymbols(rng, length, 8);
        Bytes parity(static_cast<std::size_t>(stripeParity));
        ASSERT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), data.data(), length, parity.data()));
        // Each codeword's parity is the word encoder's for its data after
        // its virtual zeros.
        for (int w = 0; w < depth; ++w) {
            const Codeword sent = codewordOf(data, parity, depth, w);
            // The codeword's missing symbols become zeros in front, which brings it to the k
            // symbols that the word encoder reads.
            Bytes word(static_cast<std::size_t>(k - static_cast<int>(sent.data.size())), 0);
            word.insert(word.end(), sent.data.begin(), sent.data.end());
            Bytes wordParity(static_cast<std::size_t>(r));
            ASSERT_EQ(StatusOk, zevcRSEncode_8u(code.get(), word.data(), wordParity.data()));
            ASSERT_EQ(wordParity, sent.parity) << "codeword " << w;
        }

        // Damage: ranges anywhere in the data-then-parity addressing, their
        // bytes overwritten, and unknown errors in some codewords.
        Bytes rData = data, rParity = parity;
        // Turns an offset in the common addressing into a reference to the data or parity byte, so
        // damage can cross the border between them.
        const auto byte = [&](long long offset) -> std::uint8_t& {
            return offset < length ? rData[static_cast<std::size_t>(offset)]
                                   : rParity[static_cast<std::size_t>(offset - length)];
        };
        const int area = length + stripeParity;
        std::vector<ByteRange> bad;
        // With no ranges the body never runs, so the scenarios whose maxRangeRows is 0 do not
        // divide by zero.
        for (int i = 0; i < sc.ranges; ++i) {
            const int span = 1 + static_cast<int>(rng() % static_cast<unsigned>(sc.maxRangeRows * depth));
            const int start = static_cast<int>(rng() % static_cast<unsigned>(area));
            bad.push_back(ByteRange{start, span});  // may run past the end: clipped
            for (long long b = start; b < std::min<long long>(area, start + span); ++b) {
                // The new value can equal the old one by chance, so ranges also contain erased
                // symbols that were right, which the report must not count.
                byte(b) = static_cast<std::uint8_t>(rng());
            }
        }
        std::vector<int> dataSymbols(static_cast<std::size_t>(depth));
        for (int w = 0; w < depth; ++w) {
            dataSymbols[static_cast<std::size_t>(w)] = length > w ? (length - 1 - w) / depth + 1 : 0;
        }
        if (sc.errorWords > 0) {
            // The step is random between 1 and twice errorWords, so damaged and undamaged
            // codewords mix irregularly. Codeword 0 is always damaged.
            for (int w = 0; w < depth; w += 1 + static_cast<int>(rng() % static_cast<unsigned>(2 * sc.errorWords))) {
                const int kw = dataSymbols[static_cast<std::size_t>(w)];
                const int errors = 1 + static_cast<int>(rng() % static_cast<unsigned>(sc.maxErrors));
                // The positions are distinct, and no more are asked for than the codeword has,
                // since a short one may have fewer than maxErrors.
                for (const int p : randomPositions(rng, kw + r, std::min(errors, kw + r))) {
                    // Position p counts the codeword's own symbols, data first. The parity part is
                    // counted from kw and starts at length.
                    const long long offset = p < kw ? static_cast<long long>(p) * depth + w
                                                    : length + static_cast<long long>(p - kw) * depth + w;
                    // The byte may lie in a known-bad range as well, in which case it remains an
                    // erasure and is not one more error.
                    byte(offset) ^= static_cast<std::uint8_t>(1 + rng() % 255);
                }
            }
        }

        const std::vector<std::vector<int>> erased = expectTheRule(code.get(), algorithm, depth, length, rData, rParity,
                                                                   bad, interleaver.get());
        // Without unknown errors, every codeword within n - k erasures is
        // the one sent.
        if (sc.errorWords == 0) {
            for (int w = 0; w < depth; ++w) {
                if (static_cast<int>(erased[static_cast<std::size_t>(w)].size()) > r) continue;
                ASSERT_EQ(codewordOf(data, parity, depth, w).data, codewordOf(rData, rParity, depth, w).data)
                    << "codeword " << w;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StripesByRows, ::testing::ValuesIn(kRowScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole rows erased, as a lost device loses them: every count up to n - k
// and one beyond, of data rows, of parity rows and of both, with and without
// unknown errors in some codewords, against the rule codeword by codeword.
// The depths sit at the edges of the vector widths and of the decoder's
// blocks; a stripe short of full leaves its last data row partial.
struct WholeRowCase {
    const char* name;
    CodeCase code;
    int depth;
    int shortBy;  // data bytes short of a full stripe
};

// The shortfalls place the last data row differently: 95 of 96 missing bytes leave a single byte
// in it, and 3 * 257 + 33 drop three rows and leave 224 bytes in the next. In the final case the
// stripe has 150 data bytes in all, so it has one data row.
const WholeRowCase kWholeRowCases[] = {
    {"rs255_223_d129", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 129, 0},
    {"rs255_223_d64_short", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 64, 17},
    {"rs255_223_d257_short_rows", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 257, 3 * 257 + 33},
    {"dual_d65_short", {"CcsdsDual", 8, 0x187, 255, 223, 112, 11, Oracle::CcsdsDualBasis}, 65, 31},
    {"spaced_d33", {"Spaced", 8, 0x11D, 60, 40, 3, 7}, 33, 0},
    {"rs255_191_d96", {"RS255_191", 8, 0x11D, 255, 191, 1, 1}, 96, 95},
    {"qr_d513_short", {"QR_1M", 8, 0x11D, 26, 16, 0, 1}, 513, 513 + 200},
    // Fewer data bytes than codewords: the last 50 hold parity alone.
    {"rs255_223_d200_part_row", {"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 200, 200 * 223 - 150},
};

std::ostream& operator<<(std::ostream& out, const WholeRowCase& s) {
    return out << s.name;
}

class StripeWholeRows : public ::testing::TestWithParam<WholeRowCase> {};

TEST_P(StripeWholeRows, EveryCountOfErasedRowsAsTheWordDecoderDecidesIt) {
    const WholeRowCase& wc = GetParam();
    const CodeCase& c = wc.code;
    const int depth = wc.depth, k = c.k, r = c.parityCount();
    Code code(c.params());
    Interleaver interleaver(code.get(), depth);
    const int length = depth * k - wc.shortBy;
    // Rounded up, so a partial last row counts as a row that can be lost.
    const int dataRows = (length + depth - 1) / depth;
    const unsigned seed = 2000u + static_cast<unsigned>(depth);
    std::mt19937 rng(seed);
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Bytes data = randomSymbols(rng, length, 8);
    Bytes parity(static_cast<std::size_t>(depth * r));
    ASSERT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), data.data(), length, parity.data()));
    enum Rows { DataRows, ParityRows, BothRows };
    // The last count, r + 1, is one more than the parity can restore; it checks that such
    // codewords are left as received.
    for (int erasedCount = 0; erasedCount <= r + 1; ++erasedCount) {
        for (const Rows rows : {DataRows, ParityRows, BothRows}) {
            for (const bool errors : {false, true}) {
                // Even counts use one algorithm and odd counts the other, which keeps the running
                // time down to one decode for each combination.
                const RSAlgorithm algorithm = erasedCount % 2 == 0 ? RSAlgorithmBM : RSAlgorithmEuclid;
                SCOPED_TRACE(testing::Message() << erasedCount << " rows of kind " << rows << ", errors " << errors
                                                << ", algorithm " << algorithm);
                // The rows, as word positions of a full codeword: data row s
                // is s, parity row j is k + j.
                std::vector<int> candidates;
                if (rows != ParityRows) {
                    for (int s = 0; s < dataRows; ++s) candidates.push_back(s);
                }
                if (rows != DataRows) {
                    for (int j = 0; j < r; ++j) candidates.push_back(k + j);
                }
                // Happens when r + 1 parity rows are asked for, and in the case with a single data
                // row for counts above 1.
                if (erasedCount > static_cast<int>(candidates.size())) continue;
                std::shuffle(candidates.begin(), candidates.end(), rng);
                Bytes rData = data, rParity = parity;
                std::vector<ByteRange> bad;
                // Indexed by the same row numbers as candidates, so the error step below can tell
                // which symbols are already lost.
                std::vector<bool> erasedRow(static_cast<std::size_t>(k + r), false);
                for (int i = 0; i < erasedCount; ++i) {
                    const int p = candidates[static_cast<std::size_t>(i)];
                    erasedRow[static_cast<std::size_t>(p)] = true;
                    // The last data row may be partial: its range stops at
                    // the parity, which the addressing puts next.
                    const int offset = p < k ? p * depth : length + (p - k) * depth;
                    // Without the limit, the range of a partial last row would run on into the
                    // first parity row and erase symbols there too.
                    const int end = p < k ? std::min(offset + depth, length) : offset + depth;
                    bad.push_back(ByteRange{offset, end - offset});
                    for (int b = offset; b < end; ++b) {
                        std::uint8_t& byte = b < length ? rData[static_cast<std::size_t>(b)]
                                                        : rParity[static_cast<std::size_t>(b - length)];
                        byte = static_cast<std::uint8_t>(rng());
                    }
                }
                if (errors) {
                    // One or two errors outside the erased rows in every
                    // fifth codeword: within the radius for few erasures,
                    // beyond it for many.
                    for (int w = 0; w < depth; w += 5) {
                        // The codeword's own number of data symbols, so that no error is aimed at
                        // a byte that the partial last row does not have.
                        const int kw = length > w ? (length - 1 - w) / depth + 1 : 0;
                        // Even codewords get one error and odd ones two.
                        for (int e = 0; e < 1 + w % 2; ++e) {
                            const int p = static_cast<int>(rng() % static_cast<unsigned>(kw + r));
                            // Maps the codeword's own symbol number to a row: with k = 223 and kw
                            // = 220, symbol 221 is the second parity symbol and so row 224.
                            const int row = p < kw ? p : k + p - kw;
                            // An error in an erased row would change nothing for the decoder, so
                            // it is dropped and the codeword may end up with fewer errors.
                            if (erasedRow[static_cast<std::size_t>(row)]) continue;
                            std::uint8_t& byte = p < kw ? rData[static_cast<std::size_t>(p * depth + w)]
                                                        : rParity[static_cast<std::size_t>((p - kw) * depth + w)];
                            byte ^= static_cast<std::uint8_t>(1 + rng() % 255);
                        }
                    }
                }
                expectTheRule(code.get(), algorithm, depth, length, rData, rParity, bad, interleaver.get());
                // Up to r lost rows and no other damage must always give back the stripe that was
                // sent, whatever the word decoder says.
                if (!errors && erasedCount <= r) {
                    EXPECT_EQ(data, rData);
                    EXPECT_EQ(parity, rParity);
                }
                // Stops at the first bad combination, whose trace names the count, the kind of
                // rows and the algorithm.
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StripeWholeRows, ::testing::ValuesIn(kWholeRowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The header's promise: decoding a stripe takes at most 16 KiB of stack,
// the word decoder's included, by rows, by erasures solved per run, and
// word by word; encoding takes no more.
TEST(StripeStack, DecodingTakesAtMost16KiB) {
    if (!StackProbe::measurable()) GTEST_SKIP() << "stack frames differ under sanitizers and valgrind";
    // Carries the inputs into the measured function and the status out of it, since that function
    // receives a single pointer.
    struct Job {
        RSInterleaver_8u* interleaver;
        RSAlgorithm algorithm;
        Bytes data, parity;
        std::vector<ByteRange> bad;
        Status status;
    };
    for (const CodeCase& c : {CodeCase{"RS255_223", 8, 0x11D, 255, 223, 0, 1},
                              CodeCase{"RS255_127", 8, 0x11D, 255, 127, 0, 1},
                              CodeCase{"CcsdsDual", 8, 0x187, 255, 223, 112, 11, Oracle::CcsdsDualBasis}}) {
        for (const RSAlgorithm algorithm : {RSAlgorithmBM, RSAlgorithmEuclid}) {
            SCOPED_TRACE(testing::Message() << c.name << " algorithm " << algorithm);
            // RS255_127 has 128 parity symbols, so the stack limit is also checked with four times
            // the parity of the other two codes.
            const int depth = 300, r = c.parityCount();
            Code code(c.params());
            Interleaver interleaver(code.get(), depth);
            std::mt19937 rng(83);
            Job job{interleaver.get(), algorithm, randomSymbols(rng, depth * c.k, 8),
                    Bytes(static_cast<std::size_t>(depth * r)), {}, StatusOk};
            // The lambda captures nothing and reaches all it needs through the pointer. Its
            // buffers are on the heap, allocated before the measurement.
            const auto encode = [](void* j) {
                Job& job = *static_cast<Job*>(j);
                job.status = zevcStripeEncode_8u(job.interleaver, job.data.data(), static_cast<int>(job.data.size()),
                                                 job.parity.data());
            };
            EXPECT_LE(StackProbe::use(encode, &job), 16384u);
            ASSERT_EQ(StatusOk, job.status);
            // A piece of a row erased, (n - k) / 4 errors in every codeword.
            job.bad.push_back(ByteRange{5 * depth + depth / 3, depth});
            // The range of 300 bytes begins at 5 * 300 + 100, so it runs over two rows and erases
            // one symbol in each codeword. With 32 parity symbols the 8 errors and that erasure
            // need at most 2 * 8 + 1 = 17, so each codeword can be repaired.
            for (int w = 0; w < depth; ++w) {
                for (const int p : randomPositions(rng, c.k, r / 4)) {
                    job.data[static_cast<std::size_t>(p * depth + w)] ^= 0x3C;
                }
            }
            const auto decode = [](void* j) {
                Job& job = *static_cast<Job*>(j);
                RSStripeReport report{};
                report.size = sizeof report;
                job.status = zevcStripeDecode_8u(job.interleaver, job.algorithm, job.data.data(),
                                                 static_cast<int>(job.data.size()), job.parity.data(), job.bad.data(),
                                                 static_cast<int>(job.bad.size()), &report);
            };
            const std::size_t used = StackProbe::use(decode, &job);
            EXPECT_LE(used, 16384u);
            // A result of 0 would mean that the probe measured nothing and that the limit was met
            // for no reason.
            EXPECT_GT(used, 0u);
            EXPECT_EQ(StatusOk, job.status);
        }
    }
}

TEST(StripeArguments, RefusedCallsWriteNothing) {
    Code code(RSCodeParams{8, 0x11D, 255, 223, 0, 1, 0});
    Code small(RSCodeParams{4, 0x13, 15, 9, 0, 1, 0});
    int size = 0;
    EXPECT_EQ(StatusNullPointer, zevcInterleaverGetSize_8u(3, nullptr));
    EXPECT_EQ(StatusOutOfRange, zevcInterleaverGetSize_8u(0, &size));
    // The largest depth is 2^22: one more is refused, and the limit itself is accepted on the next
    // line.
    EXPECT_EQ(StatusOutOfRange, zevcInterleaverGetSize_8u((1 << 22) + 1, &size));
    ASSERT_EQ(StatusOk, zevcInterleaverGetSize_8u(1 << 22, &size));
    Interleaver interleaver(code.get(), 3);
    // Sized for the largest depth, hence ample for depth 3. Its zeroed start also serves as
    // something that is not a code.
    std::vector<std::max_align_t> block(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
    auto* other = reinterpret_cast<RSInterleaver_8u*>(block.data());
    // A stripe is made of bytes, so a code with 4-bit symbols is refused.
    EXPECT_EQ(StatusBadArgument, zevcInterleaverInit_8u(small.get(), 3, other));
    EXPECT_EQ(StatusContextMismatch, zevcInterleaverInit_8u(reinterpret_cast<RSCode_8u*>(block.data()), 3, other));
    // A real code object passed as an interleaver must be told apart by its tag, and that is
    // reported although both outputs are null.
    EXPECT_EQ(StatusContextMismatch,
              zevcInterleaverGetGeometry_8u(reinterpret_cast<RSInterleaver_8u*>(code.get()), nullptr, nullptr));
    RSInterleaver_8u* created = nullptr;
    EXPECT_EQ(StatusBadArgument, zevcInterleaverCreate_8u(small.get(), 3, &created));
    EXPECT_EQ(nullptr, created);

    Bytes stripe(3 * 223, 7), parity(3 * 32, 0xEE);
    const Bytes parityBefore = parity;
    // A stripe holds from 1 to 3 * 223 = 669 data bytes, so 0 and 670 are the nearest lengths
    // outside.
    EXPECT_EQ(StatusOutOfRange, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 0, parity.data()));
    EXPECT_EQ(StatusOutOfRange, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 3 * 223 + 1, parity.data()));
    EXPECT_EQ(StatusBadArgument, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 3 * 223, stripe.data() + 10));
    EXPECT_EQ(parityBefore, parity);
    // Parity may follow the data directly.
    Bytes joined(3 * 255);
    EXPECT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), joined.data(), 3 * 223, joined.data() + 3 * 223));

    ASSERT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 3 * 223, parity.data()));
    // Byte 5 is symbol 1 of codeword 2. The error makes a decode that should have been refused
    // visible in the stripe.
    stripe[5] ^= 1;
    const Bytes received = stripe;
    RSStripeReport report{};
    // One byte short is enough for a refusal: a stripe report must be complete, while a word
    // report may end early.
    report.size = sizeof report - 1;
    const ByteRange negative[] = {{4, -1}};
    // The report is captured by reference, so a size set between calls is the one the next call
    // sees.
    const auto decode = [&](RSAlgorithm algorithm, int length, const ByteRange* bad, int badCount) {
        return zevcStripeDecode_8u(interleaver.get(), algorithm, stripe.data(), length, parity.data(), bad, badCount,
                                   &report);
    };
    EXPECT_EQ(StatusBadArgument, decode(RSAlgorithmBM, 3 * 223, nullptr, 0));
    // The right size is put back so that the refusals that follow come from their own faults.
    report.size = sizeof report;
    EXPECT_EQ(StatusOutOfRange, decode(RSAlgorithmBM, 3 * 223 + 1, nullptr, 0));
    EXPECT_EQ(StatusBadArgument, decode(RSAlgorithmBM, 3 * 223, negative, 1));
    EXPECT_EQ(StatusNullPointer, zevcStripeDecode_8u(nullptr, RSAlgorithmBM, stripe.data(), 3 * 223, parity.data(),
                                                     nullptr, 0, nullptr));
    EXPECT_EQ(received, stripe);
    // A null range list with any count is no ranges.
    EXPECT_EQ(StatusOk, decode(RSAlgorithmBM, 3 * 223, nullptr, 5));
    // The one flipped byte accounts for both counts, which shows that the refused calls added no
    // damage of their own.
    EXPECT_EQ(1, report.correctedCodewords);
    EXPECT_EQ(1, report.correctedSymbols);
}

}  // namespace

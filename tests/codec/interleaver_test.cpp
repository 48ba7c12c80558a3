// Interleaved stripes: the documented geometry checked codeword by codeword
// against libfec, bursts up to D t (D (n - k) when their place is known)
// repaired, longer ones repaired or reported, partial last stripes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/codec/codec_oracle.h"
#include "zevdi_codec.h"

namespace {

using namespace codec_fixtures;

struct StripeCase {
    CodeCase code;
    int depth;
};

const StripeCase kStripes[] = {
    {{"RS255_223", 8, 0x11D, 255, 223, 0, 1}, 4},
    {{"CcsdsDual_I5", 8, 0x187, 255, 223, 112, 11, Oracle::CcsdsDualBasis}, 5},
    {{"DVBT_I12", 8, 0x11D, 204, 188, 0, 1}, 12},
    {{"QR_1M_D1", 8, 0x11D, 26, 16, 0, 1}, 1},
    {{"Spaced_D7", 8, 0x11D, 60, 40, 3, 7}, 7},
};

std::ostream& operator<<(std::ostream& out, const StripeCase& s) {
    return out << s.code.name;
}

class Interleaver {
public:
    Interleaver(RSCode_8u* code, int depth) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevcInterleaverGetSize_8u(depth, &size));
        block_.resize(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
        EXPECT_EQ(StatusOk, zevcInterleaverInit_8u(code, depth, get()));
    }
    RSInterleaver_8u* get() { return reinterpret_cast<RSInterleaver_8u*>(block_.data()); }

private:
    std::vector<std::max_align_t> block_;
};

// Codeword c of a stripe, by the documented geometry.
struct Codeword {
    Bytes data, parity;
};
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
    const CodeCase& c = GetParam().code;
    const int depth = GetParam().depth;
    Code code{c.params()};
    Interleaver interleaver{code.get(), depth};
    const int t = c.parityCount() / 2;
    const int stripeData = depth * c.k;
    const int stripeParity = depth * c.parityCount();

    Bytes encode(const Bytes& data) {
        Bytes parity(static_cast<std::size_t>(stripeParity), 0xEE);
        EXPECT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), data.data(), static_cast<int>(data.size()),
                                                parity.data()));
        return parity;
    }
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
        if (length < 1) continue;
        SCOPED_TRACE(testing::Message() << "length " << length);
        const Bytes stripe = randomSymbols(rng, length, 8);
        const Bytes parity = encode(stripe);
        for (int w = 0; w < depth; ++w) {
            const Codeword cw = codewordOf(stripe, parity, depth, w);
            if (cw.data.empty()) {
                EXPECT_EQ(Bytes(cw.parity.size(), 0), cw.parity) << "codeword " << w;
                continue;
            }
            // The code shortened to the codeword's data, as libfec pads it.
            CodeCase shortened = c;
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
        const int length = partial ? 1 + static_cast<int>(rng() % static_cast<unsigned>(stripeData - 1)) : stripeData;
        const bool known = trial % 2 == 1;
        const bool inParity = trial % 4 == 3;
        const Bytes data = randomSymbols(rng, length, 8);
        const Bytes parity = encode(data);
        const int area = inParity ? stripeParity : length;
        const int limit = std::min(area, known ? stripeParity : depth * t);
        const int burst = trial < 2 ? limit : 1 + static_cast<int>(rng() % static_cast<unsigned>(limit));
        const int start = static_cast<int>(rng() % static_cast<unsigned>(area - burst + 1));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " length " << length << " burst " << burst << " at "
                                        << start << (inParity ? " in parity" : " in data")
                                        << (known ? " known" : ""));
        Bytes rData = data, rParity = parity;
        Bytes& target = inParity ? rParity : rData;
        for (int i = start; i < start + burst; ++i) target[static_cast<std::size_t>(i)] ^= 1 + rng() % 255;
        std::vector<ByteRange> bad;
        if (known) bad.push_back(ByteRange{(inParity ? length : 0) + start, burst});
        const RSStripeReport report = decode(rData, rParity, bad, trial % 2 ? RSAlgorithmEuclid : RSAlgorithmBM,
                                             StatusOk);
        EXPECT_EQ(data, rData);
        EXPECT_EQ(parity, rParity);
        EXPECT_EQ(0, report.failedCodewords);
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
        const int length = trial % 2 ? stripeData : stripeData - 1 - static_cast<int>(rng() % depth);
        if (length < 1) continue;
        const Bytes data = randomSymbols(rng, length, 8);
        const Bytes parity = encode(data);
        const int burst = std::min(length, depth * t + 1 + static_cast<int>(rng() % (2u * depth * t)));
        const int start = static_cast<int>(rng() % static_cast<unsigned>(length - burst + 1));
        SCOPED_TRACE(testing::Message() << "trial " << trial << " burst " << burst << " at " << start);
        Bytes rData = data, rParity = parity;
        for (int i = start; i < start + burst; ++i) rData[static_cast<std::size_t>(i)] ^= 1 + rng() % 255;
        const Bytes received = rData;
        RSStripeReport report{};
        report.size = sizeof report;
        const Status status = zevcStripeDecode_8u(interleaver.get(), RSAlgorithmBM, rData.data(), length,
                                                  rParity.data(), nullptr, 0, &report);
        int failed = 0;
        for (int w = 0; w < depth; ++w) {
            const Codeword now = codewordOf(rData, rParity, depth, w);
            const Codeword sent = codewordOf(data, parity, depth, w);
            if (now.data == sent.data && now.parity == sent.parity) continue;
            ++failed;
            const Codeword asReceived = codewordOf(received, parity, depth, w);
            EXPECT_TRUE(now.data == asReceived.data && now.parity == asReceived.parity)
                << "codeword " << w << " returned wrong";
        }
        EXPECT_EQ(failed, report.failedCodewords);
        EXPECT_EQ(failed == 0 ? Status{StatusOk} : Status{StatusStripeDamaged}, status);
        damagedStripes += failed > 0;
    }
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
    for (int s = 0; s <= c.parityCount(); ++s) {
        rData[static_cast<std::size_t>(s * depth)] = 0;
        bad.push_back(ByteRange{s * depth, 1});
    }
    rParity.back() ^= 0xFF;
    bad.push_back(ByteRange{stripeData + stripeParity - 1, 1000});
    const Bytes received = rData;
    const RSStripeReport report = decode(rData, rParity, bad, RSAlgorithmEuclid, StatusStripeDamaged);
    EXPECT_EQ(1, report.failedCodewords);
    EXPECT_EQ(codewordOf(received, parity, depth, 0).data, codewordOf(rData, rParity, depth, 0).data);
    for (int w = 1; w < depth; ++w) {
        EXPECT_EQ(codewordOf(data, parity, depth, w).data, codewordOf(rData, rParity, depth, w).data);
        EXPECT_EQ(codewordOf(data, parity, depth, w).parity, codewordOf(rData, rParity, depth, w).parity);
    }
}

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
    for (int length : {depth * qr.k, depth * qr.k - 4}) {
        const Bytes data = randomSymbols(rng, length, 8);
        Bytes parity(static_cast<std::size_t>(depth * qr.parityCount()));
        ASSERT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), data.data(), length, parity.data()));
        int failures = 0, bursts = 0;
        for (bool inParity : {false, true}) {
            const int area = inParity ? static_cast<int>(parity.size()) : length;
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

TEST(StripeArguments, RefusedCallsWriteNothing) {
    Code code(RSCodeParams{8, 0x11D, 255, 223, 0, 1, 0});
    Code small(RSCodeParams{4, 0x13, 15, 9, 0, 1, 0});
    int size = 0;
    EXPECT_EQ(StatusNullPointer, zevcInterleaverGetSize_8u(3, nullptr));
    EXPECT_EQ(StatusOutOfRange, zevcInterleaverGetSize_8u(0, &size));
    EXPECT_EQ(StatusOutOfRange, zevcInterleaverGetSize_8u((1 << 22) + 1, &size));
    ASSERT_EQ(StatusOk, zevcInterleaverGetSize_8u(1 << 22, &size));
    Interleaver interleaver(code.get(), 3);
    std::vector<std::max_align_t> block(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
    auto* other = reinterpret_cast<RSInterleaver_8u*>(block.data());
    EXPECT_EQ(StatusBadArgument, zevcInterleaverInit_8u(small.get(), 3, other));
    EXPECT_EQ(StatusContextMismatch, zevcInterleaverInit_8u(reinterpret_cast<RSCode_8u*>(block.data()), 3, other));
    EXPECT_EQ(StatusContextMismatch,
              zevcInterleaverGetGeometry_8u(reinterpret_cast<RSInterleaver_8u*>(code.get()), nullptr, nullptr));
    RSInterleaver_8u* created = nullptr;
    EXPECT_EQ(StatusBadArgument, zevcInterleaverCreate_8u(small.get(), 3, &created));
    EXPECT_EQ(nullptr, created);

    Bytes stripe(3 * 223, 7), parity(3 * 32, 0xEE);
    const Bytes parityBefore = parity;
    EXPECT_EQ(StatusOutOfRange, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 0, parity.data()));
    EXPECT_EQ(StatusOutOfRange, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 3 * 223 + 1, parity.data()));
    EXPECT_EQ(StatusBadArgument, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 3 * 223, stripe.data() + 10));
    EXPECT_EQ(parityBefore, parity);
    // Parity may follow the data directly.
    Bytes joined(3 * 255);
    EXPECT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), joined.data(), 3 * 223, joined.data() + 3 * 223));

    ASSERT_EQ(StatusOk, zevcStripeEncode_8u(interleaver.get(), stripe.data(), 3 * 223, parity.data()));
    stripe[5] ^= 1;
    const Bytes received = stripe;
    RSStripeReport report{};
    report.size = sizeof report - 1;
    const ByteRange negative[] = {{4, -1}};
    const auto decode = [&](RSAlgorithm algorithm, int length, const ByteRange* bad, int badCount) {
        return zevcStripeDecode_8u(interleaver.get(), algorithm, stripe.data(), length, parity.data(), bad, badCount,
                                   &report);
    };
    EXPECT_EQ(StatusBadArgument, decode(RSAlgorithmBM, 3 * 223, nullptr, 0));
    report.size = sizeof report;
    EXPECT_EQ(StatusOutOfRange, decode(RSAlgorithmBM, 3 * 223 + 1, nullptr, 0));
    EXPECT_EQ(StatusBadArgument, decode(RSAlgorithmBM, 3 * 223, negative, 1));
    EXPECT_EQ(StatusNullPointer, zevcStripeDecode_8u(nullptr, RSAlgorithmBM, stripe.data(), 3 * 223, parity.data(),
                                                     nullptr, 0, nullptr));
    EXPECT_EQ(received, stripe);
    // A null range list with any count is no ranges.
    EXPECT_EQ(StatusOk, decode(RSAlgorithmBM, 3 * 223, nullptr, 5));
    EXPECT_EQ(1, report.correctedCodewords);
    EXPECT_EQ(1, report.correctedSymbols);
}

}  // namespace

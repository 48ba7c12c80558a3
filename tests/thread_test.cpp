// SPDX-License-Identifier: MIT
// Initialised contexts are only read, so threads may share them: many threads
// use one field, one encoder, one decoder and the same source polynomials at
// once, each call with a work buffer of its own, and every result must be the
// one a serial run gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "tests/fixtures.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;
using fixtures::Field;
using fixtures::Poly;

constexpr int kThreads = 12;
constexpr int kJobsPerThread = 12;
// 255 - 223 = 32 check symbols, enough for 16 errors or 32 erasures.
constexpr int kN = 255;
constexpr int kK = 223;
constexpr std::uint32_t kSeed = 20261222;

// The defaulted comparison covers every member, statuses included, so a new member joins the check
// by itself.
struct Outcome {
    Bytes codeword;
    Status decodeStatus = StatusOk;
    Bytes decoded;
    Bytes product, remainder, gcd;
    int irreducible = -1;
    std::vector<Status> polyStatuses;
    bool operator==(const Outcome&) const = default;
};

class SharedContexts {
public:
    // The shared contexts and polynomials are written here and nowhere else. This must be finished
    // before threads start, because run takes no lock.
    SharedContexts() {
        int size = 0;
        EXPECT_EQ(StatusOk, zevsRSEncodeGetSize_8u(kN, kK, &size));
        encoder_.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(StatusOk, zevsRSEncodeInit_8u(kN, kK, field_.get(), 2, encoder()));
        EXPECT_EQ(StatusOk, zevsRSDecodeGetSize_8u(kN, kK, &size));
        decoder_.resize(static_cast<std::size_t>(size));
        EXPECT_EQ(StatusOk, zevsRSDecodeInit_8u(kN, kK, field_.get(), 2, decoder()));
        std::mt19937 rng(kSeed);
        dividend_.set(randomCoefficients(rng, 60), 60);
        divisor_.set(randomCoefficients(rng, 17), 17);
    }

    // Job j: encode a message, corrupt the codeword within the radius and
    // decode it (BM or EE by parity of j); multiply a polynomial of its own
    // by the shared dividend, reduce modulo the shared divisor, take a gcd
    // with the shared dividend and test its own for irreducibility.
    Outcome run(int job) {
        // Each job has its own generator, seeded from its number, so the result does not depend on
        // which thread runs it or when.
        std::mt19937 rng(kSeed + static_cast<std::uint32_t>(job));
        Outcome out;
        Bytes message(kK);
        for (std::uint8_t& symbol : message) symbol = static_cast<std::uint8_t>(rng());
        out.codeword.assign(kN, 0);
        Bytes encodeBuffer = workBuffer(zevsRSEncodeGetBufferSize_8u, encoder());
        EXPECT_EQ(StatusOk, zevsRSEncode_8u(message.data(), out.codeword.data(), encoder(), encodeBuffer.data()));

        const int erasures = job % 3 * 6;
        // Keeps 2 * errors + erasures within the 32 check symbols. Job 0 has 16 errors and no
        // erasures, exactly 32; job 1 has 12 errors and 6 erasures, which makes 30.
        const int errors = (kN - kK - erasures) / 2 - job % 2;
        std::vector<int> positions(kN);
        for (int i = 0; i < kN; ++i) positions[static_cast<std::size_t>(i)] = i;
        // Taking positions from a shuffled list makes them distinct, so no symbol is corrupted
        // twice and no error coincides with an erasure.
        std::shuffle(positions.begin(), positions.end(), rng);
        out.decoded = out.codeword;
        for (int i = 0; i < errors + erasures; ++i) {
            // The mask is 1 to 255, never 0, so each chosen symbol really changes.
            out.decoded[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])] ^=
                static_cast<std::uint8_t>(1 + rng() % 255);
        }
        // The positions after the first errors ones are declared to the decoder; the others it has
        // to find.
        const std::vector<int> erased(positions.begin() + errors, positions.begin() + errors + erasures);
        const bool euclid = job % 2 == 1;
        Bytes decodeBuffer =
            workBuffer(euclid ? zevsRSDecodeEEGetBufferSize_8u : zevsRSDecodeBMGetBufferSize_8u, decoder());
        out.decodeStatus = (euclid ? zevsRSDecodeEE_8u : zevsRSDecodeBM_8u)(
            erased.empty() ? nullptr : erased.data(), erasures, out.decoded.data(), decoder(), decodeBuffer.data());

        const int degree = 5 + job % 20;
        Poly own(field_.get(), degree, 0);
        own.set(randomCoefficients(rng, degree), degree);
        // Large enough for any outcome: the degrees add up in the product, the remainder stays
        // below the divisor's 17, and the gcd divides own.
        Poly product(field_.get(), 60 + degree, 0);
        Poly remainder(field_.get(), 17, 0);
        Poly gcd(field_.get(), degree, 0);
        // A braced list is evaluated from left to right, so the product is complete before it is
        // reduced.
        out.polyStatuses = {
            zevsPolyGFMul_8u(own.get(), dividend_.get(), product.get()),
            zevsPolyGFMod_8u(product.get(), divisor_.get(), remainder.get()),
            zevsPolyGFGCD_8u(dividend_.get(), own.get(), gcd.get()),
            zevsPolyGFIrreducible_8u(own.get(), &out.irreducible),
        };
        out.product = product.held();
        out.remainder = remainder.held();
        out.gcd = gcd.held();
        return out;
    }

private:
    static Bytes randomCoefficients(std::mt19937& rng, int degree) {
        Bytes c(static_cast<std::size_t>(degree) + 1);
        for (std::uint8_t& coefficient : c) coefficient = static_cast<std::uint8_t>(rng());
        // Makes the leading coefficient odd and so non-zero, which keeps the degree exact and the
        // divisor different from zero.
        c.back() |= 1;
        return c;
    }
    // A fresh work buffer of the size the context reports.
    template <class State>
    static Bytes workBuffer(Status (*query)(const State*, int*), const State* state) {
        int size = 0;
        EXPECT_EQ(StatusOk, query(state, &size));
        // Filled with non-zero bytes, so a call that counted on a cleared buffer would give itself
        // away.
        return Bytes(static_cast<std::size_t>(size), 0xA5);
    }
    RSEncodeState_8u* encoder() { return reinterpret_cast<RSEncodeState_8u*>(encoder_.data()); }
    RSDecodeState_8u* decoder() { return reinterpret_cast<RSDecodeState_8u*>(decoder_.data()); }

    // Must stay above the two polynomials: members are initialised in declaration order, and
    // theirs use field_.
    Field field_{8, 0x11D};
    Bytes encoder_, decoder_;
    Poly dividend_{field_.get(), 60, 0};
    Poly divisor_{field_.get(), 17, 0};
};

TEST(Threads, ShareContextsWithABufferPerCall) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    SharedContexts shared;
    constexpr int kJobs = kThreads * kJobsPerThread;
    std::vector<Outcome> serial;
    for (int job = 0; job < kJobs; ++job) serial.push_back(shared.run(job));
    // The serial results are checked on their own first, because agreeing with a wrong reference
    // would prove nothing.
    for (int job = 0; job < kJobs; ++job) {
        EXPECT_EQ(StatusOk, serial[static_cast<std::size_t>(job)].decodeStatus) << "job " << job;
        EXPECT_EQ(serial[static_cast<std::size_t>(job)].codeword, serial[static_cast<std::size_t>(job)].decoded)
            << "job " << job;
        EXPECT_EQ(std::vector<Status>(4, StatusOk), serial[static_cast<std::size_t>(job)].polyStatuses)
            << "job " << job;
    }

    // Sized in advance, so threads write to separate elements without a lock and the vector never
    // reallocates.
    std::vector<Outcome> parallel(kJobs);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, as the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            // Thread 5 takes jobs 5, 17 and so on up to 137. The step of 12 is a multiple of 6, so
            // a thread keeps one decoder and one erasure count while its neighbours use others.
            for (int job = t; job < kJobs; job += kThreads) parallel[static_cast<std::size_t>(job)] = shared.run(job);
        });
    }
    // Joining comes before the comparison, which would otherwise read results still being written.
    for (std::thread& thread : threads) thread.join();
    for (int job = 0; job < kJobs; ++job) {
        EXPECT_TRUE(serial[static_cast<std::size_t>(job)] == parallel[static_cast<std::size_t>(job)]) << "job " << job;
    }
}

}  // namespace

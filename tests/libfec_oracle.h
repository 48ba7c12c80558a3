/* SPDX-License-Identifier: MIT */
// libfec's Reed-Solomon codec over 8-bit symbols, as an independent oracle.
//
// init_rs_char(symsize, gfpoly, fcr, prim, nroots, pad) builds the code with
// roots alpha^(fcr + i), i < nroots, alpha = x modulo gfpoly (which must be
// primitive).  Our first root r = alpha^b is fcr = b, prim = 1, nroots =
// n - k, pad = 0; data and parity are stored highest power first, as ours.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

// Begins every test that consults libfec: in a build without it (a target
// for which libfec is not installed, ZEVDI_TEST_LIBFEC=OFF) the test is
// skipped with the reason.
#ifndef ZEVDI_TEST_WITHOUT_LIBFEC
#define REQUIRE_LIBFEC() static_cast<void>(0)
extern "C" {
#include <fec.h>
}
#else
#include <gtest/gtest.h>
#define REQUIRE_LIBFEC() GTEST_SKIP() << "libfec is not available for this target (ZEVDI_TEST_LIBFEC=OFF)"
#endif

namespace libfec {

#ifdef ZEVDI_TEST_WITHOUT_LIBFEC
// Without libfec the suite still builds; no test gets past REQUIRE_LIBFEC()
// to these.
[[noreturn]] inline void absent() {
    throw std::logic_error("libfec consulted in a build without it");
}
inline void* init_rs_char(int, int, int, int, int, int) {
    absent();
}
inline void free_rs_char(void*) {}
inline void encode_rs_char(void*, std::uint8_t*, std::uint8_t*) {
    absent();
}
inline int decode_rs_char(void*, std::uint8_t*, int*, int) {
    absent();
}
#endif

class RSCode {
public:
    RSCode(int m, int fieldPolynomial, int firstRootLog, int parityCount)
        : codec_(init_rs_char(m, fieldPolynomial, firstRootLog, 1, parityCount, 0)),
          n_((1 << m) - 1),
          parityCount_(parityCount) {
        if (codec_ == nullptr) throw std::invalid_argument("libfec refused the code");
    }
    ~RSCode() { free_rs_char(codec_); }
    RSCode(const RSCode&) = delete;
    RSCode& operator=(const RSCode&) = delete;

    int codeLength() const { return n_; }
    int dataLength() const { return n_ - parityCount_; }

    // parity[0 .. n-k-1] for message[0 .. k-1]; allocates nothing.
    void encode(const std::uint8_t* message, std::uint8_t* parity) const {
        encode_rs_char(codec_, const_cast<std::uint8_t*>(message), parity);
    }

    // The systematic codeword: the message, then its parity.
    std::vector<std::uint8_t> codeword(const std::vector<std::uint8_t>& message) const {
        std::vector<std::uint8_t> word(message);
        word.resize(static_cast<std::size_t>(n_));
        encode(word.data(), word.data() + dataLength());
        return word;
    }

    // Corrects word[0 .. n-1] in place given the erased positions; returns
    // the number of symbols corrected, or -1 when libfec gives up.
    int decode(std::uint8_t* word, std::vector<int> erasures) const {
        const int count = static_cast<int>(erasures.size());
        erasures.resize(static_cast<std::size_t>(parityCount_));
        return decode(word, erasures.data(), count);
    }

    // The same without allocation: positions has room for n - k entries, its
    // first count are the erasures; libfec overwrites it with the positions
    // it corrected.
    int decode(std::uint8_t* word, int* positions, int count) const {
        return decode_rs_char(codec_, word, positions, count);
    }

private:
    void* codec_;
    int n_;
    int parityCount_;
};

}  // namespace libfec

// Codes under test, the codec's objects in blocks of their reported size,
// and libfec's codecs as oracles for the same codes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <vector>

extern "C" {
#include <fec.h>
}

#include "zevdi_codec.h"

namespace codec_fixtures {

using Bytes = std::vector<std::uint8_t>;

// Which libfec codec is the oracle: init_rs_char with pad for any code, or
// the fixed CCSDS (255, 223) codecs shortened by pad, conventional or dual basis.
enum class Oracle { General, Ccsds, CcsdsDualBasis };

struct CodeCase {
    const char* name;
    int m;
    unsigned fieldPolynomial;
    int n, k, firstRoot, spacing;
    Oracle oracle = Oracle::General;

    RSCodeParams params() const {
        return RSCodeParams{m, fieldPolynomial, n, k, firstRoot, spacing,
                            oracle == Oracle::CcsdsDualBasis ? static_cast<unsigned>(RSCodeDualBasis) : 0u};
    }
    int fullLength() const { return (1 << m) - 1; }
    int parityCount() const { return n - k; }
};

inline std::ostream& operator<<(std::ostream& out, const CodeCase& c) {
    return out << c.name;
}

// A code object built by zevcRSCodeInit_8u in a block of the reported size.
class Code {
public:
    explicit Code(const RSCodeParams& params) {
        int size = 0;
        EXPECT_EQ(StatusOk, zevcRSCodeGetSize_8u(&params, &size));
        block_.resize(static_cast<std::size_t>(size) / sizeof(std::max_align_t) + 1);
        EXPECT_EQ(StatusOk, zevcRSCodeInit_8u(&params, get()));
    }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;
    RSCode_8u* get() { return reinterpret_cast<RSCode_8u*>(block_.data()); }

private:
    std::vector<std::max_align_t> block_;
};

// libfec's codec for the same code; positions index the shortened word.
class FecCode {
public:
    explicit FecCode(const CodeCase& c) : case_(c), pad_(c.fullLength() - c.n) {
        if (c.oracle == Oracle::General) {
            rs_ = init_rs_char(c.m, static_cast<int>(c.fieldPolynomial), c.firstRoot, c.spacing, c.parityCount(),
                               pad_);
            if (rs_ == nullptr) throw std::invalid_argument("libfec refused the code");
        }
    }
    ~FecCode() {
        if (rs_ != nullptr) free_rs_char(rs_);
    }
    FecCode(const FecCode&) = delete;
    FecCode& operator=(const FecCode&) = delete;

    Bytes parity(Bytes data) const {
        Bytes parity(static_cast<std::size_t>(case_.parityCount()));
        switch (case_.oracle) {
        case Oracle::General: encode_rs_char(rs_, data.data(), parity.data()); break;
        case Oracle::Ccsds: encode_rs_8(data.data(), parity.data(), pad_); break;
        case Oracle::CcsdsDualBasis: encode_rs_ccsds(data.data(), parity.data(), pad_); break;
        }
        return parity;
    }

    // Corrects the n-symbol word in place; the number of corrections, or -1.
    int decode(Bytes& word, const std::vector<int>& erasures) const {
        std::vector<int> positions(erasures);
        positions.resize(static_cast<std::size_t>(case_.parityCount()));
        const int count = static_cast<int>(erasures.size());
        switch (case_.oracle) {
        case Oracle::General: return decode_rs_char(rs_, word.data(), positions.data(), count);
        case Oracle::Ccsds: return decode_rs_8(word.data(), positions.data(), count, pad_);
        case Oracle::CcsdsDualBasis: return decode_rs_ccsds(word.data(), positions.data(), count, pad_);
        }
        return -1;
    }

private:
    CodeCase case_;
    int pad_;
    void* rs_ = nullptr;
};

inline Bytes randomSymbols(std::mt19937& rng, int count, int m) {
    std::uniform_int_distribution<int> symbol(0, (1 << m) - 1);
    Bytes out(static_cast<std::size_t>(count));
    for (auto& s : out) s = static_cast<std::uint8_t>(symbol(rng));
    return out;
}

// count distinct positions below n, in random order.
inline std::vector<int> randomPositions(std::mt19937& rng, int n, int count) {
    std::vector<int> all(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i;
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(static_cast<std::size_t>(count));
    return all;
}

}  // namespace codec_fixtures

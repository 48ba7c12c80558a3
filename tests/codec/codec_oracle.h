/* SPDX-License-Identifier: MIT */
// Codes under test, described for the codec and for libfec, whose codecs
// are the oracles.
#pragma once

#include <ostream>
#include <stdexcept>
#include <vector>

extern "C" {
#include <fec.h>
}

#include "tests/codec/codec_fixtures.h"
#include "zevdi_codec.h"

namespace codec_fixtures {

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

}  // namespace codec_fixtures

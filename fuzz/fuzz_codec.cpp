// SPDX-License-Identifier: MIT
// The codec's single words: shortened, spaced and dual-basis codes over any
// field, and the data length of each call.
//
// Input: m - 2, the field polynomial (any irreducible one), n, k, the first
// root, the spacing, a flags byte, the data length, then the data and the
// pattern of errors and erasures.  Checked on every word: the encoder's
// output is a codeword of the shortened code (by the reference: it vanishes
// at every root h^(fcr+i), h = a^spacing, read through the dual basis when
// the code has it); StatusOk leaves a codeword of the shortened code within
// the radius, 2 errors + erasures <= n - k, and a report equal to the
// difference between the received and the decoded word; a failure leaves
// the word exactly as received and reports no change; a word within the
// radius of the sent one comes back as sent; BM and Euclid agree.
#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <vector>

#include "fuzz_support.h"
#include "zevdi_codec.h"

namespace {

using fuzz::Block;
using fuzz::Input;
using fuzz::RefField;
using Bytes = std::vector<std::uint8_t>;

// Flags byte.
constexpr unsigned kDualBasis = 0x01;    // the CCSDS dual basis (m = 8 only)
constexpr unsigned kOneBuffer = 0x02;    // parity right after the data
constexpr unsigned kBeyondRadius = 0x04;  // damage may exceed the radius
constexpr unsigned kOutOfField = 0x08;    // erased symbols above the field

// Stored byte <-> element, by the definition of the dual basis: bit 7 - i of
// the byte of z is Tr(z beta^i), beta = a^117.  Identities without it.
struct Representation {
    Bytes toElement = Bytes(256), toStored = Bytes(256);
    Representation(const RefField& f, std::uint8_t a, bool dual) {
        for (unsigned v = 0; v < 256; ++v) toElement[v] = toStored[v] = static_cast<std::uint8_t>(v);
        if (!dual) return;
        const std::uint8_t beta = f.pow(a, 117);
        for (unsigned z = 0; z < 256; ++z) {
            unsigned byte = 0;
            for (int i = 0; i < 8; ++i) {
                std::uint8_t x = f.mul(static_cast<std::uint8_t>(z), f.pow(beta, static_cast<unsigned>(i)));
                std::uint8_t trace = 0;
                for (int j = 0; j < 8; ++j, x = f.mul(x, x)) trace ^= x;
                byte |= static_cast<unsigned>(trace & 1u) << (7 - i);
            }
            toStored[z] = static_cast<std::uint8_t>(byte);
            toElement[byte] = static_cast<std::uint8_t>(z);
        }
    }
};

struct Reference {
    const RefField& field;
    const Representation& symbols;
    Bytes roots;

    // A word of the shortened code (any length), its byte j the coefficient
    // of x^(length-1-j), vanishes at every root.
    bool isCodeword(const Bytes& w) const {
        for (std::uint8_t x : roots) {
            std::uint8_t v = 0;
            for (std::uint8_t b : w) v = field.mul(v, x) ^ symbols.toElement[b];
            if (v != 0) return false;
        }
        return true;
    }
};

const std::vector<std::uint32_t>& fieldPolynomials(int m) {
    static std::map<int, std::vector<std::uint32_t>> lists;
    auto it = lists.find(m);
    if (it == lists.end()) it = lists.emplace(m, fuzz::irreduciblePolynomials(m)).first;
    return it->second;
}

const Representation& representationFor(const RefField& f, std::uint8_t a, bool dual) {
    static std::map<std::uint32_t, Representation> cache;
    const std::uint32_t key = f.polynomial << 1 | (dual ? 1u : 0u);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, Representation(f, a, dual)).first;
    return it->second;
}

struct Decoded {
    Status status;
    Bytes word;
    RSDecodeReport report;
};

Decoded decode(const RSCode_8u* code, RSAlgorithm algorithm, const Bytes& received, int dataLength,
               const std::vector<int>& erasures, bool oneBuffer) {
    const std::size_t data = static_cast<std::size_t>(dataLength);
    const std::size_t parity = received.size() - data;
    Decoded out{};
    out.report.size = sizeof out.report;
    if (oneBuffer) {
        Block word(received.size());
        std::memcpy(word.data(), received.data(), received.size());
        out.status = zevcRSDecodeShort_8u(code, algorithm, word.data(), dataLength, word.data() + data,
                                          erasures.data(), static_cast<int>(erasures.size()), &out.report);
        out.word = word.snapshot();
    } else {
        Block d(data), p(parity);
        std::memcpy(d.data(), received.data(), data);
        std::memcpy(p.data(), received.data() + data, parity);
        out.status = zevcRSDecodeShort_8u(code, algorithm, d.data(), dataLength, p.data(), erasures.data(),
                                          static_cast<int>(erasures.size()), &out.report);
        out.word = d.snapshot();
        const Bytes q = p.snapshot();
        out.word.insert(out.word.end(), q.begin(), q.end());
    }
    return out;
}

void run(Input& in) {
    const int m = 2 + static_cast<int>(in.below(7));
    const std::vector<std::uint32_t>& polynomials = fieldPolynomials(m);
    const std::uint32_t polynomial = polynomials[in.below(static_cast<unsigned>(polynomials.size()))];
    const int N = (1 << m) - 1;
    const int n = 2 + static_cast<int>(in.below(static_cast<unsigned>(N - 1)));
    const int k = 1 + static_cast<int>(in.below(static_cast<unsigned>(n - 1)));
    const int firstRoot = static_cast<int>(in.below(static_cast<unsigned>(N)));
    int spacing = 1 + static_cast<int>(in.below(static_cast<unsigned>(N)));
    while (spacing >= N || std::gcd(spacing, N) != 1) spacing = spacing >= N ? 1 : spacing + 1;
    const unsigned flags = in.byte();
    const bool dual = m == 8 && (flags & kDualBasis) != 0;
    const int dataLength = 1 + static_cast<int>(in.below(static_cast<unsigned>(k)));
    const int checks = n - k;
    const int length = dataLength + checks;

    const RSCodeParams params{m, polynomial, n, k, firstRoot, spacing, dual ? static_cast<unsigned>(RSCodeDualBasis) : 0u};
    RSCode_8u* code = nullptr;
    const Status created = zevcRSCodeCreate_8u(&params, &code);
    FUZZ_CHECK(created == StatusOk, "code m=%d 0x%x (%d, %d) fcr %d spacing %d: status %d", m, polynomial, n, k,
               firstRoot, spacing, created);

    const RefField field(m, polynomial);
    const std::uint8_t a = field.primitiveElement();
    const Representation& symbols = representationFor(field, a, dual);
    Reference reference{field, symbols, {}};
    const std::uint8_t h = field.pow(a, static_cast<unsigned>(spacing));
    for (int i = 0; i < checks; ++i) reference.roots.push_back(field.pow(h, static_cast<unsigned>(firstRoot + i)));

    Bytes sent(static_cast<std::size_t>(length));
    for (int i = 0; i < dataLength; ++i) sent[static_cast<std::size_t>(i)] = in.byte() & static_cast<std::uint8_t>(N);
    {
        Block word(static_cast<std::size_t>(length), 0xEE);
        std::memcpy(word.data(), sent.data(), static_cast<std::size_t>(dataLength));
        const Status s = zevcRSEncodeShort_8u(code, word.data(), dataLength, word.data() + dataLength);
        FUZZ_CHECK(s == StatusOk, "encoding: status %d", s);
        sent = word.snapshot();
    }
    FUZZ_CHECK(reference.isCodeword(sent), "encoded (%d, %d) word of %d data symbols is not a codeword", n, k,
               dataLength);

    // Errors and erasures at distinct positions; within the radius unless
    // the flags allow more.
    std::vector<int> order(static_cast<std::size_t>(length));
    std::iota(order.begin(), order.end(), 0);
    for (int i = length - 1; i > 0; --i) std::swap(order[static_cast<std::size_t>(i)], order[in.below(static_cast<unsigned>(i + 1))]);
    const int erasureCount = static_cast<int>(in.below(static_cast<unsigned>(std::min(checks, length) + 1)));
    const int errorBound = (flags & kBeyondRadius) ? length - erasureCount : (checks - erasureCount) / 2;
    const int errorCount = static_cast<int>(in.below(static_cast<unsigned>(errorBound + 1)));
    Bytes received = sent;
    std::vector<int> erasures(order.begin(), order.begin() + erasureCount);
    for (int i = 0; i < erasureCount + errorCount; ++i) {
        std::uint8_t& symbol = received[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
        if (i < erasureCount) {
            symbol = (flags & kOutOfField) ? in.byte() : static_cast<std::uint8_t>(in.byte() & N);
        } else {
            symbol ^= static_cast<std::uint8_t>(1 + in.below(static_cast<unsigned>(N)));
        }
    }
    const bool withinRadius = 2 * errorCount + erasureCount <= checks;

    const bool oneBuffer = (flags & kOneBuffer) != 0;
    const Decoded bm = decode(code, RSAlgorithmBM, received, dataLength, erasures, oneBuffer);
    const Decoded euclid = decode(code, RSAlgorithmEuclid, received, dataLength, erasures, oneBuffer);
    zevcRSCodeDestroy_8u(code);
    FUZZ_CHECK(bm.status == euclid.status && bm.word == euclid.word, "BM status %d and Euclid status %d differ",
               bm.status, euclid.status);
    std::vector<bool> erased(static_cast<std::size_t>(length));
    for (int p : erasures) erased[static_cast<std::size_t>(p)] = true;
    for (const Decoded* d : {&bm, &euclid}) {
        const RSDecodeReport& r = d->report;
        if (d->status != StatusOk) {
            FUZZ_CHECK(d->status == StatusDecodeFailure, "decoding: status %d", d->status);
            FUZZ_CHECK(d->word == received, "a failed decoding changed the word");
            FUZZ_CHECK(r.errorCount == 0 && r.erasureCount == 0, "a failure reported changes");
            FUZZ_CHECK(!withinRadius, "%d errors and %d erasures, within the radius, not corrected", errorCount,
                       erasureCount);
            continue;
        }
        FUZZ_CHECK(reference.isCodeword(d->word), "StatusOk without a codeword of the shortened code");
        std::vector<int> errors, changedErasures;
        for (int p = 0; p < length; ++p) {
            if (d->word[static_cast<std::size_t>(p)] == received[static_cast<std::size_t>(p)]) continue;
            (erased[static_cast<std::size_t>(p)] ? changedErasures : errors).push_back(p);
        }
        FUZZ_CHECK(2 * static_cast<int>(errors.size()) + erasureCount <= checks,
                   "StatusOk beyond the radius: %zu errors, %d erasures", errors.size(), erasureCount);
        FUZZ_CHECK(std::vector<int>(r.errorPositions, r.errorPositions + r.errorCount) == errors &&
                       std::vector<int>(r.erasurePositions, r.erasurePositions + r.erasureCount) == changedErasures,
                   "the report (%d errors, %d erasures) is not the change (%zu, %zu)", r.errorCount, r.erasureCount,
                   errors.size(), changedErasures.size());
        if (withinRadius) FUZZ_CHECK(d->word == sent, "a word within the radius decoded to another codeword");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    run(in);
    return 0;
}

// SPDX-License-Identifier: MIT
// Both decoders on arbitrary full-length codes, received words and erasure
// lists, bad ones included.
//
// Input: m, the field polynomial (any irreducible one), k, the first root,
// a mode byte, then the message, the pattern of errors and erasures and the
// erasure list.  Checked on every word: the status the header promises; a
// refused call writes neither the codeword nor the work buffer; StatusOk
// leaves a codeword c' with 2 nu + rho <= n - k, nu the changed symbols
// outside the rho erased positions; a failure leaves the word as it was; a
// word within that radius of the sent codeword comes back as sent; BM and
// Euclid return the same status and the same word.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

#include "fuzz_support.h"
#include "zevdi.h"

namespace {

using fuzz::Block;
using fuzz::Input;
using fuzz::RefField;
using Bytes = std::vector<std::uint8_t>;

// Mode byte.
constexpr unsigned kWordKindMask = 0x03;     // 0, 1 within the radius, 2 any pattern, 3 random word
constexpr unsigned kListKindShift = 2;       // 3 bits, see ListKind
constexpr unsigned kListInBuffer = 0x20;     // the erasure list lies inside the work buffer
constexpr unsigned kOutOfField = 0x40;        // erased symbols, and any symbol of a random word, above the field
constexpr unsigned kRefusedCall = 0x80;      // a null pointer, a wrong tag or an overlapping buffer

enum ListKind { kValid = 0, kNull = 4, kRepeated = 5, kOutOfRange = 6, kBadCount = 7 };

// The reference's products, tabulated once per field from its shift-and-add
// multiplication.
struct ProductTable {
    std::vector<std::uint8_t> products;
    explicit ProductTable(const RefField& f) : products(256 * 256, 0) {
        for (unsigned a = 0; a < f.order; ++a) {
            for (unsigned b = 0; b < f.order; ++b) {
                products[a << 8 | b] = f.mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
            }
        }
    }
    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const { return products[static_cast<unsigned>(a) << 8 | b]; }
};

struct FieldEntry {
    std::unique_ptr<fuzz::LibraryField> library;
    RefField reference;
    std::uint8_t primitiveElement;
    ProductTable table;
};

// Fields are read-only once built, so each is built once per run.
const FieldEntry& fieldFor(int m, std::uint32_t mask) {
    static std::map<std::uint32_t, FieldEntry> fields;
    auto it = fields.find(mask);
    if (it == fields.end()) {
        RefField reference(m, mask);
        FieldEntry entry{std::make_unique<fuzz::LibraryField>(m, mask), reference, reference.primitiveElement(),
                         ProductTable(reference)};
        it = fields.emplace(mask, std::move(entry)).first;
    }
    return it->second;
}

const std::vector<std::uint32_t>& fieldPolynomials(int m) {
    static std::map<int, std::vector<std::uint32_t>> lists;
    auto it = lists.find(m);
    if (it == lists.end()) it = lists.emplace(m, fuzz::irreduciblePolynomials(m)).first;
    return it->second;
}

// The code as the reference sees it: roots root * g^i, i < n - k.
struct Code {
    const RefField& field;
    const ProductTable& table;
    int n;
    int k;
    Bytes roots;

    bool inField(const Bytes& w) const {
        return std::all_of(w.begin(), w.end(), [&](std::uint8_t b) { return b < field.order; });
    }
    // Byte j is the coefficient of x^(n-1-j); a codeword vanishes at every root.
    bool isCodeword(const std::uint8_t* w) const {
        for (std::uint8_t x : roots) {
            std::uint8_t v = 0;
            for (int j = 0; j < n; ++j) v = table.mul(v, x) ^ w[j];
            if (v != 0) return false;
        }
        return true;
    }
};

Bytes contextBlock(Status (*getSize)(int, int, int*), int n, int k) {
    int size = 0;
    const Status s = getSize(n, k, &size);
    FUZZ_CHECK(s == StatusOk && size > 0, "context size (%d, %d): status %d", n, k, s);
    return Bytes(static_cast<std::size_t>(size), 0xC3);
}

// A first root that is 0 or not an element is refused by both initialisers,
// which then write nothing.
void checkRefusedRoot(const GFState_8u* gf, int n, int k, std::uint8_t root) {
    Bytes encoder = contextBlock(zevsRSEncodeGetSize_8u, n, k);
    Bytes decoder = contextBlock(zevsRSDecodeGetSize_8u, n, k);
    const Bytes encoderBefore = encoder;
    const Bytes decoderBefore = decoder;
    const Status se = zevsRSEncodeInit_8u(n, k, gf, root, reinterpret_cast<RSEncodeState_8u*>(encoder.data()));
    const Status sd = zevsRSDecodeInit_8u(n, k, gf, root, reinterpret_cast<RSDecodeState_8u*>(decoder.data()));
    FUZZ_CHECK(se == StatusBadArgument && sd == StatusBadArgument, "root %u: statuses %d %d", root, se, sd);
    FUZZ_CHECK(encoder == encoderBefore && decoder == decoderBefore, "refused root %u wrote its context", root);
}

// Systematic encoding, the codeword sometimes right after the message in one
// block with the message as work buffer: the message comes first and the
// result is a codeword; neither the message nor the work buffer is written.
Bytes encode(const Code& code, const RSEncodeState_8u* encoder, const Bytes& message, bool adjacent) {
    const int n = code.n;
    const int k = code.k;
    int bufferSize = 0;
    FUZZ_CHECK(zevsRSEncodeGetBufferSize_8u(encoder, &bufferSize) == StatusOk && bufferSize == 2 * n - k,
               "encoder buffer size %d", bufferSize);
    Bytes codeword(static_cast<std::size_t>(n));
    Status s;
    if (adjacent) {
        Block block(static_cast<std::size_t>(k + n), 0x5A);
        std::memcpy(block.data(), message.data(), message.size());
        s = zevsRSEncode_8u(block.data(), block.data() + k, encoder, block.data());
        FUZZ_CHECK(std::equal(message.begin(), message.end(), block.data()), "the encoder wrote its message");
        std::memcpy(codeword.data(), block.data() + k, codeword.size());
    } else {
        Block msg(message.size());
        std::memcpy(msg.data(), message.data(), message.size());
        Block cw(codeword.size(), 0x5A);
        Block buffer(static_cast<std::size_t>(bufferSize), 0xA5);
        const Bytes bufferBefore = buffer.snapshot();
        s = zevsRSEncode_8u(msg.data(), cw.data(), encoder, buffer.data());
        FUZZ_CHECK(buffer.equals(bufferBefore), "the encoder wrote its work buffer");
        FUZZ_CHECK(std::equal(message.begin(), message.end(), msg.data()), "the encoder wrote its message");
        std::memcpy(codeword.data(), cw.data(), codeword.size());
    }
    FUZZ_CHECK(s == StatusOk, "encoding (%d, %d)%s: status %d", n, k, adjacent ? ", codeword after message" : "", s);
    FUZZ_CHECK(std::equal(message.begin(), message.end(), codeword.begin()),
               "codeword does not begin with the message");
    FUZZ_CHECK(code.isCodeword(codeword.data()), "encoder output (%d, %d) is not a codeword", n, k);
    return codeword;
}

// The erasure list as passed: entries (possibly bad) and the count argument.
struct ErasureArgument {
    bool null = false;
    std::vector<int> entries;
    int count = 0;
};

ErasureArgument makeList(Input& in, unsigned kind, const std::vector<int>& erasures, const std::vector<int>& order,
                         int n, int checks) {
    ErasureArgument list;
    list.entries = erasures;
    if (kind < kNull) {
        list.count = static_cast<int>(erasures.size());
    } else if (kind == kNull) {
        list.null = true;
        list.entries.clear();
        list.count = in.int32();
    } else if (kind == kRepeated) {
        const int p = erasures.empty() ? static_cast<int>(in.below(static_cast<unsigned>(n)))
                                       : erasures[in.below(static_cast<unsigned>(erasures.size()))];
        if (erasures.empty()) list.entries.push_back(p);
        list.entries.insert(list.entries.begin() + in.below(static_cast<unsigned>(list.entries.size()) + 1), p);
        list.count = static_cast<int>(list.entries.size());
    } else if (kind == kOutOfRange) {
        if (list.entries.empty()) list.entries.push_back(0);
        const int bad[] = {n + static_cast<int>(in.below(256)), -1 - static_cast<int>(in.below(256)), INT_MIN, INT_MAX};
        list.entries[in.below(static_cast<unsigned>(list.entries.size()))] = bad[in.below(4)];
        list.count = static_cast<int>(list.entries.size());
    } else {
        if (in.flag()) {
            list.count = in.flag() ? INT_MIN : -1 - static_cast<int>(in.below(256));
        } else {
            list.count = checks + 1 + static_cast<int>(in.below(16));
            list.entries.clear();
            for (int i = 0; i < list.count; ++i) list.entries.push_back(order[static_cast<std::size_t>(i % n)]);
        }
    }
    return list;
}

struct Outcome {
    Status status;
    Bytes word;
};

using Decoder = Status (*)(const int*, int, std::uint8_t*, const RSDecodeState_8u*, std::uint8_t*);

// One decoder on a copy of the word, in blocks of exact size; the list is
// copied into the work buffer at listOffset when that is not negative.
Outcome runDecoder(Decoder decode, const char* name, const RSDecodeState_8u* decoder, int bufferSize,
                   const Bytes& received, const ErasureArgument& list, long listOffset, bool refusedExpected) {
    Block word(received.size());
    std::memcpy(word.data(), received.data(), received.size());
    Block buffer(static_cast<std::size_t>(bufferSize), 0xA5);
    Block separateList(list.entries.size() * sizeof(int));
    const int* listPointer = nullptr;
    if (!list.null) {
        std::uint8_t* place = listOffset >= 0 ? buffer.data() + listOffset : separateList.data();
        if (!list.entries.empty()) std::memcpy(place, list.entries.data(), list.entries.size() * sizeof(int));
        listPointer = reinterpret_cast<const int*>(place);
    }
    const Bytes bufferBefore = buffer.snapshot();
    const Status s = decode(listPointer, list.count, word.data(), decoder, buffer.data());
    Outcome outcome{s, Bytes(word.data(), word.data() + word.size())};
    if (refusedExpected || (s != StatusOk && s != StatusDecodeFailure)) {
        FUZZ_CHECK(buffer.equals(bufferBefore), "%s: refused call (status %d) wrote its work buffer", name, s);
    }
    if (s != StatusOk) FUZZ_CHECK(outcome.word == received, "%s: status %d and the word changed", name, s);
    return outcome;
}

// Null pointers, a context of the wrong kind and a work buffer that overlaps
// the codeword are refused before anything is written.
void checkRefusedCall(Input& in, const RSDecodeState_8u* decoder, const RSEncodeState_8u* encoder,
                      const Bytes& received, const ErasureArgument& list, int bmSize, int eeSize) {
    const int n = static_cast<int>(received.size());
    const int* listPointer = list.null || list.entries.empty() ? nullptr : list.entries.data();
    const unsigned which = in.below(5);
    for (int euclid = 0; euclid < 2; ++euclid) {
        const Decoder decode = euclid ? zevsRSDecodeEE_8u : zevsRSDecodeBM_8u;
        const int bufferSize = euclid ? eeSize : bmSize;
        Status expected;
        Status s;
        if (which < 4) {
            Block word(received.size());
            std::memcpy(word.data(), received.data(), received.size());
            Block buffer(static_cast<std::size_t>(bufferSize), 0xA5);
            const Bytes bufferBefore = buffer.snapshot();
            const auto* wrongKind = reinterpret_cast<const RSDecodeState_8u*>(encoder);
            std::uint8_t* w = which == 0 ? nullptr : word.data();
            const RSDecodeState_8u* state = which == 1 ? nullptr : which == 3 ? wrongKind : decoder;
            std::uint8_t* b = which == 2 ? nullptr : buffer.data();
            expected = which == 3 ? StatusContextMismatch : StatusNullPointer;
            s = decode(listPointer, list.count, w, state, b);
            FUZZ_CHECK(buffer.equals(bufferBefore) && std::equal(received.begin(), received.end(), word.data()),
                       "refused call %u wrote its arguments", which);
        } else {
            // One block holds the buffer and the word, which overlap.  The
            // Euclidean decoder uses fewer bytes than it asks for with fewer
            // than n - k erasures and checks only those; both use the first
            // 4n - 3k + 3.
            Block arena(static_cast<std::size_t>(bufferSize + n), 0xA5);
            std::uint8_t* b = arena.data();
            std::uint8_t* w = arena.data();
            if (in.flag()) {
                w += in.below(static_cast<unsigned>(bmSize));
            } else {
                b += in.below(static_cast<unsigned>(n));
            }
            std::memcpy(w, received.data(), received.size());
            const Bytes before = arena.snapshot();
            expected = StatusBadArgument;
            s = decode(listPointer, list.count, w, decoder, b);
            FUZZ_CHECK(arena.equals(before), "call with an overlapping buffer wrote its arguments");
        }
        FUZZ_CHECK(s == expected, "%s refused call %u: status %d, expected %d", euclid ? "EE" : "BM", which, s,
                   expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const int m = 2 + static_cast<int>(in.below(7));
    const std::vector<std::uint32_t>& polynomials = fieldPolynomials(m);
    const std::uint32_t mask = polynomials[in.below(static_cast<unsigned>(polynomials.size()))];
    const FieldEntry& field = fieldFor(m, mask);
    const GFState_8u* gf = field.library->get();
    const int n = (1 << m) - 1;
    const int k = 1 + static_cast<int>(in.below(static_cast<unsigned>(n - 1)));
    const int checks = n - k;
    const unsigned order = field.reference.order;

    // A raw root byte half the time; refused roots end the input.
    const std::uint8_t rootByte = in.byte();
    const std::uint8_t root = (rootByte & 0x80) ? in.byte() : static_cast<std::uint8_t>(1 + rootByte % n);
    if (root == 0 || root >= order) {
        checkRefusedRoot(gf, n, k, root);
        return 0;
    }
    const unsigned modes = in.byte();

    Code code{field.reference, field.table, n, k, {}};
    for (int i = 0; i < checks; ++i) {
        code.roots.push_back(i == 0 ? root : field.reference.mul(code.roots.back(), field.primitiveElement));
    }

    Bytes encoderBlock = contextBlock(zevsRSEncodeGetSize_8u, n, k);
    Bytes decoderBlock = contextBlock(zevsRSDecodeGetSize_8u, n, k);
    auto* encoder = reinterpret_cast<RSEncodeState_8u*>(encoderBlock.data());
    auto* decoder = reinterpret_cast<RSDecodeState_8u*>(decoderBlock.data());
    FUZZ_CHECK(zevsRSEncodeInit_8u(n, k, gf, root, encoder) == StatusOk, "encoder (%d, %d) root %u", n, k, root);
    FUZZ_CHECK(zevsRSDecodeInit_8u(n, k, gf, root, decoder) == StatusOk, "decoder (%d, %d) root %u", n, k, root);
    int bmSize = 0;
    int eeSize = 0;
    FUZZ_CHECK(zevsRSDecodeBMGetBufferSize_8u(decoder, &bmSize) == StatusOk && bmSize == 4 * n - 3 * k + 3,
               "BM buffer size %d", bmSize);
    FUZZ_CHECK(zevsRSDecodeEEGetBufferSize_8u(decoder, &eeSize) == StatusOk && eeSize == 6 * n - 5 * k + 5,
               "EE buffer size %d", eeSize);

    Bytes message(static_cast<std::size_t>(k));
    for (auto& b : message) b = static_cast<std::uint8_t>(in.byte() & (order - 1));
    const Bytes sent = encode(code, encoder, message, in.flag());

    // The pattern: rho erasures and nu errors at distinct positions.
    const unsigned wordKind = modes & kWordKindMask;
    Bytes received = sent;
    const bool outOfField = (modes & kOutOfField) != 0 && order < 256;
    if (wordKind == 3) {
        for (auto& b : received) b = outOfField ? in.byte() : static_cast<std::uint8_t>(in.byte() & (order - 1));
    }
    const int rho = static_cast<int>(in.below(static_cast<unsigned>(checks + 1)));
    int nu = 0;
    if (wordKind <= 1) nu = static_cast<int>(in.below(static_cast<unsigned>((checks - rho) / 2 + 1)));
    if (wordKind == 2) nu = static_cast<int>(in.below(static_cast<unsigned>(n - rho + 1)));
    std::vector<int> positions(static_cast<std::size_t>(n));
    std::iota(positions.begin(), positions.end(), 0);
    for (int i = 0; i < rho + nu; ++i) {
        std::swap(positions[static_cast<std::size_t>(i)],
                  positions[static_cast<std::size_t>(i) + in.below(static_cast<unsigned>(n - i))]);
    }
    const std::vector<int> erasures(positions.begin(), positions.begin() + rho);
    for (int p : erasures) {
        std::uint8_t& symbol = received[static_cast<std::size_t>(p)];
        symbol = outOfField ? static_cast<std::uint8_t>(order + in.below(256 - order))
                                  : static_cast<std::uint8_t>(in.byte() & (order - 1));
    }
    for (int i = rho; i < rho + nu; ++i) {
        received[static_cast<std::size_t>(positions[static_cast<std::size_t>(i)])] ^=
            static_cast<std::uint8_t>(1 + in.below(static_cast<unsigned>(n)));
    }

    const unsigned listKind = (modes >> kListKindShift) & 7;
    const ErasureArgument list = makeList(in, listKind, erasures, positions, n, checks);
    const Bytes decoderBefore = decoderBlock;

    if (modes & kRefusedCall) {
        checkRefusedCall(in, decoder, encoder, received, list, bmSize, eeSize);
        FUZZ_CHECK(decoderBlock == decoderBefore, "a decoder wrote its context");
        return 0;
    }

    // The status the header promises, up to Ok or DecodeFailure.
    const bool listUsed = !list.null && list.count != 0;
    bool badList = listUsed && (list.count < 0 || list.count > checks);
    std::set<int> erased;
    if (listUsed && !badList) {
        for (int i = 0; i < list.count; ++i) {
            const int p = list.entries[static_cast<std::size_t>(i)];
            if (p < 0 || p >= n) badList = true;
            erased.insert(p);
        }
    }
    if (badList) erased.clear();
    bool nonElement = false;
    Bytes readAs = received;  // an erased byte that is not an element is read as 0
    for (int j = 0; j < n; ++j) {
        if (readAs[static_cast<std::size_t>(j)] < order) continue;
        if (erased.count(j)) {
            readAs[static_cast<std::size_t>(j)] = 0;
        } else {
            nonElement = true;
        }
    }
    const Status refusal = badList ? StatusBadArgument : nonElement ? StatusOutOfRange : StatusOk;
    const int rhoDistinct = static_cast<int>(erased.size());
    const bool repeated = listUsed && !badList && rhoDistinct < list.count;

    // Changed symbols outside the erasures between a and b.
    auto changedOutside = [&](const Bytes& a, const Bytes& b) {
        int changed = 0;
        for (int j = 0; j < n; ++j) {
            if (!erased.count(j) && a[static_cast<std::size_t>(j)] != b[static_cast<std::size_t>(j)]) ++changed;
        }
        return changed;
    };

    long listOffset = -1;
    const std::size_t listBytes = list.entries.size() * sizeof(int);
    if ((modes & kListInBuffer) && !list.null && listBytes > 0 && listBytes <= static_cast<std::size_t>(bmSize)) {
        const auto slots = static_cast<unsigned>((static_cast<std::size_t>(bmSize) - listBytes) / sizeof(int) + 1);
        listOffset = static_cast<long>(in.below(slots) * sizeof(int));
    }

    const Outcome bm = runDecoder(zevsRSDecodeBM_8u, "BM", decoder, bmSize, received, list, listOffset, refusal != 0);
    const Outcome ee = runDecoder(zevsRSDecodeEE_8u, "EE", decoder, eeSize, received, list, listOffset, refusal != 0);
    FUZZ_CHECK(decoderBlock == decoderBefore, "a decoder wrote its context");
    FUZZ_CHECK(bm.status == ee.status && bm.word == ee.word, "(%d, %d) rho %d nu %d: BM status %d, EE status %d%s", n,
               k, rho, nu, bm.status, ee.status, bm.word == ee.word ? "" : ", words differ");

    const Status s = bm.status;
    if (refusal != StatusOk) {
        FUZZ_CHECK(s == refusal, "(%d, %d) list kind %u: status %d, expected %d", n, k, listKind, s, refusal);
        return 0;
    }
    FUZZ_CHECK(s == StatusOk || s == StatusDecodeFailure, "(%d, %d): status %d", n, k, s);
    if (code.isCodeword(readAs.data())) {
        FUZZ_CHECK(s == StatusOk && bm.word == readAs, "(%d, %d): a codeword as received, status %d", n, k, s);
        return 0;
    }
    if (repeated) {
        FUZZ_CHECK(s == StatusDecodeFailure, "(%d, %d): repeated erasures, status %d", n, k, s);
        return 0;
    }
    if (2 * changedOutside(readAs, sent) + rhoDistinct <= checks) {
        FUZZ_CHECK(s == StatusOk && bm.word == sent, "(%d, %d) rho %d: within the radius of the sent word, status %d%s",
                   n, k, rhoDistinct, s, s == StatusOk ? " and another word" : "");
    }
    if (s == StatusOk) {
        FUZZ_CHECK(code.inField(bm.word) && code.isCodeword(bm.word.data()), "(%d, %d): StatusOk without a codeword",
                   n, k);
        FUZZ_CHECK(2 * changedOutside(readAs, bm.word) + rhoDistinct <= checks,
                   "(%d, %d) rho %d: StatusOk beyond the radius (%d changed)", n, k, rhoDistinct,
                   changedOutside(readAs, bm.word));
    }
    return 0;
}

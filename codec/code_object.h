// The code object's layout, its tags, and the word operations that the
// entry points and the interleaver share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zevdi_codec.h"

// Lives in the caller's block: this header, then the field, encoder and
// decoder contexts of the full-length code, each at an offset aligned as
// malloc aligns, and for a spaced code its table of feedback products.
// Read-only once built.
struct RSCode_8u {
    std::uint32_t tag;
    RSCodeParams params;
    int fullLength;  // N = 2^m - 1
    int parityCount; // n - k, the same for the full-length code
    const GFState_8u* field;
    const RSEncodeState_8u* encoder; // the spacing-1 code with root a^fcr, length N
    const RSDecodeState_8u* decoder;
    // Position p of the shortened word (exponent n-1-p) is index
    // fullIndex[p] of the full-length spacing-1 word, whose exponent is
    // spacing (n-1-p) mod N.
    std::uint8_t fullIndex[255];
    // The inverse: the position stored at a full-length index, or -1 at an
    // index that is a virtual zero of the shortened code.
    std::int16_t storedPosition[255];
    // Spaced codes encode by division by their own generator
    // g(x) = x^(n-k) + sum_(j < n-k) generator[j] x^j; row f of the products
    // holds f g_(n-k-1-i), i < n - k, the register's update for feedback f.
    std::uint8_t generator[255];
    const std::uint8_t* feedbackProducts;
    std::uint8_t exp[510]; // a^i for 0 <= i < 2N
    std::uint8_t log[256];
    // Stored symbol <-> conventional element; identities but for the dual basis.
    std::uint8_t toConventional[256];
    std::uint8_t toStored[256];
};

namespace zevdi::codec {

inline constexpr std::uint32_t kTagRSCode = 0x434D4180;
inline constexpr std::uint32_t kTagInterleaver = 0x434D4181;
inline constexpr int kMaxWord = 255;

template <class... Pointers>
constexpr Status requireNonNull(const Pointers*... pointers) {
    return ((pointers != nullptr) && ...) ? StatusOk : StatusNullPointer;
}

constexpr Status require(bool condition, Status failure) {
    return condition ? StatusOk : failure;
}

// Any block, initialised or not, can be asked for its first 32 bits.
inline Status requireTag(std::uint32_t expected, const void* object) {
    std::uint32_t tag;
    std::memcpy(&tag, object, sizeof tag);
    return tag == expected ? StatusOk : StatusContextMismatch;
}

// [a, a + aBytes) and [b, b + bBytes) share no byte.
inline bool disjoint(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
    const auto ua = reinterpret_cast<std::uintptr_t>(a);
    const auto ub = reinterpret_cast<std::uintptr_t>(b);
    return ua + aBytes <= ub || ub + bBytes <= ua;
}

// The algorithm as the integer a C caller passed: any value may arrive, and
// C++ may not read one outside the enumeration as an RSAlgorithm.
inline bool knownAlgorithm(const RSAlgorithm& algorithm) {
    int value;
    static_assert(sizeof value == sizeof algorithm);
    std::memcpy(&value, &algorithm, sizeof value);
    return value == RSAlgorithmBM || value == RSAlgorithmEuclid;
}

inline bool allSymbols(const RSCode_8u& code, const std::uint8_t* symbols, int count) {
    const unsigned order = 1u << code.params.m;
    for (int i = 0; i < count; ++i) {
        if (symbols[i] >= order) return false;
    }
    return true;
}

// What one decoding changed, positions ascending.
struct WordChanges {
    int errorCount;
    int erasureCount;
    int errorPositions[kMaxWord];
    int erasurePositions[kMaxWord];
};

// Writes the parity of k valid data symbols, both in the stored
// representation; pParity may be pData + k.
void encodeWord(const RSCode_8u& code, const std::uint8_t* pData, std::uint8_t* pParity);

// Corrects a word of valid symbols (erased ones excepted) in place, the
// erasures being distinct positions below n, at most n - k of them.  The
// first virtualData data positions must decode to zero as well: they are
// virtual zeros of a further shortened code.  StatusOk or DecodeFailure, the
// word then unchanged.
Status decodeWord(const RSCode_8u& code, RSAlgorithm algorithm, std::uint8_t* pData, std::uint8_t* pParity,
                  const int* pErasures, int erasureCount, int virtualData, WordChanges* changes);

}  // namespace zevdi::codec

/* SPDX-License-Identifier: MIT */
// The code object's layout, its tags, and the word operations that the
// entry points and the interleaver share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/validate.h"
#include "rs/engine.h"
#include "zevdi_codec.h"

// Lives in the caller's block: this header, then the field context, the
// engine's description of the code (rs/decoder_state.h) and, for the dual
// basis, the symbol map's tables, each at an offset aligned as malloc aligns.
// Read-only once built.
struct RSCode_8u {
    std::uint32_t tag;
    RSCodeParams params;
    int fullLength;  // N = 2^m - 1
    int parityCount; // n - k
    const GFState_8u* field;
    // The (n, k) code with roots h^(fcr + i), h = a^spacing: every stored
    // position and nothing else.
    const RSDecodeState_8u* decoder;
    // Stored bytes as elements: null but for the dual basis.
    const zevdi::engine::SymbolMap* symbolMap;
    zevdi::engine::SymbolMap dualBasis;
    // g(x) = x^(n-k) + sum_(j < n-k) generator[j] x^j.
    std::uint8_t generator[255];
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

// The checks both faces make, written once (frame/validate.h).
using zevdi::disjoint;
using zevdi::require;
using zevdi::requireNonNull;
using zevdi::requireTag;

// The algorithm as the integer a C caller passed: any value may arrive, and
// C++ may not read one outside the enumeration as an RSAlgorithm.
inline bool knownAlgorithm(const RSAlgorithm& algorithm) {
    int value;
    static_assert(sizeof value == sizeof algorithm);
    std::memcpy(&value, &algorithm, sizeof value);
    return value == RSAlgorithmBM || value == RSAlgorithmEuclid;
}

// Every byte is a symbol of a code over 256 elements; below, the bits above
// m of all bytes together must be clear.
inline bool allSymbols(const RSCode_8u& code, const std::uint8_t* symbols, int count) {
    if (code.params.m == 8) return true;
    const auto high = static_cast<std::uint8_t>(0xFFu << code.params.m);
    std::uint8_t any = 0;
    for (int i = 0; i < count; ++i) any |= symbols[i] & high;
    return any == 0;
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
// first virtualData data positions are virtual zeros of a further shortened
// code: they are not read, and a correction there is a decoding failure.
// StatusOk or DecodeFailure, the word then unchanged.
Status decodeWord(const RSCode_8u& code, RSAlgorithm algorithm, std::uint8_t* pData, std::uint8_t* pParity,
                  const int* pErasures, int erasureCount, int virtualData, WordChanges* changes);

}  // namespace zevdi::codec

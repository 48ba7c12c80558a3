/* SPDX-License-Identifier: MIT */
// The code engine: encoding and decoding single words of any code that an
// RSDecodeState_8u describes (decoder_state.h): n <= 2^m - 1 stored
// positions, any first root, roots spaced by h = g^step.  Both public faces
// call it: the core's entry points with full-length, spacing-1 codes, the
// codec with every code it accepts.
//
// A word may be shortened further per call: its first virtualCount data
// positions are zeros that are neither stored nor read, so the remainder
// runs start at run virtualCount and a locator root found there is a
// decoding failure.  Stored symbols may be field elements or their images
// under a GF(2)-linear map (the dual basis), folded into product rows so
// that encoding and the remainder read stored bytes directly.
#pragma once

#include <cstdint>

#include "decoder_state.h"

namespace zevdi::engine {

// A one-to-one GF(2)-linear map of bytes to field elements and its inverse.
// Linearity makes x -> toStored[toElement[s] x] linear in x, so it is a
// product row (gf_kernels.h) of the stored byte s: a kernel sum over stored
// bytes by these rows is the stored form of the sum over their elements.
struct SymbolMap {
    const std::uint8_t* toElement;   // 256 bytes
    const std::uint8_t* toStored;    // 256 bytes
    const std::uint8_t* storedRows;  // row of stored s: x -> toStored[toElement[s] x]
};

// Bytes that buildSymbolMap lays out, kTableAlignment slack included.
long long symbolMapBytes();

// The map given by toElement over the field of 256 elements, its tables in
// storage (symbolMapBytes bytes).
SymbolMap buildSymbolMap(std::uint8_t* storage, const std::uint8_t* toElement, const GFState_8u& field);

// A word whose first virtualCount data positions are virtual zeros: data
// holds positions virtualCount..k - 1, parity positions k..n - 1.
struct Word {
    std::uint8_t* data;
    std::uint8_t* parity;
    int virtualCount;
};

enum class Algorithm { BerlekampMassey, Euclid };

// What a decoding changed: positions of the n-word, ascending, and the
// bytes XORed into the stored symbols there, none of them zero.
struct Corrections {
    int count;
    std::uint8_t positions[255];
    std::uint8_t deltas[255];
};

// Writes the n - k parity symbols of the k - virtualCount data symbols
// (stored, valid), through map when it is not null.  parity may follow data.
void encode(const RSDecodeState_8u& code, const SymbolMap* map, const std::uint8_t* data, int virtualCount,
            std::uint8_t* parity);

// Corrects the word in place: StatusOk with the unique codeword of the
// shortened code within the radius, 2 errors + erasures <= n - k (errors
// being changed symbols not erased), else StatusDecodeFailure and the word
// as it was.  The erasures are distinct positions of the n-word at or above
// virtualCount, at most n - k; every other symbol is valid, and an erased
// one that is not a field element reads as zero.  corrections may be null.
Status decode(const RSDecodeState_8u& code, const SymbolMap* map, Algorithm algorithm, const Word& word,
              const ErasureList& erasures, Corrections* corrections);

}  // namespace zevdi::engine

/* SPDX-License-Identifier: MIT */
// The polynomial context and the helpers that every polynomial operation,
// the polynomial tests and the codec share.
#pragma once

#include <cstdint>
#include <cstring>

#include "field/gf_state.h"
#include "frame/validate.h"

// Fixed part of a polynomial context.  The coefficient of x^i is at
// pCoeffs[i]; a context made by zevsPolyGFInit_8u keeps its capacity bytes of
// storage right after this header.  The zero polynomial has degree 0.
struct PolyGF_8u {
    std::uint32_t tag;
    std::int32_t capacity;  // coefficient slots: maximum degree + 1
    std::int32_t degree;    // 0 <= degree < capacity
    const GFState_8u* pGF;
    std::uint8_t* pCoeffs;
};

namespace zevdi {

inline constexpr int kPolyHeaderSize = static_cast<int>(sizeof(PolyGF_8u));

// Block size for a polynomial of degree at most maxDegree, or 0 when
// maxDegree is negative or the size does not fit an int.
inline int polyBlockSize(long long maxDegree) {
    const long long size = maxDegree + 1 + kPolyHeaderSize;
    return (maxDegree < 0 || size > INT32_MAX) ? 0 : static_cast<int>(size);
}

// Lowest d' <= degree such that c[d'] != 0, or 0: the degree of the
// polynomial the coefficients hold.
inline int normalisedDegree(const std::uint8_t* c, int degree) {
    while (degree > 0 && c[degree] == 0) --degree;
    return degree;
}

inline int normalisedDegree(const PolyGF_8u& p) {
    return normalisedDegree(p.pCoeffs, p.degree);
}

// Stores nominalDegree lowered past zero leading coefficients.
inline void setNormalisedDegree(PolyGF_8u& p, int nominalDegree) {
    p.degree = normalisedDegree(p.pCoeffs, nominalDegree);
}

inline void setZero(PolyGF_8u& p) {
    p.pCoeffs[0] = 0;
    p.degree = 0;
}

inline void setConstant(PolyGF_8u& p, std::uint8_t c) {
    p.pCoeffs[0] = c;
    p.degree = 0;
}

inline bool isZero(const PolyGF_8u& p) {
    return p.degree == 0 && p.pCoeffs[0] == 0;
}

inline bool isOne(const PolyGF_8u& p) {
    return p.degree == 0 && p.pCoeffs[0] == 1;
}

// A context over storage of capacity bytes, holding the zero polynomial.
inline void initPoly(PolyGF_8u& p, const GFState_8u* field, int capacity, std::uint8_t* storage) {
    p.tag = TagPolyGF;
    p.capacity = capacity;
    p.pGF = field;
    p.pCoeffs = storage;
    setZero(p);
}

// A context in a block of polyBlockSize(maxDegree) bytes, storage inside it.
inline void initPolyBlock(PolyGF_8u* p, const GFState_8u* field, int maxDegree) {
    initPoly(*p, field, maxDegree + 1, reinterpret_cast<std::uint8_t*>(p) + kPolyHeaderSize);
}

// dst = src with degree d, in dst's storage and dst's field; src may be dst.
inline void copyCoefficients(const PolyGF_8u& src, int d, PolyGF_8u& dst) {
    std::memmove(dst.pCoeffs, src.pCoeffs, static_cast<std::size_t>(d) + 1);
    dst.degree = d;
}

// Neither context nor its coefficient storage shares a byte with the other's:
// a destination apart from an operand can be written while the operand is read.
inline bool polynomialsApart(const PolyGF_8u& a, const PolyGF_8u& b) {
    const auto aStorage = static_cast<std::size_t>(a.capacity);
    const auto bStorage = static_cast<std::size_t>(b.capacity);
    return disjoint(&a, sizeof a, &b, sizeof b) && disjoint(a.pCoeffs, aStorage, b.pCoeffs, bStorage) &&
           disjoint(&a, sizeof a, b.pCoeffs, bStorage) && disjoint(a.pCoeffs, aStorage, &b, sizeof b);
}

// StatusBadArgument unless the destination is apart from every operand.
template <class... Polys>
Status requireApart(const PolyGF_8u& destination, const Polys&... operands) {
    return require((polynomialsApart(destination, operands) && ...), StatusBadArgument);
}

// Every coefficient up to the stored degree is an element of the field.
inline bool coefficientsInField(const PolyGF_8u& p, const GFState_8u& field) {
    return allElements(field, p.pCoeffs, p.degree + 1);
}

// StatusOutOfRange unless every operand's coefficients index field's tables
// safely.
template <class... Polys>
Status requireCoefficientsIn(const GFState_8u& field, const Polys&... polys) {
    return require((coefficientsInField(polys, field) && ...), StatusOutOfRange);
}

}  // namespace zevdi

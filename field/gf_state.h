/* SPDX-License-Identifier: MIT */
// The field context GF(2^m) and the table arithmetic every other part uses.
#pragma once

#include <cstdint>

#include "zevdi.h"

// Fixed part of a field context; the exponent table (order bytes) and the
// logarithm table (order bytes) follow it in the same block.
struct GFState_8u {
    std::uint32_t tag;
    std::int32_t m;
    std::int32_t order;
    std::int32_t fieldPolynomial;   // bit i = coefficient of x^i, bit m set
    std::uint32_t primitiveElement;  // g, with exp[i] = g^i
    std::uint8_t* pExp;              // exp[i] = g^i for i < order - 1, exp[order - 1] = 1
    std::uint8_t* pLog;              // log[exp[i]] = i, log[0] = kLogOfZero
};

namespace zevdi {

// 0 has no logarithm; the sentinel is never used as an exponent.
inline constexpr std::uint8_t kLogOfZero = 255;

inline constexpr int kMaxFieldDegree = 8;

// A view of a field's tables for the inner loops.  With n = order - 1 every
// product is exp[log a + log b] reduced once by n: the sum of two logarithms
// is at most 2n - 2, and exp[n] = 1 makes the unreduced index n valid.
struct FieldTables {
    const std::uint8_t* exp;
    const std::uint8_t* log;
    unsigned n;  // order - 1, the size of the multiplicative group

    explicit FieldTables(const GFState_8u& field)
        : exp(field.pExp), log(field.pLog), n(static_cast<unsigned>(field.order) - 1) {}

    // log a + log b (each below n), reduced once: a value in 0..n.
    unsigned addLogs(unsigned la, unsigned lb) const {
        unsigned s = la + lb;
        return s > n ? s - n : s;
    }
    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        return (a == 0 || b == 0) ? 0 : exp[addLogs(log[a], log[b])];
    }
    // a / b for b != 0: exp[log a - log b + n], reduced once.
    std::uint8_t div(std::uint8_t a, std::uint8_t b) const {
        if (a == 0) return 0;
        unsigned d = log[a] + n - log[b];
        return exp[d > n ? d - n : d];
    }
    // 1 / a for a != 0.
    std::uint8_t inv(std::uint8_t a) const { return exp[n - log[a]]; }
};

inline bool isElement(const GFState_8u& field, unsigned value) {
    return value < static_cast<unsigned>(field.order);
}

// Every byte of c[0..count-1] is an element of the field.  A field of 256
// elements holds every byte, and the test costs nothing there.
bool allElements(const GFState_8u& field, const std::uint8_t* c, int count);

// The library's read-only context of GF(2): polynomial x + 1, tables (1, 1)
// and (255, 0).
const GFState_8u* binaryField();

}  // namespace zevdi

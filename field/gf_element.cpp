// SPDX-License-Identifier: MIT
// The nine element operations: table lookups behind the common checks.
#include "frame/validate.h"
#include "gf_state.h"

using namespace zevdi;

namespace {

// Null pointers, the field's tag, then each element against the order.
template <class... Elements>
Status checkElementCall(const std::uint8_t* pResult, const GFState_8u* pGF, Elements... elements) {
    // Null comes first because the later checks read through pGF.
    if (Status s = requireNonNull(pResult, pGF)) return s;
    if (Status s = requireTag(TagGF, pGF)) return s;
    // With order 256 every byte passes; with order 16 the value 0x10 is out of range. The bound
    // also keeps the table lookups inside their order bytes.
    return require((isElement(*pGF, elements) && ...), StatusOutOfRange);
}

// Coefficients add modulo 2, so addition is XOR and subtraction is the same operation. Two values
// below 2^m XOR to a value below 2^m, so no reduction is needed.
Status addElements(std::uint8_t a, std::uint8_t b, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, a, b)) return s;
    *pResult = a ^ b;
    return StatusOk;
}

}  // namespace

ZEVDI_API Status zevsGFAdd_8u(std::uint8_t a, std::uint8_t b, std::uint8_t* pResult, const GFState_8u* pGF) {
    return addElements(a, b, pResult, pGF);
}

ZEVDI_API Status zevsGFSub_8u(std::uint8_t a, std::uint8_t b, std::uint8_t* pResult, const GFState_8u* pGF) {
    return addElements(a, b, pResult, pGF);
}

ZEVDI_API Status zevsGFMul_8u(std::uint8_t a, std::uint8_t b, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, a, b)) return s;
    *pResult = FieldTables(*pGF).mul(a, b);
    return StatusOk;
}

ZEVDI_API Status zevsGFDiv_8u(std::uint8_t a, std::uint8_t b, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, a, b)) return s;
    // Zero has no logarithm: log[0] holds the sentinel 255, which must not enter the exponent
    // arithmetic.
    if (Status s = require(b != 0, StatusDivideByZero)) return s;
    *pResult = FieldTables(*pGF).div(a, b);
    return StatusOk;
}

ZEVDI_API Status zevsGFInv_8u(std::uint8_t a, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, a)) return s;
    if (Status s = require(a != 0, StatusDivideByZero)) return s;
    *pResult = FieldTables(*pGF).inv(a);
    return StatusOk;
}

// Each element is its own negative, since a + a = 0; the call still validates its arguments like
// the others.
ZEVDI_API Status zevsGFNeg_8u(std::uint8_t a, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, a)) return s;
    *pResult = a;
    return StatusOk;
}

// a^power = g^(log a * power mod n); the exponent is reduced modulo n first,
// so negative powers are powers of the inverse.
ZEVDI_API Status zevsGFPow_8u(std::uint8_t a, int power, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, a)) return s;
    const FieldTables field(*pGF);
    // A zero base gives 0 for every power, 0 and negative ones included, and returns before log[0]
    // is read.
    if (a == 0) {
        *pResult = 0;
        return StatusOk;
    }
    // Signed on purpose: with the unsigned field.n, a negative power would be converted to a large
    // positive number before the remainder is taken.
    const auto n = static_cast<long long>(field.n);
    long long e = power % n;
    // The remainder keeps the sign of power. In GF(256), power -1 leaves -1, which becomes 254,
    // and a^254 is the inverse of a.
    if (e < 0) e += n;
    *pResult = field.exp[(field.log[a] * e) % n];
    return StatusOk;
}

// The exponent is checked like an element, so it runs from 0 to order - 1. In GF(16), 15 is
// accepted and gives g^15 = 1, while 16 is out of range.
ZEVDI_API Status zevsGFExpAlpha_8u(std::uint8_t power, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, power)) return s;
    *pResult = pGF->pExp[power];
    return StatusOk;
}

ZEVDI_API Status zevsGFLogAlpha_8u(std::uint8_t a, std::uint8_t* pResult, const GFState_8u* pGF) {
    if (Status s = checkElementCall(pResult, pGF, a)) return s;
    // Zero is reported as StatusBadArgument here, not as StatusDivideByZero as in division and
    // inversion, and the sentinel never reaches the caller.
    if (Status s = require(a != 0, StatusBadArgument)) return s;
    *pResult = pGF->pLog[a];
    return StatusOk;
}

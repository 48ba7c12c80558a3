// SPDX-License-Identifier: MIT
// Field contexts: size, construction from a field polynomial, GF(2).
#include <cstddef>

#include "frame/validate.h"
#include "gf_state.h"
#include "gf_word.h"
#include "poly/poly_tests.h"

namespace zevdi {
namespace {

// Provides the library's constant GF(2) context and builds GF(2^m) contexts in memory the caller
// supplies. A context is one block, the fixed part followed by its two tables. Initialisation
// leans on the constant context: it views the field polynomial as a polynomial over GF(2) to test
// it, then fills the block.
struct BinaryFieldBlock {
    GFState_8u state;
    std::uint8_t tables[4];
};

// The table pointers refer to the object's own tables. The casts only fit the non-const pointer
// fields; the object is const and must not be written through them.
const BinaryFieldBlock kBinaryField = {
    {TagGF, 1, 2, 3, 2, const_cast<std::uint8_t*>(kBinaryField.tables),
     const_cast<std::uint8_t*>(kBinaryField.tables) + 2},
    {1, 1, kLogOfZero, 0},
};

static_assert(offsetof(BinaryFieldBlock, tables) == sizeof(GFState_8u),
              "the tables of GF(2) follow its fixed part, as in every field context");

int fieldBlockSize(int m) {
    return static_cast<int>(sizeof(GFState_8u)) + 2 * (1 << m);
}

}  // namespace

const GFState_8u* binaryField() {
    return &kBinaryField.state;
}

bool allElements(const GFState_8u& field, const std::uint8_t* c, int count) {
    if (field.order > 255) return true;
    std::uint8_t high = 0;
    // Selects the bits an element may not have: for order 16 the mask is 0xF0, so 0x0F passes and
    // 0x10 does not. An empty array passes.
    const auto mask = static_cast<std::uint8_t>(~(field.order - 1));
    for (int i = 0; i < count; ++i) high |= c[i] & mask;
    return high == 0;
}

}  // namespace zevdi

using namespace zevdi;

ZEVDI_API Status zevsGFGetSize_8u(int m, int* pSize) {
    if (Status s = requireNonNull(pSize)) return s;
    if (Status s = require(m >= 1 && m <= kMaxFieldDegree, StatusOutOfRange)) return s;
    *pSize = fieldBlockSize(m);
    return StatusOk;
}

ZEVDI_API Status zevsGFInit_8u(int m, const std::uint8_t* pPolynomial, GFState_8u* pGF) {
    if (Status s = requireNonNull(pGF, pPolynomial)) return s;
    if (Status s = require(m >= 1 && m <= kMaxFieldDegree, StatusOutOfRange)) return s;
    // Requires degree exactly m, so the caller must supply m + 1 readable coefficients, lowest
    // power first.
    if (Status s = require(pPolynomial[m] == 1, StatusBadArgument)) return s;
    for (int i = m - 1; i >= 0; --i) {
        if (Status s = require(pPolynomial[i] <= 1, StatusBadArgument)) return s;
    }

    // The field polynomial seen as a polynomial over GF(2), read in place:
    // the tests only read it.
    const PolyGF_8u fieldPolynomial{TagPolyGF, m + 1, m, binaryField(), const_cast<std::uint8_t*>(pPolynomial)};
    int irreducible = 0;
    if (Status s = irreducibilityTest(fieldPolynomial, &irreducible)) return s;
    // A reducible polynomial gives zero divisors instead of a field: x^2 + 1 = (x + 1)^2 over
    // GF(2).
    if (Status s = require(irreducible == 1, StatusBadArgument)) return s;
    int xIsPrimitive = 0;
    if (Status s = primitivityTest(fieldPolynomial, true, &xIsPrimitive)) return s;

    const std::uint32_t mask = GFPackPoly(pPolynomial, m);
    // Writing starts only after every check has passed, so a rejected call leaves the caller's
    // block untouched.
    pGF->tag = TagGF;
    pGF->m = m;
    pGF->order = 1 << m;
    pGF->fieldPolynomial = static_cast<std::int32_t>(mask);
    pGF->primitiveElement = xIsPrimitive ? 2u : GFSmallestPrimitiveElement(mask, m);
    // Must come last: it reads m, order, fieldPolynomial and primitiveElement. It stores addresses
    // inside this block, so a bytewise copy would still point at the original's tables.
    GFBuildTables(pGF);
    return StatusOk;
}

// SPDX-License-Identifier: MIT
// The NEON form's small-polynomial entries: TBL over the halves of the
// product rows.
#include <arm_neon.h>

#include "poly_ops.h"

namespace zevdi::kernels {
namespace {

// Runs three polynomial routines with sixteen coefficients per vector step. Each entry hands
// NeonOps to a shared template, whose every update goes through scaleAndAdd and so through two
// byRow lookups joined by XOR.
inline uint8x16_t shiftNibbles(uint8x16_t v) {
    return vshrq_n_u8(v, 4);
}

// The products of v's bytes with the scalar whose row halves are low and high.
inline uint8x16_t byRow(uint8x16_t low, uint8x16_t high, uint8x16_t v, uint8x16_t nibble) {
    // Multiplication distributes over XOR, so a byte's product is the XOR of its halves' products:
    // 0xA7 takes low[7] and high[10].
    return veorq_u8(vqtbl1q_u8(low, vandq_u8(v, nibble)), vqtbl1q_u8(high, vandq_u8(shiftNibbles(v), nibble)));
}

struct NeonOps {
    static constexpr int kWidth = 16;
    static void scaleAndAdd(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* aRow, const std::uint8_t* b,
                            const std::uint8_t* bRow, int count) {
        const uint8x16_t aLow = vld1q_u8(aRow);
        const uint8x16_t aHigh = vld1q_u8(aRow + 16);
        const uint8x16_t bLow = vld1q_u8(bRow);
        const uint8x16_t bHigh = vld1q_u8(bRow + 16);
        const uint8x16_t nibble = vdupq_n_u8(15);
        // A count of 20 runs i = 0 and 16, so all three arrays need 32 accessible bytes.
        for (int i = 0; i < count; i += kWidth) {
            const uint8x16_t va = vld1q_u8(a + i);
            const uint8x16_t vb = vld1q_u8(b + i);
            const uint8x16_t byA = byRow(aLow, aHigh, va, nibble);
            const uint8x16_t byB = byRow(bLow, bHigh, vb, nibble);
            // Storing after both loads lets dst equal a.
            vst1q_u8(dst + i, veorq_u8(byA, byB));
        }
    }
};

}  // namespace

// p needs room for min(degree + count, limit) + 1 bytes, as the product replaces it.
int neonMulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                         const std::uint8_t* rows, const MulbBasis&) {
    return mulLinearFactorsOver<NeonOps>(p, degree, locators, count, limit, rows);
}

// Returns -1, with both outputs untouched, once the register would outgrow (checks - rho) / 2.
int neonBerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks, int rho,
                        const std::uint8_t* rows, const MulbBasis&) {
    return berlekampMasseyOver<NeonOps>(locator, evaluator, xi, checks, rho, rows);
}

// If modifiedDegree is already within threshold, no division runs and the cofactor is 1.
int neonEuclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree, const std::uint8_t* modified,
               int modifiedDegree, int checks, int threshold, const std::uint8_t* rows, const MulbBasis&) {
    return euclidOver<NeonOps>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold, rows);
}

}  // namespace zevdi::kernels

// SPDX-License-Identifier: MIT
// The portable form's small-polynomial entries: two row look-ups a product.
#include "poly_ops.h"

namespace zevdi::kernels {
namespace {

// Runs the small-polynomial algorithms with plain byte arithmetic. The three entry points hand
// their arguments straight to the shared templates, which get PortableOps as their arithmetic; its
// one step sets dst to a times one scalar plus b times another, each scalar given as its 32-byte
// product row. The MulbBasis argument is ignored, since the rows are enough.
struct PortableOps {
    static void scaleAndAdd(std::uint8_t* dst, const std::uint8_t* a, const std::uint8_t* aRow, const std::uint8_t* b,
                            const std::uint8_t* bRow, int count) {
        for (int i = 0; i < count; ++i) {
            // Multiplication is linear over XOR, so c = 0x53 needs just row[3] ^ row[16 + 5]. Both
            // inputs are read before the write, so dst may be a or b itself.
            dst[i] = aRow[a[i] & 15] ^ aRow[16 + (a[i] >> 4)] ^ bRow[b[i] & 15] ^ bRow[16 + (b[i] >> 4)];
        }
    }
};

}  // namespace

int portableMulLinearFactors(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                             const std::uint8_t* rows, const MulbBasis&) {
    return mulLinearFactorsOver<PortableOps>(p, degree, locators, count, limit, rows);
}

int portableBerlekampMassey(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi, int checks,
                            int rho, const std::uint8_t* rows, const MulbBasis&) {
    return berlekampMasseyOver<PortableOps>(locator, evaluator, xi, checks, rho, rows);
}

int portableEuclid(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree,
                   const std::uint8_t* modified, int modifiedDegree, int checks, int threshold,
                   const std::uint8_t* rows, const MulbBasis&) {
    return euclidOver<PortableOps>(remainder, cofactor, cofactorDegree, modified, modifiedDegree, checks, threshold,
                                   rows);
}

}  // namespace zevdi::kernels

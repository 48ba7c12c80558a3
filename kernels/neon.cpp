// SPDX-License-Identifier: MIT
// The NEON form: TBL with one register as its table (vqtbl1q_u8) takes one
// half of a product row and the matching half of a constant block (or the
// matching nibbles of the data) as its indices, so the two look-ups give 16
// products.  Every aarch64 processor has it.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"
#include "lookup_loops.h"

namespace zevdi::kernels {
namespace {

struct NeonOps {
    using Vector = uint8x16_t;
    // Nibbles as indices, and the halves of a row as the tables they index.
    struct Input {
        uint8x16_t low, high;
    };
    using Held = Input;
    using Row = Held;
    using Block = Input;
    static constexpr int kWidth = 16;
    static constexpr int kEntryBytes = kRowBytes;
    static constexpr int kMaxGroup = 12;
    static Vector load(const std::uint8_t* p) { return vld1q_u8(p); }
    static void store(std::uint8_t* p, Vector v) { vst1q_u8(p, v); }
    static Vector add(Vector a, Vector b) { return veorq_u8(a, b); }
    static Vector zero() { return vdupq_n_u8(0); }
    static Input split(Vector v) { return {vandq_u8(v, vdupq_n_u8(15)), vshrq_n_u8(v, 4)}; }
    static Held hold(const std::uint8_t* row) { return {load(row), load(row + 16)}; }
    static Vector multiplyHeld(const Input& in, const Held& row) {
        return veorq_u8(vqtbl1q_u8(row.low, in.low), vqtbl1q_u8(row.high, in.high));
    }
    static Vector multiply(const Input& in, const std::uint8_t* row) { return multiplyHeld(in, hold(row)); }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) { std::memcpy(entry, row, kRowBytes); }
    // A constant block is split as data is: its halves are the nibbles.
    static Row row(const std::uint8_t* p) { return hold(p); }
    static Block block(const std::uint8_t* p) { return {load(p), load(p + 16)}; }
    static Vector products(const Row& row, const Block& block) { return multiplyHeld(block, row); }
    static void storeSums(std::uint8_t* out, Vector v) { store(out, v); }
};

}  // namespace

extern const Kernels kNeonKernels;
const Kernels kNeonKernels = lookupKernels<NeonOps>(Form::Neon, "neon", neonMulLinearFactors,
                                                         neonBerlekampMassey, neonEuclid);

}  // namespace zevdi::kernels

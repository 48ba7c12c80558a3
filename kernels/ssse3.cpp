// SPDX-License-Identifier: MIT
// The SSSE3 form: a 16-byte shuffle takes one half of a product row as its
// table and the matching half of a constant block (or the matching nibbles of
// the data) as its indices; the two shuffles give 16 products.
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gf_kernels.h"
#include "lookup_loops.h"

namespace zevdi::kernels {
namespace {

struct Ssse3Ops {
    using Vector = __m128i;
    // Nibbles as indices, and the halves of a row as the tables they index.
    struct Input {
        __m128i low, high;
    };
    using Held = Input;
    using Row = Held;
    using Block = Input;
    static constexpr int kWidth = 16;
    static constexpr int kEntryBytes = kRowBytes;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 8;
#else
    static constexpr int kMaxGroup = 2;
#endif
    static Vector load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(std::uint8_t* p, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void streamStore(std::uint8_t* p, Vector v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
    static void streamFence() { _mm_sfence(); }
    static Vector add(Vector a, Vector b) { return _mm_xor_si128(a, b); }
    static Vector zero() { return _mm_setzero_si128(); }
    static Input split(Vector v) {
        const __m128i nibble = _mm_set1_epi8(15);
        return {_mm_and_si128(v, nibble), _mm_and_si128(_mm_srli_epi16(v, 4), nibble)};
    }
    static Held hold(const std::uint8_t* row) { return {load(row), load(row + 16)}; }
    static Vector multiplyHeld(const Input& in, const Held& row) {
        return _mm_xor_si128(_mm_shuffle_epi8(row.low, in.low), _mm_shuffle_epi8(row.high, in.high));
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

extern const Kernels kSsse3Kernels;
const Kernels kSsse3Kernels = lookupKernels<Ssse3Ops>(Form::Ssse3, "ssse3", ssse3MulLinearFactors,
                                                         ssse3BerlekampMassey, ssse3Euclid);

}  // namespace zevdi::kernels

/* SPDX-License-Identifier: MIT */
// The AVX2 form's operations on 32-byte registers, for the shared loops
// (lookup_loops.h, matrix_loop.h).  Where the scalar varies, a 32-byte shuffle
// takes a product row as its table and a constant block as its indices, so one
// shuffle gives the products of 16 constants with one scalar, the low
// nibbles' in the lower half and the high nibbles' in the upper half; the
// halves of a sum are added once, as it is stored.  Where the constant is
// fixed, each half of its row is broadcast to both lanes as the table of one
// nibble of 32 data bytes.
//
// Included by the files built for AVX2 (avx2.cpp, and gfni256.cpp for its
// short products), in an anonymous namespace: each file's loops are its own.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "gf_kernels.h"

namespace zevdi::kernels {
namespace {

inline __m256i load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

struct Avx2Ops {
    using Vector = __m256i;
    struct Input {
        __m256i low, high;
    };
    using Held = Input;
    using Row = __m256i;
    using Block = __m256i;
    static constexpr int kWidth = 32;
    static constexpr int kEntryBytes = kRowBytes;
#if defined(__x86_64__)
    static constexpr int kMaxGroup = 8;
#else
    static constexpr int kMaxGroup = 2;
#endif
    static Vector load(const std::uint8_t* p) { return load256(p); }
    static void store(std::uint8_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static void streamStore(std::uint8_t* p, Vector v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
    static void streamFence() { _mm_sfence(); }
    static Vector add(Vector a, Vector b) { return _mm256_xor_si256(a, b); }
    static Vector zero() { return _mm256_setzero_si256(); }
    static Input split(Vector v) {
        const __m256i nibble = _mm256_set1_epi8(15);
        return {_mm256_and_si256(v, nibble), _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)};
    }
    static Held hold(const std::uint8_t* row) {
        return {_mm256_broadcastsi128_si256(load128(row)), _mm256_broadcastsi128_si256(load128(row + 16))};
    }
    static Vector multiplyHeld(const Input& in, const Held& row) {
        return _mm256_xor_si256(_mm256_shuffle_epi8(row.low, in.low), _mm256_shuffle_epi8(row.high, in.high));
    }
    static Vector multiply(const Input& in, const std::uint8_t* row) { return multiplyHeld(in, hold(row)); }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) { std::memcpy(entry, row, kRowBytes); }
    static void multiplyAccumulate16(std::uint8_t* dst, const std::uint8_t* src, const std::uint8_t* row) {
        const __m128i v = load128(src);
        const __m128i nibble = _mm_set1_epi8(15);
        const __m128i product = _mm_xor_si128(_mm_shuffle_epi8(load128(row), _mm_and_si128(v, nibble)),
                                              _mm_shuffle_epi8(load128(row + 16), _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
        store128(dst, _mm_xor_si128(load128(dst), product));
    }
    static Row row(const std::uint8_t* p) { return load256(p); }
    static Block block(const std::uint8_t* p) { return load256(p); }
    static Vector products(Row row, Block block) { return _mm256_shuffle_epi8(row, block); }
    static void storeSums(std::uint8_t* out, Vector v) {
        store128(out, _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
};

}  // namespace
}  // namespace zevdi::kernels

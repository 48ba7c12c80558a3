// The SSSE3 form: a 16-byte shuffle takes one half of a product row as its
// table and the matching half of a constant block as its indices; the two
// shuffles of a block give the products of 16 constants with one scalar.
#include <tmmintrin.h>

#include <cstdint>

#include "gf_kernels.h"

namespace zevdi::kernels {
namespace {

inline __m128i load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The row of one scalar, its low-nibble and high-nibble halves.
struct Row {
    __m128i low, high;
};

inline Row rowOf(const std::uint8_t* rows, std::uint8_t s) {
    const std::uint8_t* row = rows + kRowBytes * s;
    return {load128(row), load128(row + 16)};
}

// The 16 products of the row's scalar with the block's constants.
inline __m128i products(const Row& row, const std::uint8_t* block) {
    return _mm_xor_si128(_mm_shuffle_epi8(row.low, load128(block)), _mm_shuffle_epi8(row.high, load128(block + 16)));
}

// combine over B consecutive blocks of each scalar's run, stride bytes from
// one scalar's run to the next; with few blocks even and odd scalars sum apart.
template <int B, bool Pairs>
void combineBlocks(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                   int stride, const std::uint8_t* rows) {
    __m128i even[B];
    __m128i odd[B];
    for (int b = 0; b < B; ++b) even[b] = odd[b] = _mm_setzero_si128();
    int j = 0;
    if constexpr (Pairs) {
        for (; j + 1 < count; j += 2) {
            const Row row0 = rowOf(rows, scalars[j]);
            const Row row1 = rowOf(rows, scalars[j + 1]);
            const std::uint8_t* c0 = constants + stride * j;
            const std::uint8_t* c1 = c0 + stride;
            for (int b = 0; b < B; ++b) {
                even[b] = _mm_xor_si128(even[b], products(row0, c0 + kBlockBytes * b));
                odd[b] = _mm_xor_si128(odd[b], products(row1, c1 + kBlockBytes * b));
            }
        }
    }
    for (; j < count; ++j) {
        const Row row = rowOf(rows, scalars[j]);
        const std::uint8_t* c = constants + stride * j;
        for (int b = 0; b < B; ++b) even[b] = _mm_xor_si128(even[b], products(row, c + kBlockBytes * b));
    }
    for (int b = 0; b < B; ++b) store128(out + kLanes * b, _mm_xor_si128(even[b], odd[b]));
}

void combine(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants, int blocks,
             const std::uint8_t* rows) {
    // At most six sums stay in registers with the rows: wider runs go in
    // even parts.
    const int stride = kBlockBytes * blocks;
    const int parts = (blocks + 5) / 6;
    for (int part = 0, b = 0; part < parts; ++part) {
        const int width = (blocks - b + (parts - part) - 1) / (parts - part);
        std::uint8_t* o = out + kLanes * b;
        const std::uint8_t* c = constants + kBlockBytes * b;
        switch (width) {
            case 1: combineBlocks<1, true>(o, scalars, count, c, stride, rows); break;
            case 2: combineBlocks<2, true>(o, scalars, count, c, stride, rows); break;
            case 3: combineBlocks<3, true>(o, scalars, count, c, stride, rows); break;
            case 4: combineBlocks<4, false>(o, scalars, count, c, stride, rows); break;
            case 5: combineBlocks<5, false>(o, scalars, count, c, stride, rows); break;
            default: combineBlocks<6, false>(o, scalars, count, c, stride, rows); break;
        }
        b += width;
    }
}

// The second product of evaluate for G consecutive groups from group a, over
// count coefficients, added into sums.
template <int G>
void addGroupTerms(__m128i* sums, int a, const std::uint8_t (*scaled)[kLanes], int count,
                   const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    __m128i s[G];
    for (int g = 0; g < G; ++g) s[g] = sums[a + g];
    for (int e = 0; e < count; ++e) {
        const __m128i low = load128(laneBlocks + kBlockBytes * e);
        const __m128i high = load128(laneBlocks + kBlockBytes * e + 16);
        for (int g = 0; g < G; ++g) {
            const Row row = rowOf(rows, scaled[e][a + g]);
            s[g] = _mm_xor_si128(s[g], _mm_xor_si128(_mm_shuffle_epi8(row.low, low), _mm_shuffle_epi8(row.high, high)));
        }
    }
    for (int g = 0; g < G; ++g) sums[a + g] = s[g];
}

void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
              const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    constexpr int kChunk = 16;
    const int groups = (points + kLanes - 1) / kLanes;
    __m128i sums[kLanes];
    for (int a = 0; a < groups; ++a) sums[a] = _mm_setzero_si128();
    alignas(16) std::uint8_t scaled[kChunk][kLanes];
    for (int e0 = 0; e0 <= degree; e0 += kChunk) {
        const int count = degree + 1 - e0 < kChunk ? degree + 1 - e0 : kChunk;
        for (int e = 0; e < count; ++e) {
            store128(scaled[e], products(rowOf(rows, coefficients[e0 + e]), groupBlocks + kBlockBytes * (e0 + e)));
        }
        const std::uint8_t* lanes = laneBlocks + kBlockBytes * e0;
        int a = 0;
        for (; a + 4 <= groups; a += 4) addGroupTerms<4>(sums, a, scaled, count, lanes, rows);
        if (a + 2 <= groups) {
            addGroupTerms<2>(sums, a, scaled, count, lanes, rows);
            a += 2;
        }
        if (a < groups) addGroupTerms<1>(sums, a, scaled, count, lanes, rows);
    }
    for (int a = 0; a < groups; ++a) store128(values + kLanes * a, sums[a]);
}

}  // namespace

extern const Kernels kSsse3Kernels;
const Kernels kSsse3Kernels = {Form::Ssse3, "ssse3", combine, evaluate};

}  // namespace zevdi::kernels

// SPDX-License-Identifier: MIT
// The carry-less kernels, PCLMULQDQ.  This file alone is compiled with
// -mpclmul; its kernels are called only after the processor has been found
// to have the instruction.
#include "gf2_arith.h"

#include <algorithm>

#if defined(__PCLMUL__)
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

namespace zevdi::gf2 {

#if defined(__PCLMUL__)
namespace {

__m128i loadWord(const Word* w) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w));
}

// Product scanning: column k collects a[i] b[k-i] as 128-bit sums; word k
// of the product is the low half of column k and the high half of column
// k - 1, so columns from - 1 to to - 1 give the words from..to-1.
void carrylessMultiply(const Word* a, int na, const Word* b, int nb, Word* p, int from, int to) {
    __m128i carried = _mm_setzero_si128();
    const int columns = std::min(to, na + nb - 1);
    for (int k = std::max(0, from - 1); k < columns; ++k) {
        const int first = k < nb ? 0 : k - nb + 1;
        const int last = k < na ? k : na - 1;
        __m128i column = _mm_setzero_si128();
        int i = first;
        // Two terms per pair of 128-bit loads: a[i], a[i+1] against
        // b[k-i-1], b[k-i].
        for (; i + 1 <= last; i += 2) {
            const __m128i ai = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i bj = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k - i - 1));
            column = _mm_xor_si128(column, _mm_clmulepi64_si128(ai, bj, 0x10));
            column = _mm_xor_si128(column, _mm_clmulepi64_si128(ai, bj, 0x01));
        }
        if (i == last) column = _mm_xor_si128(column, _mm_clmulepi64_si128(loadWord(a + i), loadWord(b + k - i), 0x00));
        if (k >= from) _mm_storel_epi64(reinterpret_cast<__m128i*>(p + k), _mm_xor_si128(column, carried));
        carried = _mm_srli_si128(column, 8);
    }
    // The top word, na + nb - 1, is the high half of the last column alone.
    if (to == na + nb) _mm_storel_epi64(reinterpret_cast<__m128i*>(p + na + nb - 1), carried);
}

void carrylessSquare(const Word* a, int n, Word* p) {
    for (int i = 0; i < n; ++i) {
        const __m128i w = loadWord(a + i);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * i), _mm_clmulepi64_si128(w, w, 0x00));
    }
}

const Kernels kCarrylessKernels = {carrylessMultiply, carrylessSquare};

}  // namespace

const Kernels* builtCarrylessKernels() {
    return &kCarrylessKernels;
}

#else

const Kernels* builtCarrylessKernels() {
    return nullptr;
}

#endif

}  // namespace zevdi::gf2

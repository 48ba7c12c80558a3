/* SPDX-License-Identifier: MIT */
// What encoder and decoder contexts share about a code: its generator g(x)
// and the tables of the remainder modulo g(x).
//
// The remainder of a word w(x) = w[0] x^(n-1) + ... + w[n-1] is linear in the
// word: w(x) mod g(x) = XOR_{j < k} w[j] (x^(n-1-j) mod g(x)) + w[k] x^(n-k-1)
// + ... + w[n-1], the low n - k terms being below the degree of g.  The k
// remainders x^(n-1-j) mod g(x) are constants of the code, held as runs of
// constant blocks, so the remainder of a word is one kernel sum with no
// dependency from one symbol to the next.  Encoding is the remainder of
// u(x) x^(n-k), whose low terms are zero; a received word is a codeword
// exactly when its remainder is zero.
#pragma once

#include <cstdint>

#include "field/gf_state.h"
#include "kernels/gf_kernels.h"

namespace zevdi {

// Tables start at a multiple of kTableAlignment inside a context, so that no
// row or block straddles two cache lines; a context reserves the slack.
inline constexpr int kTableAlignment = 32;

inline std::uint8_t* alignForTables(std::uint8_t* p) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    return p + ((kTableAlignment - address % kTableAlignment) % kTableAlignment);
}

// Constant blocks per remainder of n - k = checks coefficients.
inline int remainderBlocks(int checks) {
    return (checks + kernels::kLanes - 1) / kernels::kLanes;
}

// The most checks whose remainder runs are held again for GF2P8MULB: the
// runs of longer codes would grow the largest contexts by half.  An encoder
// of more checks holds them instead of the nibble runs where the kernels
// multiply by GF2P8MULB: encoding reads nothing else, and a run of
// mulbRunBytes(checks) bytes is no longer than its remainderBlocks(checks)
// blocks above 32 checks.
inline constexpr int kMulbMostChecks = 64;

// The k remainder runs again in GF2P8MULB's field (mulbCombine's layout),
// for a field of 256 elements, the only one it multiplies in, and up to
// kMulbMostChecks checks.
inline long long mulbRemaindersBytes(int order, int n, int k) {
    return order == 256 && n - k <= kMulbMostChecks ? static_cast<long long>(kernels::mulbRunBytes(n - k)) * k : 0;
}

// The order product rows of the field, the k remainder runs and their copy
// for GF2P8MULB, with the alignment slack.
inline long long remainderTablesBytes(int order, int n, int k) {
    return kTableAlignment - 1 + static_cast<long long>(kernels::kRowBytes) * order +
           static_cast<long long>(kernels::kBlockBytes) * k * remainderBlocks(n - k) + mulbRemaindersBytes(order, n, k);
}

// A full-length code has n + 1 elements.
inline long long remainderTablesBytes(int n, int k) {
    return remainderTablesBytes(n + 1, n, k);
}

// The first byte after the tables that RSBuildRemainderTables builds in storage.
inline std::uint8_t* afterRemainderTables(std::uint8_t* storage, int order, int n, int k) {
    return alignForTables(storage) + kernels::kRowBytes * order +
           static_cast<long long>(kernels::kBlockBytes) * k * remainderBlocks(n - k) + mulbRemaindersBytes(order, n, k);
}

struct RemainderTables {
    const std::uint8_t* rows;        // the field's product rows
    const std::uint8_t* remainders;  // run j: x^(n-1-j) mod g(x), highest power first, or null
    const std::uint8_t* mulbRemainders;  // the same runs for mulbCombine, or null
    kernels::MulbBasis basis;            // of the field, zero below 256 elements
};

// Which runs a context reads: the decoders' final check and the codec's
// symbol maps take the nibble runs whatever the form; an encoder sums only.
enum class RemainderReaders { Decoder, Encoder };

// g(x) = (x + r)(x + r a)...(x + r a^(d-1)) into c[0..d], coefficient of x^i at c[i].
void RSBuildGenerator(std::uint8_t* c, std::uint8_t root, std::uint8_t alpha, int d, const FieldTables& field);

// Builds the tables of the (n, k) code with generator g (degree n - k,
// coefficient of x^i at g[i]) in storage, remainderTablesBytes(n, k) bytes
// long; returns where they start.  An encoder's tables of more than
// kMulbMostChecks checks hold the runs in one layout only, mulbCombine's
// where the active kernels have it; remainders is then null.
RemainderTables RSBuildRemainderTables(std::uint8_t* storage, const std::uint8_t* g, int n, int k,
                                       const GFState_8u& field, RemainderReaders readers);

// out[t] = XOR_{j < count} symbols[j] (run first + j)[t] for t < checks,
// by the kernels' products in GF2P8MULB's field where they have them;
// out has room for 16 remainderBlocks(checks) bytes.
inline void RSRemainderSum(std::uint8_t* out, const std::uint8_t* symbols, int count, int first, int checks,
                           const RemainderTables& tables) {
    const kernels::Kernels& k = kernels::activeKernels();
    if (k.mulbCombine != nullptr && tables.mulbRemainders != nullptr) {
        k.mulbCombine(out, symbols, count, tables.mulbRemainders + static_cast<long long>(kernels::mulbRunBytes(checks)) * first,
                      checks, tables.basis);
        return;
    }
    const int blocks = remainderBlocks(checks);
    k.combine(out, symbols, count, tables.remainders + static_cast<long long>(kernels::kBlockBytes) * blocks * first,
              blocks, tables.rows);
}

// out[t] = coefficient of x^(n-k-1-t) of (w[0] x^(n-1) + ... + w[k-1] x^(n-k)) mod g(x),
// for t < n - k: the remainder of the word's first k symbols, highest power
// first.  out has room for 16 remainderBlocks(n - k) bytes; the w[j] are elements.
inline void RSRemainderOfHead(std::uint8_t* out, const std::uint8_t* w, int n, int k, const RemainderTables& tables) {
    RSRemainderSum(out, w, k, 0, n - k, tables);
}

}  // namespace zevdi

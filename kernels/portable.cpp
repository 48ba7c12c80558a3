// SPDX-License-Identifier: MIT
// The portable form: each product is two row look-ups, s c = row[c & 15] ^
// row[16 + (c >> 4)], one lane at a time.
#include <cstring>

#include "gf_kernels.h"
#include "matrix_loop.h"

namespace zevdi::kernels {
namespace {

// s c for the constant c of lane l of a block, row being the row of s.
std::uint8_t product(const std::uint8_t* row, const std::uint8_t* block, int l) {
    // Blocks hold nibbles already split, low ones in bytes 0 to 15 and high ones, shifted down,
    // from byte 16, so nothing is masked here. l must stay below 16.
    return row[block[l]] ^ row[16 + block[16 + l]];
}

// A vector times a matrix: output lane k is the sum over j of scalars[j] times constant k of run
// j, where run j is the `blocks` consecutive blocks starting at block blocks * j.
void combine(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants, int blocks,
             const std::uint8_t* rows) {
    // The loops only XOR into out, so it must start at zero; with count = 0 or all scalars zero
    // this is the whole result.
    std::memset(out, 0, static_cast<std::size_t>(kLanes * blocks));
    for (int j = 0; j < count; ++j) {
        if (scalars[j] == 0) continue;
        const std::uint8_t* row = rows + kRowBytes * scalars[j];
        const std::uint8_t* block = constants + kBlockBytes * blocks * j;
        for (int b = 0; b < blocks; ++b, block += kBlockBytes) {
            for (int l = 0; l < kLanes; ++l) out[kLanes * b + l] ^= product(row, block, l);
        }
    }
}

// Lane l of group a gets the sum over e of coefficients[e] times lane a of group block e times
// lane l of lane block e. This gives the polynomial's value where a point's e-th power splits into
// those two factors. Since a indexes a single block, there can be at most 16 groups.
void evaluate(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
              const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows) {
    // Rounds up to whole groups: kLanes + 1 points make two, and values must have room for 2 *
    // kLanes bytes.
    const int groups = (points + kLanes - 1) / kLanes;
    std::memset(values, 0, static_cast<std::size_t>(kLanes * groups));
    for (int e = 0; e <= degree; ++e) {
        if (coefficients[e] == 0) continue;
        const std::uint8_t* row = rows + kRowBytes * coefficients[e];
        const std::uint8_t* groupBlock = groupBlocks + kBlockBytes * e;
        const std::uint8_t* laneBlock = laneBlocks + kBlockBytes * e;
        for (int a = 0; a < groups; ++a) {
            // Coefficient times group factor is itself a field element, so its own row serves the
            // entire group, and the extra factor costs one product per group rather than one per
            // lane.
            const std::uint8_t* scaledRow = rows + kRowBytes * product(row, groupBlock, a);
            for (int l = 0; l < kLanes; ++l) values[kLanes * a + l] ^= product(scaledRow, laneBlock, l);
        }
    }
}

// Like combine, but scalar i is paired with run runs[i], so runs may be left out, reordered or
// repeated; a repeated run adds both products.
void combineRuns(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                 const std::uint8_t* constants, int blocks, const std::uint8_t* rows) {
    std::memset(out, 0, static_cast<std::size_t>(kLanes * blocks));
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* row = rows + kRowBytes * scalars[i];
        const std::uint8_t* block = constants + kBlockBytes * blocks * runs[i];
        for (int b = 0; b < blocks; ++b, block += kBlockBytes) {
            for (int l = 0; l < kLanes; ++l) out[kLanes * b + l] ^= product(row, block, l);
        }
    }
}

// Adds to what dst already holds, so the caller must set it beforehand.
void mulAccumulate(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row) {
    for (int i = 0; i < count; ++i) dst[i] ^= row[src[i] & 15] ^ row[16 + (src[i] >> 4)];
}

// The portable tables are the constants' product rows.
void prepareRowTables(std::uint8_t* tables, const std::uint8_t* constants, int count, const std::uint8_t* rows) {
    for (int i = 0; i < count; ++i) {
        std::memcpy(tables + kRowTableBytes * i, rows + kRowBytes * constants[i], kRowTableBytes);
    }
}

// Four outputs per pass over the inputs, 64 columns at a time: the inputs'
// bytes are read once per group and the sums stay in a small local block.
constexpr int kRowGroup = 4;
constexpr int kRowChunk = 64;

// A chunk's sums are finished before its outputs are written, but each further group of four
// outputs reads the inputs again. Outputs must therefore not overlap inputs.
void rowCombine(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs, int length,
                const std::uint8_t* constants, const std::uint8_t* tables) {
    const auto stride = static_cast<std::size_t>(outputs);
    for (int j0 = 0; j0 < outputs; j0 += kRowGroup) {
        // Six outputs make groups of 4 and 2; the unused rows of sums are not copied out.
        const int group = outputs - j0 < kRowGroup ? outputs - j0 : kRowGroup;
        for (int i0 = 0; i0 < length; i0 += kRowChunk) {
            const int width = length - i0 < kRowChunk ? length - i0 : kRowChunk;
            // Cleared for each chunk, so the copy below replaces old output, and zero inputs give
            // zero bytes.
            std::uint8_t sums[kRowGroup][kRowChunk] = {};
            for (int s = 0; s < inputs; ++s) {
                const std::uint8_t* in = src[s] + i0;
                // constants is stored input by input, with `outputs` entries for each.
                const std::uint8_t* c = constants + stride * static_cast<std::size_t>(s) + j0;
                for (int g = 0; g < group; ++g) {
                    const std::uint8_t* row = tables + kRowTableBytes * c[g];
                    for (int i = 0; i < width; ++i) sums[g][i] ^= row[in[i] & 15] ^ row[16 + (in[i] >> 4)];
                }
            }
            for (int g = 0; g < group; ++g) std::memcpy(dst[j0 + g] + i0, sums[g], static_cast<std::size_t>(width));
        }
    }
}

// The matrix products one byte at a time, by the coefficients' rows.
struct PortableMatrixOps {
    struct Vector {
        std::uint8_t bytes[16];
    };
    using Input = Vector;
    static constexpr int kWidth = 16;
    static constexpr int kEntryBytes = kRowBytes;
    static constexpr int kMaxGroup = 4;
    static Vector load(const std::uint8_t* p) {
        Vector v;
        std::memcpy(v.bytes, p, kWidth);
        return v;
    }
    static void store(std::uint8_t* p, const Vector& v) { std::memcpy(p, v.bytes, kWidth); }
    static Vector add(Vector a, const Vector& b) {
        for (int i = 0; i < kWidth; ++i) a.bytes[i] ^= b.bytes[i];
        return a;
    }
    // Nothing is split ahead of time, because multiply masks and shifts each byte itself; the
    // SSSE3 form separates the nibbles at this step.
    static Input split(const Vector& v) { return v; }
    static Vector multiply(const Input& in, const std::uint8_t* row) {
        Vector p;
        for (int i = 0; i < kWidth; ++i) p.bytes[i] = row[in.bytes[i] & 15] ^ row[16 + (in.bytes[i] >> 4)];
        return p;
    }
    static void prepare(std::uint8_t* entry, const std::uint8_t* row) { std::memcpy(entry, row, kRowBytes); }
};

}  // namespace

// The initialisers are positional and must keep the field order of Kernels; swapping two functions
// of the same signature would still compile. The five closing nulls are entries this form leaves
// unset.
const Kernels kPortableKernels = {Form::Portable, "portable", combine,   evaluate,
                                  combineRuns,    mulAccumulate, rowCombine, prepareRowTables,
    MatrixLoop<PortableMatrixOps>::prepare, MatrixLoop<PortableMatrixOps>::combine,
    MatrixLoop<PortableMatrixOps>::prepareElements, MatrixLoop<PortableMatrixOps>::gather,
    MatrixLoop<PortableMatrixOps>::addColumn,
    portableMulLinearFactors, portableBerlekampMassey, portableEuclid, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace zevdi::kernels

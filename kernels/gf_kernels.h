/* SPDX-License-Identifier: MIT */
// The vector kernels: the hot loops of encoding and decoding behind one
// narrow seam, in several forms chosen once at run time.
//
// Every kernel is a sum of products of variable scalars with constants fixed
// by a code, so the constants can be prepared once, when a context is built.
// Both are held in a layout that all forms share:
//
// - A product row of the element s, kRowBytes bytes:
//       row[x] = s x, row[16 + x] = s (x << 4), for x < 16.
//   Multiplication is linear over GF(2), so s c = row[c & 15] ^ row[16 + (c >> 4)]
//   for every element c.  A field of order q has q rows, the row of s at
//   rows + kRowBytes s.
// - A constant block holds kLanes constants c_0..c_15 split into nibbles,
//   kBlockBytes bytes:
//       block[l] = c_l & 15, block[16 + l] = c_l >> 4.
//
// A vector form loads a row as its shuffle table and a block as the shuffle
// indices: one byte shuffle gives 16 products (of each nibble), with no
// dependency from one product to the next.
//
// The kernels check nothing and allocate nothing.  Scalars are elements of
// the field the rows belong to.
//
// The linkage rule.  Each form's file is compiled with its own instruction
// set and holds nothing but its kernels.  An inline function or template
// instantiated the same way in two such files is one symbol to the linker,
// which keeps either copy: the portable file could then run AVX-512 code.  So
// the loops shared between forms (matrix_loop.h, lookup_loops.h,
// affine_loops.h, poly_ops.h) are templates over a per-form operations type declared in
// the form's anonymous namespace, which gives every instantiation internal
// linkage; anything else shared is static or in an anonymous namespace.
#pragma once

#include <cstddef>
#include <cstdint>

struct GFState_8u;

namespace zevdi::kernels {

inline constexpr int kLanes = 16;
inline constexpr int kRowBytes = 32;
inline constexpr int kBlockBytes = 32;
// The most blocks a run of constants spans: 256 lanes.
inline constexpr int kMaxBlocks = 16;
// The bytes of one constant prepared for the row sums; each form lays them
// out as it reads them.
inline constexpr int kRowTableBytes = 32;
// The most bytes of one coefficient prepared for matrixCombine, in any form.
inline constexpr int kMatrixEntryBytes = 32;

// The forms, in the order the dispatcher prefers them, worst first.  A
// processor family holds the portable form and its own: NEON on aarch64, the
// others on x86.  A form takes an entry here, a name below, a file of its own
// and a line in the dispatcher's choice.
enum class Form : int { Portable, Neon, Ssse3, Avx2, Gfni256, Gfni };
inline constexpr int kFormCount = 6;

// The forms' names, indexed by Form: the values of ZEVDI_KERNELS and of the
// environment variable ZEVDI_KERNELS_FORM.
inline constexpr const char* kFormNames[kFormCount] = {"portable", "neon", "ssse3", "avx2", "gfni256", "gfni"};

// The small-polynomial entries (poly_ops.h), each form's in poly_<form>.cpp.
//
// Berlekamp-Massey on xi_0..xi_checks, xi_0 = 1, the syndromes S(x)
// multiplied by the locator of rho erasures, from term rho + 1 on, stopped
// once its register is final for every word within the radius: writes the
// locator sigma ((checks - rho) / 2 + 1 bytes of room) and the evaluator
// sigma xi mod x^(checks+1) (checks + 1 bytes), both times one nonzero
// factor, and returns deg sigma; or returns -1, writing nothing, once the
// register needs more than (checks - rho) / 2 stages: no word within the
// radius gives such a sequence.  basis is the field's mulbBasisOf, which a
// form may use to multiply by GF2P8MULB; rows are its product rows.
struct MulbBasis;
using BerlekampMasseyEntry = int(std::uint8_t* locator, std::uint8_t* evaluator, const std::uint8_t* xi,
                                 int checks, int rho, const std::uint8_t* rows, const MulbBasis& basis);
// Euclid on x^(checks+1) and the modified syndromes (degree modifiedDegree
// <= checks), stopped at the first remainder of degree at most threshold:
// writes that remainder and its cofactor (checks + 2 bytes of room each),
// both times one nonzero factor; returns the remainder's degree and the
// cofactor's in *cofactorDegree.
using EuclidEntry = int(std::uint8_t* remainder, std::uint8_t* cofactor, int* cofactorDegree,
                        const std::uint8_t* modified, int modifiedDegree, int checks, int threshold,
                        const std::uint8_t* rows, const MulbBasis& basis);
// p (degree below limit + 1, limit + 1 bytes of room) times the factors
// 1 + X x of count locators X, mod x^(limit+1), in place; returns the
// product's degree.  rows and basis as for the iterations.
using LinearFactorsEntry = int(std::uint8_t* p, int degree, const std::uint8_t* locators, int count, int limit,
                               const std::uint8_t* rows, const MulbBasis& basis);
LinearFactorsEntry portableMulLinearFactors, ssse3MulLinearFactors, avx2MulLinearFactors, gfniMulLinearFactors,
    neonMulLinearFactors;
// Forney's values at count <= 255 points p_l, by products of two variables:
//     values[l] = p_l^power omega(p_l) / delta(p_l),
// false (values undefined) when delta vanishes at one of them.  The field's
// elements are moved by basis (mulbBasisOf) into the field where GF2P8MULB
// multiplies.  Only the gfni form has it; the others leave it null, and
// their callers evaluate at every point of a code by evaluate.
using ForneyEntry = bool(std::uint8_t* values, const std::uint8_t* points, int count, int power,
                         const std::uint8_t* omega, int omegaDegree, const std::uint8_t* delta, int deltaDegree,
                         const MulbBasis& basis);
ForneyEntry gfniForneyValues;
// The root search: the indices i < count, increasing, of the points at which
// the polynomial of the given degree (>= 1) vanishes, at most degree of
// them; returns how many were written.  As for Forney's values, only the
// gfni form has it, by GF2P8MULB in the basis of mulbBasisOf; the others
// leave it null, and their callers evaluate at every point by evaluate.
using RootSearchEntry = int(std::uint8_t* indices, const std::uint8_t* points, int count,
                            const std::uint8_t* coefficients, int degree, const MulbBasis& basis);
RootSearchEntry gfniRootIndices;
// combine with the constants moved into GF2P8MULB's field, so that a product
// of a variable scalar and a run is one instruction: for t < width,
//     out[t] = XOR_{j < count} scalars[j] c_{j, t},
// run j being the mulbRunBytes(width) bytes at constants + mulbRunBytes(width) j,
// each constant moved by basis.toMulb (zeros past width); out receives width
// bytes, the sums back in the field's basis; 1 <= width <= 255.  Only the
// gfni form has it; the others leave it null.
using MulbCombineEntry = void(std::uint8_t* out, const std::uint8_t* scalars, int count,
                              const std::uint8_t* constants, int width, const MulbBasis& basis);
MulbCombineEntry gfniMulbCombine;
// A polynomial at count <= 255 points, its degree + 1 <= 256 coefficients
// highest power first (as a remainder is held):
//     values[i] = XOR_{t <= degree} coefficients[t] points[i]^(degree - t),
// by GF2P8MULB in the basis of mulbBasisOf.  Only the gfni form has it; the
// others leave it null, and their callers evaluate by evaluate.
using PointValuesEntry = void(std::uint8_t* values, const std::uint8_t* points, int count,
                              const std::uint8_t* coefficients, int degree, const MulbBasis& basis);
PointValuesEntry gfniPointValues;
// mulbCombine over chosen runs: out[t] = XOR_{i < count} scalars[i]
// c_{runs[i], t}, t < width, the runs laid out as for mulbCombine; out has
// room for mulbRunBytes(width) bytes, which it may fill.  Only the gfni form
// has it; the others leave it null.
using MulbCombineRunsEntry = void(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs,
                                  int count, const std::uint8_t* constants, int width, const MulbBasis& basis);
MulbCombineRunsEntry gfniMulbCombineRuns;
BerlekampMasseyEntry portableBerlekampMassey, ssse3BerlekampMassey, avx2BerlekampMassey, gfniBerlekampMassey,
    neonBerlekampMassey;
EuclidEntry portableEuclid, ssse3Euclid, avx2Euclid, gfniEuclid, neonEuclid;

struct Kernels {
    Form form;
    const char* name;

    // Sum of scalars times runs of constants, blocks blocks per scalar:
    //     out[16 b + l] = XOR_{j < count} scalars[j] c_{j, 16 b + l},  b < blocks,
    // where the constants of scalar j are the blocks at
    // constants + kBlockBytes (j blocks + b).  out receives 16 blocks bytes
    // and must not overlap the inputs; 1 <= blocks <= kMaxBlocks.
    void (*combine)(std::uint8_t* out, const std::uint8_t* scalars, int count, const std::uint8_t* constants,
                    int blocks, const std::uint8_t* rows);

    // A polynomial at the points gamma beta^i, i < points:
    //     values[i] = XOR_{e <= degree} coefficients[e] gamma^e beta^(i e),
    // for i < 16 ceil(points / 16) (values beyond points are of no use).
    // With i = 16 a + l the terms split into (coefficients[e] gamma^e
    // beta^(16 a e)) beta^(l e): the group blocks hold, for each e, the
    // constants gamma^e beta^(16 a e) of the groups a < 16, and the lane
    // blocks the constants beta^(l e) of the lanes l < 16.  The first product
    // is formed for all groups at once, then serves as the scalar of the
    // second; both tables have a block for every e <= degree, and
    // 1 <= points <= 256.
    void (*evaluate)(std::uint8_t* values, int points, const std::uint8_t* coefficients, int degree,
                     const std::uint8_t* groupBlocks, const std::uint8_t* laneBlocks, const std::uint8_t* rows);

    // combine over chosen runs: out[16 b + l] = XOR_{i < count} scalars[i]
    // c_{runs[i], 16 b + l}, with the runs laid out as for combine.
    void (*combineRuns)(std::uint8_t* out, const std::uint8_t* scalars, const std::uint8_t* runs, int count,
                        const std::uint8_t* constants, int blocks, const std::uint8_t* rows);

    // dst[i] ^= s src[i] for i < count, row being the row of s; here the
    // variable elements are the shuffle indices, split into nibbles on the
    // fly.  dst and src do not overlap.
    void (*mulAccumulate)(std::uint8_t* dst, const std::uint8_t* src, int count, const std::uint8_t* row);

    // Row sums, the block code of an interleaved stripe: for j < outputs and
    // i < length,
    //     dst[j][i] = XOR_{s < inputs} c_{j, s} src[s][i],
    // with the constants input by input, c_{j, s} = constants[s outputs + j],
    // and the table of an element a at tables + kRowTableBytes a, as this
    // form's prepareRowTables lays it out for every element the constants
    // name.  A run of consecutive inputs is thus a run of the constants.
    // Rows may lie anywhere, but no dst row overlaps any other row;
    // 1 <= inputs, outputs <= 255 and length >= 0.
    void (*rowCombine)(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs,
                       int length, const std::uint8_t* constants, const std::uint8_t* tables);

    // The tables of count constants for rowCombine, kRowTableBytes each,
    // each from the constant's 32-byte row alone.  Every GF(2)-linear map of
    // a byte has such a row, row[x] = f(x) and row[16 + x] = f(x << 4), so
    // the rows may be those of a field or of any such maps (products in
    // another basis).
    void (*prepareRowTables)(std::uint8_t* tables, const std::uint8_t* constants, int count,
                             const std::uint8_t* rows);

    // The matrix products of the shard codes: for o < outputs, i < length,
    //     dst[o][i] = XOR_{j < inputs} c_{o, j} src[j][i]
    // (with accumulate, dst[o][i] ^= the sum), c_{o, j} being the outputs x
    // inputs matrix prepareMatrix laid out in prepared, kMatrixEntryBytes
    // outputs inputs bytes at most.  rows are the field's product rows.
    // No dst row overlaps any other row; src rows may overlap each other;
    // 1 <= inputs, outputs <= 256 and any length.
    void (*prepareMatrix)(std::uint8_t* prepared, const std::uint8_t* coefficients, int outputs, int inputs,
                          const std::uint8_t* rows);
    void (*matrixCombine)(std::uint8_t* const* dst, int outputs, const std::uint8_t* const* src, int inputs,
                          std::size_t length, const std::uint8_t* prepared, bool accumulate);

    // The same products for a field fixed ahead of the calls, by lookup in a
    // table of its elements' entries that prepareMatrixElements writes once
    // from the rows: the entry of s < order at elements + kMatrixEntryBytes s.
    // gatherMatrix lays out a matrix from the table as prepareMatrix does
    // from the rows.  addMatrixColumn adds one input's products,
    //     dst[o][i] ^= c_o src[i],  o < outputs, i < length,
    // the entry of c_o = coefficients[o] read from the table itself; no dst
    // row overlaps src or another row; outputs >= 1 and any length.
    void (*prepareMatrixElements)(std::uint8_t* elements, const std::uint8_t* rows, int order);
    void (*gatherMatrix)(std::uint8_t* prepared, const std::uint8_t* coefficients, int outputs, int inputs,
                         const std::uint8_t* elements);
    void (*addMatrixColumn)(std::uint8_t* const* dst, int outputs, const std::uint8_t* src, std::size_t length,
                            const std::uint8_t* coefficients, const std::uint8_t* elements);

    // The small-polynomial entries of the decoders (above).
    LinearFactorsEntry* mulLinearFactors;
    BerlekampMasseyEntry* berlekampMassey;
    EuclidEntry* euclid;
    ForneyEntry* forneyValues;
    RootSearchEntry* rootIndices;
    MulbCombineEntry* mulbCombine;
    PointValuesEntry* pointValues;
    MulbCombineRunsEntry* mulbCombineRuns;
};

// The form the library runs: the best this processor offers, or the one
// named by the environment variable ZEVDI_KERNELS_FORM or else forced by the
// build (ZEVDI_KERNELS), never above what the processor offers: a form it
// lacks gives the best form below it that it has.  Chosen on the first call,
// which reads the environment once; every later call gives the same.
const Kernels& activeKernels();

// The forms this build holds and this processor runs, portable first;
// returns how many were written to forms (at most kFormCount).
int availableKernels(const Kernels** forms);

// The reference form, which every processor runs.
extern const Kernels kPortableKernels;

// The tables, the same for every form.

// The field's order rows: kRowBytes order bytes at rows.  A nibble that no
// element of a small field has gets the product 0.
void buildProductRows(std::uint8_t* rows, const GFState_8u& field);

// The matrix of GF2P8AFFINEQB that multiplies by s, from the row of s.
// Column k of the bit matrix is s x^k, which the row holds at 1 << k (k < 4)
// and 16 + (1 << (k - 4)); the instruction forms output bit i as the parity
// of x AND byte 7 - i, so byte 7 - i holds bit i of every column.  Bits of x
// above a small field's degree meet zero columns, as the row's absent
// nibbles give 0.
std::uint64_t affineMatrixOfRow(const std::uint8_t* row);

// The matrices of GF2P8AFFINEQB that take the elements of a field of 256
// elements to the field GF2P8MULB multiplies in, y^8 + y^4 + y^3 + y + 1, and
// back: x to a root beta of the field's polynomial there, which makes
// multiplication one instruction in between (a ring isomorphism, being
// linear and multiplicative).  Both zero for a smaller field.
struct MulbBasis {
    std::uint64_t toMulb;
    std::uint64_t fromMulb;
};
MulbBasis mulbBasisOf(const GFState_8u& field);

// The element x under one of those matrices: output bit i is the parity of
// x AND byte 7 - i, as the instruction forms it.
std::uint8_t applyBasis(std::uint64_t matrix, std::uint8_t x);

// The bytes of one run of mulbCombine's constants for width outputs: two
// runs share a 64-byte register up to 32 outputs, else a run fills whole
// registers.
constexpr int mulbRunBytes(int width) {
    return width <= 32 ? 32 : (width + 63) / 64 * 64;
}

// One constant block from count <= kLanes constants; the lanes from count
// on hold the constant 0.
void splitIntoBlock(std::uint8_t* block, const std::uint8_t* constants, int count);

}  // namespace zevdi::kernels

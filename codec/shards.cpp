// SPDX-License-Identifier: MIT
// Shard codes: the matrices, the code's block, encoding, updates, checking.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shard_code.h"

using namespace zevdi::codec;

namespace {

namespace kn = zevdi::kernels;
// Computes parity shards over byte field arithmetic: each parity byte is a combination of the k
// data bytes at the same offset. Init checks the parameters, forms the m by k coefficients in one
// of five ways, and has the active kernels prepare them twice, as a whole matrix and column by
// column. Encode and Verify use the whole form, while EncodePart and Update use one column and add
// into existing parity. Shard operations check pointers, then the tag, then ranges and overlaps
// before they touch shard bytes, so Init must have succeeded first.
constexpr const ShardField& gf = kShardField;

// Copies the enum's bytes into an int so that a value outside the enumerators can be tested
// without first being read as the enum. The range test relies on the enumerators being
// consecutive.
bool knownMatrix(const RSShardMatrix& matrix) {
    int value;
    static_assert(sizeof value == sizeof matrix);
    std::memcpy(&value, &matrix, sizeof value);
    return value >= RSShardMatrixIsalVandermonde && value <= RSShardMatrixCustom;
}

Status checkShardParams(const RSShardParams& p) {
    // Subtracting from kMaxShards, rather than adding the two counts, keeps huge counts from
    // overflowing int.
    if (Status s = require(p.dataShards >= 1 && p.parityShards >= 1 && p.dataShards <= kMaxShards - 1 &&
                               p.parityShards <= kMaxShards - p.dataShards,
                           StatusOutOfRange)) {
        return s;
    }
    if (Status s = require(knownMatrix(p.matrix), StatusBadArgument)) return s;
    // Only the custom and RS-code matrices read a pointer; for the other kinds both pointers are
    // ignored.
    if (p.matrix == RSShardMatrixCustom) return requireNonNull(p.pCoefficients);
    if (p.matrix != RSShardMatrixRSCode) return StatusOk;
    if (Status s = requireNonNull(p.pCode)) return s;
    if (Status s = requireTag(kTagRSCode, p.pCode)) return s;
    const RSCodeParams& c = p.pCode->params;
    // The lengths must match exactly because formMatrix takes one parity byte per parity shard
    // from each encoded word: 10 data and 4 parity shards need dataLength 10 and codeLength 14.
    return require(c.m == 8 && c.fieldPolynomial == 0x11D && c.flags == 0 && c.dataLength == p.dataShards &&
                       c.codeLength == p.dataShards + p.parityShards,
                   StatusBadArgument);
}

// Room for the header, the coefficients, and two prepared copies of every entry: the whole matrix
// and the separate columns. With k = 10 and m = 4 there are 40 cells and 80 prepared entries.
std::size_t shardCodeBytes(int dataShards, int parityShards) {
    const std::size_t cells = static_cast<std::size_t>(dataShards) * static_cast<std::size_t>(parityShards);
    return alignShard(sizeof(RSShardCode_8u)) + alignShard(cells) + 2 * kn::kMatrixEntryBytes * cells;
}

// Parity row i of the systematic Vandermonde code is row k + i of V times the
// inverse of V's top square.  V's columns are the powers of the points
// 0, 1, ..., so a data vector d is the values at the first k points of the
// polynomial of degree < k whose coefficients are top^-1 d, and parity i is
// that polynomial at the point k + i: by Lagrange's formula
//     c_ij = prod_{s != j} (x - s) / (j - s),  x = k + i,
// subtraction being xor.
void systematicVandermonde(std::uint8_t* c, int k, int m) {
    // The denominators depend only on j, so they are formed once and serve every parity row.
    std::uint8_t denominators[kMaxShards];
    for (int j = 0; j < k; ++j) {
        std::uint8_t d = 1;
        for (int s = 0; s < k; ++s) {
            if (s != j) d = gf.mul(d, static_cast<std::uint8_t>(j ^ s));
        }
        denominators[j] = d;
    }
    for (int i = 0; i < m; ++i) {
        const int x = k + i;
        std::uint8_t all = 1;
        // Every factor is nonzero, since x >= k > s, so the divisions below are defined.
        for (int s = 0; s < k; ++s) all = gf.mul(all, static_cast<std::uint8_t>(x ^ s));
        for (int j = 0; j < k; ++j) {
            // Dividing out one factor gives the product over s != j without another loop. For k =
            // 2, i = 0: x = 2, all = 2 * 3 = 6, both denominators are 1, and the row is 6/2 = 3,
            // 6/3 = 2.
            const std::uint8_t numerator = gf.divide(all, static_cast<std::uint8_t>(x ^ j));
            c[static_cast<std::size_t>(k) * i + j] = gf.divide(numerator, denominators[j]);
        }
    }
}

// Writes k * m bytes row by row, parity row i starting at k * i. The parameters must already have
// passed checkShardParams, as nothing is checked here.
void formMatrix(std::uint8_t* c, const RSShardParams& p) {
    const int k = p.dataShards, m = p.parityShards;
    switch (p.matrix) {
    case RSShardMatrixIsalVandermonde: {
        std::uint8_t generator = 1;  // 2^i
        for (int i = 0; i < m; ++i, generator = gf.mul(generator, 2)) {
            std::uint8_t power = 1;
            // Entry (i, j) is (2^i)^j: row 0 is all ones, a plain xor of the data, and with k = 4
            // row 1 is 1, 2, 4, 8 and row 2 is 1, 4, 16, 64.
            for (int j = 0; j < k; ++j, power = gf.mul(power, generator)) c[static_cast<std::size_t>(k) * i + j] = power;
        }
        break;
    }
    case RSShardMatrixIsalCauchy:
        for (int i = 0; i < m; ++i) {
            // As j < k <= k + i, the xor is never zero and always has an inverse.
            for (int j = 0; j < k; ++j) c[static_cast<std::size_t>(k) * i + j] = gf.inverse(static_cast<std::uint8_t>((k + i) ^ j));
        }
        break;
    case RSShardMatrixSystematicVandermonde: systematicVandermonde(c, k, m); break;
    case RSShardMatrixRSCode: {
        // The code is linear: column j is the parity of the unit word e_j.
        std::uint8_t data[kMaxWord] = {};
        std::uint8_t parity[kMaxWord];
        for (int j = 0; j < k; ++j) {
            data[j] = 1;
            encodeWord(*p.pCode, data, parity);
            // Left set, this one would add column j into all later columns.
            data[j] = 0;
            for (int i = 0; i < m; ++i) c[static_cast<std::size_t>(k) * i + j] = parity[i];
        }
        break;
    }
    case RSShardMatrixCustom: std::memcpy(c, p.pCoefficients, static_cast<std::size_t>(k) * m); break;
    }
}

// Init holds the tag at zero until its last step, so a block whose setup did not finish is
// refused.
Status checkCode(const RSShardCode_8u* pCode) {
    return requireTag(kTagShardCode, pCode);
}

// Encoding's checks: the pointers, then the length, then the overlaps.
Status checkShardCall(const std::uint8_t* const* inputs, int inputCount, const std::uint8_t* const* outputs,
                      int outputCount, std::uint64_t length) {
    // Pointers come first because the later checks turn them into addresses.
    for (int i = 0; i < inputCount; ++i) {
        if (Status s = requireNonNull(inputs[i])) return s;
    }
    for (int i = 0; i < outputCount; ++i) {
        if (Status s = requireNonNull(outputs[i])) return s;
    }
    if (Status s = require(validShardLength(length, inputs, inputCount) &&
                               validShardLength(length, outputs, outputCount),
                           StatusOutOfRange)) {
        return s;
    }
    // Inputs are not compared with each other, so one buffer may serve as several inputs; an
    // output may overlap neither an input nor another output.
    return require(outputsApart(inputs, inputCount, outputs, outputCount, length), StatusBadArgument);
}

// Bytes of the xor of old and new shard bytes an update forms at a time.
constexpr std::size_t kUpdateChunk = 4096;
// Bytes of the parity a verification forms at a time, all shards together.
constexpr std::size_t kVerifyBytes = 4096;

}  // namespace

namespace zevdi::codec {

// Mixing the shape first separates a 2 by 3 code from a 3 by 2 code with the same six
// coefficients. The kind of matrix is left out, so equal coefficients give equal fingerprints
// however they were formed.
std::uint64_t fingerprintOf(int dataShards, int parityShards, const std::uint8_t* coefficients) {
    // FNV-1a over the shape and the coefficients.
    std::uint64_t h = 0xCBF29CE484222325ULL;
    const auto mix = [&h](std::uint8_t byte) { h = (h ^ byte) * 0x100000001B3ULL; };
    mix(static_cast<std::uint8_t>(dataShards));
    mix(static_cast<std::uint8_t>(parityShards));
    const std::size_t cells = static_cast<std::size_t>(dataShards) * static_cast<std::size_t>(parityShards);
    for (std::size_t i = 0; i < cells; ++i) mix(coefficients[i]);
    return h;
}

bool validShardLength(std::uint64_t length, const std::uint8_t* const* shards, int count) {
    // Refusing zero keeps length - 1 below from wrapping, and the upper bound makes the callers'
    // casts to size_t lossless.
    if (length == 0 || length > SIZE_MAX) return false;
    for (int i = 0; i < count; ++i) {
        // The last byte's address must not wrap: a shard starting at UINTPTR_MAX - 9 may hold 10
        // bytes but not 11.
        if (length - 1 > UINTPTR_MAX - reinterpret_cast<std::uintptr_t>(shards[i])) return false;
    }
    return true;
}

bool outputsApart(const std::uint8_t* const* inputs, int inputCount, const std::uint8_t* const* outputs,
                  int outputCount, std::uint64_t length) {
    // Shards of one length overlap exactly when their addresses differ by
    // less than the length, so among sorted addresses only neighbours need
    // comparing: the outputs with each other, and each output with the
    // inputs on either side of it.
    std::uintptr_t in[kMaxShards], out[kMaxShards];
    // The arrays hold kMaxShards addresses, which is enough for k + m inputs because
    // checkShardParams bounds that sum.
    for (int i = 0; i < inputCount; ++i) in[i] = reinterpret_cast<std::uintptr_t>(inputs[i]);
    for (int i = 0; i < outputCount; ++i) out[i] = reinterpret_cast<std::uintptr_t>(outputs[i]);
    std::sort(in, in + inputCount);
    std::sort(out, out + outputCount);
    for (int i = 0; i + 1 < outputCount; ++i) {
        // With length 64, outputs at 1000 and 1064 just touch and pass; at 1000 and 1063 they
        // fail. Equal addresses differ by 0 and fail too.
        if (out[i + 1] - out[i] < length) return false;
    }
    for (int i = 0; i < outputCount; ++i) {
        // Finds the first input at or above the output, so an input at the very same address is
        // caught by the next test, and after[-1] lies strictly below.
        const std::uintptr_t* after = std::lower_bound(in, in + inputCount, out[i]);
        if (after != in + inputCount && *after - out[i] < length) return false;
        if (after != in && out[i] - after[-1] < length) return false;
    }
    return true;
}

}  // namespace zevdi::codec

// Applies the same parameter checks as Init, so a size is given only for parameters that Init
// accepts.
ZEVDI_CODEC_API Status zevcShardCodeGetSize_8u(const RSShardParams* pParams, int* pSize) {
    if (Status s = requireNonNull(pParams, pSize)) return s;
    if (Status s = checkShardParams(*pParams)) return s;
    *pSize = static_cast<int>(shardCodeBytes(pParams->dataShards, pParams->parityShards));
    return StatusOk;
}

// The caller supplies the block, with at least the bytes GetSize reports.
ZEVDI_CODEC_API Status zevcShardCodeInit_8u(const RSShardParams* pParams, RSShardCode_8u* pCode) {
    if (Status s = requireNonNull(pParams, pCode)) return s;
    // Working from a copy keeps the checked values and the used ones the same, even if pParams
    // shares memory with the block written below.
    const RSShardParams params = *pParams;
    if (Status s = checkShardParams(params)) return s;
    RSShardCode_8u& code = *pCode;
    // Cleared first and set last, so the block cannot pass checkCode while its tables are being
    // written.
    code.tag = 0;
    code.dataShards = params.dataShards;
    code.parityShards = params.parityShards;
    code.matrix = params.matrix;
    code.kernels = &kn::activeKernels();
    auto* const coefficients = const_cast<std::uint8_t*>(code.coefficients());
    formMatrix(coefficients, params);
    code.fingerprint = fingerprintOf(code.dataShards, code.parityShards, coefficients);
    const int k = code.dataShards, m = code.parityShards;
    auto* const prepared = const_cast<std::uint8_t*>(code.prepared());
    code.kernels->prepareMatrix(prepared, coefficients, m, k, gf.rows);
    std::uint8_t column[kMaxShards];
    for (int j = 0; j < k; ++j) {
        // Gathers a column that lies k bytes apart in the matrix, so it can be prepared as an m by
        // 1 matrix. With k = 4 and j = 1 these are coefficients 1, 5, 9 and so on.
        for (int i = 0; i < m; ++i) column[i] = coefficients[static_cast<std::size_t>(k) * i + j];
        code.kernels->prepareMatrix(const_cast<std::uint8_t*>(code.preparedColumn(j)), column, m, 1, gf.rows);
    }
    code.tag = kTagShardCode;
    return StatusOk;
}

// Both pointers come back null, so the result can't be passed to Init again for a custom or
// RS-code matrix; GetMatrix supplies the coefficients for a custom one.
ZEVDI_CODEC_API Status zevcShardCodeGetParams_8u(const RSShardCode_8u* pCode, RSShardParams* pParams) {
    if (Status s = requireNonNull(pCode, pParams)) return s;
    if (Status s = checkCode(pCode)) return s;
    *pParams = RSShardParams{pCode->dataShards, pCode->parityShards, pCode->matrix, nullptr, nullptr};
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcShardCodeGetMatrix_8u(const RSShardCode_8u* pCode, std::uint8_t* pMatrix,
                                                 int matrixSize) {
    if (Status s = requireNonNull(pCode, pMatrix)) return s;
    if (Status s = checkCode(pCode)) return s;
    // The sign is tested before the cast, since -1 would become a huge size and pass.
    if (Status s = require(matrixSize >= 0 && static_cast<std::size_t>(matrixSize) >= pCode->matrixBytes(),
                           StatusCapacity)) {
        return s;
    }
    std::memcpy(pMatrix, pCode->coefficients(), pCode->matrixBytes());
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcShardEncode_8u(const RSShardCode_8u* pCode, const std::uint8_t* const* ppData,
                                          std::uint8_t* const* ppParity, std::uint64_t length) {
    if (Status s = requireNonNull(pCode, ppData, ppParity)) return s;
    if (Status s = checkCode(pCode)) return s;
    if (Status s = checkShardCall(ppData, pCode->dataShards, ppParity, pCode->parityShards, length)) return s;
    // The final false makes the kernel overwrite, so the parity buffers need no clearing.
    pCode->kernels->matrixCombine(ppParity, pCode->parityShards, ppData, pCode->dataShards,
                                  static_cast<std::size_t>(length), pCode->prepared(), false);
    return StatusOk;
}

// Adds one data shard's share to the parity. Starting from zeroed parity, one call for each data
// index, in any order, gives what Encode gives; a repeated index cancels itself, as addition is
// xor.
ZEVDI_CODEC_API Status zevcShardEncodePart_8u(const RSShardCode_8u* pCode, int dataIndex, const std::uint8_t* pData,
                                              std::uint8_t* const* ppParity, std::uint64_t length) {
    if (Status s = requireNonNull(pCode, pData, ppParity)) return s;
    if (Status s = checkCode(pCode)) return s;
    if (Status s = require(dataIndex >= 0 && dataIndex < pCode->dataShards, StatusOutOfRange)) return s;
    if (Status s = checkShardCall(&pData, 1, ppParity, pCode->parityShards, length)) return s;
    pCode->kernels->matrixCombine(ppParity, pCode->parityShards, &pData, 1, static_cast<std::size_t>(length),
                                  pCode->preparedColumn(dataIndex), true);
    return StatusOk;
}

// pOld must hold the bytes the parity was formed from, because only the difference between old and
// new is added.
ZEVDI_CODEC_API Status zevcShardUpdate_8u(const RSShardCode_8u* pCode, int dataIndex, const std::uint8_t* pOld,
                                          const std::uint8_t* pNew, std::uint8_t* const* ppParity,
                                          std::uint64_t length) {
    if (Status s = requireNonNull(pCode, pOld, pNew, ppParity)) return s;
    if (Status s = checkCode(pCode)) return s;
    if (Status s = require(dataIndex >= 0 && dataIndex < pCode->dataShards, StatusOutOfRange)) return s;
    const std::uint8_t* const inputs[2] = {pOld, pNew};
    if (Status s = checkShardCall(inputs, 2, ppParity, pCode->parityShards, length)) return s;
    // parity_i += c_ij (old + new), the sum formed a chunk at a time.
    const int m = pCode->parityShards;
    std::uint8_t* parity[kMaxShards];
    std::uint8_t change[kUpdateChunk];
    const std::uint8_t* const changed = change;
    for (std::uint64_t done = 0; done < length;) {
        // A length of 10000 is taken as 4096, 4096 and 1808 bytes, so the stack use stays fixed.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kUpdateChunk));
        const auto at = static_cast<std::size_t>(done);
        for (std::size_t i = 0; i < n; ++i) change[i] = pOld[at + i] ^ pNew[at + i];
        for (int i = 0; i < m; ++i) parity[i] = ppParity[i] + at;
        pCode->kernels->matrixCombine(parity, m, &changed, 1, n, pCode->preparedColumn(dataIndex), true);
        done += n;
    }
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcShardVerify_8u(const RSShardCode_8u* pCode, const std::uint8_t* const* ppShards,
                                          std::uint64_t length, int* pIsConsistent) {
    if (Status s = requireNonNull(pCode, ppShards, pIsConsistent)) return s;
    if (Status s = checkCode(pCode)) return s;
    const int k = pCode->dataShards, m = pCode->parityShards;
    // The shards are only read, so all k + m count as inputs and there are no outputs to keep
    // apart.
    if (Status s = checkShardCall(ppShards, k + m, nullptr, 0, length)) return s;
    // The parity of a few columns at a time, beside the stored parity.
    alignas(64) std::uint8_t formed[kVerifyBytes];
    // Splits the buffer evenly, rounded down to a multiple of 16: m = 3 gives 1365, then 1360. It
    // must not reach zero, which holds while m <= 256, or the loop below would never advance.
    std::size_t chunk = kVerifyBytes / static_cast<std::size_t>(m) / 16 * 16;
    std::uint8_t* outputs[kMaxShards];
    for (int i = 0; i < m; ++i) outputs[i] = formed + chunk * static_cast<std::size_t>(i);
    const std::uint8_t* inputs[kMaxShards];
    int consistent = 1;
    // Stops after the first chunk that differs.
    for (std::uint64_t done = 0; done < length && consistent;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, chunk));
        const auto at = static_cast<std::size_t>(done);
        for (int j = 0; j < k; ++j) inputs[j] = ppShards[j] + at;
        pCode->kernels->matrixCombine(outputs, m, inputs, k, n, pCode->prepared(), false);
        for (int i = 0; i < m; ++i) consistent &= std::memcmp(outputs[i], ppShards[k + i] + at, n) == 0;
        done += n;
    }
    *pIsConsistent = consistent;
    // Shards that disagree are a result, not an error: the status is still StatusOk and the flag
    // is 0. On an error return the flag is left unwritten.
    return StatusOk;
}

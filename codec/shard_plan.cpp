// SPDX-License-Identifier: MIT
// Decode plans of the shard codes: which shards to read, the matrix that
// rebuilds the wanted ones from them, and its application.
//
// A plan reads the k present shards of lowest index: the present data shards
// D, then e present parity shards P, as many as there are missing data shards
// M.  For parity row r in P,
//     parity_r + sum_{j in D} c_rj d_j = sum_{t in M} c_rt d_t,
// so with B = (c_rt), r in P, t in M, an e x e matrix,
//     d_M = B^-1 (parity_P + C_PD d_D),
// each missing data shard a sum of the k shards read.  A wanted parity shard
// is then its row of C over D plus its coefficients on M times those sums.
// B is invertible for every pattern exactly when the code is MDS; otherwise a
// singular B is NotRecoverable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shard_code.h"

using namespace zevdi::codec;

namespace {

constexpr const ShardField& gf = kShardField;

// Inverts the e x e matrix a into inverse by Gauss-Jordan elimination,
// destroying a; false when a is singular.
bool invert(std::uint8_t* a, std::uint8_t* inverse, int e) {
    const auto at = [e](int r, int c) { return static_cast<std::size_t>(r) * e + c; };
    std::memset(inverse, 0, static_cast<std::size_t>(e) * e);
    for (int i = 0; i < e; ++i) inverse[at(i, i)] = 1;
    for (int c = 0; c < e; ++c) {
        int pivot = c;
        while (pivot < e && a[at(pivot, c)] == 0) ++pivot;
        if (pivot == e) return false;
        if (pivot != c) {
            for (int x = 0; x < e; ++x) {
                std::swap(a[at(pivot, x)], a[at(c, x)]);
                std::swap(inverse[at(pivot, x)], inverse[at(c, x)]);
            }
        }
        const std::uint8_t scale = gf.inverse(a[at(c, c)]);
        for (int x = 0; x < e; ++x) {
            a[at(c, x)] = gf.mul(a[at(c, x)], scale);
            inverse[at(c, x)] = gf.mul(inverse[at(c, x)], scale);
        }
        for (int r = 0; r < e; ++r) {
            const std::uint8_t f = a[at(r, c)];
            if (r == c || f == 0) continue;
            for (int x = 0; x < e; ++x) {
                a[at(r, x)] ^= gf.mul(f, a[at(c, x)]);
                inverse[at(r, x)] ^= gf.mul(f, inverse[at(c, x)]);
            }
        }
    }
    return true;
}

// A set of shard indices as flags.
struct ShardSet {
    bool member[kMaxShards] = {};
};

}  // namespace

namespace zevdi::codec {

Status checkShardPattern(const RSShardCode_8u& code, const int* present, int presentCount, const int* wanted,
                         int wantedCount) {
    const int n = code.dataShards + code.parityShards;
    if (Status s = require(presentCount >= 0 && presentCount <= n && wantedCount >= 1 && wantedCount <= n,
                           StatusOutOfRange)) {
        return s;
    }
    for (int i = 0; i < presentCount; ++i) {
        if (Status s = require(present[i] >= 0 && present[i] < n, StatusOutOfRange)) return s;
    }
    for (int i = 0; i < wantedCount; ++i) {
        if (Status s = require(wanted[i] >= 0 && wanted[i] < n, StatusOutOfRange)) return s;
    }
    ShardSet isPresent, isWanted;
    for (int i = 0; i < presentCount; ++i) {
        if (Status s = require(!isPresent.member[present[i]], StatusBadArgument)) return s;
        isPresent.member[present[i]] = true;
    }
    for (int i = 0; i < wantedCount; ++i) {
        if (Status s = require(!isWanted.member[wanted[i]] && !isPresent.member[wanted[i]], StatusBadArgument)) {
            return s;
        }
        isWanted.member[wanted[i]] = true;
    }
    return require(presentCount >= code.dataShards, StatusTooFewShards);
}

void shardsRead(const RSShardCode_8u& code, const int* present, int presentCount, std::uint8_t* inputs) {
    ShardSet isPresent;
    for (int i = 0; i < presentCount; ++i) isPresent.member[present[i]] = true;
    for (int s = 0, count = 0; count < code.dataShards; ++s) {
        if (isPresent.member[s]) inputs[count++] = static_cast<std::uint8_t>(s);
    }
}

Status buildShardPlan(const RSShardCode_8u& code, const int* present, int presentCount, const int* wanted,
                      int wantedCount, RSShardPlan_8u& plan) {
    const int k = code.dataShards, m = code.parityShards;
    const std::uint8_t* const c = code.coefficients();
    const auto coefficient = [c, k](int row, int column) { return c[static_cast<std::size_t>(k) * row + column]; };

    std::uint8_t inputs[kMaxShards];
    shardsRead(code, present, presentCount, inputs);
    int missing[kMaxShards];  // M, the data shards not read
    int e = 0;
    for (int s = 0, x = 0; s < k; ++s) {
        if (x < k && inputs[x] == s) {
            ++x;
        } else {
            missing[e++] = s;
        }
    }
    const int dataRead = k - e;  // inputs [0, dataRead) are data, the rest parity rows

    // A block that held a plan holds none until this one is made; its shape
    // places the areas below.
    plan.tag = 0;
    plan.dataShards = k;
    plan.parityShards = m;
    // Scratch in the plan's prepared area, which holds 32 m k bytes: B and
    // its inverse (e <= min(k, m)), then the rows of the missing data shards.
    auto* const scratch = const_cast<std::uint8_t*>(plan.prepared());
    std::uint8_t* const b = scratch;
    std::uint8_t* const bInverse = b + static_cast<std::size_t>(e) * e;
    std::uint8_t* const missingRows = bInverse + static_cast<std::size_t>(e) * e;
    for (int r = 0; r < e; ++r) {
        for (int t = 0; t < e; ++t) b[static_cast<std::size_t>(e) * r + t] = coefficient(inputs[dataRead + r] - k, missing[t]);
    }
    if (e > 0 && !invert(b, bInverse, e)) return StatusNotRecoverable;
    // Row of missing shard a over the inputs: B^-1 on the parity read, and
    // B^-1 C_PD on the data read.
    for (int a = 0; a < e; ++a) {
        std::uint8_t* row = missingRows + static_cast<std::size_t>(k) * a;
        const std::uint8_t* inv = bInverse + static_cast<std::size_t>(e) * a;
        for (int x = 0; x < dataRead; ++x) {
            std::uint8_t sum = 0;
            for (int r = 0; r < e; ++r) sum ^= gf.mul(inv[r], coefficient(inputs[dataRead + r] - k, inputs[x]));
            row[x] = sum;
        }
        for (int r = 0; r < e; ++r) row[dataRead + r] = inv[r];
    }

    auto* const rows = const_cast<std::uint8_t*>(plan.coefficients());
    for (int w = 0; w < wantedCount; ++w) {
        std::uint8_t* row = rows + static_cast<std::size_t>(k) * w;
        const int s = wanted[w];
        if (s < k) {
            const int a = static_cast<int>(std::find(missing, missing + e, s) - missing);
            std::memcpy(row, missingRows + static_cast<std::size_t>(k) * a, static_cast<std::size_t>(k));
            continue;
        }
        const int r = s - k;
        std::memset(row, 0, static_cast<std::size_t>(k));
        for (int x = 0; x < dataRead; ++x) row[x] = coefficient(r, inputs[x]);
        for (int a = 0; a < e; ++a) {
            const std::uint8_t f = coefficient(r, missing[a]);
            const std::uint8_t* missingRow = missingRows + static_cast<std::size_t>(k) * a;
            for (int x = 0; x < k; ++x) row[x] ^= gf.mul(f, missingRow[x]);
        }
    }
    plan.fingerprint = code.fingerprint;
    plan.kernels = code.kernels;
    plan.outputCount = wantedCount;
    std::memcpy(plan.inputs, inputs, static_cast<std::size_t>(k));
    for (int w = 0; w < wantedCount; ++w) plan.outputs[w] = static_cast<std::uint8_t>(wanted[w]);
    code.kernels->prepareMatrix(const_cast<std::uint8_t*>(plan.prepared()), rows, wantedCount, k, gf.rows);
    plan.tag = kTagShardPlan;
    return StatusOk;
}

Status checkPlanShards(const std::uint8_t* read, int readCount, const std::uint8_t* written, int writtenCount,
                       std::uint8_t* const* shards, std::uint64_t length) {
    const std::uint8_t* inputs[kMaxShards];
    const std::uint8_t* outputs[kMaxShards];
    for (int i = 0; i < readCount; ++i) inputs[i] = shards[read[i]];
    for (int i = 0; i < writtenCount; ++i) outputs[i] = shards[written[i]];
    for (int i = 0; i < readCount; ++i) {
        if (Status s = requireNonNull(inputs[i])) return s;
    }
    for (int i = 0; i < writtenCount; ++i) {
        if (Status s = requireNonNull(outputs[i])) return s;
    }
    if (Status s = require(validShardLength(length, inputs, readCount) &&
                               validShardLength(length, outputs, writtenCount),
                           StatusOutOfRange)) {
        return s;
    }
    return require(outputsApart(inputs, readCount, outputs, writtenCount, length), StatusBadArgument);
}

void applyShardPlan(const RSShardPlan_8u& plan, std::uint8_t* const* shards, std::uint64_t length) {
    const std::uint8_t* inputs[kMaxShards];
    std::uint8_t* outputs[kMaxShards];
    for (int i = 0; i < plan.dataShards; ++i) inputs[i] = shards[plan.inputs[i]];
    for (int i = 0; i < plan.outputCount; ++i) outputs[i] = shards[plan.outputs[i]];
    plan.kernels->matrixCombine(outputs, plan.outputCount, inputs, plan.dataShards, static_cast<std::size_t>(length),
                                plan.prepared(), false);
}

}  // namespace zevdi::codec

ZEVDI_CODEC_API Status zevcShardPlanGetSize_8u(const RSShardCode_8u* pCode, int* pSize) {
    if (Status s = requireNonNull(pCode, pSize)) return s;
    if (Status s = requireTag(kTagShardCode, pCode)) return s;
    *pSize = static_cast<int>(shardPlanBytes(pCode->dataShards, pCode->parityShards));
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcShardPlanInit_8u(const RSShardCode_8u* pCode, const int* pPresent, int presentCount,
                                            const int* pWanted, int wantedCount, RSShardPlan_8u* pPlan) {
    if (Status s = requireNonNull(pCode, pPresent, pWanted, pPlan)) return s;
    if (Status s = requireTag(kTagShardCode, pCode)) return s;
    if (Status s = checkShardPattern(*pCode, pPresent, presentCount, pWanted, wantedCount)) return s;
    return buildShardPlan(*pCode, pPresent, presentCount, pWanted, wantedCount, *pPlan);
}

ZEVDI_CODEC_API Status zevcShardReconstructByPlan_8u(const RSShardCode_8u* pCode, const RSShardPlan_8u* pPlan,
                                                     std::uint8_t* const* ppShards, std::uint64_t length) {
    if (Status s = requireNonNull(pCode, pPlan, ppShards)) return s;
    if (Status s = requireTag(kTagShardCode, pCode)) return s;
    if (Status s = requireTag(kTagShardPlan, pPlan)) return s;
    const RSShardPlan_8u& plan = *pPlan;
    if (Status s = require(plan.fingerprint == pCode->fingerprint && plan.dataShards == pCode->dataShards &&
                               plan.parityShards == pCode->parityShards && plan.kernels == pCode->kernels,
                           StatusPlanMismatch)) {
        return s;
    }
    if (Status s = checkPlanShards(plan.inputs, plan.dataShards, plan.outputs, plan.outputCount, ppShards, length)) {
        return s;
    }
    applyShardPlan(*pPlan, ppShards, length);
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcShardReconstructGetBufferSize_8u(const RSShardCode_8u* pCode, int* pSize) {
    if (Status s = requireNonNull(pCode, pSize)) return s;
    if (Status s = requireTag(kTagShardCode, pCode)) return s;
    *pSize = static_cast<int>(shardPlanBytes(pCode->dataShards, pCode->parityShards) + kShardAlignment);
    return StatusOk;
}

ZEVDI_CODEC_API Status zevcShardReconstruct_8u(const RSShardCode_8u* pCode, const int* pPresent, int presentCount,
                                               const int* pWanted, int wantedCount, std::uint8_t* const* ppShards,
                                               std::uint64_t length, void* pBuffer, int bufferSize) {
    if (Status s = requireNonNull(pCode, pPresent, pWanted, ppShards, pBuffer)) return s;
    if (Status s = requireTag(kTagShardCode, pCode)) return s;
    if (Status s = checkShardPattern(*pCode, pPresent, presentCount, pWanted, wantedCount)) return s;
    const std::size_t need = shardPlanBytes(pCode->dataShards, pCode->parityShards) + kShardAlignment;
    if (Status s = require(bufferSize >= 0 && static_cast<std::size_t>(bufferSize) >= need, StatusCapacity)) return s;
    // The shards the plan will read and write, checked before it is made.
    std::uint8_t read[kMaxShards], written[kMaxShards];
    shardsRead(*pCode, pPresent, presentCount, read);
    for (int i = 0; i < wantedCount; ++i) written[i] = static_cast<std::uint8_t>(pWanted[i]);
    if (Status s = checkPlanShards(read, pCode->dataShards, written, wantedCount, ppShards, length)) return s;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(pBuffer);
    auto* const plan = reinterpret_cast<RSShardPlan_8u*>(
        static_cast<unsigned char*>(pBuffer) + (alignShard(address) - address));
    RSShardPlan_8u& p = *plan;
    if (Status s = buildShardPlan(*pCode, pPresent, presentCount, pWanted, wantedCount, p)) return s;
    applyShardPlan(p, ppShards, length);
    return StatusOk;
}

/* SPDX-License-Identifier: MIT */
// The shard codes' layouts, their field, and the checks their calls share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "code_object.h"
#include "kernels/gf_kernels.h"

namespace zevdi::codec {

inline constexpr std::uint32_t kTagShardCode = 0x434D4182;
inline constexpr std::uint32_t kTagShardPlan = 0x434D4183;
inline constexpr int kMaxShards = 256;

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1, whose element x is primitive, with
// the kernels' product rows of every element.
struct ShardField {
    std::uint8_t exp[512] = {};
    std::uint8_t log[256] = {};
    std::uint8_t rows[256 * kernels::kRowBytes] = {};

    constexpr ShardField() {
        unsigned value = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = exp[i + 255] = static_cast<std::uint8_t>(value);
            log[value] = static_cast<std::uint8_t>(i);
            value <<= 1;
            if (value & 0x100) value ^= 0x11D;
        }
        for (int s = 0; s < 256; ++s) {
            for (int x = 0; x < 16; ++x) {
                rows[kernels::kRowBytes * s + x] = mul(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(x));
                rows[kernels::kRowBytes * s + 16 + x] =
                    mul(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(x << 4));
            }
        }
    }
    constexpr std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        return a == 0 || b == 0 ? 0 : exp[log[a] + log[b]];
    }
    // a != 0.
    constexpr std::uint8_t inverse(std::uint8_t a) const { return exp[255 - log[a]]; }
    constexpr std::uint8_t divide(std::uint8_t a, std::uint8_t b) const { return mul(a, inverse(b)); }
};

inline constexpr ShardField kShardField{};

// Offsets inside a code's or a plan's block are multiples of this.
inline constexpr std::size_t kShardAlignment = 64;

constexpr std::size_t alignShard(std::size_t bytes) {
    return (bytes + kShardAlignment - 1) / kShardAlignment * kShardAlignment;
}

// What a plan must match in its code: the shape and the coefficients.
std::uint64_t fingerprintOf(int dataShards, int parityShards, const std::uint8_t* coefficients);

}  // namespace zevdi::codec

// In the caller's block: this header, then the m x k coefficients, the
// matrix prepared for the kernels, and each data shard's column prepared as
// an m x 1 matrix.  Read-only once built.
struct RSShardCode_8u {
    std::uint32_t tag;
    int dataShards;   // k
    int parityShards; // m
    RSShardMatrix matrix;
    std::uint64_t fingerprint;
    // The form the prepared tables are laid out for: the form this process runs.
    const zevdi::kernels::Kernels* kernels;

    const std::uint8_t* coefficients() const {
        return reinterpret_cast<const std::uint8_t*>(this) + zevdi::codec::alignShard(sizeof(RSShardCode_8u));
    }
    std::size_t matrixBytes() const { return static_cast<std::size_t>(dataShards) * parityShards; }
    const std::uint8_t* prepared() const { return coefficients() + zevdi::codec::alignShard(matrixBytes()); }
    const std::uint8_t* preparedColumn(int j) const {
        return prepared() + zevdi::kernels::kMatrixEntryBytes * matrixBytes() +
               static_cast<std::size_t>(zevdi::kernels::kMatrixEntryBytes) * parityShards * j;
    }
};

// A decode plan: the shards it reads and writes, then its outputs x k
// coefficients and their prepared matrix.
struct RSShardPlan_8u {
    std::uint32_t tag;
    int dataShards;
    int parityShards;
    std::uint64_t fingerprint;
    const zevdi::kernels::Kernels* kernels;
    int outputCount;
    std::uint8_t inputs[zevdi::codec::kMaxShards];  // k shard indices, ascending
    std::uint8_t outputs[zevdi::codec::kMaxShards]; // outputCount shard indices

    const std::uint8_t* coefficients() const {
        return reinterpret_cast<const std::uint8_t*>(this) + zevdi::codec::alignShard(sizeof(RSShardPlan_8u));
    }
    const std::uint8_t* prepared() const {
        return coefficients() +
               zevdi::codec::alignShard(static_cast<std::size_t>(dataShards) * static_cast<std::size_t>(parityShards));
    }
};

namespace zevdi::codec {

inline std::size_t shardPlanBytes(int dataShards, int parityShards) {
    const std::size_t cells = static_cast<std::size_t>(dataShards) * static_cast<std::size_t>(parityShards);
    return alignShard(sizeof(RSShardPlan_8u)) + alignShard(cells) + kernels::kMatrixEntryBytes * cells;
}

// Every shard of the call has length bytes: length >= 1, and no shard runs
// past the end of the address space.
bool validShardLength(std::uint64_t length, const std::uint8_t* const* shards, int count);

// No output shard shares a byte with any other shard of the call; inputs may
// share bytes with one another.  Checked on the sorted addresses: shards of
// one length overlap only if some pair adjacent in that order does.
bool outputsApart(const std::uint8_t* const* inputs, int inputCount, const std::uint8_t* const* outputs,
                  int outputCount, std::uint64_t length);

// Checks a pattern of present and wanted shards in the order of the calls.
Status checkShardPattern(const RSShardCode_8u& code, const int* present, int presentCount, const int* wanted,
                         int wantedCount);

// The k shards a plan for a checked pattern reads: the present ones of
// lowest index, ascending.
void shardsRead(const RSShardCode_8u& code, const int* present, int presentCount, std::uint8_t* inputs);

// Builds the plan of a checked pattern: StatusOk, or NotRecoverable with the
// block holding no plan.
Status buildShardPlan(const RSShardCode_8u& code, const int* present, int presentCount, const int* wanted,
                      int wantedCount, RSShardPlan_8u& plan);

// The shards a plan reads and writes, by index into shards: the pointers,
// the length, the overlaps, in the order of the calls.
Status checkPlanShards(const std::uint8_t* read, int readCount, const std::uint8_t* written, int writtenCount,
                       std::uint8_t* const* shards, std::uint64_t length);

// Applies a plan to checked shards.
void applyShardPlan(const RSShardPlan_8u& plan, std::uint8_t* const* shards, std::uint64_t length);

}  // namespace zevdi::codec

/* SPDX-License-Identifier: MIT */
// Stripes as block codes on rows.  Row s of a stripe holds symbol s of all D
// codewords, so the parity rows are sums of data rows times constants, and so
// are the remainders that check them: the interleaver holds those constants
// and the kernels' tables of every element.
#pragma once

#include <cstdint>

#include "code_object.h"
#include "kernels/gf_kernels.h"

namespace zevdi::codec {

// k (n - k) with n <= 255 is at most 127 * 128.
inline constexpr int kMaxRemainderConstants = 127 * 128;
inline constexpr int kElementTableBytes = 256 * kernels::kRowTableBytes;

}  // namespace zevdi::codec

// Read-only once built, like its code.
struct RSInterleaver_8u {
    std::uint32_t tag;
    const RSCode_8u* code;
    int depth;
    // The form the tables are laid out for: the form this process runs.
    const zevdi::kernels::Kernels* kernels;
    // The remainder of data position p in parity row j, a conventional
    // element, input by input: remainder[(n - k) p + j].  The remainder of a
    // word, its data's parity plus its parity, is zero exactly for codewords.
    std::uint8_t remainder[zevdi::codec::kMaxRemainderConstants];
    // The table of every element a as a map of stored symbols,
    // x -> stored(a conventional(x)).
    std::uint8_t tables[zevdi::codec::kElementTableBytes];
};

namespace zevdi::codec {

// Fills the remainder constants and the tables for the interleaver's code.
void prepareStripeRows(RSInterleaver_8u& interleaver);

// The parity rows of a stripe of dataLength bytes, 1 <= dataLength <= D k.
void encodeStripeRows(const RSInterleaver_8u& interleaver, const std::uint8_t* pData, int dataLength,
                      std::uint8_t* pParity);

struct StripeCounts {
    int corrected = 0;
    int failed = 0;
    std::int64_t correctedSymbols = 0;
};

// Corrects a stripe in place by the documented rule, the bad ranges valid.
StripeCounts decodeStripeRows(const RSInterleaver_8u& interleaver, RSAlgorithm algorithm, std::uint8_t* pData,
                              int dataLength, std::uint8_t* pParity, const ByteRange* pBad, int badCount);

}  // namespace zevdi::codec

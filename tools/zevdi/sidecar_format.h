/* SPDX-License-Identifier: MIT */
// The sidecar file: its header, its layout, and the checksums it records.
// FORMAT.md describes the bytes; this is the code that reads and writes them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <new>
#include <vector>

#include <xxhash.h>

#include "zevdi_codec.h"

namespace zevdi::tool {

inline constexpr std::array<std::uint8_t, 8> kMagic = {0x89, 'Z', 'V', 'D', '\r', '\n', 0x1A, '\n'};
inline constexpr std::uint32_t kFormatV1 = 1;        // stripes, one checksum per row of a stripe
inline constexpr std::uint32_t kFormatV2 = 2;        // rows cut into cells of kCellWidth columns
inline constexpr std::uint32_t kFormatTree = 3;      // version 2 over a tree's files, with a file table
inline constexpr std::uint32_t kFormatVersion = kFormatV2;  // what protect writes for a file
inline constexpr std::size_t kHeaderBlockV1 = 4096;  // one header copy, and the alignment of every area
inline constexpr std::size_t kHeaderBlockV2 = 512;
inline constexpr std::size_t kMaxHeaderBlock = kHeaderBlockV1;
inline constexpr std::size_t kMaxNameBytesV1 = 1024;
inline constexpr std::size_t kMaxNameBytesV2 = 255;  // a base name on POSIX file systems
inline constexpr int kHeaderCopies = 3;
inline constexpr std::uint64_t kMaxDepthV1 = 1 << 20;  // rows of at most 1 MiB keep a stripe below 256 MiB
inline constexpr std::uint64_t kFileEntryFixedBytes = 56;  // a file table entry without its name
inline constexpr std::uint64_t kCellWidth = 4096;      // versions 2 and 3: columns of one checksum cell

struct FileHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const FileHash&) const = default;
};

// A streaming XXH3-128, reset on construction.
struct HashState {
    HashState() : state(XXH3_createState()) {
        if (!state) throw std::bad_alloc();
        XXH3_128bits_reset(state);
    }
    ~HashState() { XXH3_freeState(state); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;
    XXH3_state_t* state;
};

inline FileHash digest(XXH3_state_t* state) {
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    return {h.low64, h.high64};
}

// XXH3-128 of bytes in one call.
inline FileHash hash128(const std::uint8_t* data, std::size_t length) {
    const XXH128_hash_t h = XXH3_128bits(data, length);
    return {h.low64, h.high64};
}

// Where everything lies, derived from the code, the depth and the file length.
//
// The file is cut into stripes of D * k bytes; stripe s holds k data rows of
// D bytes (in the file) and n - k parity rows of D bytes (in the sidecar).
// A unit is what one codec stripe call sees: the columns [b * w, b * w + W)
// of every row of one stripe, with w the cell width (version 1: w = D, one
// unit per stripe; versions 2 and 3: w = 4096) and W <= w its own width.
// Gathered row after row, a unit is an interleaved stripe of depth W, and
// each of its rows is one checksum cell.  Version 3 protects a tree: the
// "file" is its files' contents one after another, and two copies of the file
// table that says so lie beside the parity.
struct Layout {
    std::uint32_t version = 0;
    int n = 0;
    int k = 0;
    std::uint64_t depth = 0;
    std::uint64_t cellWidth = 0;
    std::uint64_t fileLength = 0;
    std::uint64_t stripes = 0;
    std::uint64_t blocks = 0;        // units per stripe: ceil(D / w)
    std::uint64_t units = 0;
    std::uint64_t stripeData = 0;    // D * k
    std::uint64_t stripeParity = 0;  // D * (n - k)
    std::uint64_t recordSize = 0;    // 8 * (n + 1): n cell checksums and the record's own
    std::uint64_t headerBlock = 0;
    std::uint64_t tableA = 0;
    std::uint64_t header1 = 0;
    std::uint64_t fileTableA = 0;    // version 3; elsewhere empty, at the parity
    std::uint64_t parity = 0;
    std::uint64_t tableB = 0;
    std::uint64_t fileTableB = 0;    // version 3; elsewhere empty, at header copy 2
    std::uint64_t header2 = 0;
    std::uint64_t sidecarLength = 0;
    std::uint64_t fileTableBytes = 0;

    // The layout, or nothing with `field` naming the first value that does
    // not fit (every size and offset is computed with overflow checks).
    static std::optional<Layout> make(std::uint32_t version, int n, int k, std::uint64_t depth,
                                      std::uint64_t fileLength, std::uint64_t fileTableBytes,
                                      std::string* field = nullptr);

    std::uint64_t stripeOf(std::uint64_t u) const { return u / blocks; }
    std::uint64_t columnOf(std::uint64_t u) const { return u % blocks * cellWidth; }
    int unitWidth(std::uint64_t u) const {
        return static_cast<int>(std::min(cellWidth, depth - columnOf(u)));
    }
    // Data row r of unit u: where it starts in the file, and how many of its
    // bytes the file holds (rows past the end of a short stripe are empty).
    std::uint64_t rowOffset(std::uint64_t u, int r) const {
        return stripeOf(u) * stripeData + static_cast<std::uint64_t>(r) * depth + columnOf(u);
    }
    int rowLength(std::uint64_t u, int r) const;
    // Data bytes of unit u: its rows are full up to one partial row.
    int unitDataLength(std::uint64_t u) const;
    std::uint64_t parityRowOffset(std::uint64_t u, int j) const {
        return parity + stripeOf(u) * stripeParity + static_cast<std::uint64_t>(j) * depth + columnOf(u);
    }
    // One unit per stripe: its rows lie one after another in each file.
    bool rowsAdjacent() const { return blocks == 1; }
    std::uint64_t recordOffsetA(std::uint64_t u) const { return tableA + u * recordSize; }
    std::uint64_t recordOffsetB(std::uint64_t u) const { return tableB + u * recordSize; }
    std::array<std::uint64_t, kHeaderCopies> headerOffsets() const { return {0, header1, header2}; }
};

struct Header {
    std::uint32_t version = kFormatVersion;
    RSCodeParams code{};
    std::uint64_t depth = 0;
    std::uint64_t fileLength = 0;
    FileHash fileHash;
    std::string name;  // the base name of the protected file
    // Versions 2 and 3: the file's (the tree's top directory's) modification
    // time when it was protected.
    std::int64_t mtimeSeconds = 0;
    std::uint32_t mtimeNanoseconds = 0;
    // Version 3: the file table's length, its number of files and its XXH3-128.
    std::uint64_t fileTableBytes = 0;
    std::uint64_t files = 0;
    FileHash fileTableHash;

    // Valid for every header encodeHeader writes or decodeHeader accepts.
    Layout layout() const;
};

// One header copy, the version's header block long.
std::vector<std::uint8_t> encodeHeader(const Header& header);

enum class HeaderVerdict { Valid, NotZevdi, OtherVersion, Corrupt, BadLayout };
struct DecodedHeader {
    HeaderVerdict verdict = HeaderVerdict::NotZevdi;
    std::uint32_t version = 0;  // for OtherVersion
    std::string problem;        // for BadLayout: the field and what is wrong with it
    Header header;
};
// Reads one copy from `bytes` bytes at `block`; Valid only when the magic,
// the version, the checksum and every derived field agree.  A copy whose
// checksum holds but whose values describe no possible layout is BadLayout.
DecodedHeader decodeHeader(const std::uint8_t* block, std::size_t bytes);

// Cell checksum: XXH3-64 of the cell's bytes, seeded with its number
// u * n + r, so that a cell read from the wrong place does not pass.
std::uint64_t rowChecksum(const std::uint8_t* row, std::size_t bytes, std::uint64_t unit, int n, int r);

// A unit's record: n cell checksums (data rows first, then parity rows), then
// XXH3-64 of those 8 n bytes seeded with the unit number.
void encodeRecord(const std::uint64_t* checksums, int n, std::uint64_t unit, std::uint8_t* out);
// The n checksums when the record's own checksum holds.
bool decodeRecord(const std::uint8_t* in, int n, std::uint64_t unit, std::uint64_t* checksums);
// The n checksums read as they stand, trusted or not.
void readRecordEntries(const std::uint8_t* in, int n, std::uint64_t* checksums);

inline void storeLE64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint64_t loadLE64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}
// A time as seconds, then nanoseconds, 8 bytes each.
inline void storeTimeLE(std::uint8_t* p, const struct timespec& t) {
    storeLE64(p, static_cast<std::uint64_t>(t.tv_sec));
    storeLE64(p + 8, static_cast<std::uint64_t>(t.tv_nsec));
}
inline struct timespec loadTimeLE(const std::uint8_t* p) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(loadLE64(p));
    t.tv_nsec = static_cast<long>(loadLE64(p + 8));
    return t;
}
inline void storeLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t loadLE32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace zevdi::tool

// The sidecar file: its header, its layout, and the checksums it records.
// FORMAT.md describes the bytes; this is the code that reads and writes them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zevdi_codec.h"

namespace zevdi::tool {

inline constexpr std::array<std::uint8_t, 8> kMagic = {0x89, 'Z', 'V', 'D', '\r', '\n', 0x1A, '\n'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderBlock = 4096;     // one header copy, and the alignment of every area
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr int kHeaderCopies = 3;
inline constexpr int kMaxDepth = 1 << 20;             // rows of at most 1 MiB keep a stripe below 256 MiB

struct FileHash {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const FileHash&) const = default;
};

// Where everything lies, derived from the code, the depth and the file length.
struct Layout {
    int n = 0;
    int k = 0;
    int depth = 0;
    std::uint64_t fileLength = 0;
    std::uint64_t stripes = 0;
    std::uint64_t stripeData = 0;    // D * k: data bytes of a full stripe
    std::uint64_t stripeParity = 0;  // D * (n - k)
    std::uint64_t recordSize = 0;    // 8 * (n + 1): n row checksums and the record's own
    std::uint64_t tableA = 0;
    std::uint64_t header1 = 0;
    std::uint64_t parity = 0;
    std::uint64_t tableB = 0;
    std::uint64_t header2 = 0;
    std::uint64_t sidecarLength = 0;

    static Layout make(int n, int k, int depth, std::uint64_t fileLength);

    std::uint64_t stripeOffset(std::uint64_t s) const { return s * stripeData; }
    // Data bytes of stripe s: D * k except in the last stripe.
    int stripeLength(std::uint64_t s) const;
    // Data rows present in a stripe of L bytes: ceil(L / D).
    int dataRows(int stripeLength) const { return (stripeLength + depth - 1) / depth; }
    std::uint64_t parityOffset(std::uint64_t s) const { return parity + s * stripeParity; }
    std::uint64_t recordOffsetA(std::uint64_t s) const { return tableA + s * recordSize; }
    std::uint64_t recordOffsetB(std::uint64_t s) const { return tableB + s * recordSize; }
    std::array<std::uint64_t, kHeaderCopies> headerOffsets() const { return {0, header1, header2}; }
};

struct Header {
    RSCodeParams code{};
    int depth = 0;
    std::uint64_t fileLength = 0;
    FileHash fileHash;
    std::string name;  // the base name of the protected file

    Layout layout() const { return Layout::make(code.codeLength, code.dataLength, depth, fileLength); }
};

// One header copy, kHeaderBlock bytes.
std::vector<std::uint8_t> encodeHeader(const Header& header);

enum class HeaderVerdict { Valid, NotZevdi, OtherVersion, Corrupt };
struct DecodedHeader {
    HeaderVerdict verdict = HeaderVerdict::NotZevdi;
    std::uint32_t version = 0;  // for OtherVersion
    Header header;
};
// Reads one copy; Valid only when the magic, the version, the checksum and
// every derived field agree.
DecodedHeader decodeHeader(const std::uint8_t* block, std::size_t bytes);

// Row checksum: XXH3-64 of the row's bytes, seeded with its number s * n + r,
// so that a row read from the wrong place does not pass.
std::uint64_t rowChecksum(const std::uint8_t* row, std::size_t bytes, std::uint64_t stripe, int n, int r);

// A stripe's record: n row checksums (data rows first, then parity rows), then
// XXH3-64 of those 8 n bytes seeded with the stripe number.
void encodeRecord(const std::uint64_t* checksums, int n, std::uint64_t stripe, std::uint8_t* out);
// The n checksums when the record's own checksum holds.
bool decodeRecord(const std::uint8_t* in, int n, std::uint64_t stripe, std::uint64_t* checksums);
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

}  // namespace zevdi::tool

// SPDX-License-Identifier: MIT
#include "sidecar_format.h"

#include <cstring>

#include <xxhash.h>

namespace zevdi::tool {

namespace {

// Field offsets in a header copy; the two versions share the first 44 bytes.
enum : std::size_t {
    kOffMagic = 0,
    kOffVersion = 8,
    kOffBlockSize = 12,
    kOffM = 16,
    kOffPolynomial = 20,
    kOffN = 24,
    kOffK = 28,
    kOffFirstRoot = 32,
    kOffSpacing = 36,
    kOffFlags = 40,
};
namespace v1 {
enum : std::size_t {
    kOffDepth = 44,
    kOffFileLength = 48,
    kOffStripes = 56,
    kOffHashLow = 64,
    kOffHashHigh = 72,
    kOffSidecarLength = 80,
    kOffTableA = 88,
    kOffHeader1 = 96,
    kOffParity = 104,
    kOffTableB = 112,
    kOffHeader2 = 120,
    kOffRecordSize = 128,
    kOffNameLength = 132,
    kOffName = 136,
    kOffChecksum = kHeaderBlockV1 - 8
};
static_assert(kOffName + kMaxNameBytesV1 <= kOffChecksum);
}  // namespace v1
namespace v2 {
enum : std::size_t {
    kOffCellWidth = 44,
    kOffDepth = 48,
    kOffFileLength = 56,
    kOffStripes = 64,
    kOffUnits = 72,
    kOffHashLow = 80,
    kOffHashHigh = 88,
    kOffSidecarLength = 96,
    kOffTableA = 104,
    kOffHeader1 = 112,
    kOffParity = 120,
    kOffTableB = 128,
    kOffHeader2 = 136,
    kOffRecordSize = 144,
    kOffNameLength = 148,
    kOffMtimeSeconds = 152,
    kOffMtimeNanoseconds = 160,
    kOffName = 168,
    // Version 3 only, after the name's room.
    kOffFileTableBytes = 424,
    kOffFiles = 432,
    kOffFileTableHashLow = 440,
    kOffFileTableHashHigh = 448,
    kOffFileTableA = 456,
    kOffFileTableB = 464,
    kOffChecksum = kHeaderBlockV2 - 8
};
static_assert(kOffName + kMaxNameBytesV2 <= kOffFileTableBytes && kOffFileTableB + 8 <= kOffChecksum);
}  // namespace v2

// 64-bit sizes that remember whether any step overflowed.
struct Checked {
    bool ok = true;
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
        std::uint64_t r = 0;
        ok = ok && !__builtin_mul_overflow(a, b, &r);
        return r;
    }
    std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        std::uint64_t r = 0;
        ok = ok && !__builtin_add_overflow(a, b, &r);
        return r;
    }
    std::uint64_t alignUp(std::uint64_t v, std::uint64_t alignment) {
        return mul(v / alignment + (v % alignment != 0), alignment);
    }
};

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

std::optional<Layout> Layout::make(std::uint32_t version, int n, int k, std::uint64_t depth,
                                   std::uint64_t fileLength, std::uint64_t fileTableBytes, std::string* field) {
    auto refuse = [&](const char* name) -> std::optional<Layout> {
        if (field) *field = name;
        return std::nullopt;
    };
    if (version != kFormatV1 && version != kFormatV2 && version != kFormatTree) return refuse("format version");
    if (version != kFormatTree && fileTableBytes != 0) return refuse("file table length");
    if (n < 2 || n > 255) return refuse("code length n");
    if (k < 1 || k >= n) return refuse("data length k");
    if (depth < 1 || (version == kFormatV1 && depth > kMaxDepthV1)) return refuse("depth");
    Layout l;
    l.version = version;
    l.n = n;
    l.k = k;
    l.depth = depth;
    l.fileLength = fileLength;
    l.fileTableBytes = fileTableBytes;
    l.cellWidth = version == kFormatV1 ? depth : kCellWidth;
    l.headerBlock = version == kFormatV1 ? kHeaderBlockV1 : kHeaderBlockV2;
    l.recordSize = 8 * static_cast<std::uint64_t>(n + 1);
    Checked c;
    l.stripeData = c.mul(depth, static_cast<std::uint64_t>(k));
    l.stripeParity = c.mul(depth, static_cast<std::uint64_t>(n - k));
    if (!c.ok) return refuse("depth");
    l.stripes = ceilDiv(fileLength, l.stripeData);
    l.blocks = ceilDiv(depth, l.cellWidth);
    l.units = c.mul(l.stripes, l.blocks);
    const std::uint64_t table = c.alignUp(c.mul(l.units, l.recordSize), l.headerBlock);
    const std::uint64_t parityBytes = c.mul(l.stripes, l.stripeParity);
    if (!c.ok) return refuse("file length");
    const std::uint64_t fileTable = c.alignUp(fileTableBytes, l.headerBlock);
    if (!c.ok) return refuse("file table length");
    l.tableA = l.headerBlock;
    l.header1 = c.add(l.tableA, table);
    l.fileTableA = c.add(l.header1, l.headerBlock);
    l.parity = c.add(l.fileTableA, fileTable);
    l.tableB = c.alignUp(c.add(l.parity, parityBytes), l.headerBlock);
    l.fileTableB = c.add(l.tableB, table);
    l.header2 = c.add(l.fileTableB, fileTable);
    l.sidecarLength = c.add(l.header2, l.headerBlock);
    if (!c.ok) return refuse("file length");
    return l;
}

int Layout::rowLength(std::uint64_t u, int r) const {
    const std::uint64_t start = rowOffset(u, r);
    if (start >= fileLength) return 0;
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(unitWidth(u)), fileLength - start));
}

int Layout::unitDataLength(std::uint64_t u) const {
    int total = 0;
    for (int r = 0; r < k; ++r) {
        const int length = rowLength(u, r);
        if (length == 0) break;
        total += length;
    }
    return total;
}

Layout Header::layout() const {
    return *Layout::make(version, code.codeLength, code.dataLength, depth, fileLength, fileTableBytes);
}

std::vector<std::uint8_t> encodeHeader(const Header& h) {
    const Layout l = h.layout();
    std::vector<std::uint8_t> b(l.headerBlock, 0);
    std::memcpy(&b[kOffMagic], kMagic.data(), kMagic.size());
    storeLE32(&b[kOffVersion], h.version);
    storeLE32(&b[kOffBlockSize], static_cast<std::uint32_t>(l.headerBlock));
    storeLE32(&b[kOffM], static_cast<std::uint32_t>(h.code.m));
    storeLE32(&b[kOffPolynomial], h.code.fieldPolynomial);
    storeLE32(&b[kOffN], static_cast<std::uint32_t>(h.code.codeLength));
    storeLE32(&b[kOffK], static_cast<std::uint32_t>(h.code.dataLength));
    storeLE32(&b[kOffFirstRoot], static_cast<std::uint32_t>(h.code.firstRoot));
    storeLE32(&b[kOffSpacing], static_cast<std::uint32_t>(h.code.spacing));
    storeLE32(&b[kOffFlags], h.code.flags);
    if (h.version == kFormatV1) {
        using namespace v1;
        storeLE32(&b[kOffDepth], static_cast<std::uint32_t>(h.depth));
        storeLE64(&b[kOffFileLength], h.fileLength);
        storeLE64(&b[kOffStripes], l.stripes);
        storeLE64(&b[kOffHashLow], h.fileHash.low);
        storeLE64(&b[kOffHashHigh], h.fileHash.high);
        storeLE64(&b[kOffSidecarLength], l.sidecarLength);
        storeLE64(&b[kOffTableA], l.tableA);
        storeLE64(&b[kOffHeader1], l.header1);
        storeLE64(&b[kOffParity], l.parity);
        storeLE64(&b[kOffTableB], l.tableB);
        storeLE64(&b[kOffHeader2], l.header2);
        storeLE32(&b[kOffRecordSize], static_cast<std::uint32_t>(l.recordSize));
        const std::size_t nameBytes = std::min(h.name.size(), kMaxNameBytesV1);
        storeLE32(&b[kOffNameLength], static_cast<std::uint32_t>(nameBytes));
        std::memcpy(&b[kOffName], h.name.data(), nameBytes);
        storeLE64(&b[kOffChecksum], XXH3_64bits(b.data(), kOffChecksum));
        return b;
    }
    using namespace v2;
    storeLE32(&b[kOffCellWidth], static_cast<std::uint32_t>(l.cellWidth));
    storeLE64(&b[kOffDepth], h.depth);
    storeLE64(&b[kOffFileLength], h.fileLength);
    storeLE64(&b[kOffStripes], l.stripes);
    storeLE64(&b[kOffUnits], l.units);
    storeLE64(&b[kOffHashLow], h.fileHash.low);
    storeLE64(&b[kOffHashHigh], h.fileHash.high);
    storeLE64(&b[kOffSidecarLength], l.sidecarLength);
    storeLE64(&b[kOffTableA], l.tableA);
    storeLE64(&b[kOffHeader1], l.header1);
    storeLE64(&b[kOffParity], l.parity);
    storeLE64(&b[kOffTableB], l.tableB);
    storeLE64(&b[kOffHeader2], l.header2);
    storeLE32(&b[kOffRecordSize], static_cast<std::uint32_t>(l.recordSize));
    const std::size_t nameBytes = std::min(h.name.size(), kMaxNameBytesV2);
    storeLE32(&b[kOffNameLength], static_cast<std::uint32_t>(nameBytes));
    storeLE64(&b[kOffMtimeSeconds], static_cast<std::uint64_t>(h.mtimeSeconds));
    storeLE32(&b[kOffMtimeNanoseconds], h.mtimeNanoseconds);
    std::memcpy(&b[kOffName], h.name.data(), nameBytes);
    if (h.version == kFormatTree) {
        storeLE64(&b[kOffFileTableBytes], h.fileTableBytes);
        storeLE64(&b[kOffFiles], h.files);
        storeLE64(&b[kOffFileTableHashLow], h.fileTableHash.low);
        storeLE64(&b[kOffFileTableHashHigh], h.fileTableHash.high);
        storeLE64(&b[kOffFileTableA], l.fileTableA);
        storeLE64(&b[kOffFileTableB], l.fileTableB);
    }
    storeLE64(&b[kOffChecksum], XXH3_64bits(b.data(), kOffChecksum));
    return b;
}

DecodedHeader decodeHeader(const std::uint8_t* b, std::size_t bytes) {
    DecodedHeader d;
    if (bytes < kHeaderBlockV2 || std::memcmp(b + kOffMagic, kMagic.data(), kMagic.size()) != 0) return d;
    d.version = loadLE32(b + kOffVersion);
    if (d.version != kFormatV1 && d.version != kFormatV2 && d.version != kFormatTree) {
        d.verdict = HeaderVerdict::OtherVersion;
        return d;
    }
    d.verdict = HeaderVerdict::Corrupt;
    const bool isV1 = d.version == kFormatV1;
    const std::size_t block = isV1 ? kHeaderBlockV1 : kHeaderBlockV2;
    const std::size_t checksumAt = block - 8;
    if (bytes < block || loadLE32(b + kOffBlockSize) != block ||
        XXH3_64bits(b, checksumAt) != loadLE64(b + checksumAt))
        return d;
    // From here on the copy is as its writer made it: values that describe
    // no possible layout are refused as such, with the field they concern.
    auto badLayout = [&](const std::string& problem) {
        d.verdict = HeaderVerdict::BadLayout;
        d.problem = problem;
        return d;
    };
    Header& h = d.header;
    h.version = d.version;
    h.code.m = static_cast<int>(loadLE32(b + kOffM));
    h.code.fieldPolynomial = loadLE32(b + kOffPolynomial);
    h.code.codeLength = static_cast<int>(std::min<std::uint32_t>(loadLE32(b + kOffN), 1u << 16));
    h.code.dataLength = static_cast<int>(std::min<std::uint32_t>(loadLE32(b + kOffK), 1u << 16));
    h.code.firstRoot = static_cast<int>(loadLE32(b + kOffFirstRoot) & 0xFFFF);
    h.code.spacing = static_cast<int>(loadLE32(b + kOffSpacing) & 0xFFFF);
    h.code.flags = loadLE32(b + kOffFlags);
    if (h.code.m != 8) return badLayout("symbol size m " + std::to_string(h.code.m) + " (only 8 is written)");
    std::uint64_t storedStripes, storedUnits = 0, storedSidecar, storedTableA, storedHeader1, storedParity,
        storedTableB, storedHeader2, storedRecord, storedCell = 0, storedFileTableA = 0, storedFileTableB = 0;
    std::uint32_t nameBytes;
    std::size_t nameAt;
    if (isV1) {
        using namespace v1;
        h.depth = loadLE32(b + kOffDepth);
        h.fileLength = loadLE64(b + kOffFileLength);
        storedStripes = loadLE64(b + kOffStripes);
        h.fileHash = {loadLE64(b + kOffHashLow), loadLE64(b + kOffHashHigh)};
        storedSidecar = loadLE64(b + kOffSidecarLength);
        storedTableA = loadLE64(b + kOffTableA);
        storedHeader1 = loadLE64(b + kOffHeader1);
        storedParity = loadLE64(b + kOffParity);
        storedTableB = loadLE64(b + kOffTableB);
        storedHeader2 = loadLE64(b + kOffHeader2);
        storedRecord = loadLE32(b + kOffRecordSize);
        nameBytes = loadLE32(b + kOffNameLength);
        nameAt = kOffName;
        if (nameBytes > kMaxNameBytesV1) return badLayout("name length " + std::to_string(nameBytes));
    } else {
        using namespace v2;
        storedCell = loadLE32(b + kOffCellWidth);
        h.depth = loadLE64(b + kOffDepth);
        h.fileLength = loadLE64(b + kOffFileLength);
        storedStripes = loadLE64(b + kOffStripes);
        storedUnits = loadLE64(b + kOffUnits);
        h.fileHash = {loadLE64(b + kOffHashLow), loadLE64(b + kOffHashHigh)};
        storedSidecar = loadLE64(b + kOffSidecarLength);
        storedTableA = loadLE64(b + kOffTableA);
        storedHeader1 = loadLE64(b + kOffHeader1);
        storedParity = loadLE64(b + kOffParity);
        storedTableB = loadLE64(b + kOffTableB);
        storedHeader2 = loadLE64(b + kOffHeader2);
        storedRecord = loadLE32(b + kOffRecordSize);
        nameBytes = loadLE32(b + kOffNameLength);
        nameAt = kOffName;
        h.mtimeSeconds = static_cast<std::int64_t>(loadLE64(b + kOffMtimeSeconds));
        h.mtimeNanoseconds = loadLE32(b + kOffMtimeNanoseconds);
        if (nameBytes > kMaxNameBytesV2) return badLayout("name length " + std::to_string(nameBytes));
        if (storedCell != kCellWidth) return badLayout("cell width " + std::to_string(storedCell));
        if (h.mtimeNanoseconds >= 1000000000u)
            return badLayout("modification time nanoseconds " + std::to_string(h.mtimeNanoseconds));
        if (h.version == kFormatTree) {
            h.fileTableBytes = loadLE64(b + kOffFileTableBytes);
            h.files = loadLE64(b + kOffFiles);
            h.fileTableHash = {loadLE64(b + kOffFileTableHashLow), loadLE64(b + kOffFileTableHashHigh)};
            storedFileTableA = loadLE64(b + kOffFileTableA);
            storedFileTableB = loadLE64(b + kOffFileTableB);
            // Every entry takes more than 56 bytes of the table.
            if (h.files > h.fileTableBytes / kFileEntryFixedBytes)
                return badLayout("number of files " + std::to_string(h.files) + " (a table of " +
                                 std::to_string(h.fileTableBytes) + " bytes holds fewer)");
        }
    }
    std::string field;
    const std::optional<Layout> made = Layout::make(h.version, h.code.codeLength, h.code.dataLength, h.depth,
                                                    h.fileLength, h.fileTableBytes, &field);
    if (!made) {
        if (field == "code length n") return badLayout("code length n " + std::to_string(h.code.codeLength));
        if (field == "data length k") return badLayout("data length k " + std::to_string(h.code.dataLength));
        if (field == "depth") return badLayout("depth " + std::to_string(h.depth));
        if (field == "file table length") return badLayout("file table length " + std::to_string(h.fileTableBytes));
        return badLayout("file length " + std::to_string(h.fileLength) + " (the layout's sizes overflow)");
    }
    const Layout& l = *made;
    const struct {
        const char* name;
        std::uint64_t stored, derived;
    } derived[] = {{"stripes", storedStripes, l.stripes},
                   {"units", isV1 ? l.units : storedUnits, l.units},
                   {"sidecar length", storedSidecar, l.sidecarLength},
                   {"offset of table A", storedTableA, l.tableA},
                   {"offset of header copy 1", storedHeader1, l.header1},
                   {"offset of the parity", storedParity, l.parity},
                   {"offset of table B", storedTableB, l.tableB},
                   {"offset of header copy 2", storedHeader2, l.header2},
                   {"offset of file table A", h.version == kFormatTree ? storedFileTableA : l.fileTableA, l.fileTableA},
                   {"offset of file table B", h.version == kFormatTree ? storedFileTableB : l.fileTableB, l.fileTableB},
                   {"record size", storedRecord, l.recordSize}};
    for (const auto& f : derived)
        if (f.stored != f.derived)
            return badLayout(std::string(f.name) + " " + std::to_string(f.stored) + " (the code, depth and file " +
                             "length give " + std::to_string(f.derived) + ")");
    h.name.assign(reinterpret_cast<const char*>(b + nameAt), nameBytes);
    d.verdict = HeaderVerdict::Valid;
    return d;
}

std::uint64_t rowChecksum(const std::uint8_t* row, std::size_t bytes, std::uint64_t unit, int n, int r) {
    return XXH3_64bits_withSeed(row, bytes, unit * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(r));
}

void encodeRecord(const std::uint64_t* checksums, int n, std::uint64_t unit, std::uint8_t* out) {
    for (int r = 0; r < n; ++r) storeLE64(out + 8 * r, checksums[r]);
    storeLE64(out + 8 * n, XXH3_64bits_withSeed(out, 8 * static_cast<std::size_t>(n), unit));
}

bool decodeRecord(const std::uint8_t* in, int n, std::uint64_t unit, std::uint64_t* checksums) {
    if (XXH3_64bits_withSeed(in, 8 * static_cast<std::size_t>(n), unit) != loadLE64(in + 8 * n)) return false;
    readRecordEntries(in, n, checksums);
    return true;
}

void readRecordEntries(const std::uint8_t* in, int n, std::uint64_t* checksums) {
    for (int r = 0; r < n; ++r) checksums[r] = loadLE64(in + 8 * r);
}

}  // namespace zevdi::tool

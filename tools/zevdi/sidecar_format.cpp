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
    // Four bytes wide, so the shared part ends at byte 44, where each version's own fields begin.
    kOffFlags = 40,
};
// The fields after the code, and where each version keeps them (a width
// of 0: the version has no such field).
enum Field : std::size_t {
    // These are indexes into the places and value arrays, not positions in the header; their order
    // has no effect on the bytes.
    Depth, FileLength, Stripes, Units, HashLow, HashHigh, SidecarLength, TableA, Header1, Parity, TableB, Header2,
    RecordSize, NameLength, MtimeSeconds, MtimeNanoseconds, CellWidth, FileTableBytes, Files, FileTableHashLow,
    // kFields must stay last, since it is the number of fields and sizes both arrays.
    FileTableHashHigh, FileTableA, FileTableB, kFields
};
struct Place {
    std::size_t offset = 0, width = 0;
};
// One version's header copy: its length, where the name starts, the longest name it has room for,
// and the place of each field.
struct VersionLayout {
    std::size_t block, nameAt, maxName;
    std::array<Place, kFields> places;
};

// Fields not set here (Units, CellWidth, the modification time, the file table) keep width 0, so
// they are neither stored nor read. Depth takes only 4 bytes, which is enough because Layout::make
// caps it at kMaxDepthV1 in this version.
constexpr VersionLayout layoutV1() {
    VersionLayout v{kHeaderBlockV1, 136, kMaxNameBytesV1, {}};
    v.places[Depth] = {44, 4};
    v.places[FileLength] = {48, 8};
    v.places[Stripes] = {56, 8};
    v.places[HashLow] = {64, 8};
    v.places[HashHigh] = {72, 8};
    v.places[SidecarLength] = {80, 8};
    v.places[TableA] = {88, 8};
    v.places[Header1] = {96, 8};
    v.places[Parity] = {104, 8};
    v.places[TableB] = {112, 8};
    v.places[Header2] = {120, 8};
    v.places[RecordSize] = {128, 4};
    v.places[NameLength] = {132, 4};
    return v;
}

// Version 3 is version 2 with the file table's fields after the name's room.
constexpr VersionLayout layoutV2(bool tree) {
    VersionLayout v{kHeaderBlockV2, 168, kMaxNameBytesV2, {}};
    v.places[CellWidth] = {44, 4};
    v.places[Depth] = {48, 8};
    v.places[FileLength] = {56, 8};
    v.places[Stripes] = {64, 8};
    v.places[Units] = {72, 8};
    v.places[HashLow] = {80, 8};
    v.places[HashHigh] = {88, 8};
    v.places[SidecarLength] = {96, 8};
    v.places[TableA] = {104, 8};
    v.places[Header1] = {112, 8};
    v.places[Parity] = {120, 8};
    v.places[TableB] = {128, 8};
    v.places[Header2] = {136, 8};
    v.places[RecordSize] = {144, 4};
    v.places[NameLength] = {148, 4};
    v.places[MtimeSeconds] = {152, 8};
    v.places[MtimeNanoseconds] = {160, 4};
    if (tree) {
        // The name's room is bytes 168 to 422, so 424 is the first multiple of 8 behind it.
        v.places[FileTableBytes] = {424, 8};
        v.places[Files] = {432, 8};
        v.places[FileTableHashLow] = {440, 8};
        v.places[FileTableHashHigh] = {448, 8};
        v.places[FileTableA] = {456, 8};
        v.places[FileTableB] = {464, 8};
    }
    return v;
}

constexpr VersionLayout kLayoutV1 = layoutV1(), kLayoutV2 = layoutV2(false), kLayoutV3 = layoutV2(true);
// The last 8 bytes of a block hold its checksum, so the longest name must end before them: 136 +
// 1024 = 1160, well below 4088.
static_assert(kLayoutV1.nameAt + kMaxNameBytesV1 <= kHeaderBlockV1 - 8);
// The same for the shorter block: the name ends at 423, before the file table's fields at 424, and
// those end at 472, before the checksum at 504.
static_assert(kLayoutV2.nameAt + kMaxNameBytesV2 <= kLayoutV3.places[FileTableBytes].offset &&
              kLayoutV3.places[FileTableB].offset + 8 <= kHeaderBlockV2 - 8);

// Any number other than 1 or 2 gets the version 3 places, so the version has to be checked before
// this is called.
const VersionLayout& layoutOf(std::uint32_t version) {
    return version == kFormatV1 ? kLayoutV1 : version == kFormatV2 ? kLayoutV2 : kLayoutV3;
}

// Every field's value, read from or to be written to one header copy.
using FieldValues = std::array<std::uint64_t, kFields>;

// Fields of width 0 are skipped, so a caller may fill in every value without asking which version
// stores it.
void storeFields(std::uint8_t* b, const VersionLayout& v, const FieldValues& values) {
    for (std::size_t f = 0; f < kFields; ++f) {
        const Place& p = v.places[f];
        // Keeps the low 32 bits only; values placed in 4-byte fields must fit.
        if (p.width == 4) storeLE32(b + p.offset, static_cast<std::uint32_t>(values[f]));
        if (p.width == 8) storeLE64(b + p.offset, values[f]);
    }
}

// A field the version lacks comes back as 0, which decodeHeader relies on when it runs the same
// tests for all versions.
FieldValues loadFields(const std::uint8_t* b, const VersionLayout& v) {
    FieldValues values{};
    for (std::size_t f = 0; f < kFields; ++f) {
        const Place& p = v.places[f];
        if (p.width == 4) values[f] = loadLE32(b + p.offset);
        if (p.width == 8) values[f] = loadLE64(b + p.offset);
    }
    return values;
}

// 64-bit sizes that remember whether any step overflowed.
struct Checked {
    bool ok = true;
    std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
        std::uint64_t r = 0;
        // Once ok is false it stays false and later steps return 0, so a chain of sizes can be
        // computed first and tested once at the end. The results mean nothing unless ok holds.
        ok = ok && !__builtin_mul_overflow(a, b, &r);
        return r;
    }
    std::uint64_t add(std::uint64_t a, std::uint64_t b) {
        std::uint64_t r = 0;
        ok = ok && !__builtin_add_overflow(a, b, &r);
        return r;
    }
    std::uint64_t alignUp(std::uint64_t v, std::uint64_t alignment) {
        // Rounds up to a multiple of alignment: 504 to 512 gives 512, 513 gives 1024, and 0 stays
        // 0. Going through mul records an overflow in the rounding too.
        return mul(v / alignment + (v % alignment != 0), alignment);
    }
};

// Avoids the usual a + b - 1, which could overflow for a near the top of the range. b must not be
// 0.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

}  // namespace

// Checks the inputs, then derives sizes, then places the areas one after another. Example in
// version 2 with n = 6, k = 4, depth 10000 and a file of 95000 bytes: a stripe holds 40000 data
// bytes, so there are 3 stripes of 3 units each, 9 units in all. Their 56-byte records take 504
// bytes, rounded to 512.
std::optional<Layout> Layout::make(std::uint32_t version, int n, int k, std::uint64_t depth,
                                   std::uint64_t fileLength, std::uint64_t fileTableBytes, std::string* field) {
    // decodeHeader compares these names as strings to build its messages, so a name changed here
    // must be changed there as well.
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
    // In version 1 a cell is as wide as the row, which makes blocks 1 and gives one unit per
    // stripe.
    l.cellWidth = version == kFormatV1 ? depth : kCellWidth;
    l.headerBlock = version == kFormatV1 ? kHeaderBlockV1 : kHeaderBlockV2;
    l.recordSize = 8 * static_cast<std::uint64_t>(n + 1);
    Checked c;
    l.stripeData = c.mul(depth, static_cast<std::uint64_t>(k));
    l.stripeParity = c.mul(depth, static_cast<std::uint64_t>(n - k));
    // Has to come before the division below: a product that overflowed can wrap to 0, and
    // stripeData is the divisor there.
    if (!c.ok) return refuse("depth");
    // An empty file has no stripes, hence no units, empty tables and no parity; without a file
    // table, the sidecar is then just its three header blocks.
    l.stripes = ceilDiv(fileLength, l.stripeData);
    l.blocks = ceilDiv(depth, l.cellWidth);
    l.units = c.mul(l.stripes, l.blocks);
    const std::uint64_t table = c.alignUp(c.mul(l.units, l.recordSize), l.headerBlock);
    const std::uint64_t parityBytes = c.mul(l.stripes, l.stripeParity);
    if (!c.ok) return refuse("file length");
    const std::uint64_t fileTable = c.alignUp(fileTableBytes, l.headerBlock);
    // Tested apart from the sums below so that an oversized file table is reported under its own
    // name.
    if (!c.ok) return refuse("file table length");
    // Header copy 0 fills the first block. In the example above the areas then start at 512 (table
    // A), 1024 (header copy 1), 1536 (parity), 61952 (table B) and 62464 (header copy 2), and the
    // sidecar ends at 62976.
    l.tableA = l.headerBlock;
    l.header1 = c.add(l.tableA, table);
    l.fileTableA = c.add(l.header1, l.headerBlock);
    l.parity = c.add(l.fileTableA, fileTable);
    // Parity need not end on a block boundary, so table B is moved up to the next one: 1536 +
    // 60000 = 61536 becomes 61952.
    l.tableB = c.alignUp(c.add(l.parity, parityBytes), l.headerBlock);
    l.fileTableB = c.add(l.tableB, table);
    l.header2 = c.add(l.fileTableB, fileTable);
    l.sidecarLength = c.add(l.header2, l.headerBlock);
    if (!c.ok) return refuse("file length");
    return l;
}

int Layout::rowLength(std::uint64_t u, int r) const {
    const std::uint64_t start = rowOffset(u, r);
    // Needed before the subtraction below, which would wrap around for a row starting past the end
    // of the file.
    if (start >= fileLength) return 0;
    // In the 95000-byte example, row 1 of unit 7 starts at 94096, so 904 of its 4096 bytes are in
    // the file.
    return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(unitWidth(u)), fileLength - start));
}

int Layout::unitDataLength(std::uint64_t u) const {
    int total = 0;
    for (int r = 0; r < k; ++r) {
        const int length = rowLength(u, r);
        // Row offsets grow with r, so once a row is empty the rest are too. Unit 7 of the example
        // adds up to 4096 + 904 = 5000.
        if (length == 0) break;
        total += length;
    }
    return total;
}

Layout Header::layout() const {
    // Reads the result without testing it, so the header must hold values that Layout::make
    // accepts. decodeHeader calls make with the same values before it reports a header as Valid.
    return *Layout::make(version, code.codeLength, code.dataLength, depth, fileLength, fileTableBytes);
}

// Sizes and offsets are derived again from the header's own values rather than passed in, so a
// copy agrees with the layout that decodeHeader will compute from it. Bytes no field covers stay
// 0.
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
    const VersionLayout& v = layoutOf(h.version);
    // A name longer than the version has room for is cut, and the stored length is that of the cut
    // name.
    const std::size_t nameBytes = std::min(h.name.size(), v.maxName);
    FieldValues values{};
    values[Depth] = h.depth;
    values[FileLength] = h.fileLength;
    values[Stripes] = l.stripes;
    values[Units] = l.units;
    values[HashLow] = h.fileHash.low;
    values[HashHigh] = h.fileHash.high;
    values[SidecarLength] = l.sidecarLength;
    values[TableA] = l.tableA;
    values[Header1] = l.header1;
    values[Parity] = l.parity;
    values[TableB] = l.tableB;
    values[Header2] = l.header2;
    values[RecordSize] = l.recordSize;
    values[NameLength] = nameBytes;
    // A time before 1970 is negative; it is stored as its two's complement bits, and decodeHeader
    // casts them back.
    values[MtimeSeconds] = static_cast<std::uint64_t>(h.mtimeSeconds);
    values[MtimeNanoseconds] = h.mtimeNanoseconds;
    values[CellWidth] = l.cellWidth;
    values[FileTableBytes] = h.fileTableBytes;
    values[Files] = h.files;
    values[FileTableHashLow] = h.fileTableHash.low;
    values[FileTableHashHigh] = h.fileTableHash.high;
    values[FileTableA] = l.fileTableA;
    values[FileTableB] = l.fileTableB;
    storeFields(b.data(), v, values);
    std::memcpy(&b[v.nameAt], h.name.data(), nameBytes);
    const std::size_t checksumAt = v.block - 8;
    // Must be the last write, because the checksum covers everything before it, including the name
    // and the zero padding.
    storeLE64(&b[checksumAt], XXH3_64bits(b.data(), checksumAt));
    return b;
}

// The tests run from the most basic to the most specific, and d.verdict holds the answer for
// whichever test fails next. The header is filled in along the way, so its contents count only
// when the verdict is Valid.
DecodedHeader decodeHeader(const std::uint8_t* b, std::size_t bytes) {
    DecodedHeader d;
    // Fewer than 512 bytes, the smaller block size, cannot hold a copy of any version and leave
    // the verdict at NotZevdi.
    if (bytes < kHeaderBlockV2 || std::memcmp(b + kOffMagic, kMagic.data(), kMagic.size()) != 0) return d;
    d.version = loadLE32(b + kOffVersion);
    // Decided before the checksum is looked at, since the place of the checksum depends on a block
    // size known only for these versions.
    if (d.version != kFormatV1 && d.version != kFormatV2 && d.version != kFormatTree) {
        d.verdict = HeaderVerdict::OtherVersion;
        return d;
    }
    d.verdict = HeaderVerdict::Corrupt;
    const bool isV1 = d.version == kFormatV1;
    const std::size_t block = isV1 ? kHeaderBlockV1 : kHeaderBlockV2;
    const std::size_t checksumAt = block - 8;
    // The length test comes first so that the checksum does not read past the buffer. A version 1
    // copy given only 512 bytes ends here as Corrupt.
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
    // Capping at 65536 keeps the conversion to int from turning negative, while the value stays
    // far above 255, so Layout::make still refuses it.
    h.code.codeLength = static_cast<int>(std::min<std::uint32_t>(loadLE32(b + kOffN), 1u << 16));
    h.code.dataLength = static_cast<int>(std::min<std::uint32_t>(loadLE32(b + kOffK), 1u << 16));
    h.code.firstRoot = static_cast<int>(loadLE32(b + kOffFirstRoot) & 0xFFFF);
    h.code.spacing = static_cast<int>(loadLE32(b + kOffSpacing) & 0xFFFF);
    h.code.flags = loadLE32(b + kOffFlags);
    if (h.code.m != 8) return badLayout("symbol size m " + std::to_string(h.code.m) + " (only 8 is written)");
    const VersionLayout& v = layoutOf(h.version);
    const FieldValues stored = loadFields(b, v);
    h.depth = stored[Depth];
    h.fileLength = stored[FileLength];
    h.fileHash = {stored[HashLow], stored[HashHigh]};
    h.mtimeSeconds = static_cast<std::int64_t>(stored[MtimeSeconds]);
    h.mtimeNanoseconds = static_cast<std::uint32_t>(stored[MtimeNanoseconds]);
    h.fileTableBytes = stored[FileTableBytes];
    h.files = stored[Files];
    h.fileTableHash = {stored[FileTableHashLow], stored[FileTableHashHigh]};
    const std::uint64_t nameBytes = stored[NameLength];
    // Bounds the copy of the name at the end, which takes this many bytes from the block.
    if (nameBytes > v.maxName) return badLayout("name length " + std::to_string(nameBytes));
    // Layout::make takes the cell width from the version, not from the header, so a copy with
    // another width would be read with the wrong units.
    if (!isV1 && stored[CellWidth] != kCellWidth) return badLayout("cell width " + std::to_string(stored[CellWidth]));
    if (h.mtimeNanoseconds >= 1000000000u)
        return badLayout("modification time nanoseconds " + std::to_string(h.mtimeNanoseconds));
    // Every entry takes more than 56 bytes of the table.
    if (h.files > h.fileTableBytes / kFileEntryFixedBytes)
        return badLayout("number of files " + std::to_string(h.files) + " (a table of " +
                         std::to_string(h.fileTableBytes) + " bytes holds fewer)");
    std::string field;
    const std::optional<Layout> made = Layout::make(h.version, h.code.codeLength, h.code.dataLength, h.depth,
                                                    h.fileLength, h.fileTableBytes, &field);
    if (!made) {
        // Turns the name of the refused value into a message with its number. What remains is the
        // file length, the last return, as the version was already checked above.
        if (field == "code length n") return badLayout("code length n " + std::to_string(h.code.codeLength));
        if (field == "data length k") return badLayout("data length k " + std::to_string(h.code.dataLength));
        if (field == "depth") return badLayout("depth " + std::to_string(h.depth));
        if (field == "file table length") return badLayout("file table length " + std::to_string(h.fileTableBytes));
        return badLayout("file length " + std::to_string(h.fileLength) + " (the layout's sizes overflow)");
    }
    const Layout& l = *made;
    // The fields the version stores, against those the layout derives.
    const struct {
        const char* name;
        Field field;
        std::uint64_t derived;
    } derived[] = {{"stripes", Stripes, l.stripes},
                   {"units", Units, l.units},
                   {"sidecar length", SidecarLength, l.sidecarLength},
                   {"offset of table A", TableA, l.tableA},
                   {"offset of header copy 1", Header1, l.header1},
                   {"offset of the parity", Parity, l.parity},
                   {"offset of table B", TableB, l.tableB},
                   {"offset of header copy 2", Header2, l.header2},
                   {"offset of file table A", FileTableA, l.fileTableA},
                   {"offset of file table B", FileTableB, l.fileTableB},
                   {"record size", RecordSize, l.recordSize}};
    for (const auto& f : derived)
        if (v.places[f.field].width != 0 && stored[f.field] != f.derived)
            return badLayout(std::string(f.name) + " " + std::to_string(stored[f.field]) +
                             " (the code, depth and file length give " + std::to_string(f.derived) + ")");
    h.name.assign(reinterpret_cast<const char*>(b + v.nameAt), static_cast<std::size_t>(nameBytes));
    d.verdict = HeaderVerdict::Valid;
    return d;
}

std::uint64_t rowChecksum(const std::uint8_t* row, std::size_t bytes, std::uint64_t unit, int n, int r) {
    // With r below n every cell of a sidecar has a number of its own: for n = 6, row 1 of unit 7
    // has 43 and row 0 of unit 8 has 48. Equal contents in two cells are therefore hashed with
    // different seeds.
    return XXH3_64bits_withSeed(row, bytes, unit * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(r));
}

// out needs room for 8 * (n + 1) bytes, which is the layout's recordSize.
void encodeRecord(const std::uint64_t* checksums, int n, std::uint64_t unit, std::uint8_t* out) {
    for (int r = 0; r < n; ++r) storeLE64(out + 8 * r, checksums[r]);
    // Hashes the bytes just written to out, not the array, so the result does not depend on the
    // machine's byte order.
    storeLE64(out + 8 * n, XXH3_64bits_withSeed(out, 8 * static_cast<std::size_t>(n), unit));
}

// Fails for damaged bytes and also for an intact record of another unit, because the seed differs.
// checksums is left untouched on failure.
bool decodeRecord(const std::uint8_t* in, int n, std::uint64_t unit, std::uint64_t* checksums) {
    if (XXH3_64bits_withSeed(in, 8 * static_cast<std::size_t>(n), unit) != loadLE64(in + 8 * n)) return false;
    readRecordEntries(in, n, checksums);
    return true;
}

// Does no check of its own: decodeRecord calls it once the record's checksum has matched, and a
// caller that uses it directly has to judge the entries by other means.
void readRecordEntries(const std::uint8_t* in, int n, std::uint64_t* checksums) {
    for (int r = 0; r < n; ++r) checksums[r] = loadLE64(in + 8 * r);
}

}  // namespace zevdi::tool

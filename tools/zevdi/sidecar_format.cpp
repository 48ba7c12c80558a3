#include "sidecar_format.h"

#include <algorithm>
#include <cstring>

#include <xxhash.h>

namespace zevdi::tool {

namespace {

std::uint64_t alignUp(std::uint64_t v) { return (v + kHeaderBlock - 1) / kHeaderBlock * kHeaderBlock; }

void storeLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t loadLE32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// Field offsets in a header copy.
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
    kOffChecksum = kHeaderBlock - 8
};
static_assert(kOffName + kMaxNameBytes <= kOffChecksum);

}  // namespace

Layout Layout::make(int n, int k, int depth, std::uint64_t fileLength) {
    Layout l;
    l.n = n;
    l.k = k;
    l.depth = depth;
    l.fileLength = fileLength;
    l.stripeData = static_cast<std::uint64_t>(depth) * static_cast<std::uint64_t>(k);
    l.stripeParity = static_cast<std::uint64_t>(depth) * static_cast<std::uint64_t>(n - k);
    l.stripes = (fileLength + l.stripeData - 1) / l.stripeData;
    l.recordSize = 8 * static_cast<std::uint64_t>(n + 1);
    const std::uint64_t table = alignUp(l.stripes * l.recordSize);
    l.tableA = kHeaderBlock;
    l.header1 = l.tableA + table;
    l.parity = l.header1 + kHeaderBlock;
    l.tableB = alignUp(l.parity + l.stripes * l.stripeParity);
    l.header2 = l.tableB + table;
    l.sidecarLength = l.header2 + kHeaderBlock;
    return l;
}

int Layout::stripeLength(std::uint64_t s) const {
    const std::uint64_t start = stripeOffset(s);
    return static_cast<int>(std::min(stripeData, fileLength - start));
}

std::vector<std::uint8_t> encodeHeader(const Header& h) {
    const Layout l = h.layout();
    std::vector<std::uint8_t> b(kHeaderBlock, 0);
    std::memcpy(&b[kOffMagic], kMagic.data(), kMagic.size());
    storeLE32(&b[kOffVersion], kFormatVersion);
    storeLE32(&b[kOffBlockSize], kHeaderBlock);
    storeLE32(&b[kOffM], static_cast<std::uint32_t>(h.code.m));
    storeLE32(&b[kOffPolynomial], h.code.fieldPolynomial);
    storeLE32(&b[kOffN], static_cast<std::uint32_t>(h.code.codeLength));
    storeLE32(&b[kOffK], static_cast<std::uint32_t>(h.code.dataLength));
    storeLE32(&b[kOffFirstRoot], static_cast<std::uint32_t>(h.code.firstRoot));
    storeLE32(&b[kOffSpacing], static_cast<std::uint32_t>(h.code.spacing));
    storeLE32(&b[kOffFlags], h.code.flags);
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
    const std::size_t nameBytes = std::min(h.name.size(), kMaxNameBytes);
    storeLE32(&b[kOffNameLength], static_cast<std::uint32_t>(nameBytes));
    std::memcpy(&b[kOffName], h.name.data(), nameBytes);
    storeLE64(&b[kOffChecksum], XXH3_64bits(b.data(), kOffChecksum));
    return b;
}

DecodedHeader decodeHeader(const std::uint8_t* b, std::size_t bytes) {
    DecodedHeader d;
    if (bytes < kHeaderBlock || std::memcmp(b + kOffMagic, kMagic.data(), kMagic.size()) != 0) return d;
    d.version = loadLE32(b + kOffVersion);
    if (d.version != kFormatVersion) {
        d.verdict = HeaderVerdict::OtherVersion;
        return d;
    }
    d.verdict = HeaderVerdict::Corrupt;
    if (loadLE32(b + kOffBlockSize) != kHeaderBlock || XXH3_64bits(b, kOffChecksum) != loadLE64(b + kOffChecksum))
        return d;
    Header& h = d.header;
    h.code.m = static_cast<int>(loadLE32(b + kOffM));
    h.code.fieldPolynomial = loadLE32(b + kOffPolynomial);
    h.code.codeLength = static_cast<int>(loadLE32(b + kOffN));
    h.code.dataLength = static_cast<int>(loadLE32(b + kOffK));
    h.code.firstRoot = static_cast<int>(loadLE32(b + kOffFirstRoot));
    h.code.spacing = static_cast<int>(loadLE32(b + kOffSpacing));
    h.code.flags = loadLE32(b + kOffFlags);
    h.depth = static_cast<int>(loadLE32(b + kOffDepth));
    h.fileLength = loadLE64(b + kOffFileLength);
    h.fileHash = {loadLE64(b + kOffHashLow), loadLE64(b + kOffHashHigh)};
    const std::uint32_t nameBytes = loadLE32(b + kOffNameLength);
    const int n = h.code.codeLength, k = h.code.dataLength;
    // A checksummed header with impossible values was written by something else.
    if (h.code.m != 8 || n < 2 || n > 255 || k < 1 || k >= n || h.depth < 1 || h.depth > kMaxDepth ||
        nameBytes > kMaxNameBytes)
        return d;
    h.name.assign(reinterpret_cast<const char*>(b + kOffName), nameBytes);
    const Layout l = h.layout();
    if (loadLE64(b + kOffStripes) != l.stripes || loadLE64(b + kOffSidecarLength) != l.sidecarLength ||
        loadLE64(b + kOffTableA) != l.tableA || loadLE64(b + kOffHeader1) != l.header1 ||
        loadLE64(b + kOffParity) != l.parity || loadLE64(b + kOffTableB) != l.tableB ||
        loadLE64(b + kOffHeader2) != l.header2 || loadLE32(b + kOffRecordSize) != l.recordSize)
        return d;
    d.verdict = HeaderVerdict::Valid;
    return d;
}

std::uint64_t rowChecksum(const std::uint8_t* row, std::size_t bytes, std::uint64_t stripe, int n, int r) {
    return XXH3_64bits_withSeed(row, bytes, stripe * static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(r));
}

void encodeRecord(const std::uint64_t* checksums, int n, std::uint64_t stripe, std::uint8_t* out) {
    for (int r = 0; r < n; ++r) storeLE64(out + 8 * r, checksums[r]);
    storeLE64(out + 8 * n, XXH3_64bits_withSeed(out, 8 * static_cast<std::size_t>(n), stripe));
}

bool decodeRecord(const std::uint8_t* in, int n, std::uint64_t stripe, std::uint64_t* checksums) {
    if (XXH3_64bits_withSeed(in, 8 * static_cast<std::size_t>(n), stripe) != loadLE64(in + 8 * n)) return false;
    readRecordEntries(in, n, checksums);
    return true;
}

void readRecordEntries(const std::uint8_t* in, int n, std::uint64_t* checksums) {
    for (int r = 0; r < n; ++r) checksums[r] = loadLE64(in + 8 * r);
}

}  // namespace zevdi::tool

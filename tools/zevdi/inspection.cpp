// SPDX-License-Identifier: MIT
// Opening a file or tree with its sidecar: the header found among its copies,
// the sidecar looked for when it is missing, a tree's file table read.
#include "inspection.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "sidecar_paths.h"
#include "undo.h"

namespace zevdi::tool {

namespace {

// ---- the sidecar header ---------------------------------------------------

struct FoundHeader {
    Header header;
    int badCopies = 0;
};

// Bytes at each end of a sidecar searched for a header copy when none is
// where it belongs: the middle copy of any sidecar up to tens of GiB.
constexpr std::uint64_t kHeaderScan = 64u << 20;

FoundHeader readHeader(const File& sidecar, std::uint64_t size) {
    std::vector<std::uint8_t> block(kMaxHeaderBlock);
    bool sawMagic = false;
    std::uint32_t otherVersion = 0;
    std::string badLayout;
    auto tryBlock = [&](const std::uint8_t* b, std::size_t bytes) -> std::optional<Header> {
        const DecodedHeader d = decodeHeader(b, bytes);
        if (d.verdict == HeaderVerdict::Valid) return d.header;
        if (d.verdict != HeaderVerdict::NotZevdi) sawMagic = true;
        if (d.verdict == HeaderVerdict::OtherVersion) otherVersion = d.version;
        if (d.verdict == HeaderVerdict::BadLayout && badLayout.empty()) badLayout = d.problem;
        return std::nullopt;
    };
    auto tryAt = [&](std::uint64_t offset) -> std::optional<Header> {
        if (offset >= size) return std::nullopt;
        const std::size_t got = sidecar.readAt(block.data(), block.size(), offset);
        return tryBlock(block.data(), got);
    };
    // The first copy, the last one of either version, then the middle one,
    // found on a block boundary within a bounded prefix and suffix.
    std::optional<Header> found = tryAt(0);
    if (!found && size >= kHeaderBlockV2) found = tryAt((size - kHeaderBlockV2) / kHeaderBlockV2 * kHeaderBlockV2);
    if (!found && size >= kHeaderBlockV1) found = tryAt((size - kHeaderBlockV1) / kHeaderBlockV1 * kHeaderBlockV1);
    if (!found) {
        std::vector<std::uint8_t> chunk(256 * kHeaderBlockV1);
        // Chunks overlap by a whole copy, so that none is cut in two.
        const std::size_t step = chunk.size() - kMaxHeaderBlock;
        auto scan = [&](std::uint64_t from, std::uint64_t to) {
            for (std::uint64_t at = from; !found && at < to; at += step) {
                const std::size_t got = sidecar.readAt(chunk.data(), chunk.size(), at);
                for (std::size_t b = 0; !found && b < step && b + kHeaderBlockV2 <= got; b += kHeaderBlockV2)
                    if (std::memcmp(&chunk[b], kMagic.data(), kMagic.size()) == 0)
                        found = tryBlock(&chunk[b], got - b);
                if (got < chunk.size()) break;
            }
        };
        const std::uint64_t prefixEnd = std::min(size, kHeaderScan);
        scan(kHeaderBlockV2, prefixEnd);
        if (size > prefixEnd) scan(std::max(prefixEnd, (size - std::min(size, kHeaderScan)) / 4096 * 4096), size);
    }
    if (!found) {
        if (!badLayout.empty()) throw BadInput(sidecar.path() + ": the header's " + badLayout + " is impossible");
        if (otherVersion != 0)
            throw BadInput(sidecar.path() + ": format version " + std::to_string(otherVersion) +
                           " is not supported (this zevdi reads versions 1 to 3)");
        if (sawMagic) throw BadInput(sidecar.path() + ": every copy of the sidecar header is damaged");
        throw BadInput(sidecar.path() + ": not a zevdi sidecar");
    }
    const Layout l = found->layout();
    // A sidecar cut short is damage that repair restores; one many times
    // shorter than its header says is no sidecar of that layout.
    if (l.sidecarLength / 8 > size + (1u << 20) / 8)
        throw BadInput(sidecar.path() + ": the header's sidecar length " + std::to_string(l.sidecarLength) +
                       " is impossible for a sidecar of " + std::to_string(size) + " bytes");
    FoundHeader result{*found, 0};
    const std::vector<std::uint8_t> expected = encodeHeader(*found);
    for (std::uint64_t offset : l.headerOffsets()) {
        const bool same = offset + expected.size() <= size &&
                          sidecar.readAt(block.data(), expected.size(), offset) == expected.size() &&
                          std::equal(expected.begin(), expected.end(), block.begin());
        result.badCopies += same ? 0 : 1;
    }
    return result;
}

// Bytes of [from, to) that the file really holds: not in a hole of a sparse
// file.  Each step skips a whole hole or a whole extent, so the count costs
// no more than the file's allocated extents.  Where holes cannot be asked
// for, every byte counts.
std::uint64_t allocatedBytes(const File& file, std::uint64_t from, std::uint64_t to) {
    std::uint64_t total = 0;
    for (auto at = static_cast<off_t>(from); static_cast<std::uint64_t>(at) < to;) {
        const off_t data = lseek(file.fd(), at, SEEK_DATA);
        if (data < 0) return errno == ENXIO ? total : to - from;
        if (static_cast<std::uint64_t>(data) >= to) break;
        const off_t hole = lseek(file.fd(), data, SEEK_HOLE);
        if (hole < 0) return to - from;
        total += std::min(static_cast<std::uint64_t>(hole), to) - static_cast<std::uint64_t>(data);
        at = hole;
    }
    return total;
}

// A sidecar whose checksum records are mostly holes is no sidecar of its
// header's layout: a record read from a hole is zeros, which never pass their
// checksum, so no unit could be trusted.  Refused before any unit is read,
// so that a sparse file claiming a huge stream costs nothing.
void requireRealRecords(const File& sidecar, const Layout& l, const std::string& label) {
    const std::uint64_t tableBytes = l.units * l.recordSize;  // no overflow: the layout's sizes were checked
    const std::uint64_t real = allocatedBytes(sidecar, l.tableA, l.tableA + tableBytes) +
                               allocatedBytes(sidecar, l.tableB, l.tableB + tableBytes);
    if (real / 2 < tableBytes / 8 && tableBytes - real / 2 > (1u << 20))
        throw BadInput(label + ": " + std::to_string(2 * tableBytes - real) + " of the " +
                       std::to_string(2 * tableBytes) + " bytes of its checksum records lie in holes of a sparse " +
                       "file; it is no sidecar of the layout its header claims");
}

// ---- finding the sidecar --------------------------------------------------

// The sidecars in the file's directory that record its base name, or a file
// of its length (a renamed file), each with what it records.
std::vector<std::string> sidecarsFor(const std::string& file, std::uint64_t length) {
    std::vector<std::string> found;
    const std::string dir = directoryOf(file), name = baseName(file);
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    std::vector<std::uint8_t> block(kMaxHeaderBlock);
    constexpr int kMostLooked = 1000;
    int looked = 0;
    while (const dirent* e = readdir(d)) {
        const std::string entry = e->d_name;
        if (!entry.ends_with(".zvd") || ++looked > kMostLooked) continue;
        const std::string path = dir + "/" + entry;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        const File f(fd, path);
        const std::size_t got = f.readAt(block.data(), block.size(), 0);
        const DecodedHeader h = decodeHeader(block.data(), got);
        if (h.verdict != HeaderVerdict::Valid) continue;
        if (h.header.name == name)
            found.push_back(path + " records this file's name");
        else if (h.header.fileLength == length)
            found.push_back(path + " records '" + h.header.name + "', a file of this length");
    }
    closedir(d);
    std::sort(found.begin(), found.end());
    return found;
}

// A tree's file table: the first of its two copies whose hash is the
// header's.  Both damaged leave the stream without its files' boundaries.
// Whether the file table copy at `offset` hashes to the header's value,
// read in pieces: checking a copy costs no memory of the table's size.
bool fileTableCopyGood(const File& sidecar, const Header& h, std::uint64_t offset) {
    // A table in a hole is zeros, never a table: not even read.
    if (allocatedBytes(sidecar, offset, offset + h.fileTableBytes) != h.fileTableBytes) return false;
    HashState hash;
    std::vector<std::uint8_t> piece(std::min<std::uint64_t>(h.fileTableBytes, 1u << 20));
    for (std::uint64_t at = 0; at < h.fileTableBytes;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), h.fileTableBytes - at));
        if (sidecar.readAt(piece.data(), want, offset + at) != want) return false;
        XXH3_128bits_update(hash.state, piece.data(), want);
        at += want;
    }
    return digest(hash.state) == h.fileTableHash;
}

// A tree's file table: the first of its two copies whose hash is the
// header's.  Both damaged leave the stream without its files' boundaries.
// The table costs its own bytes while it is decoded, then the entries alone.
std::vector<TreeEntry> readFileTable(Inspection& in) {
    const Layout& l = in.layout;
    const Header& h = in.header;
    // A claim bounded by what is there: the table fits in the sidecar as it is.
    const auto sidecarBytes = static_cast<std::uint64_t>(in.sidecarStat.st_size);
    if (h.fileTableBytes > sidecarBytes)
        throw BadInput(in.sidecarPath + ": the header's file table of " + std::to_string(h.fileTableBytes) +
                       " bytes is impossible for a sidecar of " + std::to_string(sidecarBytes) + " bytes");
    std::optional<std::vector<TreeEntry>> entries;
    for (std::uint64_t offset : {l.fileTableA, l.fileTableB}) {
        if (!fileTableCopyGood(in.sidecar, h, offset)) {
            ++in.badFileTableCopies;
            continue;
        }
        if (entries) continue;
        in.fileTableAt = offset;
        const std::vector<std::uint8_t> table = fileTableOf(in);
        std::string problem;
        entries = decodeFileTable(table.data(), table.size(), h.files, h.fileLength, &problem);
        if (!entries) throw BadInput(in.sidecarPath + ": the file table's " + problem);
    }
    if (!entries)
        throw BadInput(in.sidecarPath + ": both copies of the file table are damaged; the files cannot be told apart");
    return std::move(*entries);
}

// For a file without a sidecar of its own: the tree sidecar of the nearest
// directory above it whose file table records it, as "DIR/x is protected by
// DIR.zvd", with DIR as the user would name it; empty when none does.
std::string protectingTree(const std::string& named, const std::string& resolved) {
    const std::string cwd = resolvePath(".");
    for (std::string dir = directoryOf(resolved); !dir.empty(); dir = directoryOf(dir)) {
        const std::string relative = insideTree(dir, resolved);
        if (exists(treeSidecarPath(dir))) {
            try {
                const Inspection tree = inspect(dir, Settings{});
                const auto& entries = tree.tree->entries();
                const auto recorded = [&](const TreeEntry& e) { return e.name == relative; };
                if (std::any_of(entries.begin(), entries.end(), recorded)) {
                    const std::string shown = named.starts_with("/") || !dir.starts_with(cwd + "/")
                                                  ? dir
                                                  : dir.substr(cwd.size() + 1);
                    return named + " is protected by " + treeSidecarPath(shown) + ": run 'zevdi verify " + shown +
                           "' or 'zevdi repair " + shown + "'";
                }
            } catch (const std::exception&) {
                // An unreadable tree sidecar protects nothing that can be named.
            }
        }
        if (dir == "/") break;
    }
    return {};
}

}  // namespace

std::vector<std::uint8_t> fileTableOf(const Inspection& in) {
    if (in.header.version != kFormatTree) return {};
    std::vector<std::uint8_t> table(static_cast<std::size_t>(in.header.fileTableBytes));
    if (in.sidecar.readAt(table.data(), table.size(), in.fileTableAt) != table.size() ||
        fileTableHash(table) != in.header.fileTableHash)
        throw IoError(in.sidecarPath + ": its file table changed during this run; nothing was replaced");
    return table;
}

Inspection inspect(const std::string& named, const Settings& settings) {
    Inspection in;
    in.file = named;
    // "x.zvd" names the pair as well as "x" does.
    if (settings.sidecar.empty() && named.size() > 4 && named.ends_with(".zvd") && !exists(named + ".zvd"))
        in.file = named.substr(0, named.size() - 4);
    const bool tree = isDirectory(in.file);
    in.sidecarPath = !settings.sidecar.empty() ? settings.sidecar : tree ? treeSidecarPath(in.file) : in.file + ".zvd";
    in.dataPath = resolvePath(in.file);
    in.sidecarTarget = resolvePath(in.sidecarPath);
    if (tree) {
        if (stat(in.dataPath.c_str(), &in.dataStat) != 0) throw IoError(in.file + ": " + errnoText(errno));
    } else {
        // The name is resolved once; from here on the file is reached only
        // beneath its directory, and a symlink put in its place is not followed.
        struct stat st {};
        if (stat(in.dataPath.c_str(), &st) != 0 && errno == ENOENT)
            throw MissingFile(in.file + ": missing (No such file or directory)");
        try {
            in.directory = openDirectory(directoryOf(in.dataPath));
            in.dataName = baseName(in.dataPath);
            in.data = openBeneath(in.directory, in.dataName, O_RDONLY);
        } catch (const IoError& e) {
            throw BadInput(e.what());
        }
        in.dataStat = in.data.status();
    }
    if (!exists(in.sidecarPath)) {
        std::string hint;
        if (!tree)
            for (const auto& other : sidecarsFor(in.dataPath, static_cast<std::uint64_t>(in.dataStat.st_size)))
                hint += (hint.empty() ? "; " : ", ") + other;
        if (!hint.empty()) hint += " (--sidecar names one)";
        if (!tree && hint.empty() && settings.sidecar.empty()) {
            const std::string protectedBy = protectingTree(in.file, in.dataPath);
            if (!protectedBy.empty()) hint = "; " + protectedBy;
        }
        throw BadInput(in.sidecarPath + ": no sidecar (No such file or directory)" + hint);
    }
    in.sidecar = openInput(in.sidecarPath);
    in.sidecarStat = in.sidecar.status();
    in.sidecarDirectory = openDirectory(directoryOf(in.sidecarTarget));
    FoundHeader found = readHeader(in.sidecar, static_cast<std::uint64_t>(in.sidecarStat.st_size));
    in.header = found.header;
    in.badHeaderCopies = found.badCopies;
    in.layout = in.header.layout();
    if (tree && in.header.version != kFormatTree)
        throw BadInput(in.sidecarPath + ": the sidecar of a file; " + in.file + " is a directory");
    if (!tree && in.header.version == kFormatTree)
        throw BadInput(in.sidecarPath + ": the sidecar of a directory; " + in.file + " is not one");
    if (tree) {
        in.tree = std::make_unique<TreeFiles>(in.dataPath, readFileTable(in));
        in.listing = listTree(in.dataPath, excludedFromTree(in.dataPath, in.sidecarTarget, &in.tree->top()));
    }
    // A short file is damage; one missing many times more bytes than all the
    // parity could rebuild is no file of this layout.
    const Layout& l = in.layout;
    const std::uint64_t actual = in.presentBytes();
    const std::uint64_t parity = l.stripes * l.stripeParity;  // no overflow: the layout's sizes were checked
    if (l.fileLength > actual && (l.fileLength - actual) / 4 > parity + (1u << 20) / 4)
        throw BadInput(in.sidecarPath + ": the header's file length " + std::to_string(l.fileLength) +
                       " is impossible for a file of " + std::to_string(actual) + " bytes (the parity rebuilds at " +
                       "most " + std::to_string(parity) + ")");
    requireRealRecords(in.sidecar, l, in.sidecarPath);
    return in;
}

std::vector<std::string> tempTargets(const std::string& dataPath, const std::string& sidecarTarget) {
    return {dataPath, sidecarTarget, journalPathFor(dataPath),
            directoryOf(dataPath) + "/" + undoNameFor(baseName(dataPath))};
}

std::vector<std::string> tempTargets(const Inspection& in) {
    if (!in.tree) return tempTargets(in.dataPath, in.sidecarTarget);
    const std::string beside = directoryOf(in.sidecarTarget) + "/";
    return {in.sidecarTarget, beside + treeUndoName(in.sidecarTarget), beside + treeJournalName(in.sidecarTarget)};
}

void removeTreeLeftovers(const Inspection& in, bool remove) {
    if (in.tree) TreeTempRecord(in.sidecarTarget).removeLeftover(in.tree->top(), in.dataPath, remove);
}

void lockForRepair(const Inspection& in) {
    if (!in.tree) {
        in.data.lock();
        requireNamedBeneath(in.directory, in.dataName, in.data);
    }
    in.sidecar.lockForWriting();
}

bool modifiedAfterProtect(const Inspection& in) {
    if (in.header.version != kFormatV2) return false;
    const struct timespec& m = in.dataStat.st_mtim;
    return m.tv_sec > in.header.mtimeSeconds ||
           (m.tv_sec == in.header.mtimeSeconds && static_cast<std::uint32_t>(m.tv_nsec) > in.header.mtimeNanoseconds);
}

std::uint64_t sidecarHashOf(const Header& header) {
    const std::vector<std::uint8_t> block = encodeHeader(header);
    return XXH3_64bits(block.data(), block.size());
}

bool cellMatchesSidecar(const Inspection& in, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    const Layout& l = in.layout;
    if (l.stripeData == 0 || l.depth == 0 || l.cellWidth == 0) return false;
    const std::uint64_t stripe = offset / l.stripeData, within = offset % l.stripeData;
    const std::uint64_t row = within / l.depth, column = within % l.depth;
    if (row >= static_cast<std::uint64_t>(l.k) || column % l.cellWidth != 0) return false;
    const std::uint64_t u = stripe * l.blocks + column / l.cellWidth;
    const int r = static_cast<int>(row);
    if (u >= l.units || l.rowOffset(u, r) != offset || static_cast<std::size_t>(l.rowLength(u, r)) != length)
        return false;
    const std::uint64_t sum = rowChecksum(bytes, length, u, l.n, r);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(l.recordSize));
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(l.n));
    std::vector<std::vector<std::uint64_t>> untrusted;
    for (std::uint64_t at : {l.recordOffsetA(u), l.recordOffsetB(u)}) {
        if (in.sidecar.readAt(record.data(), record.size(), at) != record.size()) continue;
        if (decodeRecord(record.data(), l.n, u, sums.data())) return sums[static_cast<std::size_t>(r)] == sum;
        readRecordEntries(record.data(), l.n, sums.data());
        untrusted.push_back(sums);
    }
    return std::any_of(untrusted.begin(), untrusted.end(),
                       [&](const std::vector<std::uint64_t>& v) { return v[static_cast<std::size_t>(r)] == sum; });
}

JournalCheck journalCheckOf(const Inspection& in) {
    JournalCheck c;
    c.fileLength = in.header.fileLength;
    c.fileHash = in.header.fileHash;
    c.sidecarHash = sidecarHashOf(in.header);
    c.now = FileIdentity::of(in.dataStat);
    c.modifiedAfterProtect = modifiedAfterProtect(in);
    c.cellMatches = [&in](std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
        return cellMatchesSidecar(in, offset, bytes, length);
    };
    return c;
}

}  // namespace zevdi::tool

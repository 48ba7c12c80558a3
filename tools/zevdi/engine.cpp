// SPDX-License-Identifier: MIT
#include "engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "data_source.h"
#include "file_io.h"
#include "journal.h"
#include "progress.h"
#include "sidecar_format.h"
#include "stripe_pipeline.h"
#include "tree.h"
#include "undo.h"

namespace zevdi::tool {

namespace {

using Clock = std::chrono::steady_clock;

std::string codeName(const RSCodeParams& c) {
    return "RS(" + std::to_string(c.codeLength) + "," + std::to_string(c.dataLength) + ")";
}

// The code, and per worker one interleaver for each unit width the layout
// has: the cell width, and the narrower last column block of a stripe.
class CodeObjects {
public:
    CodeObjects(const RSCodeParams& params, const Layout& l, int workers) {
        if (Status s = zevcRSCodeCreate_8u(&params, &code_))
            throw BadInput("the code " + codeName(params) + " is refused: " + zevcStatusText(s));
        full_ = static_cast<int>(std::min(l.cellWidth, l.depth));
        tail_ = l.unitWidth(l.blocks - 1);
        for (int w = 0; w < workers; ++w) {
            interleavers_.push_back(make(full_));
            if (tail_ != full_) interleavers_.push_back(make(tail_));
        }
    }
    ~CodeObjects() {
        for (auto* il : interleavers_) zevcInterleaverDestroy_8u(il);
        zevcRSCodeDestroy_8u(code_);
    }
    CodeObjects(const CodeObjects&) = delete;
    CodeObjects& operator=(const CodeObjects&) = delete;

    const RSInterleaver_8u* interleaver(int worker, int width) const {
        const std::size_t perWorker = tail_ != full_ ? 2 : 1;
        return interleavers_[static_cast<std::size_t>(worker) * perWorker + (width == full_ ? 0 : 1)];
    }

private:
    RSInterleaver_8u* make(int depth) {
        RSInterleaver_8u* il = nullptr;
        if (Status s = zevcInterleaverCreate_8u(code_, depth, &il)) {
            for (auto* made : interleavers_) zevcInterleaverDestroy_8u(made);
            zevcRSCodeDestroy_8u(code_);
            throw BadInput("interleave depth " + std::to_string(depth) + " is refused: " + zevcStatusText(s));
        }
        return il;
    }

    RSCode_8u* code_ = nullptr;
    int full_ = 0, tail_ = 0;
    std::vector<RSInterleaver_8u*> interleavers_;
};

int workerCount(const Settings& settings) {
    if (settings.threads > 0) return settings.threads;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Two slots per worker, within about 1 GiB of units (a unit of format 2 is
// at most 255 cells of 4 KiB).
int slotCount(int workers, std::uint64_t slotBytes) {
    constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;
    const std::uint64_t fit = std::max<std::uint64_t>(2, kBudget / std::max<std::uint64_t>(slotBytes, 1));
    return static_cast<int>(std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(workers), fit));
}

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::uint64_t chooseDepth(const Settings& settings, std::uint64_t fileLength) {
    const auto k = static_cast<std::uint64_t>(settings.code.dataLength);
    const int parity = settings.code.codeLength - settings.code.dataLength;
    // The whole file as one stripe: any n - k of its rows may be lost.  Rows
    // of a whole number of cells keep the cells on the file's 4 KiB sectors,
    // so that a zeroed sector costs one cell, not two; the rounding is left
    // out where it would add more than an eighth to the parity.
    std::uint64_t wholeFile = std::max<std::uint64_t>(1, ceilDiv(fileLength, k));
    if (wholeFile >= 8 * kCellWidth) wholeFile = ceilDiv(wholeFile, kCellWidth) * kCellWidth;
    if (settings.depth > 0) return settings.depth;
    if (settings.burst > 0) {
        // A burst of b bytes covers at most ceil(b / D) + 1 rows of a stripe;
        // each row is one erasure per codeword, and n - k of them are corrected.
        if (parity < 2) throw BadInput("--burst needs a code with at least 2 parity symbols");
        return std::min(wholeFile, ceilDiv(settings.burst, static_cast<std::uint64_t>(parity - 1)));
    }
    return wholeFile;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sidecar of a directory: DIR.zvd beside it.
std::string treeSidecarPath(const std::string& dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const std::string base = baseName(d);
    if (base == "." || base == ".." || d == "/") d = resolvePath(d);
    return d + ".zvd";
}

// The name a tree's sidecar is after: DIR for DIR.zvd.
std::string treeNameOf(const std::string& sidecarTarget) {
    const std::string name = baseName(sidecarTarget);
    return name.ends_with(".zvd") ? name.substr(0, name.size() - 4) : name;
}

// The undo records of a tree's files, beside its sidecar: DIR.zvd-undo[.N].
std::string treeUndoName(const std::string& sidecarTarget) { return undoNameFor(treeNameOf(sidecarTarget)); }

// The journal of a tree's file repaired in place, beside its sidecar:
// .DIR.zvd-journal.
std::string treeJournalName(const std::string& sidecarTarget) { return journalNameFor(treeNameOf(sidecarTarget)); }

// The relative name of `target` when it lies inside the tree at `root`.
std::string insideTree(const std::string& root, const std::string& target) {
    const std::string prefix = root == "/" ? root : root + "/";
    return target.starts_with(prefix) ? target.substr(prefix.size()) : std::string();
}

// What a tree's listing leaves out: the sidecar and the temporary record
// when they lie inside it, and the temporary file the record proves ours.
std::vector<std::string> excludedFromTree(const std::string& root, const std::string& sidecarTarget,
                                          const File* top) {
    const TreeTempRecord record(sidecarTarget);
    std::vector<std::string> excluded{insideTree(root, sidecarTarget), insideTree(root, record.path())};
    if (top) excluded.push_back(record.provenName(*top));
    return excluded;
}

File openInput(const std::string& path, bool missingIsLoss = false) {
    if (missingIsLoss && !exists(path)) throw MissingFile(path + ": missing (No such file or directory)");
    try {
        return File::openRead(path);
    } catch (const IoError& e) {
        throw BadInput(e.what());
    }
}

// The file hash takes in a unit's digest: its low half, then its high half,
// both little-endian.
void addDigest(XXH3_state_t* fileHash, const FileHash& unit) {
    std::uint8_t bytes[16];
    storeLE64(bytes, unit.low);
    storeLE64(bytes + 8, unit.high);
    XXH3_128bits_update(fileHash, bytes, sizeof bytes);
}

// Where row r of a unit lies in its buffers: data rows in the data, parity
// rows in the parity, each `width` apart.
struct RowSpan {
    std::uint8_t* bytes;
    int length;  // 0 for the data rows a short unit does not have
    int offset;  // in the unit's data-then-parity addressing
};

RowSpan rowSpan(std::uint8_t* data, int dataLength, std::uint8_t* parity, int width, int k, int r) {
    if (r < k) {
        const int start = r * width;
        return {data + std::min(start, dataLength), std::clamp(dataLength - start, 0, width), start};
    }
    const int start = (r - k) * width;
    return {parity + start, width, dataLength + start};
}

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

// ---- one file and its sidecar, opened for checking -----------------------

struct Inspection {
    std::string file;           // as named
    std::string dataPath;       // symlinks followed
    File directory;             // a file's: its directory, held from the first check
    std::string dataName;       // a file's: its name beneath that directory
    std::string sidecarPath;    // as named
    std::string sidecarTarget;  // symlinks followed
    File data;                  // a file's; closed for a tree
    File sidecar;
    File sidecarDirectory;      // where its rebuilt copy goes
    struct stat dataStat {};    // of the file, or of the tree's top directory
    struct stat sidecarStat {};
    Header header;
    Layout layout;
    int badHeaderCopies = 0;
    // A tree: its recorded files, what lies in it now, and the file table.
    std::unique_ptr<TreeFiles> tree;
    TreeListing listing;
    std::uint64_t fileTableAt = 0;  // the copy of the file table read, whose hash is the header's
    int badFileTableCopies = 0;

    // The protected contents, from the file or the tree's files.
    bool readData(std::uint8_t* to, std::size_t bytes, std::uint64_t at) const {
        if (tree) return tree->read(to, bytes, at);
        return FileSource(data, static_cast<std::uint64_t>(dataStat.st_size)).read(to, bytes, at);
    }
    std::uint64_t presentBytes() const {
        return tree ? tree->presentBytes() : static_cast<std::uint64_t>(dataStat.st_size);
    }
};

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

// The file table as the inspection found it, read again for a rewritten sidecar.
std::vector<std::uint8_t> fileTableOf(const Inspection& in) {
    if (in.header.version != kFormatTree) return {};
    std::vector<std::uint8_t> table(static_cast<std::size_t>(in.header.fileTableBytes));
    if (in.sidecar.readAt(table.data(), table.size(), in.fileTableAt) != table.size() ||
        fileTableHash(table) != in.header.fileTableHash)
        throw IoError(in.sidecarPath + ": its file table changed during this run; nothing was replaced");
    return table;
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

Inspection inspect(const std::string& named, const Settings& settings);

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

// The files whose temporary files a run looks for: the data file, its
// sidecar and its repair journal.
std::vector<std::string> tempTargets(const std::string& dataPath, const std::string& sidecarTarget) {
    return {dataPath, sidecarTarget, journalPathFor(dataPath),
            directoryOf(dataPath) + "/" + undoNameFor(baseName(dataPath))};
}

// A tree's: the sidecar's, beside it; inside the tree only the one file its
// temporary record proves to be ours (see removeTreeLeftovers).
std::vector<std::string> tempTargets(const Inspection& in) {
    if (!in.tree) return tempTargets(in.dataPath, in.sidecarTarget);
    const std::string beside = directoryOf(in.sidecarTarget) + "/";
    return {in.sidecarTarget, beside + treeUndoName(in.sidecarTarget), beside + treeJournalName(in.sidecarTarget)};
}

void removeTreeLeftovers(const Inspection& in, bool remove) {
    if (in.tree) TreeTempRecord(in.sidecarTarget).removeLeftover(in.tree->top(), in.dataPath, remove);
}

// A repair holds the locks of the file and its sidecar from the first read
// to the last write; a tree's files are locked one by one as they are
// rewritten, the sidecar for the whole run.
void lockForRepair(const Inspection& in) {
    if (!in.tree) {
        in.data.lock();
        requireNamedBeneath(in.directory, in.dataName, in.data);
    }
    in.sidecar.lockForWriting();
}

// The file was modified later than it was protected (format 2 records when).
bool modifiedAfterProtect(const Inspection& in) {
    if (in.header.version != kFormatV2) return false;
    const struct timespec& m = in.dataStat.st_mtim;
    return m.tv_sec > in.header.mtimeSeconds ||
           (m.tv_sec == in.header.mtimeSeconds && static_cast<std::uint32_t>(m.tv_nsec) > in.header.mtimeNanoseconds);
}

// Which sidecar a journal or an undo record belongs to: XXH3-64 of its header.
std::uint64_t sidecarHashOf(const Header& header) {
    const std::vector<std::uint8_t> block = encodeHeader(header);
    return XXH3_64bits(block.data(), block.size());
}

// The bytes are one whole data cell of the file and pass the sidecar's
// checksum for it: the trusted record's, or where neither copy of the
// unit's record checks, the entry of either copy as it stands.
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

// What a journal beside the file must agree with.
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

// ---- checking and restoring units ------------------------------------------

struct UnitResult {
    int badData = 0;
    int badParity = 0;
    int badRecords = 0;
    bool missingBytes = false;
    bool lost = false;
    bool trusted = true;  // a record of the unit passed its own check
    bool clean = false;   // every cell, both records and every byte as recorded
    std::uint64_t correctedBytes = 0;
    FileHash digest;      // XXH3-128 of the unit's data, restored where it was damaged
};

// Per slot: one unit as read, its records and checksums.
struct Slot {
    std::vector<std::uint8_t> data, parity, recordA, recordB;
    std::vector<std::uint64_t> checksums, entriesA, entriesB;
    std::vector<char> good, goodAtFirst;
    UnitResult result;
};

// Per worker: the received unit, kept while it is restored.
struct Scratch {
    std::vector<std::uint8_t> data, parity;
    std::vector<ByteRange> ranges;
    std::vector<std::uint64_t> changed;  // bytes restored in each row
    std::vector<std::pair<int, int>> runs;
};

// Units checked side by side: 16 cells of each row in one read.
inline constexpr int kGroupUnits = 16;
struct GroupUnit {
    std::vector<std::uint64_t> entries;
    std::unique_ptr<HashState> hash;
    bool clean = false;
    FileHash digest;
};
struct GroupSlot {
    std::vector<std::uint8_t> row, recordA, recordB;
    std::vector<GroupUnit> units;
};

class UnitChecker {
public:
    UnitChecker(const Inspection& in, const CodeObjects& codes, RSAlgorithm algorithm)
        : in_(in), l_(in.layout), codes_(codes), algorithm_(algorithm), n_(l_.n), k_(l_.k) {
        // No unit holds more data than the file: a layout claiming huge
        // rows for a small file costs no more memory than the file.
        const auto width = std::min(l_.cellWidth, l_.depth);
        dataBytes_ = static_cast<std::size_t>(std::min(width * static_cast<std::uint64_t>(k_), l_.fileLength));
        parityBytes_ = static_cast<std::size_t>(width * static_cast<std::uint64_t>(n_ - k_));
    }

    std::uint64_t slotBytes() const { return dataBytes_ + parityBytes_; }

    void prepare(Slot& slot) const {
        slot.data.resize(dataBytes_);
        slot.parity.resize(parityBytes_);
        slot.recordA.resize(l_.recordSize);
        slot.recordB.resize(l_.recordSize);
        slot.checksums.resize(static_cast<std::size_t>(n_));
        slot.entriesA.resize(static_cast<std::size_t>(n_));
        slot.entriesB.resize(static_cast<std::size_t>(n_));
        slot.good.resize(static_cast<std::size_t>(n_));
    }
    void prepare(Scratch& scratch) const {
        scratch.data.resize(dataBytes_);
        scratch.parity.resize(parityBytes_);
        scratch.ranges.resize(static_cast<std::size_t>(n_));
        scratch.changed.resize(static_cast<std::size_t>(n_));
        scratch.runs.reserve(static_cast<std::size_t>(n_));
    }

    // Reads unit u and checks every cell.  A unit that is not clean is
    // restored in memory unless quickOnly; its result then says what was
    // wrong and whether it could be restored.
    void examine(std::uint64_t u, Slot& slot, Scratch& scratch, int worker, bool quickOnly) const {
        UnitResult& r = slot.result;
        r = UnitResult{};
        const int length = l_.unitDataLength(u);
        const int width = l_.unitWidth(u);
        r.missingBytes = readData(u, slot, length, width);
        readParity(u, slot, width);
        readOrZero(slot.recordA, l_.recordOffsetA(u));
        readOrZero(slot.recordB, l_.recordOffsetB(u));
        const bool validA = decodeRecord(slot.recordA.data(), n_, u, slot.entriesA.data());
        const bool validB = decodeRecord(slot.recordB.data(), n_, u, slot.entriesB.data());
        r.badRecords = !validA + !validB;
        r.trusted = validA || validB;
        if (!validA) readRecordEntries(slot.recordA.data(), n_, slot.entriesA.data());
        if (!validB) readRecordEntries(slot.recordB.data(), n_, slot.entriesB.data());
        // A cell is good when its checksum is one a valid record holds; with
        // neither record valid, when it is either record's entry.
        auto matches = [&](int row) {
            const std::uint64_t c = slot.checksums[static_cast<std::size_t>(row)];
            const std::uint64_t a = slot.entriesA[static_cast<std::size_t>(row)];
            const std::uint64_t b = slot.entriesB[static_cast<std::size_t>(row)];
            return ((validA || !r.trusted) && c == a) || ((validB || !r.trusted) && c == b);
        };
        auto span = [&](int row) { return rowSpan(slot.data.data(), length, slot.parity.data(), width, k_, row); };
        int bad = 0;
        for (int row = 0; row < n_; ++row) {
            const RowSpan s = span(row);
            checksum(slot, u, row, s);
            const bool good = s.length == 0 || matches(row);
            slot.good[static_cast<std::size_t>(row)] = good;
            bad += good ? 0 : 1;
        }
        slot.goodAtFirst = slot.good;
        if (bad == 0 && r.badRecords == 0 && slot.recordA == slot.recordB) {
            r.clean = true;
            r.digest = hash128(slot.data.data(), static_cast<std::size_t>(length));
            return;
        }
        if (quickOnly) return;
        if (bad > 0) restore(u, slot, scratch, worker, length, width, bad, matches);
        r.digest = hash128(slot.data.data(), static_cast<std::size_t>(length));
    }

    // The record of the unit as it now stands.
    void encodeCurrentRecord(std::uint64_t u, Slot& slot) const {
        encodeRecord(slot.checksums.data(), n_, u, slot.recordA.data());
    }

    // The clean check of `count` units side by side in one stripe (format 2),
    // reading each row once for all of them: one read of count cells per
    // row instead of one per cell.  Marks each unit clean, with its digest,
    // or not; the units not clean are then examined one by one.
    void quickGroup(std::uint64_t first, int count, GroupSlot& g) const {
        const int width0 = l_.unitWidth(first);
        int total = 0;
        for (int i = 0; i < count; ++i) {
            GroupUnit& unit = g.units[static_cast<std::size_t>(i)];
            const std::uint64_t u = first + static_cast<std::uint64_t>(i);
            unit.clean = readWholeRecords(u, g) && decodeRecord(g.recordA.data(), n_, u, unit.entries.data());
            XXH3_128bits_reset(unit.hash->state);
            total += l_.unitWidth(u);
        }
        for (int row = 0; row < n_; ++row) {
            std::uint64_t at;
            std::size_t want;
            if (row < k_) {
                at = l_.rowOffset(first, row);
                if (at >= l_.fileLength) continue;  // rows past the end of a short stripe: empty cells
                want = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(total),
                                                                        l_.fileLength - at));
                if (!in_.readData(g.row.data(), want, at)) return markAll(count, g);
            } else {
                at = l_.parityRowOffset(first, row - k_);
                want = static_cast<std::size_t>(total);
                if (in_.sidecar.readAt(g.row.data(), want, at) != want) return markAll(count, g);
            }
            for (int i = 0; i < count; ++i) {
                GroupUnit& unit = g.units[static_cast<std::size_t>(i)];
                if (!unit.clean) continue;
                const std::uint64_t u = first + static_cast<std::uint64_t>(i);
                const std::size_t offset = static_cast<std::size_t>(i) * static_cast<std::size_t>(width0);
                const std::size_t length =
                    row < k_ ? static_cast<std::size_t>(l_.rowLength(u, row)) : static_cast<std::size_t>(l_.unitWidth(u));
                if (length == 0) continue;
                if (row < k_) XXH3_128bits_update(unit.hash->state, g.row.data() + offset, length);
                unit.clean = rowChecksum(g.row.data() + offset, length, u, n_, row) ==
                             unit.entries[static_cast<std::size_t>(row)];
            }
        }
        for (int i = 0; i < count; ++i) {
            GroupUnit& unit = g.units[static_cast<std::size_t>(i)];
            if (unit.clean) {
                unit.digest = digest(unit.hash->state);
            }
        }
    }

    void prepare(GroupSlot& g) const {
        g.row.resize(static_cast<std::size_t>(kGroupUnits) * l_.cellWidth);
        g.recordA.resize(l_.recordSize);
        g.recordB.resize(l_.recordSize);
        g.units.resize(kGroupUnits);
        for (auto& unit : g.units) {
            unit.entries.resize(static_cast<std::size_t>(n_));
            unit.hash = std::make_unique<HashState>();
        }
    }

private:
    bool readWholeRecords(std::uint64_t u, GroupSlot& g) const {
        return in_.sidecar.readAt(g.recordA.data(), l_.recordSize, l_.recordOffsetA(u)) == l_.recordSize &&
               in_.sidecar.readAt(g.recordB.data(), l_.recordSize, l_.recordOffsetB(u)) == l_.recordSize &&
               g.recordA == g.recordB;
    }
    void markAll(int count, GroupSlot& g) const {
        for (int i = 0; i < count; ++i) g.units[static_cast<std::size_t>(i)].clean = false;
    }

    // Returns whether bytes were missing (read as zeros).
    bool readData(std::uint64_t u, Slot& slot, int length, int width) const {
        bool missing = false;
        auto readRun = [&](std::uint8_t* to, std::size_t bytes, std::uint64_t at) {
            missing |= !in_.readData(to, bytes, at);
        };
        if (l_.rowsAdjacent()) {
            readRun(slot.data.data(), static_cast<std::size_t>(length), l_.rowOffset(u, 0));
            return missing;
        }
        for (int row = 0; row < k_ && row * width < length; ++row)
            readRun(slot.data.data() + row * width, static_cast<std::size_t>(l_.rowLength(u, row)),
                    l_.rowOffset(u, row));
        return missing;
    }

    void readParity(std::uint64_t u, Slot& slot, int width) const {
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(n_ - k_);
        if (l_.rowsAdjacent()) {
            readRange(slot.parity.data(), bytes, l_.parityRowOffset(u, 0));
            return;
        }
        for (int j = 0; j < n_ - k_; ++j)
            readRange(slot.parity.data() + j * width, static_cast<std::size_t>(width), l_.parityRowOffset(u, j));
    }

    template <class Matches>
    void restore(std::uint64_t u, Slot& slot, Scratch& scratch, int worker, int length, int width, int bad,
                 const Matches& matches) const {
        UnitResult& r = slot.result;
        const std::size_t parityBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(n_ - k_);
        auto span = [&](int row) { return rowSpan(slot.data.data(), length, slot.parity.data(), width, k_, row); };
        auto known = [&](int row) {
            return rowSpan(scratch.data.data(), length, scratch.parity.data(), width, k_, row);
        };
        // The scratch copy holds, row by row, the bytes known right: as
        // received for the good rows, as restored for each row once it checks.
        std::memcpy(scratch.data.data(), slot.data.data(), static_cast<std::size_t>(length));
        std::memcpy(scratch.parity.data(), slot.parity.data(), parityBytes);
        std::vector<std::uint64_t>& changed = scratch.changed;
        std::fill(changed.begin(), changed.end(), 0);
        auto differing = [&](int row) {
            const RowSpan now = span(row), was = known(row);
            std::uint64_t count = 0;
            for (int i = 0; i < now.length; ++i) count += now.bytes[i] != was.bytes[i];
            return count;
        };
        bool lastDecodeWhole = false;
        if (length == 0) {
            // A unit past the end of a short stripe: its parity is all zeros.
            std::fill(slot.parity.begin(), slot.parity.begin() + static_cast<std::ptrdiff_t>(parityBytes), 0);
            lastDecodeWhole = true;
            bad = 0;
            for (int row = k_; row < n_; ++row) {
                checksum(slot, u, row, span(row));
                if (slot.good[static_cast<std::size_t>(row)]) continue;
                if (matches(row)) {
                    slot.good[static_cast<std::size_t>(row)] = 1;
                    changed[static_cast<std::size_t>(row)] = differing(row);
                } else {
                    ++bad;
                }
            }
        }
        // Rounds, each decoding every codeword with some bad rows as erasures:
        //  - all of them, when there are at most n - k;
        //  - none: each codeword corrects up to (n - k) / 2 errors by itself;
        //  - the runs of adjacent bad rows, longest first, leaving room for
        //    errors elsewhere (a burst over scattered errors).
        // A round that makes no headway hands over to the next kind; one that
        // restores rows starts again from the first, since fewer bad rows may
        // now be within the erasure capacity.  Rows known right are put back
        // after each round, so a miscorrection cannot spoil them.
        enum class Round { AllErased, ErrorsOnly, RunsErased };
        Round kind = bad <= n_ - k_ ? Round::AllErased : Round::ErrorsOnly;
        for (int round = 0; round < 12 && bad > 0; ++round) {
            const int ranges = kind == Round::AllErased  ? badRowRanges(slot, length, width, scratch)
                               : kind == Round::RunsErased ? badRunRanges(slot, length, width, scratch)
                                                          : 0;
            if (kind == Round::RunsErased && ranges == 0) break;
            RSStripeReport report{};
            report.size = sizeof report;
            const Status status =
                zevcStripeDecode_8u(codes_.interleaver(worker, width), algorithm_, slot.data.data(), length,
                                    slot.parity.data(), scratch.ranges.data(), ranges, &report);
            if (status != StatusOk && status != StatusStripeDamaged)
                throw std::logic_error(std::string("stripe decoding refused: ") + zevcStatusText(status));
            lastDecodeWhole = status == StatusOk;
            int nowBad = 0;
            for (int row = 0; row < n_; ++row) {
                const RowSpan s = span(row), k = known(row);
                if (slot.good[static_cast<std::size_t>(row)]) {
                    std::memcpy(s.bytes, k.bytes, static_cast<std::size_t>(s.length));
                    continue;
                }
                checksum(slot, u, row, s);
                if (!matches(row)) {
                    ++nowBad;
                    continue;
                }
                slot.good[static_cast<std::size_t>(row)] = 1;
                changed[static_cast<std::size_t>(row)] = differing(row);
                std::memcpy(k.bytes, s.bytes, static_cast<std::size_t>(s.length));
            }
            const bool progress = nowBad < bad;
            bad = nowBad;
            if (progress)
                kind = bad <= n_ - k_ ? Round::AllErased : Round::ErrorsOnly;
            else if (kind == Round::AllErased)
                kind = Round::ErrorsOnly;
            else if (kind == Round::ErrorsOnly)
                kind = Round::RunsErased;
            else
                break;
        }
        // Without a trusted record the rows cannot be checked one by one: a
        // unit whose every codeword decoded is accepted, and the hash of the
        // whole file has the last word.
        r.lost = bad > 0 && (r.trusted || !lastDecodeWhole);
        for (int row = 0; row < n_; ++row) {
            if (!slot.good[static_cast<std::size_t>(row)] && !r.lost)
                changed[static_cast<std::size_t>(row)] = differing(row);
            if (!r.lost) r.correctedBytes += changed[static_cast<std::size_t>(row)];
            const bool badRow = r.trusted ? !slot.goodAtFirst[static_cast<std::size_t>(row)]
                                          : (r.lost || changed[static_cast<std::size_t>(row)] > 0);
            if (!r.trusted) slot.goodAtFirst[static_cast<std::size_t>(row)] = !badRow;
            if (!badRow) continue;
            if (row < k_)
                ++r.badData;
            else
                ++r.badParity;
        }
    }

    // Every bad row as an erasure range; the count of ranges.
    int badRowRanges(Slot& slot, int length, int width, Scratch& scratch) const {
        int ranges = 0;
        for (int row = 0; row < n_; ++row)
            if (!slot.good[static_cast<std::size_t>(row)]) addRange(slot, length, width, scratch, row, ranges);
        return ranges;
    }

    // The runs of two or more adjacent bad rows, longest first, within
    // n - k - 2 erasures so that each codeword keeps room for an error.
    int badRunRanges(Slot& slot, int length, int width, Scratch& scratch) const {
        std::vector<std::pair<int, int>>& runs = scratch.runs;  // (length, first row)
        runs.clear();
        for (int row = 0; row < n_;) {
            if (slot.good[static_cast<std::size_t>(row)]) {
                ++row;
                continue;
            }
            const int first = row;
            // Data and parity rows are apart, in two files: a run stops at k.
            while (row < n_ && !slot.good[static_cast<std::size_t>(row)] && (row != k_ || row == first)) ++row;
            if (row - first >= 2) runs.emplace_back(row - first, first);
        }
        std::sort(runs.begin(), runs.end(), [](auto a, auto b) { return a.first > b.first; });
        int ranges = 0, budget = n_ - k_ - 2;
        for (const auto& [runLength, first] : runs) {
            if (runLength > budget) continue;
            budget -= runLength;
            for (int row = first; row < first + runLength; ++row) addRange(slot, length, width, scratch, row, ranges);
        }
        return ranges;
    }

    void addRange(Slot& slot, int length, int width, Scratch& scratch, int row, int& ranges) const {
        const RowSpan span = rowSpan(slot.data.data(), length, slot.parity.data(), width, k_, row);
        scratch.ranges[static_cast<std::size_t>(ranges++)] = {span.offset, span.length};
    }

    void readRange(std::uint8_t* to, std::size_t bytes, std::uint64_t offset) const {
        const std::size_t got = in_.sidecar.readAt(to, bytes, offset);
        std::fill(to + got, to + bytes, 0);
    }
    void readOrZero(std::vector<std::uint8_t>& buffer, std::uint64_t offset) const {
        readRange(buffer.data(), buffer.size(), offset);
    }
    void checksum(Slot& slot, std::uint64_t u, int row, const RowSpan& span) const {
        slot.checksums[static_cast<std::size_t>(row)] =
            rowChecksum(span.bytes, static_cast<std::size_t>(span.length), u, n_, row);
    }

    const Inspection& in_;
    const Layout& l_;
    const CodeObjects& codes_;
    RSAlgorithm algorithm_;
    int n_, k_;
    std::size_t dataBytes_ = 0, parityBytes_ = 0;
};

// ---- passes over the units --------------------------------------------------

// Runs `examine` over the given units (all of them when `units` is null) on
// the workers, and hands each slot, in order, to `consume`.
template <class Consume>
void runUnits(const Inspection& in, const UnitChecker& checker, int workers, const std::vector<std::uint64_t>* units,
              bool quickOnly, Consume&& consume) {
    const std::uint64_t count = units ? units->size() : in.layout.units;
    const int slots = slotCount(workers, checker.slotBytes());
    workers = std::min(workers, slots);
    std::vector<Slot> slotBuffers(static_cast<std::size_t>(slots));
    for (auto& slot : slotBuffers) checker.prepare(slot);
    std::vector<Scratch> scratch(static_cast<std::size_t>(workers));
    for (auto& sc : scratch) checker.prepare(sc);
    auto unitAt = [&](std::uint64_t i) { return units ? (*units)[i] : i; };
    runStripes(
        count, workers, slots,
        [&](std::uint64_t i, int slotIndex, int worker) {
            checker.examine(unitAt(i), slotBuffers[static_cast<std::size_t>(slotIndex)],
                            scratch[static_cast<std::size_t>(worker)], worker, quickOnly);
        },
        [&](std::uint64_t i, int slotIndex) {
            consume(i, unitAt(i), slotBuffers[static_cast<std::size_t>(slotIndex)]);
        });
}

// Lost byte ranges, merged as they come: each data row keeps one open range
// that the same row of the next unit extends.
class LostRanges {
public:
    explicit LostRanges(int rows) : open_(static_cast<std::size_t>(rows), {0, 0}) {}
    void add(int row, std::uint64_t offset, std::uint64_t length) {
        if (length == 0) return;
        auto& o = open_[static_cast<std::size_t>(row)];
        if (o.second != 0 && o.first + o.second == offset) {
            o.second += length;
            return;
        }
        if (o.second != 0) done_.push_back(o);
        o = {offset, length};
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> finish() {
        for (auto& o : open_)
            if (o.second != 0) done_.push_back(o);
        std::sort(done_.begin(), done_.end());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
        for (const auto& r : done_) {
            if (!merged.empty() && merged.back().first + merged.back().second >= r.first) {
                merged.back().second =
                    std::max(merged.back().first + merged.back().second, r.first + r.second) - merged.back().first;
                continue;
            }
            merged.push_back(r);
        }
        return merged;
    }

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> open_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> done_;
};

struct DamagedUnit {
    std::uint64_t unit = 0;
    UnitResult result;
    bool accepted = false;  // restored, and its restoration is to be written
};

// What a check of the whole pair found.
struct Analysis {
    std::vector<DamagedUnit> damaged;
    std::uint64_t badDataRows = 0, badParityRows = 0, badRecords = 0, correctedBytes = 0, lostUnits = 0;
    bool missingBytes = false;
    std::uint64_t damagedDataBytes = 0;  // in the data cells found bad
    int worstUnitBadCells = 0;           // the most bad cells in one unit
    int worstUnitCellBytes = 0;          // the width of that unit's cells
    FileHash hash;
    bool hashMatches = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lostRanges;
    // The bad data cells of units restored without a trusted record, whose
    // restoration is handed over only once the file's hash agrees.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uncheckedRanges;
};

// Every unit checked; the damaged ones restored in memory.  The file hash is
// XXH3-128 of the units' XXH3-128 digests in order.  A restored unit whose
// records could not be trusted counts only when the whole file's hash agrees.
// A repair's hand on each unit restored with a trusted record, as it is
// restored: the unit's slot, in unit order.
using RestoredSink = std::function<void(std::uint64_t unit, Slot& slot)>;

Analysis analyse(const Inspection& in, const Settings& settings, const CodeObjects& codes, int workers,
                 const std::string& label, const RestoredSink* sink = nullptr) {
    const Layout& l = in.layout;
    const UnitChecker checker(in, codes, settings.algorithm);
    Analysis a;
    std::vector<FileHash> digests(l.units);
    {
        Progress progress(settings.progress, label, l.fileLength);
        if (l.rowsAdjacent()) {
            runUnits(in, checker, workers, nullptr, /*quickOnly=*/true, [&](std::uint64_t, std::uint64_t u, Slot& slot) {
                if (slot.result.clean)
                    digests[u] = slot.result.digest;
                else
                    a.damaged.push_back({u, {}, false});
                progress.advance(static_cast<std::uint64_t>(l.unitDataLength(u)));
            });
        } else {
            // Groups of units side by side, never across a stripe.
            const std::uint64_t perStripe = ceilDiv(l.blocks, kGroupUnits);
            const int slots = slotCount(workers, static_cast<std::uint64_t>(kGroupUnits) * l.cellWidth);
            std::vector<GroupSlot> groups(static_cast<std::size_t>(slots));
            for (auto& g : groups) checker.prepare(g);
            auto range = [&](std::uint64_t gi) {
                const std::uint64_t first = gi / perStripe * l.blocks + gi % perStripe * kGroupUnits;
                const std::uint64_t end = std::min(first + kGroupUnits, (gi / perStripe + 1) * l.blocks);
                return std::pair{first, static_cast<int>(end - first)};
            };
            runStripes(
                l.stripes * perStripe, std::min(workers, slots), slots,
                [&](std::uint64_t gi, int slotIndex, int) {
                    const auto [first, count] = range(gi);
                    checker.quickGroup(first, count, groups[static_cast<std::size_t>(slotIndex)]);
                },
                [&](std::uint64_t gi, int slotIndex) {
                    const auto [first, count] = range(gi);
                    for (int i = 0; i < count; ++i) {
                        const GroupUnit& unit = groups[static_cast<std::size_t>(slotIndex)].units[static_cast<std::size_t>(i)];
                        const std::uint64_t u = first + static_cast<std::uint64_t>(i);
                        if (unit.clean)
                            digests[u] = unit.digest;
                        else
                            a.damaged.push_back({u, {}, false});
                        progress.advance(static_cast<std::uint64_t>(l.unitDataLength(u)));
                    }
                });
        }
    }
    std::vector<std::uint64_t> units;
    units.reserve(a.damaged.size());
    for (const auto& d : a.damaged) units.push_back(d.unit);
    LostRanges lost(l.k), damaged(l.k);
    auto addLostRows = [&](std::uint64_t u, const std::vector<char>& goodAtFirst, bool all) {
        for (int row = 0; row < l.k; ++row)
            if (all || !goodAtFirst[static_cast<std::size_t>(row)])
                lost.add(row, l.rowOffset(u, row), static_cast<std::uint64_t>(l.rowLength(u, row)));
    };
    std::uint64_t damagedUnitBytes = 0;
    for (const std::uint64_t u : units) damagedUnitBytes += static_cast<std::uint64_t>(l.unitDataLength(u));
    Progress restoring(settings.progress && !units.empty(), label + ": damaged blocks", damagedUnitBytes);
    runUnits(in, checker, workers, &units, /*quickOnly=*/false, [&](std::uint64_t i, std::uint64_t u, Slot& slot) {
        const UnitResult& r = slot.result;
        a.damaged[i].result = r;
        restoring.advance(static_cast<std::uint64_t>(l.unitDataLength(u)));
        for (int row = 0; row < l.k; ++row)
            if (!slot.goodAtFirst[static_cast<std::size_t>(row)])
                a.damagedDataBytes += static_cast<std::uint64_t>(l.rowLength(u, row));
        if (r.badData + r.badParity > a.worstUnitBadCells) {
            a.worstUnitBadCells = r.badData + r.badParity;
            a.worstUnitCellBytes = l.unitWidth(u);
        }
        digests[u] = r.digest;
        for (int row = 0; row < l.k && !r.trusted; ++row)
            if (!slot.goodAtFirst[static_cast<std::size_t>(row)])
                damaged.add(row, l.rowOffset(u, row), static_cast<std::uint64_t>(l.rowLength(u, row)));
        if (r.lost) {
            ++a.lostUnits;
            addLostRows(u, slot.goodAtFirst, false);
        } else if (sink && r.trusted) {
            (*sink)(u, slot);
        }
        if (sink && i == units.size() / 2) faultPoint("repair-half");
        a.badDataRows += static_cast<std::uint64_t>(r.badData);
        a.badParityRows += static_cast<std::uint64_t>(r.badParity);
        a.badRecords += static_cast<std::uint64_t>(r.badRecords);
        a.correctedBytes += r.correctedBytes;
        a.missingBytes |= r.missingBytes;
    });
    HashState hash;
    for (const auto& d : digests) addDigest(hash.state, d);
    a.hash = digest(hash.state);
    a.hashMatches = a.hash == in.header.fileHash;
    for (auto& d : a.damaged) {
        d.accepted = !d.result.lost && (d.result.trusted || a.hashMatches);
        if (!d.result.lost && !d.accepted) {
            // Decoded without a trusted record, and the file's hash disagrees:
            // nothing in the unit can be vouched for.
            ++a.lostUnits;
            a.correctedBytes -= d.result.correctedBytes;
            addLostRows(d.unit, {}, true);
        }
    }
    a.lostRanges = lost.finish();
    a.uncheckedRanges = damaged.finish();
    if (!a.hashMatches && a.lostUnits == 0) {
        // Every cell checks and yet the contents differ: nothing is trusted.
        for (auto& d : a.damaged) d.accepted = false;
        a.correctedBytes = 0;
        if (l.fileLength > 0) a.lostRanges = {{0, l.fileLength}};
    }
    return a;
}

// Each recorded file of a tree that is not intact, and the files added since.
void reportMembers(const TreeFiles& tree, const TreeListing& listing, const Analysis& a,
                   const TreeRestoration& restored, FileReport& r) {
    const std::vector<ByteRanges> unchecked = rangesByFile(tree, a.uncheckedRanges);
    std::vector<ByteRanges> lost = rangesByFile(tree, a.lostRanges);
    r.tree = true;
    r.files = tree.size();
    // What each file's report says, a byte a file first, so that the reports
    // take exactly their own room however many files a table names.
    std::vector<char> reported(tree.size(), 0);
    auto damagedAt = [&](std::size_t i) { return restored.differing()[i] > 0 || !unchecked[i].empty(); };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const TreeFiles::Member& file = tree.member(i);
        // Cells lost across a file's boundary need not have touched it.
        if (!lost[i].empty() && !damagedAt(i) && tree.holdsRecorded(i)) lost[i].clear();
        const bool present = file.state == TreeFiles::State::Present;
        const bool whole = present && !damagedAt(i) &&
                           static_cast<std::uint64_t>(file.seen.size) == tree.entries()[i].size;
        reported[i] = !lost[i].empty() || !whole || tree.changedSinceProtect(i);
    }
    r.members.reserve(static_cast<std::size_t>(std::count(reported.begin(), reported.end(), 1)));
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (!reported[i]) continue;
        const TreeEntry& e = tree.entries()[i];
        const TreeFiles::Member& file = tree.member(i);
        MemberReport& m = r.members.emplace_back();
        m.name = e.name;
        m.recordedLength = e.size;
        m.missing = file.state == TreeFiles::State::Missing;
        m.notRegular = file.state == TreeFiles::State::NotRegular;
        m.actualLength = file.state == TreeFiles::State::Present ? static_cast<std::uint64_t>(file.seen.size) : 0;
        m.changedSinceProtect = tree.changedSinceProtect(i);
        m.damaged = damagedAt(i);
        m.lostRanges = std::move(lost[i]);
        r.changedSinceProtect |= m.changedSinceProtect;
        const bool whole = !m.damaged && !m.missing && !m.notRegular && m.actualLength == m.recordedLength;
        m.outcome = !m.lostRanges.empty() || m.notRegular ? Outcome::Lost
                    : !whole                              ? Outcome::Repairable
                                                          : Outcome::Intact;
    }
    std::set_difference(listing.files.begin(), listing.files.end(), tree.entries().begin(), tree.entries().end(),
                        std::back_inserter(r.added), TreeNameLess{});
}

FileReport reportOf(const Inspection& in, const Analysis& a, const TreeRestoration* restored = nullptr) {
    FileReport r;
    r.file = in.file;
    r.sidecar = in.sidecarPath;
    r.version = in.header.version;
    r.code = in.header.code;
    r.depth = in.header.depth;
    r.recordedLength = in.header.fileLength;
    // A tree's files report their own lengths.
    r.actualLength = in.tree ? in.header.fileLength : static_cast<std::uint64_t>(in.dataStat.st_size);
    r.sidecarLength = static_cast<std::uint64_t>(in.sidecarStat.st_size);
    r.stripes = in.layout.stripes;
    r.units = in.layout.units;
    for (const auto& d : a.damaged)
        if (d.result.badData > 0 || d.result.badParity > 0 || d.result.missingBytes) ++r.damagedUnits;
    r.lostUnits = a.lostUnits;
    r.badDataRows = a.badDataRows;
    r.damagedBytes = a.damagedDataBytes;
    r.worstBlockBadCells = a.worstUnitBadCells;
    r.worstBlockCellBytes = a.worstUnitCellBytes > 0 || in.layout.units == 0 ? a.worstUnitCellBytes
                                                                              : in.layout.unitWidth(0);
    r.badParityRows = a.badParityRows;
    r.badRecords = a.badRecords;
    r.badHeaderCopies = in.badHeaderCopies;
    r.correctedBytes = a.correctedBytes;
    r.hashMatches = a.hashMatches;
    r.lostRanges = a.lostRanges;
    r.dataDamaged = a.badDataRows > 0 || a.missingBytes || r.actualLength != r.recordedLength;
    r.badFileTableCopies = in.badFileTableCopies;
    r.sidecarDamaged = in.badHeaderCopies > 0 || in.badFileTableCopies > 0 || a.badParityRows > 0 ||
                       a.badRecords > 0 || r.sidecarLength != in.layout.sidecarLength;
    bool lost = a.lostUnits > 0 || !a.hashMatches;
    if (in.tree) {
        reportMembers(*in.tree, in.listing, a, *restored, r);
        for (const MemberReport& m : r.members) {
            lost |= m.outcome == Outcome::Lost;
            r.dataDamaged |= m.outcome != Outcome::Intact;
        }
    }
    if (in.header.name != baseName(in.tree ? in.dataPath : in.file)) {
        if (lost)
            throw BadInput(in.sidecarPath + ": the sidecar of '" + in.header.name + "', whose contents differ from '" +
                           baseName(in.file) + "'");
        r.recordedName = in.header.name;
    }
    r.changedSinceProtect = modifiedAfterProtect(in);
    r.outcome = lost ? Outcome::Lost : (r.dataDamaged || r.sidecarDamaged) ? Outcome::Repairable : Outcome::Intact;
    return r;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The header copies, and a tree's two file table copies.
void writeHeaders(const File& sidecar, const Header& header, const std::vector<std::uint8_t>& fileTable) {
    const std::vector<std::uint8_t> block = encodeHeader(header);
    const Layout l = header.layout();
    for (std::uint64_t offset : l.headerOffsets()) sidecar.writeAt(block.data(), block.size(), offset);
    if (header.version != kFormatTree) return;
    sidecar.writeAt(fileTable.data(), fileTable.size(), l.fileTableA);
    sidecar.writeAt(fileTable.data(), fileTable.size(), l.fileTableB);
}

// A unit's parity rows and both of its records, from its slot.
void writeUnitSidecar(const Layout& l, const UnitChecker& checker, const File& to, std::uint64_t u, Slot& slot) {
    const int width = l.unitWidth(u);
    const std::size_t parityBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(l.n - l.k);
    if (l.rowsAdjacent()) {
        to.writeAt(slot.parity.data(), parityBytes, l.parityRowOffset(u, 0));
    } else {
        for (int j = 0; j < l.n - l.k; ++j)
            to.writeAt(slot.parity.data() + j * width, static_cast<std::size_t>(width), l.parityRowOffset(u, j));
    }
    checker.encodeCurrentRecord(u, slot);
    to.writeAt(slot.recordA.data(), l.recordSize, l.recordOffsetA(u));
    to.writeAt(slot.recordA.data(), l.recordSize, l.recordOffsetB(u));
}

// A restored unit's data cells that were bad, handed to a tree's restoration.
void addRestoredRows(const Layout& l, std::uint64_t u, const Slot& slot, TreeRestoration& restoration) {
    const int width = l.unitWidth(u);
    for (int row = 0; row < l.k; ++row) {
        const int length = l.rowLength(u, row);
        if (length == 0 || slot.goodAtFirst[static_cast<std::size_t>(row)]) continue;
        restoration.add(l.rowOffset(u, row), slot.data.data() + row * width, static_cast<std::size_t>(length));
    }
}

JournalTarget journalTargetOf(const Inspection& in) {
    JournalTarget t;
    t.fileLength = in.header.fileLength;
    t.fileHash = in.header.fileHash;
    t.sidecarHash = sidecarHashOf(in.header);
    t.before = FileIdentity::of(in.dataStat);
    return t;
}

// Completes a repair that was interrupted: true when a journal was replayed.
// A journal that does not check is set aside, never replayed: the sidecar
// repairs the file as if there were none; `setAside` says where it went.
bool completePendingRepair(const Inspection& in, std::uint64_t* bytes, std::string* setAside) {
    const std::string name = journalNameFor(in.dataName);
    const JournalCheck check = journalCheckOf(in);
    const JournalFinding found = findJournal(in.directory, name, check);
    if (found.state == JournalState::Absent) return false;
    if (found.state == JournalState::Unusable) {
        const std::string aside = setAsideJournal(in.directory, name);
        std::fprintf(stderr, "zevdi: %s/%s: the repair journal %s; set aside as %s and not replayed (the sidecar "
                     "repairs the file)\n", in.directory.path().c_str(), name.c_str(), found.problem.c_str(),
                     aside.c_str());
        *setAside = aside;
        return false;
    }
    const File data = reopenBeneath(in.directory, in.dataName, check.now, O_WRONLY);
    *bytes = replayJournal(in.directory, name, in.dataName, data, check);
    return true;
}

// The bytes are part of one data cell of a tree's stream at `offset` and,
// with the rest of the cell as the stream holds it now, pass the sidecar's
// checksum for that cell: a tree's journal holds each cell's part in one
// file.
bool treeCellMatches(const Inspection& in, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    const Layout& l = in.layout;
    if (l.stripeData == 0 || l.depth == 0 || l.cellWidth == 0) return false;
    const std::uint64_t stripe = offset / l.stripeData, within = offset % l.stripeData;
    const std::uint64_t row = within / l.depth, column = within % l.depth;
    if (row >= static_cast<std::uint64_t>(l.k)) return false;
    const std::uint64_t u = stripe * l.blocks + column / l.cellWidth;
    if (u >= l.units) return false;
    const int r = static_cast<int>(row);
    const std::uint64_t start = l.rowOffset(u, r);
    const auto cellLength = static_cast<std::size_t>(l.rowLength(u, r));
    if (offset < start || offset - start + length > cellLength) return false;
    std::vector<std::uint8_t> cell(cellLength);
    in.tree->read(cell.data(), cell.size(), start);
    std::memcpy(cell.data() + (offset - start), bytes, length);
    return cellMatchesSidecar(in, start, cell.data(), cell.size());
}

// Completes the in-place repair of a tree's file (one inode under several
// names) that was interrupted: true when its journal, beside the sidecar,
// was replayed.  It must belong to this sidecar and to one of the tree's
// files with several links, in the state the repair checked; otherwise it
// is set aside and the sidecar repairs the tree as if there were none.
bool completeTreeJournal(const Inspection& in, std::uint64_t* bytes, std::string* setAside) {
    const TreeFiles& tree = *in.tree;
    const std::string name = treeJournalName(in.sidecarTarget);
    struct stat st {};
    if (fstatat(in.sidecarDirectory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    std::string problem = "belongs to no file of the tree with several names";
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const TreeFiles::Member& m = tree.member(i);
        if (m.state != TreeFiles::State::Present || m.seen.links < 2) continue;
        const TreeEntry& e = tree.entries()[i];
        JournalCheck check;
        check.fileLength = e.size;
        check.fileHash = e.hash;
        check.sidecarHash = sidecarHashOf(in.header);
        check.now = m.seen;
        check.modifiedAfterProtect = tree.changedSinceProtect(i);
        check.cellMatches = [&in, &e](std::uint64_t offset, const std::uint8_t* cell, std::size_t length) {
            return treeCellMatches(in, e.start + offset, cell, length);
        };
        const JournalFinding found = findJournal(in.sidecarDirectory, name, check);
        if (found.state == JournalState::Absent) return false;
        if (found.state == JournalState::Unusable) {
            problem = found.problem;
            continue;
        }
        const std::size_t slash = e.name.rfind('/');
        const File parent =
            openDirectoryBeneath(tree.top(), slash == std::string::npos ? std::string() : e.name.substr(0, slash));
        const File data = reopenBeneath(parent, baseName(e.name), check.now, O_WRONLY);
        *bytes = replayJournal(in.sidecarDirectory, name, parent, baseName(e.name), data, check, "tree-inplace-range");
        return true;
    }
    *setAside = setAsideJournal(in.sidecarDirectory, name);
    std::fprintf(stderr, "zevdi: %s/%s: the repair journal %s; set aside as %s and not replayed (the sidecar "
                 "repairs the tree)\n", in.sidecarDirectory.path().c_str(), name.c_str(), problem.c_str(),
                 setAside->c_str());
    return false;
}

std::string protectedName(const std::string& file) {
    std::string name = baseName(file);
    if (name.size() > kMaxNameBytesV2) throw BadInput(file + ": the name is too long to record");
    return name;
}

}  // namespace

// ---- protect --------------------------------------------------------------

// The parity cells and records of units side by side in one stripe, written
// together: the cells of one row of consecutive units lie one after another
// in the sidecar, as do their records, so kGroupUnits units cost n - k + 2
// writes instead of a write per cell.
class SidecarBatch {
public:
    SidecarBatch(const Layout& l, const File& out)
        : l_(l), out_(out), parity_(static_cast<std::size_t>(l.n - l.k) * kGroupUnits * kCellWidth),
          records_(static_cast<std::size_t>(kGroupUnits) * l.recordSize) {}

    void add(std::uint64_t u, const std::uint8_t* parity, const std::uint8_t* record) {
        if (count_ == 0) first_ = u;
        const int w = l_.unitWidth(u);
        for (int j = 0; j < l_.n - l_.k; ++j)
            std::memcpy(&parity_[(static_cast<std::size_t>(j) * kGroupUnits + static_cast<std::size_t>(count_)) *
                                 kCellWidth],
                        parity + j * w, static_cast<std::size_t>(w));
        std::memcpy(&records_[static_cast<std::size_t>(count_) * l_.recordSize], record, l_.recordSize);
        width_ += static_cast<std::size_t>(w);
        ++count_;
        if (count_ == kGroupUnits || (u + 1) % l_.blocks == 0 || u + 1 == l_.units) flush();
    }

private:
    void flush() {
        for (int j = 0; j < l_.n - l_.k; ++j)
            out_.writeAt(&parity_[static_cast<std::size_t>(j) * kGroupUnits * kCellWidth], width_,
                         l_.parityRowOffset(first_, j));
        const std::size_t records = static_cast<std::size_t>(count_) * l_.recordSize;
        out_.writeAt(records_.data(), records, l_.recordOffsetA(first_));
        out_.writeAt(records_.data(), records, l_.recordOffsetB(first_));
        count_ = 0;
        width_ = 0;
    }

    const Layout& l_;
    const File& out_;
    std::vector<std::uint8_t> parity_, records_;
    std::uint64_t first_ = 0;
    int count_ = 0;
    std::size_t width_ = 0;
};

// Writes the sidecar of `source` for `header` (its hash is filled in here)
// to a temporary file committed over `target`.  `requireUnchanged` refuses
// when the source changed while it was read.
template <class RequireUnchanged>
void writeSidecar(Header& header, const Layout& l, const DataSource& source, const Settings& settings,
                  const std::string& label, const std::string& target, mode_t mode,
                  const std::vector<std::uint8_t>& fileTable, RequireUnchanged&& requireUnchanged) {
    TempFile temp(target);
    const File& out = temp.file();
    if (fchmod(out.fd(), mode & 0666) != 0) throw IoError(temp.path() + ": " + errnoText(errno));
    out.truncate(l.sidecarLength);

    int workers = workerCount(settings);
    const CodeObjects codes(header.code, l, workers);


    const auto width = static_cast<std::size_t>(std::min(l.cellWidth, l.depth));
    const std::size_t dataBytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(width * static_cast<std::size_t>(l.k), l.fileLength));
    const std::size_t parityBytes = width * static_cast<std::size_t>(l.n - l.k);
    const int slots = slotCount(workers, dataBytes + parityBytes);
    workers = std::min(workers, slots);
    struct ProtectSlot {
        std::vector<std::uint8_t> data, parity, record;
        std::vector<std::uint64_t> checksums;
        FileHash digest;
    };
    std::vector<ProtectSlot> buffers(static_cast<std::size_t>(slots));
    for (auto& b : buffers) {
        b.data.resize(dataBytes);
        b.parity.resize(parityBytes);
        b.record.resize(l.recordSize);
        b.checksums.resize(static_cast<std::size_t>(l.n));
    }
    HashState hash;
    SidecarBatch batch(l, out);
    {
        Progress progress(settings.progress, "protect " + baseName(label), l.fileLength);
        runStripes(
            l.units, workers, slots,
            [&](std::uint64_t u, int slotIndex, int worker) {
                ProtectSlot& b = buffers[static_cast<std::size_t>(slotIndex)];
                const int length = l.unitDataLength(u);
                const int w = l.unitWidth(u);
                auto read = [&](std::uint8_t* to, std::size_t bytes, std::uint64_t at) {
                    if (!source.read(to, bytes, at)) throw IoError(label + ": the file changed while it was read");
                };
                if (l.rowsAdjacent()) {
                    read(b.data.data(), static_cast<std::size_t>(length), l.rowOffset(u, 0));
                } else {
                    for (int row = 0; row < l.k && row * w < length; ++row)
                        read(b.data.data() + row * w, static_cast<std::size_t>(l.rowLength(u, row)),
                             l.rowOffset(u, row));
                }
                const std::size_t unitParity = static_cast<std::size_t>(w) * static_cast<std::size_t>(l.n - l.k);
                if (length == 0) {
                    std::fill(b.parity.begin(), b.parity.begin() + static_cast<std::ptrdiff_t>(unitParity), 0);
                } else if (Status st = zevcStripeEncode_8u(codes.interleaver(worker, w), b.data.data(), length,
                                                           b.parity.data())) {
                    throw std::logic_error(std::string("stripe encoding refused: ") + zevcStatusText(st));
                }
                for (int row = 0; row < l.n; ++row) {
                    const RowSpan span = rowSpan(b.data.data(), length, b.parity.data(), w, l.k, row);
                    b.checksums[static_cast<std::size_t>(row)] =
                        rowChecksum(span.bytes, static_cast<std::size_t>(span.length), u, l.n, row);
                }
                encodeRecord(b.checksums.data(), l.n, u, b.record.data());
                b.digest = hash128(b.data.data(), static_cast<std::size_t>(length));
                if (l.rowsAdjacent()) {
                    out.writeAt(b.parity.data(), unitParity, l.parityRowOffset(u, 0));
                    out.writeAt(b.record.data(), b.record.size(), l.recordOffsetA(u));
                    out.writeAt(b.record.data(), b.record.size(), l.recordOffsetB(u));
                }
            },
            [&](std::uint64_t u, int slotIndex) {
                ProtectSlot& b = buffers[static_cast<std::size_t>(slotIndex)];
                if (!l.rowsAdjacent()) batch.add(u, b.parity.data(), b.record.data());
                addDigest(hash.state, b.digest);
                progress.advance(static_cast<std::uint64_t>(l.unitDataLength(u)));
            });
    }
    requireUnchanged();
    header.fileHash = digest(hash.state);
    writeHeaders(out, header, fileTable);
    temp.commitTo(target);
}

Layout protectedLayout(const Header& header, const std::string& label) {
    std::string field;
    const std::optional<Layout> made = Layout::make(header.version, header.code.codeLength, header.code.dataLength,
                                                    header.depth, header.fileLength, header.fileTableBytes, &field);
    if (!made) throw BadInput(label + ": the layout does not fit (" + field + ")");
    return *made;
}

FileReport protectedReport(const std::string& file, const std::string& sidecarPath, const Header& header,
                           const Layout& l, Clock::time_point start) {
    FileReport r;
    r.file = file;
    r.sidecar = sidecarPath;
    r.outcome = Outcome::Protected;
    r.version = header.version;
    r.code = header.code;
    r.depth = header.depth;
    r.recordedLength = r.actualLength = header.fileLength;
    r.sidecarLength = l.sidecarLength;
    r.stripes = l.stripes;
    r.units = l.units;
    r.hashMatches = true;
    r.seconds = secondsSince(start);
    return r;
}

FileReport protectTree(const std::string& dir, const Settings& settings) {
    const auto start = Clock::now();
    const std::string root = resolvePath(dir);
    const std::string sidecarPath = settings.sidecar.empty() ? treeSidecarPath(dir) : settings.sidecar;
    const std::string target = resolvePath(sidecarPath);
    const File sidecarLock = lockIfPresent(sidecarPath);
    removeStaleTemps({target}, /*remove=*/true);
    {
        TreeTempRecord(target).removeLeftover(openDirectory(root), root, /*remove=*/true);
    }
    TreeListing listing = listTree(root, excludedFromTree(root, target, nullptr));
    if (exists(sidecarPath) && !settings.force)
        throw BadInput(sidecarPath + ": already exists (--force replaces it)");
    struct stat top {};
    if (stat(root.c_str(), &top) != 0) throw IoError(root + ": " + errnoText(errno));

    std::vector<TreeEntry> entries(listing.files.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = listing.files[i];
    TreeFiles tree(root, std::move(entries));
    {
        const PhaseNote note(settings.progress, "protect " + baseName(root) + ": reading " +
                                                    std::to_string(tree.size()) + " files");
        tree.recordAsFound();
    }
    const std::vector<std::uint8_t> table = encodeFileTable(tree.entries());

    Header header;
    header.version = kFormatTree;
    header.code = settings.code;
    header.fileLength = tree.streamLength();
    header.depth = chooseDepth(settings, header.fileLength);
    header.name = protectedName(root);
    header.mtimeSeconds = top.st_mtim.tv_sec;
    header.mtimeNanoseconds = static_cast<std::uint32_t>(top.st_mtim.tv_nsec);
    header.fileTableBytes = table.size();
    header.files = tree.size();
    header.fileTableHash = fileTableHash(table);
    const Layout l = protectedLayout(header, dir);
    writeSidecar(header, l, tree, settings, dir, target, top.st_mode, table, [&] { tree.requireUnchanged(); });

    FileReport r = protectedReport(dir, sidecarPath, header, l, start);
    r.tree = true;
    r.files = tree.size();
    r.skipped = std::move(listing.skipped);
    return r;
}

FileReport protectFile(const std::string& file, const Settings& settings) {
    if (isDirectory(file)) return protectTree(file, settings);
    const auto start = Clock::now();
    File data = openInput(file);
    const std::string sidecarPath = settings.sidecar.empty() ? file + ".zvd" : settings.sidecar;
    data.lockForWriting();
    const File sidecarLock = lockIfPresent(sidecarPath);
    removeStaleTemps(tempTargets(resolvePath(file), resolvePath(sidecarPath)), /*remove=*/true);
    // protect never replays a journal: a file with an interrupted repair
    // beside it may be half repaired, and is not protected as it stands.
    if (exists(sidecarPath) && !settings.force)
        throw BadInput(sidecarPath + ": already exists (--force replaces it)");
    if (exists(sidecarPath) && exists(journalPathFor(resolvePath(file))))
        throw BadInput(file + ": the journal of an interrupted repair waits beside it (" +
                       journalPathFor(resolvePath(file)) + "); 'zevdi repair' completes it or sets it aside first");
    const struct stat before = data.status();

    Header header;
    header.version = kFormatVersion;
    header.code = settings.code;
    header.fileLength = static_cast<std::uint64_t>(before.st_size);
    header.depth = chooseDepth(settings, header.fileLength);
    header.name = protectedName(file);
    header.mtimeSeconds = before.st_mtim.tv_sec;
    header.mtimeNanoseconds = static_cast<std::uint32_t>(before.st_mtim.tv_nsec);
    const Layout l = protectedLayout(header, file);
    const FileSource source(data, header.fileLength);
    writeSidecar(header, l, source, settings, file, resolvePath(sidecarPath), before.st_mode, {}, [&] {
        const struct stat after = data.status();
        if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            throw IoError(file + ": the file changed while it was read");
    });
    return protectedReport(file, sidecarPath, header, l, start);
}

// ---- verify ---------------------------------------------------------------

FileReport verifyFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    const Inspection in = inspect(file, settings);
    removeStaleTemps(tempTargets(in), /*remove=*/false);
    removeTreeLeftovers(in, /*remove=*/false);
    const int workers = workerCount(settings);
    const CodeObjects codes(in.header.code, in.layout, workers);
    // A tree's restored cells are compared with its files, to tell which of
    // them are damaged.
    std::optional<TreeRestoration> restored;
    RestoredSink sink;
    if (in.tree) {
        restored.emplace(*in.tree, std::string());
        sink = [&](std::uint64_t u, Slot& slot) { addRestoredRows(in.layout, u, slot, *restored); };
    }
    FileReport r = reportOf(
        in, analyse(in, settings, codes, workers, "verify " + baseName(in.file), in.tree ? &sink : nullptr),
        restored ? &*restored : nullptr);
    if (!in.tree) {
        const JournalFinding found = findJournal(in.directory, journalNameFor(in.dataName), journalCheckOf(in));
        r.pendingJournal = found.state == JournalState::Pending;
        if (found.state == JournalState::Unusable)
            std::fprintf(stderr, "zevdi: %s/%s: the repair journal %s; repair sets it aside and does not replay it\n",
                         in.directory.path().c_str(), journalNameFor(in.dataName).c_str(), found.problem.c_str());
    }
    r.seconds = secondsSince(start);
    return r;
}

// ---- repair ---------------------------------------------------------------

// Where a repair puts what it restores: a copy elsewhere (--output), or a
// journal that is then applied to the file in place; and a rebuilt sidecar.
// The journal and the sidecar's copy are made when first needed; whatever
// is not committed is dropped with the writer.
class RepairWriter {
public:
    RepairWriter(const Inspection& in, const Settings& settings, const UnitChecker& checker)
        : in_(in), l_(in.layout), checker_(checker) {
        if (in.tree) {
            if (!settings.output.empty())
                throw BadInput(in.file + ": a directory is repaired in place (--output writes one repaired file)");
            tree_.emplace(*in.tree, in.sidecarTarget);
            return;
        }
        if (settings.output.empty()) {
            // Made before anything is restored, so that a full disk stops the
            // run before any write.
            if (modifiedAfterProtect(in) && !settings.force)
                undo_.emplace(in.directory, undoNameFor(in.dataName), in.dataName);
            return;
        }
        outputTarget_ = resolvePath(settings.output);
        struct stat st {};
        if (stat(outputTarget_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            outputDirect_ = File::openWrite(outputTarget_);  // a device: written as it is
        } else {
            outputTemp_.emplace(outputTarget_);
        }
        const auto actual = static_cast<std::uint64_t>(in.dataStat.st_size);
        if (actual > 0) in.data.copyTo(output(), 0, 0, static_cast<std::size_t>(actual));
    }

    bool toOutput() const { return !outputTarget_.empty(); }
    TreeRestoration* tree() { return tree_ ? &*tree_ : nullptr; }
    bool hasDataWrites() const { return dataWrites_ > 0; }
    bool hasSidecar() const { return sidecarTemp_.has_value(); }

    // The unit's data cells that were bad, and its sidecar cells when they were.
    void restored(std::uint64_t u, Slot& slot) {
        const UnitResult& r = slot.result;
        if (tree_) {
            addRestoredRows(l_, u, slot, *tree_);
        } else if (r.badData > 0 || r.missingBytes) {
            const int width = l_.unitWidth(u);
            for (int row = 0; row < l_.k; ++row) {
                const int length = l_.rowLength(u, row);
                if (length == 0 || slot.goodAtFirst[static_cast<std::size_t>(row)]) continue;
                const std::uint8_t* bytes = slot.data.data() + row * width;
                const std::uint64_t offset = l_.rowOffset(u, row);
                const auto bytesLength = static_cast<std::size_t>(length);
                if (toOutput()) {
                    output().writeAt(bytes, bytesLength, offset);
                } else {
                    if (!journal_) journal_.emplace(in_.directory, journalNameFor(in_.dataName));
                    if (undo_) undo_->keep(in_.data, static_cast<std::uint64_t>(in_.dataStat.st_size), offset, bytes,
                                           bytesLength);
                    journal_->add(offset, bytes, bytesLength);
                    journaled_[offset] = XXH3_64bits(bytes, bytesLength);
                }
                ++dataWrites_;
            }
        }
        if (!toOutput() && (r.badParity > 0 || r.badRecords > 0))
            writeUnitSidecar(l_, checker_, sidecar(), u, slot);
    }

    // The whole repaired copy, renamed into place.
    void commitOutput(bool nothingLost) {
        if (nothingLost && !outputDirect_.isOpen()) output().truncate(l_.fileLength);
        if (outputTemp_) {
            if (fchmod(output().fd(), in_.dataStat.st_mode & 0777) != 0)
                throw IoError(outputTemp_->path() + ": " + errnoText(errno));
            setTimes(output(), in_.dataStat);
            outputTemp_->commitTo(outputTarget_);
        } else {
            outputDirect_.sync();
            outputDirect_.close();
        }
    }

    // The undo record (for a file modified after protection) and the journal
    // synced beside the file before the first byte of the file changes, then
    // the journal applied in place, so that mode, owner, links and the inode
    // stay as they are.  Returns the undo record's name, or empty.
    std::string commitInPlace(JournalTarget target) {
        std::string undoName;
        if (undo_) {
            const auto actual = static_cast<std::uint64_t>(in_.dataStat.st_size);
            if (target.setLength && actual > target.fileLength)
                undo_->keep(in_.data, actual, target.fileLength, nullptr, 0);
            UndoStates states;
            states.before = FileIdentity::of(in_.dataStat);
            states.sizeAfter = target.setLength ? target.fileLength : actual;
            states.modifiedAfter = target.modified;
            states.sidecarHash = target.sidecarHash;
            undoName = undo_->commit(states);
            undoKept_ = undo_->keptBytes();
            undo_.reset();
            target.undoKept = true;
            faultPoint("undo-synced");
        }
        try {
            if (!journal_) journal_.emplace(in_.directory, journalNameFor(in_.dataName));
            journal_->commit(target);
        } catch (...) {
            // Nothing was written to the file: the record of it goes too.
            if (!undoName.empty()) unlinkat(in_.directory.fd(), undoName.c_str(), 0);
            throw;
        }
        journal_.reset();
        faultPoint("journal-synced");
        // The journal just written is checked as any other, its cells against
        // what this run restored where the sidecar's records are damaged.
        JournalCheck check = journalCheckOf(in_);
        check.modifiedAfterProtect = false;
        check.cellMatches = [this](std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
            const auto restored = journaled_.find(offset);
            return cellMatchesSidecar(in_, offset, bytes, length) ||
                   (restored != journaled_.end() && restored->second == XXH3_64bits(bytes, length));
        };
        const File data = reopenBeneath(in_.directory, in_.dataName, check.now, O_WRONLY);
        replayJournal(in_.directory, journalNameFor(in_.dataName), in_.dataName, data, check);
        return undoName;
    }
    std::uint64_t undoKept() const { return undoKept_; }

    void commitSidecar() {
        copyMetadata(sidecar(), in_.sidecarStat);
        sidecarTemp_->commitTo(in_.sidecarTarget);
    }

    // The sidecar's copy: as it stands, at its right length, with all three
    // header copies; restored units are written into it.
    const File& sidecar() {
        if (!sidecarTemp_) {
            sidecarTemp_.emplace(in_.sidecarDirectory, baseName(in_.sidecarTarget));
            const File& side = sidecarTemp_->file();
            const std::uint64_t have =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(in_.sidecarStat.st_size), l_.sidecarLength);
            if (have > 0) in_.sidecar.copyTo(side, 0, 0, static_cast<std::size_t>(have));
            side.truncate(l_.sidecarLength);
            writeHeaders(side, in_.header, fileTableOf(in_));
        }
        return sidecarTemp_->file();
    }

private:
    const File& output() { return outputTemp_ ? outputTemp_->file() : outputDirect_; }

    const Inspection& in_;
    const Layout& l_;
    const UnitChecker& checker_;
    std::string outputTarget_;
    std::optional<TempFile> outputTemp_;
    File outputDirect_;
    std::optional<JournalWriter> journal_;
    std::optional<UndoWriter> undo_;
    std::uint64_t undoKept_ = 0;
    std::map<std::uint64_t, std::uint64_t> journaled_;  // offset of each journaled cell: XXH3-64 of its bytes
    std::optional<TreeRestoration> tree_;
    std::optional<TempFile> sidecarTemp_;
    std::uint64_t dataWrites_ = 0;
};

// Rewrites each file of a tree that needs it, from its bytes and the
// restored ones, one file at a time; each decision is the file's own, so
// that a file left alone does not stop the others.  A file modified after
// protection is rewritten only once what the rewrite replaces is kept in an
// undo record beside the sidecar (none with --force); a record that cannot
// be written leaves that file alone (exit 4).  An inode with several names in the tree is repaired once, in
// place, so that every name sees the repair.
void repairMembers(const Inspection& in, TreeRestoration& repair, const Settings& settings, FileReport& r) {
    const TreeFiles& tree = *in.tree;
    const std::vector<ByteRanges> lost = rangesByFile(tree, r.lostRanges);
    const std::vector<char> needed = repair.needed(lost);
    const TreeTempRecord record(in.sidecarTarget);
    const TreeRestoration::UndoPlace undoPlace{&in.sidecarDirectory, treeUndoName(in.sidecarTarget),
                                               sidecarHashOf(in.header)};
    const TreeRestoration::JournalPlace journalPlace{&in.sidecarDirectory, treeJournalName(in.sidecarTarget),
                                                     sidecarHashOf(in.header)};
    // The first name of each inode present, and how many names it has here.
    std::vector<std::size_t> firstName(tree.size());
    std::vector<std::size_t> names(tree.size(), 0);
    {
        std::map<std::pair<dev_t, ino_t>, std::size_t> first;
        for (std::size_t i = 0; i < tree.size(); ++i) {
            const TreeFiles::Member& m = tree.member(i);
            if (m.state != TreeFiles::State::Present) continue;
            firstName[i] = first.try_emplace({m.seen.device, m.seen.inode}, i).first->second;
            ++names[firstName[i]];
        }
    }
    std::vector<char> inodeRepaired(tree.size(), 0);
    auto sameRecorded = [&](std::size_t a, std::size_t b) {
        return tree.entries()[a].size == tree.entries()[b].size && tree.entries()[a].hash == tree.entries()[b].hash;
    };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (!needed[i]) continue;
        const auto found = std::lower_bound(r.members.begin(), r.members.end(), tree.entries()[i].name,
                                            [](const MemberReport& m, const std::string& name) { return m.name < name; });
        if (found == r.members.end() || found->name != tree.entries()[i].name)
            throw std::logic_error("a file to rewrite is not among the damaged ones");
        MemberReport& m = *found;
        const bool keepUndo = tree.changedSinceProtect(i) && !settings.force;
        const bool present = tree.member(i).state == TreeFiles::State::Present;
        const std::size_t first = present ? firstName[i] : i;
        // In place only when every link of the inode is a name in the tree:
        // a name elsewhere would see the repair as a write outside.
        const bool shared = present && names[first] > 1 && tree.member(first).seen.links == names[first];
        if (shared && inodeRepaired[first]) {
            m.sameFileAs = tree.entries()[first].name;
            m.rewritten = true;
            if (lost[i].empty()) m.outcome = Outcome::Repaired;
            continue;
        }
        if (shared) {
            bool alike = true;
            for (std::size_t j = first; j < tree.size(); ++j)
                alike &= tree.member(j).state != TreeFiles::State::Present || firstName[j] != first || sameRecorded(j, i);
            if (!alike) {
                m.leftAlone = "one file under several names in the tree, recorded with different contents; left alone";
                ++r.leftAloneFiles;
                continue;
            }
        }
        try {
            const TreeRestoration::Rewritten w = repair.rewrite(
                i, lost[i], tree.changedSinceProtect(i) && lost[i].empty(), shared, record, keepUndo ? &undoPlace : nullptr,
                journalPlace);
            m.note = w.keptBeyond;
            m.undoRecord = w.undoRecord;
            m.undoKept = w.undoKept;
            m.actualLength = w.length;
            m.rewritten = true;
            if (shared) inodeRepaired[first] = 1;
            if (lost[i].empty()) m.outcome = Outcome::Repaired;
        } catch (const LeftAlone& e) {
            m.leftAlone = e.what();
            ++r.leftAloneFiles;
        } catch (const IoError& e) {
            if (!keepUndo) throw;
            m.leftAlone = std::string("not rewritten with an undo record, nothing of it was changed (") + e.what() + ")";
            ++r.leftAloneFiles;
        }
    }
    // Names of a repaired inode that came before the one rewritten.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree.member(i).state != TreeFiles::State::Present || firstName[i] == i || !inodeRepaired[firstName[i]])
            continue;
        for (MemberReport& m : r.members)
            if (m.name == tree.entries()[i].name && !m.rewritten && m.leftAlone.empty()) {
                m.sameFileAs = tree.entries()[firstName[i]].name;
                m.rewritten = true;
                if (m.lostRanges.empty()) m.outcome = Outcome::Repaired;
            }
    }
}

FileReport repairFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    std::uint64_t replayedBytes = 0;
    bool replayed = false;
    std::string journalSetAside;
    std::optional<Inspection> inspected(inspect(file, settings));
    lockForRepair(*inspected);
    removeStaleTemps(tempTargets(*inspected), /*remove=*/true);
    removeTreeLeftovers(*inspected, /*remove=*/true);
    if (inspected->tree ? completeTreeJournal(*inspected, &replayedBytes, &journalSetAside)
                        : completePendingRepair(*inspected, &replayedBytes, &journalSetAside)) {
        replayed = true;
        inspected.reset();
        inspected.emplace(inspect(file, settings));
        lockForRepair(*inspected);
    }
    const Inspection& in = *inspected;
    const Layout& l = in.layout;
    const int workers = workerCount(settings);
    const CodeObjects codes(in.header.code, l, workers);
    const UnitChecker checker(in, codes, settings.algorithm);
    // Units restored with a trusted record are written (to temporary files)
    // as the check restores them; those that wait on the file hash after.
    RepairWriter writer(in, settings, checker);
    const RestoredSink sink = [&](std::uint64_t u, Slot& slot) { writer.restored(u, slot); };
    const Analysis a = analyse(in, settings, codes, workers, "repair " + baseName(in.file), &sink);
    FileReport r = reportOf(in, a, writer.tree());
    r.replayedJournal = replayed;
    r.replayedBytes = replayedBytes;
    r.journalSetAside = journalSetAside;
    auto finish = [&](FileReport& report) {
        report.seconds = secondsSince(start);
        return report;
    };
    const bool anythingLost = r.outcome == Outcome::Lost;
    // Every cell checks and yet the contents differ from the recorded hash:
    // nothing is written.
    if (!a.hashMatches && a.lostUnits == 0) return finish(r);
    if (r.outcome == Outcome::Intact && !writer.toOutput()) return finish(r);

    std::vector<std::uint64_t> untrusted;
    for (const auto& d : a.damaged)
        if (d.accepted && !d.result.trusted) untrusted.push_back(d.unit);
    if (!untrusted.empty())
        runUnits(in, checker, workers, &untrusted, /*quickOnly=*/false, [&](std::uint64_t, std::uint64_t u, Slot& slot) {
            if (slot.result.lost)
                throw IoError(in.file + ": a block read differently the second time; nothing was replaced");
            writer.restored(u, slot);
        });

    const auto actual = static_cast<std::uint64_t>(in.dataStat.st_size);
    std::vector<std::string> written;
    if (in.tree) {
        repairMembers(in, *writer.tree(), settings, r);
        const std::uint64_t rewritten = static_cast<std::uint64_t>(std::count_if(
            r.members.begin(), r.members.end(), [](const MemberReport& m) { return m.rewritten && m.sameFileAs.empty(); }));
        if (rewritten > 0) written.push_back(std::to_string(rewritten) + (rewritten == 1 ? " file" : " files"));
        std::uint64_t undoRecords = 0, undoKept = 0;
        for (const MemberReport& m : r.members) {
            if (!m.note.empty()) written.push_back(m.note + " (the bytes past " + m.name + "'s recorded length)");
            undoRecords += !m.undoRecord.empty();
            undoKept += m.undoKept;
        }
        if (undoRecords > 0)
            written.push_back(std::to_string(undoRecords) + (undoRecords == 1 ? " undo record" : " undo records") +
                              " beside " + in.sidecarTarget + " of the " + std::to_string(undoKept) +
                              " bytes the repair overwrote in files modified after protection; 'zevdi undo " +
                              in.file + "' puts them back");
    } else if (writer.toOutput()) {
        // A copy elsewhere is written when it is better than the file, or whole.
        if (anythingLost && !writer.hasDataWrites()) return finish(r);
        requireState(in.directory, in.dataName, in.data, FileIdentity::of(in.dataStat));
        writer.commitOutput(!anythingLost);
        written.push_back(resolvePath(settings.output));
    } else {
        // The file takes its recorded length only when nothing is lost: a lost
        // range past the end is not invented, nor are bytes past it dropped.
        const bool setLength = !anythingLost && actual != l.fileLength;
        if (writer.hasDataWrites() || setLength) {
            JournalTarget target = journalTargetOf(in);
            target.setLength = setLength;
            target.accessed = in.dataStat.st_atim;
            target.modified = in.dataStat.st_mtim;
            if (r.changedSinceProtect && !anythingLost) {
                // The file gets back the contents, and so the time, it had when
                // it was protected.
                target.modified.tv_sec = static_cast<time_t>(in.header.mtimeSeconds);
                target.modified.tv_nsec = static_cast<long>(in.header.mtimeNanoseconds);
            }
            requireState(in.directory, in.dataName, in.data, FileIdentity::of(in.dataStat));
            // Cutting the file to its recorded length drops bytes that no
            // parity covers: they are kept beside it first.
            if (setLength && actual > l.fileLength)
                written.push_back(keepBytesBeyond(in.data, l.fileLength, actual, in.directory, in.dataName) +
                                  " (the bytes past the recorded length)");
            const PhaseNote note(settings.progress,
                                 "repair " + baseName(in.file) + ": writing the journal, then the file");
            const std::string undoName = writer.commitInPlace(target);
            if (!undoName.empty()) {
                r.undoRecord = in.directory.path() + "/" + undoName;
                r.undoKept = writer.undoKept();
            }
            if (!undoName.empty())
                written.push_back(r.undoRecord + " (an undo record of the " +
                                  std::to_string(writer.undoKept()) + " bytes the repair overwrote; 'zevdi undo " +
                                  in.file + "' puts them back)");
            written.insert(written.begin(), in.file);
        }
    }
    if (!writer.toOutput()) {
        // A sidecar of the wrong length gets its recorded one when the file is
        // whole, or when restored units were written into it; otherwise it
        // stays as it was beside a file with lost ranges, whatever its header
        // claims.
        const bool fullLength = static_cast<std::uint64_t>(in.sidecarStat.st_size) == l.sidecarLength;
        if (((in.badHeaderCopies > 0 || in.badFileTableCopies > 0) && fullLength) || (!fullLength && !anythingLost))
            writer.sidecar();
        if (writer.hasSidecar()) {
            in.sidecar.requireUnchanged(in.sidecarStat);
            writer.commitSidecar();
            written.push_back(in.sidecarPath);
        }
    }
    for (const auto& w : written) r.written += (r.written.empty() ? "" : ", ") + w;
    if (!anythingLost) r.outcome = r.leftAloneFiles > 0 ? Outcome::Repairable : Outcome::Repaired;
    return finish(r);
}

// ---- undo -----------------------------------------------------------------

namespace {

// A tree's undo records lie beside DIR.zvd, named DIR.zvd-undo[.N] after
// the tree, each naming its file relative to the tree's top.  Every one is
// applied, newest first; those refused are kept and reported.
FileReport undoTree(const std::string& dir, Clock::time_point start) {
    const std::string root = resolvePath(dir);
    const std::string sidecar = resolvePath(treeSidecarPath(dir));
    const File recordDirectory = openDirectory(directoryOf(sidecar));
    const std::string treeName = baseName(sidecar.substr(0, sidecar.size() - 4));
    const std::vector<std::string> records = undoRecords(recordDirectory, treeName);

    if (records.empty())
        throw BadInput(dir + ": no undo record (" + recordDirectory.path() + "/" + undoNameFor(treeName) +
                       "): no repair rewrote a file of it after it was modified");
    const File top = openDirectory(root);
    FileReport r;
    r.file = dir;
    r.outcome = Outcome::Undone;
    std::uint64_t undone = 0, refused = 0;
    for (const std::string& record : records) {
        try {
            const std::string member = undoRecordMember(recordDirectory, record);
            const File memberDirectory = openDirectoryBeneath(top, member.find('/') == std::string::npos
                                                                       ? std::string()
                                                                       : directoryOf(member));
            r.replayedBytes += applyUndo(recordDirectory, record, memberDirectory, baseName(member), member);
            ++undone;
        } catch (const std::runtime_error& e) {
            ++refused;
            std::fprintf(stderr, "zevdi: %s\n", e.what());
        }
    }
    if (refused > 0)
        throw IoError(dir + ": " + std::to_string(refused) + " of " + std::to_string(records.size()) +
                      " undo records refused and kept (above); " + std::to_string(undone) + " applied");
    r.written = std::to_string(undone) + (undone == 1 ? " file" : " files") + " (" +
                std::to_string(r.replayedBytes) + " bytes put back from the undo records beside " + sidecar + ")";
    r.seconds = secondsSince(start);
    return r;
}

}  // namespace

FileReport undoFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    if (!settings.sidecar.empty() || !settings.output.empty() || settings.force)
        throw BadInput("undo takes no --sidecar, --output or --force");
    if (isDirectory(file)) return undoTree(file, start);
    const std::string dataPath = resolvePath(file);
    struct stat st {};
    if (stat(dataPath.c_str(), &st) != 0 && errno == ENOENT)
        throw MissingFile(file + ": missing (No such file or directory)");
    const File directory = openDirectory(directoryOf(dataPath));
    const std::string dataName = baseName(dataPath);
    const std::vector<std::string> records = undoRecords(directory, dataName);
    if (records.empty())
        throw BadInput(file + ": no undo record (" + directory.path() + "/" + undoNameFor(dataName) +
                       "): no repair rewrote it after it was modified");
    FileReport r;
    r.file = file;
    r.outcome = Outcome::Undone;
    r.replayedBytes = applyUndo(directory, records.front(), directory, dataName, dataName);
    r.written = file + " (" + std::to_string(r.replayedBytes) + " bytes put back from " + directory.path() + "/" +
                records.front() + ", now removed)";
    r.seconds = secondsSince(start);
    return r;
}

}  // namespace zevdi::tool

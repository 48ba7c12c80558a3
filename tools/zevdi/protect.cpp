// SPDX-License-Identifier: MIT
// protect: the sidecar of a file or a tree, its parity and checksum records
// encoded unit by unit on the workers and committed over the old one.
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "coding.h"
#include "data_source.h"
#include "engine.h"
#include "file_io.h"
#include "inspection.h"
#include "journal.h"
#include "progress.h"
#include "sidecar_format.h"
#include "sidecar_paths.h"
#include "stripe_pipeline.h"
#include "tree.h"
#include "unit_checker.h"
#include "unit_writes.h"

namespace zevdi::tool {

namespace {

// An explicit depth wins over a burst length, and a burst length over the whole-file depth. An
// empty file still gets a whole-file depth of 1, because of the max below.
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
        // Dividing by parity - 1 leaves one row for a burst that starts in mid-row: with 5 parity
        // symbols and a burst of 1000 bytes the depth is 250, so the burst touches at most 4 + 1 =
        // 5 rows. The minimum keeps the depth from exceeding that of the whole file.
        return std::min(wholeFile, ceilDiv(settings.burst, static_cast<std::uint64_t>(parity - 1)));
    }
    return wholeFile;
}

// Only the last path component is recorded, and a name over the limit is refused rather than cut
// short.
std::string protectedName(const std::string& file) {
    std::string name = baseName(file);
    if (name.size() > kMaxNameBytesV2) throw BadInput(file + ": the name is too long to record");
    return name;
}

}  // namespace

// The parity cells and records of units side by side in one stripe, written
// together: the cells of one row of consecutive units lie one after another
// in the sidecar, as do their records, so kGroupUnits units cost n - k + 2
// writes instead of a write per cell.
class SidecarBatch {
public:
    // Both buffers are sized for a full group of full-width cells. The layout and the file are
    // held by reference and must outlive the batch.
    SidecarBatch(const Layout& l, const File& out)
        : l_(l), out_(out), parity_(static_cast<std::size_t>(l.n - l.k) * kGroupUnits * kCellWidth),
          records_(static_cast<std::size_t>(kGroupUnits) * l.recordSize) {}

    // Units of a group must come in ascending order without gaps, because flush() derives every
    // offset from first_ alone. The parity and record are copied, so the caller may reuse its
    // buffers on return.
    void add(std::uint64_t u, const std::uint8_t* parity, const std::uint8_t* record) {
        if (count_ == 0) first_ = u;
        const int w = l_.unitWidth(u);
        // Each parity row has its own run of kGroupUnits cells in the buffer. Cells start
        // kCellWidth apart but are written as one run of width_ bytes, so only the last unit of a
        // group may be narrower.
        for (int j = 0; j < l_.n - l_.k; ++j)
            std::memcpy(&parity_[(static_cast<std::size_t>(j) * kGroupUnits + static_cast<std::size_t>(count_)) *
                                 kCellWidth],
                        parity + j * w, static_cast<std::size_t>(w));
        std::memcpy(&records_[static_cast<std::size_t>(count_) * l_.recordSize], record, l_.recordSize);
        width_ += static_cast<std::size_t>(w);
        ++count_;
        // A group ends when it is full, at the last unit of a stripe, or at the last unit of all.
        // With 10 blocks per stripe, unit 9 flushes because 9 + 1 is a multiple of 10. The final
        // case matters because there is no destructor to write out a partial group.
        if (count_ == kGroupUnits || (u + 1) % l_.blocks == 0 || u + 1 == l_.units) flush();
    }

private:
    void flush() {
        for (int j = 0; j < l_.n - l_.k; ++j)
            out_.writeAt(&parity_[static_cast<std::size_t>(j) * kGroupUnits * kCellWidth], width_,
                         l_.parityRowOffset(first_, j));
        const std::size_t records = static_cast<std::size_t>(count_) * l_.recordSize;
        // The same records go to two places in the sidecar, A and B.
        out_.writeAt(records_.data(), records, l_.recordOffsetA(first_));
        out_.writeAt(records_.data(), records, l_.recordOffsetB(first_));
        // first_ needs no reset: the next add() sees a count of zero and sets it.
        count_ = 0;
        width_ = 0;
    }

    const Layout& l_;
    const File& out_;
    std::vector<std::uint8_t> parity_, records_;
    // Meaningful only while count_ is above zero.
    std::uint64_t first_ = 0;
    int count_ = 0;
    // Bytes gathered so far in each parity row, the sum of the widths of the units added.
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
    // The mask drops execute and special bits, so a directory's 0755 gives a sidecar of 0644.
    // Unlike a mode passed to open(), fchmod is not reduced by the umask.
    if (fchmod(out.fd(), mode & 0666) != 0) throw IoError(temp.path() + ": " + errnoText(errno));
    // The full length is set first, since units are then written at their own offsets and the
    // headers come last.
    out.truncate(l.sidecarLength);

    int workers = workerCount(settings);
    const CodeObjects codes(header.code, l, workers);


    // The widest cell a unit can have. The buffers are sized from it once, and a file shorter than
    // a full unit needs only its own length for data.
    const auto width = static_cast<std::size_t>(std::min(l.cellWidth, l.depth));
    const std::size_t dataBytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(width * static_cast<std::size_t>(l.k), l.fileLength));
    const std::size_t parityBytes = width * static_cast<std::size_t>(l.n - l.k);
    const int slots = slotCount(workers, dataBytes + parityBytes);
    // Each unit in flight needs a slot of its own, so extra workers would have no buffers. The
    // count only shrinks here, so worker indices stay within what codes was built for.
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
    // hash and batch have no lock and are touched only by the second callback below, so that
    // callback must not run concurrently with itself and must see units in ascending order.
    HashState hash;
    SidecarBatch batch(l, out);
    {
        // The inner scope ends the bar, and wipes its line, before the closing steps can throw a
        // message.
        Progress progress(settings.progress, "protect " + baseName(label), l.fileLength);
        runStripes(
            l.units, workers, slots,
            [&](std::uint64_t u, int slotIndex, int worker) {
                // The slot picks the buffers and the worker picks the interleaver; the two indices
                // are not interchangeable.
                ProtectSlot& b = buffers[static_cast<std::size_t>(slotIndex)];
                const int length = l.unitDataLength(u);
                const int w = l.unitWidth(u);
                auto read = [&](std::uint8_t* to, std::size_t bytes, std::uint64_t at) {
                    if (!source.read(to, bytes, at)) throw IoError(label + ": the file changed while it was read");
                };
                // When the rows of a unit lie next to each other in the source, one read fetches
                // them all.
                if (l.rowsAdjacent()) {
                    read(b.data.data(), static_cast<std::size_t>(length), l.rowOffset(u, 0));
                } else {
                    // Rows are packed w bytes apart in the buffer, and the loop ends with the
                    // data: with w = 100 and length = 250 it reads rows 0, 1 and 2, and stops at
                    // 300.
                    for (int row = 0; row < l.k && row * w < length; ++row)
                        read(b.data.data() + row * w, static_cast<std::size_t>(l.rowLength(u, row)),
                             l.rowOffset(u, row));
                }
                const std::size_t unitParity = static_cast<std::size_t>(w) * static_cast<std::size_t>(l.n - l.k);
                // A unit without data gets zero parity without calling the encoder. The fill is
                // needed because the slot's buffer is reused between units.
                if (length == 0) {
                    std::fill(b.parity.begin(), b.parity.begin() + static_cast<std::ptrdiff_t>(unitParity), 0);
                } else if (Status st = zevcStripeEncode_8u(codes.interleaver(worker, w), b.data.data(), length,
                                                           b.parity.data())) {
                    throw std::logic_error(std::string("stripe encoding refused: ") + zevcStatusText(st));
                }
                // Data and parity rows both get a checksum, so this has to follow the encoding.
                for (int row = 0; row < l.n; ++row) {
                    const RowSpan span = rowSpan(b.data.data(), length, b.parity.data(), w, l.k, row);
                    b.checksums[static_cast<std::size_t>(row)] =
                        rowChecksum(span.bytes, static_cast<std::size_t>(span.length), u, l.n, row);
                }
                encodeRecord(b.checksums.data(), l.n, u, b.record.data());
                // The unit's data is hashed here on the worker; the second callback only folds the
                // finished digest into the file's hash.
                b.digest = hash128(b.data.data(), static_cast<std::size_t>(length));
                // With adjacent rows the unit's parity is a single run, so the worker writes it
                // directly. Otherwise the slot is left for the batch in the second callback.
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
    // This has to come after the last read and before the commit, so that a throw leaves the
    // commit undone.
    requireUnchanged();
    // The hash is complete only once every unit has been folded in, which is why the headers are
    // written after the parity and records.
    header.fileHash = digest(hash.state);
    writeHeaders(out, header, fileTable);
    temp.commitTo(target);
}

// Turns a failed Layout::make into a BadInput that names the field at fault, so callers get a
// usable layout or an exception.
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
    // Set without a comparison: the recorded hash was computed from the very data just read.
    r.hashMatches = true;
    r.seconds = secondsSince(start);
    return r;
}

// The order matters: lock and clean up, list the files, record their state, encode the table, fix
// the layout from its size, then write. A later step uses what the earlier ones settled.
FileReport protectTree(const std::string& dir, const Settings& settings) {
    const auto start = Clock::now();
    const std::string root = resolvePath(dir);
    const std::string sidecarPath = settings.sidecar.empty() ? treeSidecarPath(dir) : settings.sidecar;
    // The resolved path is the one written to, while the path as given is kept for messages and
    // the report.
    const std::string target = resolvePath(sidecarPath);
    // Kept in a named variable so that it lives until the function returns, past the commit.
    const File sidecarLock = lockIfPresent(sidecarPath);
    // Leftovers are removed before listTree runs, so that the files deleted here cannot enter the
    // listing.
    removeStaleTemps({target}, /*remove=*/true);
    {
        TreeTempRecord(target).removeLeftover(openDirectory(root), root, /*remove=*/true);
    }
    TreeListing listing = listTree(root, excludedFromTree(root, target, nullptr));
    if (exists(sidecarPath) && !settings.force)
        throw BadInput(sidecarPath + ": already exists (--force replaces it)");
    // Read after the cleanup, because removing a file directly inside the directory changes its
    // modification time, which goes into the header.
    struct stat top {};
    if (stat(root.c_str(), &top) != 0) throw IoError(root + ": " + errnoText(errno));

    // Entries start with names only; recordAsFound() has to run before the table is encoded from
    // them.
    std::vector<TreeEntry> entries(listing.files.size());
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = listing.files[i];
    TreeFiles tree(root, std::move(entries));
    {
        // The scope wipes this note before writeSidecar draws its progress bar on the same line.
        const PhaseNote note(settings.progress, "protect " + baseName(root) + ": reading " +
                                                    std::to_string(tree.size()) + " files");
        tree.recordAsFound();
    }
    const std::vector<std::uint8_t> table = encodeFileTable(tree.entries());

    Header header;
    header.version = kFormatTree;
    header.code = settings.code;
    header.fileLength = tree.streamLength();
    // Needs fileLength, set just above, since the whole-file depth is derived from it.
    header.depth = chooseDepth(settings, header.fileLength);
    header.name = protectedName(root);
    header.mtimeSeconds = top.st_mtim.tv_sec;
    header.mtimeNanoseconds = static_cast<std::uint32_t>(top.st_mtim.tv_nsec);
    // The layout takes the table's size into account, so this must be set before protectedLayout
    // is called.
    header.fileTableBytes = table.size();
    header.files = tree.size();
    header.fileTableHash = fileTableHash(table);
    const Layout l = protectedLayout(header, dir);
    writeSidecar(header, l, tree, settings, dir, target, top.st_mode, table, [&] { tree.requireUnchanged(); });

    FileReport r = protectedReport(dir, sidecarPath, header, l, start);
    r.tree = true;
    r.files = tree.size();
    // The listing is not used again, so its skipped list can be moved out.
    r.skipped = std::move(listing.skipped);
    return r;
}

// Directories are handed to protectTree. For a plain file the default sidecar sits beside it, as
// a.bin.zvd for a.bin.
FileReport protectFile(const std::string& file, const Settings& settings) {
    if (isDirectory(file)) return protectTree(file, settings);
    const auto start = Clock::now();
    File data = openInput(file);
    const std::string sidecarPath = settings.sidecar.empty() ? file + ".zvd" : settings.sidecar;
    // The lock is taken before the status is read, so that the length and time recorded below are
    // those of the locked file.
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
    // This snapshot supplies the recorded length and time, and is what the check after the read
    // compares against.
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
    // The file table is empty for a single file. The check compares size and modification time
    // down to the nanosecond, and a difference throws before the new sidecar is committed.
    writeSidecar(header, l, source, settings, file, resolvePath(sidecarPath), before.st_mode, {}, [&] {
        const struct stat after = data.status();
        if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            throw IoError(file + ": the file changed while it was read");
    });
    return protectedReport(file, sidecarPath, header, l, start);
}

}  // namespace zevdi::tool

// SPDX-License-Identifier: MIT
#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "engine.h"

namespace zevdi::tool {

namespace {

constexpr std::array<std::uint8_t, 8> kJournalMagic = {0x89, 'Z', 'V', 'D', 'J', 'N', 'L', '\n'};
// parse() accepts this version alone, so a change to the header or entry layout needs a new number
// here.
constexpr std::uint32_t kJournalVersion = 2;
constexpr std::size_t kEntryHead = 16;  // offset, length

// Byte offsets of the header's little-endian fields. Each time takes 16 bytes, so the one at 136
// ends where the checksum begins, at 152. The flags fill 24 to 27, and bytes 28 to 31 stay zero.
// The entries follow at kJournalHeader.
enum : std::size_t {
    kOffMagic = 0,
    kOffVersion = 8,
    kOffHeaderSize = 12,
    kOffFileLength = 16,
    kOffFlags = 24,
    kOffHashLow = 32,
    kOffHashHigh = 40,
    kOffAccessed = 48,   // seconds, then nanoseconds, 8 bytes each
    kOffModified = 64,
    kOffEntries = 80,
    kOffEntryBytes = 88,
    kOffEntriesHash = 96,
    kOffSidecarHash = 104,
    kOffDevice = 112,
    kOffInode = 120,
    kOffSizeBefore = 128,
    kOffModifiedBefore = 136,
    kOffChecksum = 152,
    kJournalHeader = 160
};
// Separate bits that may be set together; parse() refuses a journal with any other bit set.
constexpr std::uint32_t kFlagSetLength = 1, kFlagUndoKept = 2;

// The decoded header only. The entries are checked in passing and not kept, so replayJournal()
// reads them from the journal again.
struct ParsedJournal {
    JournalTarget target;
    std::uint64_t entries = 0;
    std::uint64_t entryBytes = 0;
};

// Why a journal may not be replayed.
struct Unusable {
    // Worded to follow "the repair journal", as the messages put it.
    std::string problem;
};

// Opens the journal without following a symlink and without waiting on a
// FIFO; anything but a regular file is unusable.
File openJournal(const File& directory, const std::string& name) {
    const std::string path = directory.path() + "/" + name;
    const int fd = openat(directory.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is how a symlink under this name shows itself. Other failures
        // become IoError, which stops the run: a journal that could not be opened has not been
        // shown to be bad and must not be set aside.
        if (errno == ELOOP) throw Unusable{"is a symbolic link"};
        throw IoError(path + ": " + errnoText(errno));
    }
    File f(fd, path);
    if (!S_ISREG(f.status().st_mode)) throw Unusable{"is not a regular file"};
    // O_NONBLOCK mattered only for the open, so it is cleared once the file is known to be
    // regular.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw IoError(path + ": " + errnoText(errno));
    return f;
}

// The file is the one the journal was made for, as the interrupted repair
// left it: its size that checked, that the journal gives it or, while cells
// past the old end go in, between the two; its modification time that
// checked or that the journal gives it (the replay keeps the checked time
// until its end).
bool fileMatches(const JournalTarget& t, const FileIdentity& now) {
    if (now.type != S_IFREG || static_cast<std::uint64_t>(now.device) != static_cast<std::uint64_t>(t.before.device) ||
        static_cast<std::uint64_t>(now.inode) != static_cast<std::uint64_t>(t.before.inode))
        return false;
    // With 1000 bytes before and a fileLength of 1500 to be set, sizes from 1000 to 1500 pass.
    // Without setLength both bounds are the old size, and only that passes.
    const std::uint64_t after = t.setLength ? t.fileLength : t.before.size;
    return now.size >= std::min(t.before.size, after) && now.size <= std::max(t.before.size, after) &&
           (sameTime(now.modified, t.before.modified) || sameTime(now.modified, t.modified));
}

// Checks the header, every entry against the journal's real size and the
// recorded file, every cell against the sidecar, and the file against the
// state the journal was made for; nothing is trusted before this returns.
ParsedJournal parse(const File& journal, const JournalCheck& check) {
    const auto size = static_cast<std::uint64_t>(journal.status().st_size);
    std::uint8_t h[kJournalHeader];
    // Sixteen bytes reach to the end of the header size field. That is enough to tell a foreign
    // file or another version by name before the full header is demanded.
    if (size < kOffHeaderSize + 4 || journal.readAt(h, std::min<std::uint64_t>(size, sizeof h), 0) < kOffHeaderSize + 4)
        throw Unusable{"is too short"};
    if (std::memcmp(h + kOffMagic, kJournalMagic.data(), kJournalMagic.size()) != 0)
        throw Unusable{"is not a zevdi journal"};
    if (loadLE32(h + kOffVersion) == 1)
        throw Unusable{"is of version 1, which does not record which file and sidecar it belongs to"};
    if (loadLE32(h + kOffVersion) != kJournalVersion || loadLE32(h + kOffHeaderSize) != kJournalHeader)
        throw Unusable{"has an unknown version"};
    if (size < kJournalHeader) throw Unusable{"is too short"};
    // Checked before a field is decoded; it covers the 152 bytes in front of the checksum itself.
    if (XXH3_64bits(h, kOffChecksum) != loadLE64(h + kOffChecksum)) throw Unusable{"is damaged (header)"};
    ParsedJournal p;
    JournalTarget& t = p.target;
    t.fileLength = loadLE64(h + kOffFileLength);
    const std::uint32_t flags = loadLE32(h + kOffFlags);
    t.setLength = (flags & kFlagSetLength) != 0;
    t.undoKept = (flags & kFlagUndoKept) != 0;
    t.fileHash = {loadLE64(h + kOffHashLow), loadLE64(h + kOffHashHigh)};
    t.sidecarHash = loadLE64(h + kOffSidecarHash);
    t.accessed = loadTimeLE(h + kOffAccessed);
    t.modified = loadTimeLE(h + kOffModified);
    // The type is not stored in the journal, since only regular files are repaired this way;
    // fileMatches() demands the same of the file.
    t.before.type = S_IFREG;
    t.before.device = static_cast<dev_t>(loadLE64(h + kOffDevice));
    t.before.inode = static_cast<ino_t>(loadLE64(h + kOffInode));
    t.before.size = loadLE64(h + kOffSizeBefore);
    t.before.modified = loadTimeLE(h + kOffModifiedBefore);
    p.entries = loadLE64(h + kOffEntries);
    p.entryBytes = loadLE64(h + kOffEntryBytes);
    // An unknown bit may change what a replay has to do, so the journal is refused rather than the
    // bit ignored.
    if ((flags & ~(kFlagSetLength | kFlagUndoKept)) != 0) throw Unusable{"has unknown flags"};
    if (t.sidecarHash != check.sidecarHash || t.fileLength != check.fileLength || !(t.fileHash == check.fileHash))
        throw Unusable{"belongs to another sidecar"};
    // These values go to calls that set file times, where UTIME_NOW and UTIME_OMIT are special
    // nanosecond values. Both lie outside this range, so a stored time cannot stand for either.
    for (const timespec* time : {&t.accessed, &t.modified, &t.before.modified})
        if (time->tv_nsec < 0 || time->tv_nsec >= 1000000000L) throw Unusable{"records impossible times"};
    if (!fileMatches(t, check.now))
        throw Unusable{"was made for the file in another state (it was changed, or replaced, since)"};
    // The journal's cells hold the protected contents, so replaying them undoes later edits. That
    // is allowed only where the journal says an undo record was kept.
    if (check.modifiedAfterProtect && !t.undoKept)
        throw Unusable{"would overwrite a change made after protection, and no undo record keeps it"};
    // The subtraction cannot wrap, because size was found to be at least kJournalHeader above.
    if (p.entryBytes != size - kJournalHeader) throw Unusable{"is damaged (entry bytes)"};

    // The hash is fed each entry's head and then its bytes, in file order, just as
    // JournalWriter::add() does; any other order would give another digest.
    XXH3_state_t* state = XXH3_createState();
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state);
    std::vector<std::uint8_t> cell;
    std::uint64_t at = kJournalHeader, seen = 0;
    try {
        while (at < size) {
            std::uint8_t head[kEntryHead];
            // Comparing what is left, instead of adding to `at`, avoids overflow and makes the
            // subtraction of kEntryHead in the range check below sound.
            if (size - at < kEntryHead || journal.readAt(head, kEntryHead, at) != kEntryHead)
                throw Unusable{"is damaged (entry header)"};
            XXH3_64bits_update(state, head, kEntryHead);
            const std::uint64_t offset = loadLE64(head), length = loadLE64(head + 8);
            std::uint64_t end = 0;
            // For a file of 1000 bytes, offset 900 with length 200 ends at 1100 and is refused.
            // The overflow test catches ends that would wrap to a small number. Zero lengths are
            // refused because add() never writes them.
            if (__builtin_add_overflow(offset, length, &end) || end > t.fileLength || length == 0 ||
                length > size - at - kEntryHead)
                throw Unusable{"records a range outside the file"};
            at += kEntryHead;
            // A cell is at most a row of the stripe; its length is bounded by
            // the journal's real size, checked above.
            cell.resize(static_cast<std::size_t>(length));
            if (journal.readAt(cell.data(), cell.size(), at) != cell.size()) throw Unusable{"is damaged (short)"};
            XXH3_64bits_update(state, cell.data(), cell.size());
            if (!check.cellMatches(offset, cell.data(), cell.size()))
                throw Unusable{"holds bytes at " + std::to_string(offset) +
                               " that do not pass the sidecar's checksum for that cell"};
            at += length;
            ++seen;
        }
    } catch (...) {
        // The state is a plain C allocation, so it has to be freed by hand before the exception
        // goes on.
        XXH3_freeState(state);
        throw;
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    // The count and hash can be compared only after the last entry, so a journal that fails here
    // has already had its cells checked. Nothing has been written to the data file by then.
    if (seen != p.entries || hash != loadLE64(h + kOffEntriesHash)) throw Unusable{"is damaged (entries)"};
    return p;
}

}  // namespace

// For "a.bin" this gives ".a.bin.zvd-journal", a hidden name in the same directory.
std::string journalNameFor(const std::string& dataName) { return "." + dataName + ".zvd-journal"; }

std::string journalPathFor(const std::string& dataPath) {
    return directoryOf(dataPath) + "/" + journalNameFor(baseName(dataPath));
}

// Owns the running hash over the entries, so that it is freed however the writer ends.
struct JournalWriter::HashState {
    HashState() : state(XXH3_createState()) {
        if (!state) throw std::bad_alloc();
        XXH3_64bits_reset(state);
    }
    ~HashState() { XXH3_freeState(state); }
    XXH3_state_t* state;
};

// Entries start right after the space for the header, which stays unwritten until commit() knows
// the totals.
JournalWriter::JournalWriter(const File& directory, const std::string& journalName)
    : name_(journalName), temp_(directory, journalName), end_(kJournalHeader), hash_(std::make_unique<HashState>()) {}

// Defined here because the unique_ptr can delete a HashState only where that type is complete.
JournalWriter::~JournalWriter() = default;

// Appends one entry, head first. A first entry of 4096 bytes puts its head at 160 and its bytes at
// 176, and moves end_ to 4272.
void JournalWriter::add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    // parse() refuses a journal with a zero-length entry, so an empty range must leave no trace.
    if (length == 0) return;
    std::uint8_t head[kEntryHead];
    storeLE64(head, offset);
    storeLE64(head + 8, length);
    temp_.file().writeAt(head, kEntryHead, end_);
    temp_.file().writeAt(bytes, length, end_ + kEntryHead);
    XXH3_64bits_update(hash_->state, head, kEntryHead);
    XXH3_64bits_update(hash_->state, bytes, length);
    end_ += kEntryHead + length;
    ++entries_;
}

// Call this once, after the last add(): the header records the count, size and hash of the entries
// so far. It is written into the temporary file before that file takes the journal's name, so a
// half-built journal does not appear under it.
void JournalWriter::commit(const JournalTarget& target) {
    // Zeroed because the checksum also covers the bytes that no field fills.
    std::uint8_t h[kJournalHeader] = {};
    std::memcpy(h + kOffMagic, kJournalMagic.data(), kJournalMagic.size());
    storeLE32(h + kOffVersion, kJournalVersion);
    storeLE32(h + kOffHeaderSize, kJournalHeader);
    storeLE64(h + kOffFileLength, target.fileLength);
    storeLE32(h + kOffFlags, (target.setLength ? kFlagSetLength : 0) | (target.undoKept ? kFlagUndoKept : 0));
    storeLE64(h + kOffHashLow, target.fileHash.low);
    storeLE64(h + kOffHashHigh, target.fileHash.high);
    storeTimeLE(h + kOffAccessed, target.accessed);
    storeTimeLE(h + kOffModified, target.modified);
    storeLE64(h + kOffEntries, entries_);
    storeLE64(h + kOffEntryBytes, end_ - kJournalHeader);
    storeLE64(h + kOffEntriesHash, XXH3_64bits_digest(hash_->state));
    storeLE64(h + kOffSidecarHash, target.sidecarHash);
    storeLE64(h + kOffDevice, static_cast<std::uint64_t>(target.before.device));
    storeLE64(h + kOffInode, static_cast<std::uint64_t>(target.before.inode));
    storeLE64(h + kOffSizeBefore, target.before.size);
    storeTimeLE(h + kOffModifiedBefore, target.before.modified);
    // Has to be the last field stored, as it hashes all those before it.
    storeLE64(h + kOffChecksum, XXH3_64bits(h, kOffChecksum));
    temp_.file().writeAt(h, sizeof h, 0);
    temp_.commitTo(name_);
}

JournalFinding findJournal(const File& directory, const std::string& journalName, const JournalCheck& check) {
    struct stat st {};
    if (fstatat(directory.fd(), journalName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only a missing name means there is no journal. Any other failure leaves that open, so it
        // is raised as an error.
        if (errno == ENOENT) return {};
        throw IoError(directory.path() + "/" + journalName + ": " + errnoText(errno));
    }
    try {
        const File journal = openJournal(directory, journalName);
        // The result is dropped: this is only a verdict, taken without a lock, and replayJournal()
        // parses again once it holds one. An IoError passes through, so a read failure is not
        // reported as an unusable journal.
        parse(journal, check);
        return {JournalState::Pending, {}};
    } catch (const Unusable& u) {
        return {JournalState::Unusable, u.problem};
    }
}

std::string setAsideJournal(const File& directory, const std::string& journalName) {
    const std::string base = journalName + ".set-aside";
    // Tries ".set-aside", then ".set-aside.1", ".set-aside.2" and so on, until a name is free.
    for (unsigned copy = 0;; ++copy) {
        const std::string name = copy == 0 ? base : base + "." + std::to_string(copy);
        // RENAME_NOREPLACE makes the test for a free name and the rename a single step, so a
        // journal set aside earlier is not overwritten, even by a run working at the same time.
        if (renameat2(directory.fd(), journalName.c_str(), directory.fd(), name.c_str(), RENAME_NOREPLACE) == 0) {
            // Syncing the directory makes the new name last through a crash. EINVAL is tolerated
            // because some file systems cannot sync a directory.
            if (fsync(directory.fd()) != 0 && errno != EINVAL) fail(directory.path(), errno);
            return directory.path() + "/" + name;
        }
        if (errno != EEXIST) fail(directory.path() + "/" + journalName, errno);
    }
}

// The single-file case, where the journal lies in the same directory as the data file.
std::uint64_t replayJournal(const File& directory, const std::string& journalName, const std::string& dataName,
                            const File& data, const JournalCheck& check) {
    return replayJournal(directory, journalName, directory, dataName, data, check, "inplace-range");
}

std::uint64_t replayJournal(const File& directory, const std::string& journalName, const File& dataDirectory,
                            const std::string& dataName, const File& data, const JournalCheck& check,
                            const char* rangePoint) {
    const std::string journalPath = directory.path() + "/" + journalName;
    // Declared outside the try block so that the descriptor carrying the lock stays open
    // throughout the replay.
    std::optional<File> opened;
    ParsedJournal p;
    try {
        opened.emplace(openJournal(directory, journalName));
        // LOCK_NB reports a competing run at once instead of waiting for it to finish.
        if (flock(opened->fd(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) throw IoError(journalPath + ": another zevdi is completing this repair");
            throw IoError(journalPath + ": " + errnoText(errno));
        }
        // Another run may have completed the journal and removed it meanwhile.
        struct stat now {};
        // The lock belongs to the opened inode, not to the name. If the name is gone or leads to
        // another inode, this journal is no longer the pending one, and 0 bytes are reported as
        // written.
        if (fstatat(directory.fd(), journalName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
            now.st_ino != opened->status().st_ino)
            return 0;
        // The journal is checked again in full under the lock, before the first write; the loop
        // below relies on these bounds and tests only for short reads.
        p = parse(*opened, check);
    } catch (const Unusable& u) {
        throw IoError(journalPath + ": the repair journal " + u.problem + " (it changed during this run)");
    }
    const File& journal = *opened;
    const auto size = static_cast<std::uint64_t>(journal.status().st_size);
    // Follows the file through the replay: it starts as the inspected state and is taken anew
    // after each entry, so that the replay's own writes are not mistaken for someone else's.
    FileIdentity expected = check.now;
    // While ranges go in, the file keeps the time the repair checked, so that
    // a run killed half way finds the journal still matching the file.
    const struct timespec keepChecked[2] = {{0, UTIME_OMIT}, p.target.before.modified};
    // Entries go through a 1 MiB buffer: one of 2.5 MiB is copied in three parts, the last of them
    // half a MiB.
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t at = kJournalHeader, written = 0;
    while (at < size) {
        std::uint8_t head[kEntryHead];
        if (journal.readAt(head, kEntryHead, at) != kEntryHead) throw IoError(journalPath + ": changed while read");
        const std::uint64_t offset = loadLE64(head), length = loadLE64(head + 8);
        at += kEntryHead;
        requireState(dataDirectory, dataName, data, expected);
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
            if (journal.readAt(buffer.data(), part, at) != part) throw IoError(journalPath + ": changed while read");
            data.writeAt(buffer.data(), part, offset + done);
            at += part;
            done += part;
        }
        // Writing has moved the modification time, so it is put back before `expected` is taken.
        // The size may have grown by now, which fileMatches() allows for.
        if (futimens(data.fd(), keepChecked) != 0) fail(data.path(), errno);
        expected = FileIdentity::of(data.status());
        written += length;
        faultPoint(rangePoint);
    }
    requireState(dataDirectory, dataName, data, expected);
    // Comes after all the cells. It cuts off a tail the protected file did not have: 1500 bytes
    // become 1000 when fileLength is 1000.
    if (p.target.setLength) data.truncate(p.target.fileLength);
    struct stat times {};
    times.st_atim = p.target.accessed;
    times.st_mtim = p.target.modified;
    // Must follow the writes and the truncation, since both would change the modification time
    // again.
    setTimes(data, times);
    // The data must reach the disk before the journal is removed. After a crash between the two,
    // the journal is still there, and writing the same bytes at the same offsets again does no
    // harm.
    data.sync();
    faultPoint("data-committed");
    if (unlinkat(directory.fd(), journalName.c_str(), 0) != 0) fail(journalPath, errno);
    // Makes the removal durable, so that a finished journal does not come back after a crash.
    if (fsync(directory.fd()) != 0 && errno != EINVAL) fail(directory.path(), errno);
    // Counts the data bytes alone, without the entry heads.
    return written;
}

}  // namespace zevdi::tool

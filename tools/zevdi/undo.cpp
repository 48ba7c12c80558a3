// SPDX-License-Identifier: MIT
#include "undo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine.h"
#include "sidecar_format.h"

namespace zevdi::tool {

namespace {

// Keeps the bytes a repair replaces in a record and puts them back on request. UndoWriter gathers
// entries through keep, each a range with its old bytes and a hash of the new ones; commit then
// fills in the header and gives the record its final name. applyUndo reads the record back through
// parse, checks the file against every entry before it writes the first byte, restores the old
// bytes, length and modification time, and removes the record last. One hash covers the entries,
// and a second covers the header, with the first hash in it, and the member name.
constexpr std::array<std::uint8_t, 8> kUndoMagic = {0x89, 'Z', 'V', 'D', 'U', 'N', 'D', 'O'};
constexpr std::uint32_t kUndoVersion = 1;
constexpr std::size_t kEntryHead = 32;  // offset, new length, old length, XXH3-64 of the new bytes

// The record is this header, then the member name, then the entries without gaps. The name length
// takes 4 bytes at 120, and the 4 after it must be zero. The checksum comes last because it covers
// the 128 bytes before it, followed by the name.
enum : std::size_t {
    kOffMagic = 0,
    kOffVersion = 8,
    kOffHeaderSize = 12,
    kOffDevice = 16,
    kOffInode = 24,
    kOffSizeBefore = 32,
    kOffModifiedBefore = 40,  // seconds, then nanoseconds, 8 bytes each
    kOffSizeAfter = 56,
    kOffModifiedAfter = 64,
    kOffSidecarHash = 80,
    kOffEntries = 88,
    kOffEntryBytes = 96,
    kOffEntriesHash = 104,
    kOffKeptBytes = 112,
    kOffNameLength = 120,
    kOffChecksum = 128,
    kUndoHeader = 136
};
// A member's name, relative to its tree's top, fits a file table's entry.
constexpr std::uint32_t kMaxMemberName = 4096;

// One changed range of the file. The lengths differ where the repair moved the end: newLength is 0
// for bytes cut off, oldLength is 0 for bytes added past the old end.
struct UndoEntry {
    std::uint64_t offset = 0, newLength = 0, oldLength = 0, newHash = 0;
    std::uint64_t oldAt = 0;  // where the old bytes lie in the record
};

struct ParsedUndo {
    UndoStates states;
    std::string member;
    std::vector<UndoEntry> entries;
};

[[noreturn]] void refuse(const File& record, const std::string& why) {
    throw BadInput(record.path() + ": the undo record " + why);
}

// Checks the header and every entry against the record's real size; the
// entries are kept in memory only after their count is bounded by it.
ParsedUndo parse(const File& record) {
    const auto size = static_cast<std::uint64_t>(record.status().st_size);
    std::uint8_t h[kUndoHeader];
    if (size < kUndoHeader || record.readAt(h, sizeof h, 0) != sizeof h) refuse(record, "is too short");
    if (std::memcmp(h + kOffMagic, kUndoMagic.data(), kUndoMagic.size()) != 0) refuse(record, "is not one of zevdi");
    if (loadLE32(h + kOffVersion) != kUndoVersion || loadLE32(h + kOffHeaderSize) != kUndoHeader)
        refuse(record, "has an unknown version");
    const std::uint32_t nameLength = loadLE32(h + kOffNameLength);
    // The length is held against the record's real size before it is used, so a damaged one cannot
    // cause a large allocation or a read past the end.
    if (nameLength > kMaxMemberName || nameLength > size - kUndoHeader || loadLE32(h + kOffNameLength + 4) != 0)
        refuse(record, "is damaged (name)");
    ParsedUndo p;
    p.member.resize(nameLength);
    if (record.readAt(p.member.data(), nameLength, kUndoHeader) != nameLength) refuse(record, "is too short");
    XXH3_state_t* check = XXH3_createState();
    if (!check) throw std::bad_alloc();
    XXH3_64bits_reset(check);
    XXH3_64bits_update(check, h, kOffChecksum);
    XXH3_64bits_update(check, p.member.data(), nameLength);
    const std::uint64_t headerHash = XXH3_64bits_digest(check);
    XXH3_freeState(check);
    if (headerHash != loadLE64(h + kOffChecksum)) refuse(record, "is damaged (header)");
    const std::uint64_t start = kUndoHeader + nameLength;
    UndoStates& s = p.states;
    s.before.type = S_IFREG;
    s.before.device = static_cast<dev_t>(loadLE64(h + kOffDevice));
    s.before.inode = static_cast<ino_t>(loadLE64(h + kOffInode));
    s.before.size = loadLE64(h + kOffSizeBefore);
    s.before.modified = loadTimeLE(h + kOffModifiedBefore);
    s.sizeAfter = loadLE64(h + kOffSizeAfter);
    s.modifiedAfter = loadTimeLE(h + kOffModifiedAfter);
    s.sidecarHash = loadLE64(h + kOffSidecarHash);
    // These times go to futimens later, where a nanosecond field outside this range is an error
    // or, like UTIME_NOW and UTIME_OMIT on Linux, has a meaning of its own.
    for (const timespec* t : {&s.before.modified, &s.modifiedAfter})
        if (t->tv_nsec < 0 || t->tv_nsec >= 1000000000L) refuse(record, "records impossible times");
    const std::uint64_t entries = loadLE64(h + kOffEntries);
    // An entry takes at least its 32-byte head, so 100 bytes can hold 3 at most, and a greater
    // count is refused before any entry is read.
    if (loadLE64(h + kOffEntryBytes) != size - start || entries > (size - start) / kEntryHead)
        refuse(record, "is damaged (entry bytes)");
    XXH3_state_t* state = XXH3_createState();
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t at = start, kept = 0, oldBytesEnd = 0;
    try {
        while (at < size) {
            std::uint8_t head[kEntryHead];
            if (size - at < kEntryHead || record.readAt(head, kEntryHead, at) != kEntryHead)
                refuse(record, "is damaged (entry header)");
            XXH3_64bits_update(state, head, kEntryHead);
            UndoEntry e{loadLE64(head), loadLE64(head + 8), loadLE64(head + 16), loadLE64(head + 24), at + kEntryHead};
            std::uint64_t newEnd = 0, oldEnd = 0;
            // The sums are checked for overflow first, since an offset near the top of 64 bits
            // would wrap to a small end and pass the comparisons. Old bytes must lie within the
            // old length and new ones within the longer of the two lengths. The subtraction cannot
            // wrap, because the head was found to fit just above.
            if (__builtin_add_overflow(e.offset, e.newLength, &newEnd) ||
                __builtin_add_overflow(e.offset, e.oldLength, &oldEnd) || (e.oldLength > 0 && oldEnd > s.before.size) ||
                newEnd > std::max(s.sizeAfter, s.before.size) || e.oldLength > size - at - kEntryHead ||
                (e.newLength == 0 && e.oldLength == 0))
                refuse(record, "records a range outside the file");
            at += kEntryHead;
            for (std::uint64_t left = e.oldLength; left > 0;) {
                const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                if (record.readAt(buffer.data(), part, at) != part) refuse(record, "is damaged (short)");
                XXH3_64bits_update(state, buffer.data(), part);
                at += part;
                left -= part;
            }
            kept += e.oldLength;
            if (e.oldLength > 0) oldBytesEnd = std::max(oldBytesEnd, oldEnd);
            if (p.entries.size() == entries) refuse(record, "is damaged (entries)");
            p.entries.push_back(e);
        }
    } catch (...) {
        // The hash state is a plain C handle and refuse throws from within the loop, so it is
        // freed here before the exception goes on.
        XXH3_freeState(state);
        throw;
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (p.entries.size() != entries || hash != loadLE64(h + kOffEntriesHash) || kept != loadLE64(h + kOffKeptBytes))
        refuse(record, "is damaged (entries)");
    // Whatever the repair cut off is kept: the old length is no longer than
    // the new one, or than the old bytes reach.
    if (s.before.size > std::max(s.sizeAfter, oldBytesEnd)) refuse(record, "records a length it does not keep");
    return p;
}

// XXH3-64 of `length` bytes of `file` at `offset`; nothing when it is shorter.
std::optional<std::uint64_t> hashRange(const File& file, std::uint64_t offset, std::uint64_t length,
                                       std::vector<std::uint8_t>& buffer) {
    XXH3_state_t* state = XXH3_createState();
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state);
    bool complete = true;
    for (std::uint64_t done = 0; done < length && complete;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
        complete = file.readAt(buffer.data(), part, offset + done) == part;
        XXH3_64bits_update(state, buffer.data(), part);
        done += part;
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    if (!complete) return std::nullopt;
    return hash;
}

// The file holds the record's old bytes for the entry already (an undo
// interrupted after it).
bool holdsOld(const File& record, const File& data, const UndoEntry& e, std::vector<std::uint8_t>& a,
              std::vector<std::uint8_t>& b) {
    // An entry without old bytes passes at once. Otherwise the two files are compared part by
    // part, a short read of either counting as a difference; b must be at least as large as a.
    for (std::uint64_t done = 0; done < e.oldLength;) {
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(e.oldLength - done, a.size()));
        if (record.readAt(a.data(), part, e.oldAt + done) != part ||
            data.readAt(b.data(), part, e.offset + done) != part || std::memcmp(a.data(), b.data(), part) != 0)
            return false;
        done += part;
    }
    return true;
}

}  // namespace

std::string undoNameFor(const std::string& dataName) { return dataName + ".zvd-undo"; }

struct UndoWriter::HashState {
    HashState() : state(XXH3_createState()) {
        if (!state) throw std::bad_alloc();
        XXH3_64bits_reset(state);
    }
    ~HashState() { XXH3_freeState(state); }
    XXH3_state_t* state;
};

// Entries are written from behind the space for header and name; commit fills in both, once the
// counts and hashes are known.
UndoWriter::UndoWriter(const File& recordDirectory, const std::string& recordName, const std::string& member)
    : name_(recordName), member_(member), temp_(recordDirectory, recordName), end_(kUndoHeader + member.size()),
      hash_(std::make_unique<HashState>()) {
    if (member.size() > kMaxMemberName) throw BadInput(member + ": the name is too long for an undo record");
}

UndoWriter::~UndoWriter() = default;

// Writes the head and then the old bytes, and hashes them in that same order, which is how parse
// reads them back. The new bytes enter only as a length and a hash, enough to recognise them
// later.
void UndoWriter::add(std::uint64_t offset, const std::uint8_t* newBytes, std::size_t newLength,
                     const std::uint8_t* oldBytes, std::size_t oldLength) {
    std::uint8_t head[kEntryHead];
    storeLE64(head, offset);
    storeLE64(head + 8, newLength);
    storeLE64(head + 16, oldLength);
    storeLE64(head + 24, XXH3_64bits(newBytes, newLength));
    temp_.file().writeAt(head, kEntryHead, end_);
    temp_.file().writeAt(oldBytes, oldLength, end_ + kEntryHead);
    XXH3_64bits_update(hash_->state, head, kEntryHead);
    XXH3_64bits_update(hash_->state, oldBytes, oldLength);
    end_ += kEntryHead + oldLength;
    kept_ += oldLength;
    ++entries_;
}

// Turns one write of the repair into entries, and must run while data still holds its old bytes. A
// newLength of 0 stands for cutting the file off at offset; otherwise newBytes are what will go
// there, and they may reach past the old end.
void UndoWriter::keep(const File& data, std::uint64_t oldSize, std::uint64_t offset, const std::uint8_t* newBytes,
                      std::size_t newLength) {
    auto readOld = [&](std::uint8_t* to, std::size_t bytes, std::uint64_t at) {
        if (data.readAt(to, bytes, at) != bytes)
            throw IoError(data.path() + ": the file changed while it was read; nothing was replaced");
    };
    if (newLength == 0) {
        // Cut off: all of it, one entry per MiB.
        std::vector<std::uint8_t> old(static_cast<std::size_t>(std::min<std::uint64_t>(oldSize - offset, 1 << 20)));
        for (std::uint64_t at = offset; at < oldSize;) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(oldSize - at, old.size()));
            readOld(old.data(), part, at);
            add(at, nullptr, 0, old.data(), part);
            at += part;
        }
        return;
    }
    // With an old size of 100, 20 bytes for offset 90 have 10 old bytes to compare with; the other
    // 10 become an entry without old bytes at 100.
    const std::size_t inOld =
        offset >= oldSize ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(oldSize - offset, newLength));
    std::vector<std::uint8_t> old(inOld);
    readOld(old.data(), inOld, offset);
    // Only the runs that differ are kept; runs closer than a gap of this many
    // equal bytes share an entry, which costs more than the bytes between.
    constexpr std::size_t kGap = kEntryHead;
    for (std::size_t i = 0; i < inOld;) {
        if (old[i] == newBytes[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // end is one past the last difference found, and moves on while another follows closely.
        // Differences at 10 and 42, with 31 equal bytes between, make one entry; at 10 and 43 they
        // make two.
        for (std::size_t j = end; j < inOld && j - end < kGap; ++j)
            if (old[j] != newBytes[j]) end = j + 1;
        add(offset + i, newBytes + i, end - i, old.data() + i, end - i);
        i = end;
    }
    // Past the old end: nothing to keep, but what the repair writes there.
    if (inOld < newLength) add(offset + inOld, newBytes + inOld, newLength - inOld, nullptr, 0);
}

// Call it after the last keep: entries added later would be missing from the counts and hashes.
// The record gets its final name only once the header is in place in front of the entries.
std::string UndoWriter::commit(const UndoStates& s) {
    std::uint8_t h[kUndoHeader] = {};
    std::memcpy(h + kOffMagic, kUndoMagic.data(), kUndoMagic.size());
    storeLE32(h + kOffVersion, kUndoVersion);
    storeLE32(h + kOffHeaderSize, kUndoHeader);
    storeLE64(h + kOffDevice, static_cast<std::uint64_t>(s.before.device));
    storeLE64(h + kOffInode, static_cast<std::uint64_t>(s.before.inode));
    storeLE64(h + kOffSizeBefore, s.before.size);
    storeTimeLE(h + kOffModifiedBefore, s.before.modified);
    storeLE64(h + kOffSizeAfter, s.sizeAfter);
    storeTimeLE(h + kOffModifiedAfter, s.modifiedAfter);
    storeLE64(h + kOffSidecarHash, s.sidecarHash);
    storeLE64(h + kOffEntries, entries_);
    storeLE64(h + kOffEntryBytes, end_ - kUndoHeader - member_.size());
    storeLE64(h + kOffEntriesHash, XXH3_64bits_digest(hash_->state));
    storeLE64(h + kOffKeptBytes, kept_);
    storeLE32(h + kOffNameLength, static_cast<std::uint32_t>(member_.size()));
    std::vector<std::uint8_t> head(h, h + kOffChecksum);
    head.insert(head.end(), member_.begin(), member_.end());
    storeLE64(h + kOffChecksum, XXH3_64bits(head.data(), head.size()));
    temp_.file().writeAt(h, sizeof h, 0);
    temp_.file().writeAt(member_.data(), member_.size(), kUndoHeader);
    // When a name is not accepted, the same name with .1, .2 and so on is tried, and the caller
    // gets the one that was used.
    for (unsigned copy = 0;; ++copy) {
        const std::string name = copy == 0 ? name_ : name_ + "." + std::to_string(copy);
        if (temp_.commitIfAbsent(name)) return name;
    }
}

std::vector<std::string> undoRecords(const File& directory, const std::string& dataName) {
    const std::string base = undoNameFor(dataName);
    const int fd = fcntl(directory.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail(directory.path(), errno);
    DIR* listing = fdopendir(fd);
    if (!listing) {
        ::close(fd);
        fail(directory.path(), errno);
    }
    std::vector<std::pair<long, std::string>> found;
    while (const dirent* e = readdir(listing)) {
        const std::string name = e->d_name;
        if (name == base) {
            found.emplace_back(0, name);
        } else if (name.size() > base.size() + 1 && name.size() - base.size() - 1 <= 9 &&
                   name.starts_with(base + ".") &&
                   name.find_first_not_of("0123456789", base.size() + 1) == std::string::npos) {
            found.emplace_back(std::stol(name.substr(base.size() + 1)), name);
        }
    }
    closedir(listing);
    // Compared as numbers, 10 comes before 2, which as text it would not; the record without a
    // number counts as 0 and comes last.
    std::sort(found.begin(), found.end(), std::greater<>());
    std::vector<std::string> names;
    for (auto& f : found) names.push_back(std::move(f.second));
    return names;
}

std::string undoRecordMember(const File& recordDirectory, const std::string& recordName) {
    return parse(openBeneath(recordDirectory, recordName, O_RDONLY)).member;
}

// Works in two passes: the first checks each entry's range for the repair's bytes or the old ones,
// and only then does the second write, so a refusal in the first leaves the file as it was.
// Returns the old bytes written by this run, which can be fewer than the record keeps when an
// earlier undo was interrupted.
std::uint64_t applyUndo(const File& recordDirectory, const std::string& recordName, const File& dataDirectory,
                        const std::string& dataName, const std::string& member) {
    const File record = openBeneath(recordDirectory, recordName, O_RDONLY);
    if (flock(record.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        throw IoError(record.path() + ": another zevdi is applying this undo record");
    const ParsedUndo p = parse(record);
    if (p.member != member) refuse(record, "belongs to '" + p.member + "', not '" + member + "'");
    const UndoStates& s = p.states;
    const File data = openBeneath(dataDirectory, dataName, O_RDWR);
    data.lock();
    const FileIdentity now = FileIdentity::of(data.status());
    const std::string refusal = data.path() + ": not undone, nothing was changed: ";
    if (!s.before.sameFile(now)) throw IoError(refusal + "it is another file than the one the repair rewrote");
    // While bytes go back the file keeps the repair's time, so that an undo
    // interrupted half way is completed by the next one.
    const std::uint64_t low = std::min(s.before.size, s.sizeAfter), high = std::max(s.before.size, s.sizeAfter);
    // An undo cut short may have left a length between the two. If the repair shortened the file
    // from 100 to 60 bytes, putting the end back can stop at 80, so 60 to 100 is accepted.
    if (!sameTime(now.modified, s.modifiedAfter) || now.size < low || now.size > high)
        throw IoError(refusal + "it was changed after the repair (" +
                      (sameTime(now.modified, s.modifiedAfter) ? "its length" : "its modification time") + ")");
    std::vector<std::uint8_t> a(1 << 20), b(1 << 20);
    std::vector<char> done(p.entries.size());
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const UndoEntry& e = p.entries[i];
        const std::optional<std::uint64_t> hash = hashRange(data, e.offset, e.newLength, a);
        // These are still the repair's bytes, so done stays 0 and the second pass restores the
        // range. A range that was cut off has no new bytes, and the hash of nothing that add
        // stored for it matches here.
        if (hash && *hash == e.newHash) continue;
        done[i] = holdsOld(record, data, e, a, b);
        if (!done[i])
            throw IoError(refusal + "the bytes at " + std::to_string(e.offset) +
                          " are no longer those the repair wrote");
    }
    FileIdentity expected = now;
    const struct timespec keepRepaired[2] = {{0, UTIME_OMIT}, s.modifiedAfter};
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < p.entries.size(); ++i) {
        const UndoEntry& e = p.entries[i];
        // Ranges without old bytes were written past the old end, and the truncate below takes
        // them away.
        if (done[i] || e.oldLength == 0) continue;
        requireState(dataDirectory, dataName, data, expected);
        for (std::uint64_t put = 0; put < e.oldLength;) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(e.oldLength - put, a.size()));
            if (record.readAt(a.data(), part, e.oldAt + put) != part)
                throw IoError(record.path() + ": changed while read");
            data.writeAt(a.data(), part, e.offset + put);
            put += part;
        }
        // The write moved the modification time, and a later run compares it with modifiedAfter,
        // so it is set back after each entry. UTIME_OMIT leaves the access time alone.
        if (futimens(data.fd(), keepRepaired) != 0) fail(data.path(), errno);
        // This run's own write changed the status, so the state to expect is taken anew.
        expected = FileIdentity::of(data.status());
        written += e.oldLength;
        faultPoint("undo-range");
    }
    requireState(dataDirectory, dataName, data, expected);
    // A file the repair grew from 100 to 110 bytes goes back to 100 here. The old time is set
    // afterwards, because cutting the file moves it again.
    data.truncate(s.before.size);
    const struct timespec times[2] = {{0, UTIME_OMIT}, s.before.modified};
    if (futimens(data.fd(), times) != 0) fail(data.path(), errno);
    data.sync();
    faultPoint("undo-committed");
    // Only after the sync: until the old contents are on disk, the record may hold the only copy
    // of them.
    if (unlinkat(recordDirectory.fd(), recordName.c_str(), 0) != 0) fail(record.path(), errno);
    // Syncing the directory makes the removal last; EINVAL is let pass, as some file systems
    // report it when they cannot sync a directory.
    if (fsync(recordDirectory.fd()) != 0 && errno != EINVAL) fail(recordDirectory.path(), errno);
    return written;
}

}  // namespace zevdi::tool

// SPDX-License-Identifier: MIT
#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "engine.h"

namespace zevdi::tool {

namespace {

// Stores repaired byte ranges in a journal beside the data file, then writes them into that file
// in place, so that an interrupted repair can be carried out again from the start. JournalWriter
// appends ranges to a temporary file, and its commit fills in the header and gives the file the
// journal's name. findJournal and replayJournal both check the header, the hashes and the ranges
// with parse before they report or use a journal. The replay removes the journal only after the
// data file has been synced.
constexpr std::array<std::uint8_t, 8> kJournalMagic = {0x89, 'Z', 'V', 'D', 'J', 'N', 'L', '\n'};
constexpr std::uint32_t kJournalVersion = 1;
constexpr std::size_t kEntryHead = 16;  // offset, length

// Byte positions of the little-endian header fields. The checksum at 104 covers the 104 bytes
// before it, including the four unused zeros at 28, and the first entry starts at 112.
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
    kOffChecksum = 104,
    kJournalHeader = 112
};
// When set, replayJournal cuts or extends the data file to the recorded length after the ranges
// are written.
constexpr std::uint32_t kFlagSetLength = 1;

struct ParsedJournal {
    JournalTarget target;
    std::uint64_t entries = 0;
    std::uint64_t entryBytes = 0;
};

// Opens the journal without following a symlink and without waiting on a
// FIFO; anything but a regular file is refused.
File openJournal(const std::string& path, int mode) {
    const int fd = ::open(path.c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is what open reports when the last component of the path is a
        // symbolic link.
        if (errno == ELOOP) throw BadInput(path + ": the repair journal is a symbolic link; it is not followed");
        throw IoError(path + ": " + errnoText(errno));
    }
    File f(fd, path);
    if (!S_ISREG(f.status().st_mode)) throw BadInput(path + ": the repair journal is not a regular file");
    // O_NONBLOCK was needed only to open without waiting, and is cleared now that the file is
    // known to be regular.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw IoError(path + ": " + errnoText(errno));
    return f;
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw BadInput(path + ": the repair journal " + why + "; remove it to go on (the sidecar still repairs the file)");
}

// Checks the header and every entry against the journal's real size and the
// recorded file; nothing is trusted before this returns.
ParsedJournal parse(const File& journal, const JournalTarget& expected) {
    const auto size = static_cast<std::uint64_t>(journal.status().st_size);
    std::uint8_t h[kJournalHeader];
    if (size < kJournalHeader || journal.readAt(h, sizeof h, 0) != sizeof h) refuse(journal.path(), "is too short");
    if (std::memcmp(h + kOffMagic, kJournalMagic.data(), kJournalMagic.size()) != 0)
        refuse(journal.path(), "is not a zevdi journal");
    if (loadLE32(h + kOffVersion) != kJournalVersion || loadLE32(h + kOffHeaderSize) != kJournalHeader)
        refuse(journal.path(), "has an unknown version");
    // Checked before the lengths, times and counts are taken from the header, so a damaged field
    // is reported as damage and not as another file's journal.
    if (XXH3_64bits(h, kOffChecksum) != loadLE64(h + kOffChecksum)) refuse(journal.path(), "is damaged (header)");
    ParsedJournal p;
    p.target.fileLength = loadLE64(h + kOffFileLength);
    p.target.setLength = (loadLE32(h + kOffFlags) & kFlagSetLength) != 0;
    p.target.fileHash = {loadLE64(h + kOffHashLow), loadLE64(h + kOffHashHigh)};
    auto time = [&](std::size_t at) {
        struct timespec t {};
        t.tv_sec = static_cast<time_t>(loadLE64(h + at));
        t.tv_nsec = static_cast<long>(loadLE64(h + at + 8));
        return t;
    };
    p.target.accessed = time(kOffAccessed);
    p.target.modified = time(kOffModified);
    p.entries = loadLE64(h + kOffEntries);
    p.entryBytes = loadLE64(h + kOffEntryBytes);
    // Length and hash tie the journal to the protected state the caller expects. The set-length
    // flag and the times are not compared but taken from the journal.
    if (p.target.fileLength != expected.fileLength || !(p.target.fileHash == expected.fileHash))
        refuse(journal.path(), "belongs to another protected state of the file");
    // futimens rejects nanoseconds outside this range, apart from two special values that mean
    // "now" and "leave alone". Neither can get through here.
    if (p.target.accessed.tv_nsec < 0 || p.target.accessed.tv_nsec >= 1000000000L ||
        p.target.modified.tv_nsec < 0 || p.target.modified.tv_nsec >= 1000000000L)
        refuse(journal.path(), "records impossible times");
    // The entries must fill the file exactly, so a cut journal and one with bytes appended are
    // both refused here.
    if (p.entryBytes != size - kJournalHeader) refuse(journal.path(), "is damaged (entry bytes)");

    XXH3_state_t* state = XXH3_createState();
    if (!state) throw std::bad_alloc();
    XXH3_64bits_reset(state);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t at = kJournalHeader, seen = 0;
    // The hash state is a plain pointer, so whatever throws in the loop has to free it on the way
    // out.
    try {
        while (at < size) {
            std::uint8_t head[kEntryHead];
            if (size - at < kEntryHead || journal.readAt(head, kEntryHead, at) != kEntryHead)
                refuse(journal.path(), "is damaged (entry header)");
            XXH3_64bits_update(state, head, kEntryHead);
            const std::uint64_t offset = loadLE64(head), length = loadLE64(head + 8);
            std::uint64_t end = 0;
            // With a file length of 1000, offset 990 and length 20 end at 1010 and are refused.
            // The overflow test catches sums that would wrap to a small end. The last subtraction
            // cannot wrap, because at least kEntryHead bytes were found to remain.
            if (__builtin_add_overflow(offset, length, &end) || end > p.target.fileLength || length == 0 ||
                length > size - at - kEntryHead)
                refuse(journal.path(), "records a range outside the file");
            at += kEntryHead;
            for (std::uint64_t left = length; left > 0;) {
                // Ranges longer than the 1 MiB buffer are hashed in parts, so memory use does not
                // depend on the lengths in the journal.
                const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
                if (journal.readAt(buffer.data(), part, at) != part) refuse(journal.path(), "is damaged (short)");
                XXH3_64bits_update(state, buffer.data(), part);
                at += part;
                left -= part;
            }
            ++seen;
        }
    } catch (...) {
        XXH3_freeState(state);
        throw;
    }
    const std::uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    // The hash covers entry heads and bytes in file order, just as JournalWriter::add fed them. A
    // changed offset is therefore noticed as well as changed data.
    if (seen != p.entries || hash != loadLE64(h + kOffEntriesHash)) refuse(journal.path(), "is damaged (entries)");
    return p;
}

}  // namespace

std::string journalPathFor(const std::string& dataPath) {
    return directoryOf(dataPath) + "/." + baseName(dataPath) + ".zvd-journal";
}

// Frees the hash state with the writer, also when add or commit throws.
struct JournalWriter::HashState {
    HashState() : state(XXH3_createState()) {
        if (!state) throw std::bad_alloc();
        XXH3_64bits_reset(state);
    }
    ~HashState() { XXH3_freeState(state); }
    XXH3_state_t* state;
};

// end_ starts behind the header, whose 112 bytes stay unwritten until commit. The temporary file
// is made beside journalPath, so the commit is a rename within one directory.
JournalWriter::JournalWriter(const std::string& journalPath)
    : path_(journalPath), temp_(journalPath), end_(kJournalHeader), hash_(std::make_unique<HashState>()) {}

JournalWriter::~JournalWriter() = default;

void JournalWriter::add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    // An empty range would be refused by parse, which takes length 0 as damage.
    if (length == 0) return;
    std::uint8_t head[kEntryHead];
    storeLE64(head, offset);
    storeLE64(head + 8, length);
    temp_.file().writeAt(head, kEntryHead, end_);
    temp_.file().writeAt(bytes, length, end_ + kEntryHead);
    XXH3_64bits_update(hash_->state, head, kEntryHead);
    XXH3_64bits_update(hash_->state, bytes, length);
    // A first range of 100 bytes has its head at 112 and its bytes at 128 to 227, so the next
    // entry starts at 228.
    end_ += kEntryHead + length;
    ++entries_;
}

void JournalWriter::commit(const JournalTarget& target_) {
    std::uint8_t h[kJournalHeader] = {};
    std::memcpy(h + kOffMagic, kJournalMagic.data(), kJournalMagic.size());
    storeLE32(h + kOffVersion, kJournalVersion);
    storeLE32(h + kOffHeaderSize, kJournalHeader);
    storeLE64(h + kOffFileLength, target_.fileLength);
    storeLE32(h + kOffFlags, target_.setLength ? kFlagSetLength : 0);
    storeLE64(h + kOffHashLow, target_.fileHash.low);
    storeLE64(h + kOffHashHigh, target_.fileHash.high);
    storeLE64(h + kOffAccessed, static_cast<std::uint64_t>(target_.accessed.tv_sec));
    storeLE64(h + kOffAccessed + 8, static_cast<std::uint64_t>(target_.accessed.tv_nsec));
    storeLE64(h + kOffModified, static_cast<std::uint64_t>(target_.modified.tv_sec));
    storeLE64(h + kOffModified + 8, static_cast<std::uint64_t>(target_.modified.tv_nsec));
    storeLE64(h + kOffEntries, entries_);
    storeLE64(h + kOffEntryBytes, end_ - kJournalHeader);
    // Counts, sizes and this hash are final only after the last add, which is why the header is
    // written last.
    storeLE64(h + kOffEntriesHash, XXH3_64bits_digest(hash_->state));
    // Must follow all other header fields, since it hashes the bytes before it.
    storeLE64(h + kOffChecksum, XXH3_64bits(h, kOffChecksum));
    temp_.file().writeAt(h, sizeof h, 0);
    temp_.commitTo(path_);
}

JournalState findJournal(const std::string& journalPath, const JournalTarget& expected) {
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as present and is then
    // refused by openJournal.
    if (lstat(journalPath.c_str(), &st) != 0) {
        if (errno == ENOENT) return JournalState::Absent;
        throw IoError(journalPath + ": " + errnoText(errno));
    }
    const File journal = openJournal(journalPath, O_RDONLY);
    // Called for its checks alone: a damaged or foreign journal throws instead of being reported
    // as Absent.
    parse(journal, expected);
    return JournalState::Pending;
}

// The ranges go to absolute offsets with fixed contents, so after an interruption a new replay
// writes the same bytes again and reaches the same result. Returns the bytes written without the
// entry heads, or 0 when the journal is already gone.
std::uint64_t replayJournal(const std::string& journalPath, const std::string& dataPath,
                            const JournalTarget& expected) {
    const File journal = openJournal(journalPath, O_RDONLY);
    // The lock belongs to the open journal and ends when it is closed, also after a crash. It is
    // not waited for.
    if (flock(journal.fd(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) throw IoError(journalPath + ": another zevdi is completing this repair");
        throw IoError(journalPath + ": " + errnoText(errno));
    }
    // Another run may have completed the journal and removed it meanwhile.
    struct stat now {};
    if (lstat(journalPath.c_str(), &now) != 0 || now.st_ino != journal.status().st_ino) return 0;
    // Parsed under the lock and before the data file is opened, so a refused journal leaves the
    // data untouched.
    const ParsedJournal p = parse(journal, expected);
    const File data = File::openWrite(dataPath);
    if (!S_ISREG(data.status().st_mode)) throw BadInput(dataPath + ": not a regular file");
    const auto size = static_cast<std::uint64_t>(journal.status().st_size);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::uint64_t at = kJournalHeader, written = 0;
    while (at < size) {
        std::uint8_t head[kEntryHead];
        // Lengths and ranges were checked by parse, so only a short read is left to detect in this
        // second pass.
        if (journal.readAt(head, kEntryHead, at) != kEntryHead) throw IoError(journalPath + ": changed while read");
        const std::uint64_t offset = loadLE64(head), length = loadLE64(head + 8);
        at += kEntryHead;
        for (std::uint64_t done = 0; done < length;) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
            if (journal.readAt(buffer.data(), part, at) != part) throw IoError(journalPath + ": changed while read");
            data.writeAt(buffer.data(), part, offset + done);
            at += part;
            done += part;
        }
        written += length;
        faultPoint("inplace-range");
    }
    // The ranges all end within fileLength, so this cuts off none of the bytes just written.
    if (p.target.setLength) data.truncate(p.target.fileLength);
    struct stat times {};
    times.st_atim = p.target.accessed;
    times.st_mtim = p.target.modified;
    // After the writes and the truncation, which would otherwise set the modification time to now.
    setTimes(data, times);
    // The journal must outlive this sync: were it removed first, a crash could leave the file half
    // repaired with nothing to replay.
    data.sync();
    faultPoint("data-committed");
    if (unlink(journalPath.c_str()) != 0) throw IoError(journalPath + ": " + errnoText(errno));
    // Makes the removal durable. If a crash undoes it before this point, the journal is found
    // again and can be replayed.
    syncDirectory(directoryOf(journalPath));
    return written;
}

}  // namespace zevdi::tool

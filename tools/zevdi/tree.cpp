// SPDX-License-Identifier: MIT
#include "tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "journal.h"
#include "undo.h"

namespace zevdi::tool {

namespace {

// Lists one directory and recurses into its subdirectories. The caller keeps ownership of dirFd.
// prefix is empty for the top and otherwise ends in '/', so prefix + name is the path relative to
// root. Names arrive in readdir order; listTree sorts them afterwards.
void listBelow(int dirFd, const std::string& root, const std::string& prefix,
               const std::vector<std::string>& excluded, TreeListing& out) {
    // closedir will close the descriptor that fdopendir took over, while dirFd is still needed for
    // fstatat and openat below and belongs to the caller. Hence the duplicate.
    const int listFd = dup(dirFd);
    if (listFd < 0) fail(root + "/" + prefix, errno);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(listFd), closedir);
    // When fdopendir fails it has not taken the descriptor, and the unique_ptr does not run
    // closedir on null, so listFd must be closed by hand.
    if (!listing) {
        ::close(listFd);
        fail(root + "/" + prefix, errno);
    }
    while (const dirent* e = readdir(listing.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string relative = prefix + name;
        struct stat st {};
        if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since it was listed
        // This test comes before the directory test, so a directory whose path is too long is
        // reported as one skipped name and not entered.
        if (relative.size() > kMaxTreeName) {
            out.skipped.push_back(relative);
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW and O_DIRECTORY make the open fail if a symlink or a file took the name
            // after fstatat, so the walk does not leave the tree.
            const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) fail(root + "/" + relative, errno);
            try {
                listBelow(sub, root, relative + "/", excluded, out);
            } catch (...) {
                ::close(sub);
                throw;
            }
            ::close(sub);
        } else if (!S_ISREG(st.st_mode)) {
            // The stat did not follow links, so symlinks land here together with devices, sockets
            // and FIFOs. They are reported to the caller, not silently dropped.
            out.skipped.push_back(relative);
        } else if (std::find(excluded.begin(), excluded.end(), relative) == excluded.end()) {
            // The exclusion is an exact match on the relative path and is tested for regular files
            // alone: a directory named in excluded is still entered, and an excluded file does not
            // appear in skipped either.
            out.files.push_back(relative);
        }
    }
}

// XXH3-128 of the first `length` bytes of a file.
FileHash hashOf(const File& file, std::uint64_t length) {
    HashState hash;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::uint64_t at = 0; at < length;) {
        // Reads go in pieces of at most 1 MiB, the last one cut to what remains: a length of 2.5
        // MiB asks for 1, 1 and 0.5 MiB. A short read is fine, since the offset advances by what
        // was got.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
        const std::size_t got = file.readAt(buffer.data(), want, at);
        // No bytes before `length` is reached means the file is now shorter than the caller
        // believed. Without this check the loop would never end.
        if (got == 0) throw IoError(file.path() + ": the file changed while it was read");
        XXH3_128bits_update(hash.state, buffer.data(), got);
        at += got;
    }
    return digest(hash.state);
}

// Entry fields after the name: size, mode, the two times, the hash.
constexpr std::size_t kEntryTail = 8 + 4 + 4 + 8 + 4 + 8 + 16;
// The tail is 52 bytes, so an entry takes 56 plus its name. decodeFileTable divides the table
// length by this constant to bound its reservation, so the two must change together.
static_assert(4 + kEntryTail == kFileEntryFixedBytes);

}  // namespace

// Names from a table or a temporary record pass through here before they are used to open, replace
// or remove files. An empty component covers a leading, a trailing or a doubled slash.
bool isSafeTreeName(const std::string& name) {
    // A NUL inside the name would end it early at c_str(), so the file opened would not be the one
    // whose name was checked.
    if (name.empty() || name.size() > kMaxTreeName || name.find('\0') != std::string::npos) return false;
    for (const std::string& part : nameComponents(name))
        if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    return true;
}

// Lays the entries end to end, little-endian, in the order given; an entry named "a/b" takes 4 + 3
// + 52 = 59 bytes. The start offset is not stored, since decodeFileTable rebuilds it from the
// sizes. The caller supplies sorted, distinct names, or decoding will refuse the table.
std::vector<std::uint8_t> encodeFileTable(const std::vector<TreeEntry>& entries) {
    std::vector<std::uint8_t> table;
    for (const TreeEntry& e : entries) {
        const std::size_t at = table.size();
        table.resize(at + 4 + e.name.size() + kEntryTail);
        // The pointer is taken after the resize, which may have moved the buffer.
        std::uint8_t* p = &table[at];
        storeLE32(p, static_cast<std::uint32_t>(e.name.size()));
        std::memcpy(p + 4, e.name.data(), e.name.size());
        p += 4 + e.name.size();
        storeLE64(p, e.size);
        storeLE32(p + 8, e.mode);
        storeLE32(p + 12, static_cast<std::uint32_t>(e.modified.tv_nsec));
        // Seconds are signed. The cast keeps their bit pattern and decodeFileTable casts back, so
        // times before 1970 survive the round trip.
        storeLE64(p + 16, static_cast<std::uint64_t>(e.modified.tv_sec));
        storeLE32(p + 24, static_cast<std::uint32_t>(e.accessed.tv_nsec));
        storeLE64(p + 28, static_cast<std::uint64_t>(e.accessed.tv_sec));
        storeLE64(p + 36, e.hash.low);
        storeLE64(p + 44, e.hash.high);
    }
    return table;
}

// Parses a table without trusting any count or length in it. Either the entire table passes and
// the entries come back with their start offsets, or the result is empty and *problem says why.
// problem must not be null; it is written on refusal only.
std::optional<std::vector<TreeEntry>> decodeFileTable(const std::uint8_t* bytes, std::size_t length,
                                                      std::uint64_t files, std::uint64_t streamLength,
                                                      std::string* problem) {
    auto refuse = [&](const std::string& why) -> std::optional<std::vector<TreeEntry>> {
        *problem = why;
        return std::nullopt;
    };
    std::vector<TreeEntry> entries;
    // Each entry takes at least kFileEntryFixedBytes of the table: the count
    // reserved is bounded by the real table.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(files, length / kFileEntryFixedBytes)));
    std::size_t at = 0;
    std::uint64_t total = 0;
    while (at < length) {
        const std::string number = "entry " + std::to_string(entries.size());
        // Tested before the entry is parsed, so the vector never grows past the count in the
        // header.
        if (entries.size() == files) return refuse("more entries than the header's " + std::to_string(files));
        if (length - at < 4) return refuse(number + " is cut short");
        const std::uint32_t nameBytes = loadLE32(bytes + at);
        // The previous check makes length - at - 4 non-negative, and the name length is capped
        // before the sum is formed. After this line the name and the 52 bytes behind it are known
        // to lie inside the table.
        if (nameBytes > kMaxTreeName || length - at - 4 < nameBytes + kEntryTail)
            return refuse(number + ": name length " + std::to_string(nameBytes));
        TreeEntry e;
        e.name.assign(reinterpret_cast<const char*>(bytes + at + 4), nameBytes);
        const std::uint8_t* p = bytes + at + 4 + nameBytes;
        e.size = loadLE64(p);
        e.mode = loadLE32(p + 8);
        e.modified.tv_nsec = static_cast<long>(loadLE32(p + 12));
        e.modified.tv_sec = static_cast<time_t>(loadLE64(p + 16));
        e.accessed.tv_nsec = static_cast<long>(loadLE32(p + 24));
        e.accessed.tv_sec = static_cast<time_t>(loadLE64(p + 28));
        e.hash = {loadLE64(p + 36), loadLE64(p + 44)};
        at += 4 + nameBytes + kEntryTail;
        if (!isSafeTreeName(e.name)) return refuse(number + ": the name '" + e.name + "' is not a relative name below the tree");
        // Strictly ascending names rule out duplicates and are what lets the directory check at
        // the end use a binary search.
        if (!entries.empty() && !(entries.back().name < e.name))
            return refuse(number + ": '" + e.name + "' is out of order or named twice");
        // Only permission, set-id and sticky bits may be set; file type bits are refused, because
        // the mode is later applied to restored files.
        if ((e.mode & ~07777u) != 0) return refuse(number + ": mode " + std::to_string(e.mode));
        if (e.modified.tv_nsec >= 1000000000 || e.accessed.tv_nsec >= 1000000000)
            return refuse(number + ": a time's nanoseconds");
        e.start = total;
        // total never exceeds streamLength after an accepted entry, so start + size cannot wrap
        // for the entries returned. The sum is tested for overflow first, because a wrapped total
        // could look small enough.
        if (__builtin_add_overflow(total, e.size, &total) || total > streamLength)
            return refuse(number + ": sizes beyond the recorded length " + std::to_string(streamLength));
        entries.push_back(std::move(e));
    }
    if (entries.size() != files)
        return refuse(std::to_string(entries.size()) + " entries, the header says " + std::to_string(files));
    // The running check only bounds the sum from above; a table whose files cover less than the
    // stream is caught here.
    if (total != streamLength)
        return refuse("the sizes add up to " + std::to_string(total) + ", the header says " + std::to_string(streamLength));
    // A file cannot also be a directory of another: "a" beside "a/b".
    for (const TreeEntry& e : entries) {
        // Tries each leading directory of the name: "a/b/c" looks up "a" and then "a/b" among the
        // files.
        for (std::size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1)) {
            const std::string directory = e.name.substr(0, slash);
            const auto found = std::lower_bound(entries.begin(), entries.end(), directory, TreeNameLess{});
            if (found != entries.end() && found->name == directory)
                return refuse("'" + directory + "' is both a file and the directory of '" + e.name + "'");
        }
    }
    return entries;
}

FileHash fileTableHash(const std::vector<std::uint8_t>& table) { return hash128(table.data(), table.size()); }

TreeListing listTree(const std::string& root, const std::vector<std::string>& excluded) {
    TreeListing out;
    const File top = openDirectory(root);
    listBelow(top.fd(), root, "", excluded, out);
    // Sorted by the same std::string comparison that decodeFileTable demands, so the listing can
    // become a table as it stands.
    std::sort(out.files.begin(), out.files.end());
    std::sort(out.skipped.begin(), out.skipped.end());
    return out;
}

// ---- TreeTempRecord -------------------------------------------------------------

namespace {

// The directory that holds the tree's file `name`, beneath the top.
File parentBeneath(const File& top, const std::string& name, bool create = false) {
    const std::size_t slash = name.rfind('/');
    return openDirectoryBeneath(top, slash == std::string::npos ? std::string() : name.substr(0, slash), create);
}

// The newline belongs to the magic, so the first line must match entirely and not just begin the
// same way.
constexpr char kTempRecordMagic[] = "zevdi temporary 1\n";

// A temporary file as recorded: its name relative to the top of the tree, and the device and inode
// that tell it from another file which later took that name.
struct RecordedTemp {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// The record's one entry, or nothing when there is no record or it does not
// parse: then nothing is proven and nothing removed.
std::optional<RecordedTemp> readTempRecord(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging if a FIFO sits at this path; O_NOFOLLOW refuses a
    // symlink there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const File file(fd, path);
    // Room for the longest name and the two header lines. The magic takes 18 bytes, and three
    // 20-digit numbers with their separators 63 more, which fits in the extra 128.
    std::string text(kMaxTreeName + 128, '\0');
    text.resize(file.readAt(text.data(), text.size(), 0));
    const std::size_t magic = sizeof kTempRecordMagic - 1;
    if (text.compare(0, magic, kTempRecordMagic) != 0) return std::nullopt;
    const std::size_t lineEnd = text.find('\n', magic);
    if (lineEnd == std::string::npos) return std::nullopt;
    const std::string line = text.substr(magic, lineEnd - magic);
    unsigned long long device = 0, inode = 0;
    std::size_t nameBytes = 0;
    char tail = 0;
    // Exactly three conversions must succeed. The %c matches if anything follows the name length,
    // so "12 34 5x" gives 4 and is refused.
    if (std::sscanf(line.c_str(), "%llu %llu %zu%c", &device, &inode, &nameBytes, &tail) != 3) return std::nullopt;
    const std::size_t at = lineEnd + 1;
    // The name runs to the end of the text and is delimited by its byte count, not by a newline,
    // since a file name may contain one. A record cut short or with bytes added fails here.
    if (text.size() != at + nameBytes) return std::nullopt;
    RecordedTemp r{text.substr(at), static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    if (!isSafeTreeName(r.name)) return std::nullopt;
    return r;
}

}  // namespace

// The record is a hidden file beside the sidecar: a target "d/s" gives "d/.s-temporary".
TreeTempRecord::TreeTempRecord(std::string sidecarTarget)
    : path_(directoryOf(sidecarTarget) + "/." + baseName(sidecarTarget) + "-temporary") {}

// Writes the form readTempRecord parses, for example the magic line, then "2049 77 3", then "a/b"
// without a final newline. rewrite calls this before the temporary name exists, so that a run
// killed afterwards leaves a name that can be proven.
void TreeTempRecord::write(const std::string& relativeName, const FileIdentity& id) const {
    const std::string text = kTempRecordMagic + std::to_string(id.device) + " " + std::to_string(id.inode) + " " +
                             std::to_string(relativeName.size()) + "\n" + relativeName;
    TempFile temp(path_);
    temp.file().writeAt(text.data(), text.size(), 0);
    temp.commitTo(path_);
}

// A record that does not exist counts as cleared, so callers need not know whether one was
// written.
void TreeTempRecord::clear() const {
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) fail(path_, errno);
}

// Returns the recorded name only if it still leads to a regular file with the recorded device and
// inode; otherwise an empty string, which no valid record can hold. A record written before its
// link was made therefore proves nothing.
std::string TreeTempRecord::provenName(const File& top) const {
    const std::optional<RecordedTemp> r = readTempRecord(path_);
    if (!r) return {};
    try {
        const File parent = parentBeneath(top, r->name);
        struct stat st {};
        if (fstatat(parent.fd(), baseName(r->name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_dev != r->device || st.st_ino != r->inode)
            return {};
    } catch (const LeftAlone&) {
        return {};
    }
    return r->name;
}

// With remove false this only reports a proven leftover and keeps the record for a later run. With
// remove true it unlinks the leftover and clears the record, including one that proved nothing.
void TreeTempRecord::removeLeftover(const File& top, const std::string& root, bool remove) const {
    const std::string name = provenName(top);
    if (!name.empty()) {
        const std::string what = root + "/" + name + ", left by an interrupted repair (recorded in " + path_ + ")";
        if (!remove) {
            std::fprintf(stderr, "zevdi: %s; repair or protect removes it\n", what.c_str());
            return;
        }
        // A failed unlink is reported and does not stop the run: the leftover is not one of the
        // tree's recorded files.
        try {
            if (unlinkat(parentBeneath(top, name).fd(), baseName(name).c_str(), 0) != 0) fail(what, errno);
            std::fprintf(stderr, "zevdi: removed %s\n", what.c_str());
        } catch (const IoError& e) {
            std::fprintf(stderr, "zevdi: %s: cannot be removed: %s\n", what.c_str(), e.what());
        }
    }
    if (remove) clear();
}

// ---- TreeFiles ----------------------------------------------------------------

TreeFiles::TreeFiles(std::string root, std::vector<TreeEntry> entries)
    : root_(std::move(root)), top_(openDirectory(root_)), entries_(std::move(entries)), members_(entries_.size()) {
    // Starts are derived here, so entries may come from a listing, where they are not set, as well
    // as from a decoded table.
    computeStarts();
    // Sorted names share their directories: each is opened once in a row.
    std::string opened;
    File parent;
    int parentError = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& name = entries_[i].name;
        const std::size_t slash = name.rfind('/');
        const std::string directory = slash == std::string::npos ? std::string() : name.substr(0, slash);
        // The test for i == 0 is needed because `opened` begins empty, which is also the directory
        // of a file at the top: without it, parent would stay closed for such a first entry.
        if (i == 0 || directory != opened) {
            opened = directory;
            try {
                parent = parentBeneath(top_, name);
                parentError = 0;
            } catch (const LeftAlone& e) {
                parent = File();
                parentError = e.error();
            }
        }
        Member& m = members_[i];
        if (!parent.isOpen()) {
            // Its directory is gone: the file is missing.  A symlink or a
            // file in the directory's place is left alone.
            if (parentError != ENOENT) m.state = State::NotRegular;
            continue;
        }
        struct stat st {};
        if (fstatat(parent.fd(), baseName(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // ENOENT leaves the member in its initial state, which stands for missing. Other
            // errors are thrown, so an unreadable entry is not mistaken for a missing one.
            if (errno != ENOENT) fail(pathOf(i), errno);
            continue;
        }
        m.state = S_ISREG(st.st_mode) ? State::Present : State::NotRegular;
        // This identity is the reference for the rest of the run: reopenIn passes it on to be
        // compared, so later reads and writes concern the file seen here.
        m.seen = FileIdentity::of(st);
    }
}

// Walks down from the top directory on each call, so a directory swapped since the constructor ran
// is noticed. rewrite, which already holds the parent, calls reopenIn instead.
File TreeFiles::reopen(std::size_t i, int flags) const {
    File parent;
    try {
        parent = parentBeneath(top_, entries_[i].name);
    } catch (const LeftAlone&) {
        throw LeftAlone(pathOf(i) + ": a directory on its path was moved or replaced during this run");
    }
    return reopenIn(parent, i, flags);
}

// Throws LeftAlone for members that were missing or not regular when first seen. No comparison is
// tried for those, since they have no checked file to match.
File TreeFiles::reopenIn(const File& parent, std::size_t i, int flags) const {
    if (members_[i].state != State::Present) throw LeftAlone(pathOf(i) + ": no longer the file that was checked");
    return reopenBeneath(parent, baseName(entries_[i].name), members_[i].seen, flags);
}

// Returns a shared pointer, so a file stays open for a thread still reading it after another
// thread has pushed it out of the list. Null means the checked file is no longer reachable under
// its name.
std::shared_ptr<const File> TreeFiles::cached(std::size_t i) const {
    {
        const std::lock_guard lock(openMutex_);
        for (const auto& [index, file] : open_)
            if (index == i) return file;
    }
    std::shared_ptr<const File> file;
    try {
        // Opened without the lock, so that a slow open does not hold up other readers. Two threads
        // may then open the same file and both add it, which costs one more place in the list.
        file = std::make_shared<const File>(reopen(i, O_RDONLY));
    } catch (const LeftAlone&) {
        return nullptr;  // not the file checked: its bytes are not there
    }
    const std::lock_guard lock(openMutex_);
    // The entry added first goes first; a hit does not renew its place.
    if (open_.size() == kOpenFiles) open_.erase(open_.begin());
    open_.emplace_back(i, file);
    return file;
}

// Lays the files end to end as one stream: sizes 5, 0 and 3 start at 0, 5 and 5. Must run again
// whenever a size changes, since overlapping searches by these offsets.
void TreeFiles::computeStarts() {
    std::uint64_t at = 0;
    for (TreeEntry& e : entries_) {
        e.start = at;
        at += e.size;
    }
}

// Reads a range of the stream as the files are now, with zeros wherever a file is missing,
// replaced or too short. Returns true only if each byte came from a file; a range reaching past
// the end of the stream gives false.
bool TreeFiles::read(std::uint8_t* to, std::size_t bytes, std::uint64_t offset) const {
    std::fill(to, to + bytes, 0);
    bool whole = true;
    const auto [first, end] = overlapping(offset, bytes);
    std::uint64_t covered = 0;
    for (std::size_t i = first; i < end; ++i) {
        const TreeEntry& e = entries_[i];
        const Member& m = members_[i];
        const std::uint64_t from = std::max(offset, e.start), until = std::min(offset + bytes, e.start + e.size);
        if (until <= from) continue;  // an empty file at the edge of the range
        covered += until - from;
        const std::shared_ptr<const File> file = m.state == State::Present ? cached(i) : nullptr;
        if (!file) {
            whole = false;
            continue;
        }
        const auto actual = static_cast<std::uint64_t>(m.seen.size);
        const std::uint64_t local = from - e.start;
        // Limits the read to the size seen on disk. Recorded as 8 bytes at start 10 but found with
        // 5, a read of 4 bytes at offset 12 has local 2 and wants min(4, 3) = 3; the fourth stays
        // zero and `whole` becomes false. The comparison first keeps actual - local from wrapping.
        const std::uint64_t want = local < actual ? std::min(until - from, actual - local) : 0;
        const std::size_t got = want ? file->readAt(to + (from - offset), static_cast<std::size_t>(want), local) : 0;
        whole &= got == until - from;  // the rest stays zero
    }
    return whole && covered == bytes;
}

// Replaces the recorded fields of the entries by what is on disk now, including a hash of the
// contents. A member that is not present throws, as a table cannot describe it.
void TreeFiles::recordAsFound() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        TreeEntry& e = entries_[i];
        const Member& m = members_[i];
        if (m.state != State::Present) throw IoError(pathOf(i) + ": gone, or no longer a regular file, while it was read");
        const File file = reopen(i, O_RDONLY);
        e.size = static_cast<std::uint64_t>(m.seen.size);
        e.mode = static_cast<std::uint32_t>(m.seen.mode & 07777);
        // Taken before hashOf reads the file, since reading may itself move the access time.
        e.accessed = file.status().st_atim;
        e.modified = m.seen.modified;
        e.hash = hashOf(file, e.size);
    }
    // The sizes may have changed, so the old starts no longer hold.
    computeStarts();
}

// Reopens each file merely for the identity check and closes it at once. The message promises that
// nothing was written, so call this before the first write. A missing member also fails.
void TreeFiles::requireUnchanged() const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        try {
            reopen(i, O_RDONLY);
        } catch (const LeftAlone&) {
            throw IoError(pathOf(i) + ": changed by another process while it was read; nothing was written");
        }
    }
}

std::uint64_t TreeFiles::streamLength() const {
    return entries_.empty() ? 0 : entries_.back().start + entries_.back().size;
}

// Counts recorded bytes that can still be there: recorded as 10 and found with 14 counts 10, found
// with 6 counts 6. Contents are not looked at.
std::uint64_t TreeFiles::presentBytes() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (members_[i].state == State::Present)
            total += std::min(entries_[i].size, static_cast<std::uint64_t>(members_[i].seen.size));
    return total;
}

// The size is compared first, so a file of the wrong length is not read at all.
bool TreeFiles::holdsRecorded(std::size_t i) const {
    const Member& m = members_[i];
    if (m.state != State::Present || static_cast<std::uint64_t>(m.seen.size) != entries_[i].size) return false;
    const std::shared_ptr<const File> file = cached(i);
    return file && hashOf(*file, entries_[i].size) == entries_[i].hash;
}

// True only when the file's modification time is strictly later than the recorded one. An equal or
// earlier time, or a file that is not present, gives false.
bool TreeFiles::changedSinceProtect(std::size_t i) const {
    if (members_[i].state != State::Present) return false;
    const struct timespec& now = members_[i].seen.modified;
    const struct timespec& then = entries_[i].modified;
    return now.tv_sec > then.tv_sec || (now.tv_sec == then.tv_sec && now.tv_nsec > then.tv_nsec);
}

// Returns a half-open range of entry indices. With sizes 5, 0 and 3, the range at offset 4 of
// length 2 gives 0 to 3, empty file included, so callers must test that their overlap is not
// empty.
std::pair<std::size_t, std::size_t> TreeFiles::overlapping(std::uint64_t offset, std::uint64_t length) const {
    // The first entry ending after offset; empty files hold no byte.
    auto endsAfter = [](const TreeEntry& e, std::uint64_t at) { return e.start + e.size <= at; };
    // The binary search works because the ends, start + size, never decrease from one entry to the
    // next.
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), offset, endsAfter);
    auto last = first;
    while (last != entries_.end() && last->start < offset + length) ++last;
    return {static_cast<std::size_t>(first - entries_.begin()), static_cast<std::size_t>(last - entries_.begin())};
}

// Cuts stream ranges at file borders and makes them relative to each file. With sizes 5, 0 and 3,
// the range (4, 3) becomes (4, 1) in the first file, nothing in the second and (0, 2) in the
// third.
std::vector<ByteRanges> rangesByFile(const TreeFiles& tree, const ByteRanges& streamRanges) {
    std::vector<ByteRanges> byFile(tree.size());
    for (const auto& [offset, length] : streamRanges) {
        const auto [first, end] = tree.overlapping(offset, length);
        for (std::size_t i = first; i < end; ++i) {
            const TreeEntry& e = tree.entries()[i];
            const std::uint64_t from = std::max(offset, e.start), to = std::min(offset + length, e.start + e.size);
            if (to > from) byFile[i].emplace_back(from - e.start, to - from);
        }
    }
    return byFile;
}

// With bytes lost the result is never below `actual`. Found with 100 of 300 bytes, a loss at (200,
// 50) lets the file grow to 200, one at (80, 50) keeps it at 100, and one at (20, 30) lies within
// what exists and allows the full 300.
std::uint64_t lengthAfterRepair(std::uint64_t actual, std::uint64_t recorded, const ByteRanges& lost) {
    if (lost.empty()) return recorded;
    if (actual >= recorded) return actual;  // bytes past the recorded length stay: nothing is cut while bytes are lost
    std::uint64_t end = recorded;
    for (const auto& [offset, length] : lost)
        if (offset + length > actual) end = std::min(end, std::max(offset, actual));
    return end;
}

// ---- TreeRestoration ------------------------------------------------------------

namespace {

// A hidden name beside `name` for one of its new files: ".NAME" + `kind`, NAME
// cut so that a random part still fits a file name of 255 bytes.
std::string hiddenName(const std::string& name, const char* kind) {
    // A dot, 200 bytes of name, the 11 of ".zevdi-new." and 10 random characters make 222.
    constexpr std::size_t kNameRoom = 200;
    std::string hidden(1, '.');
    hidden.append(name, 0, kNameRoom);
    return hidden.append(kind);
}

// Bytes [from, to) of `file` kept in a new file NAME.beyond-FROM (or .1, .2,
// ... when taken) in `directory`, synced before the caller drops them.
std::string keepBeyond(const File& directory, const File& file, std::uint64_t from, std::uint64_t to,
                       const std::string& name, const std::string& path) {
    NewFile kept(directory, hiddenName(name, ".zevdi-beyond."), path + ".beyond-" + std::to_string(from));
    const std::string keptName = keepBytesBeyondIn(kept, file, from, to, name);
    syncDirectory(directory);
    return directoryOf(path) + "/" + keptName;
}

}  // namespace

// With an empty spillBeside, add only counts differing bytes: needed can still answer, but no
// bytes are kept for rewrite to use.
TreeRestoration::TreeRestoration(const TreeFiles& tree, std::string spillBeside)
    : tree_(tree), spillBeside_(std::move(spillBeside)), differing_(tree.size(), 0) {}

// Takes the correct contents of a stream range, compares them with what the tree holds and keeps
// the pieces that differ, cut at file borders.
void TreeRestoration::add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    current_.resize(length);
    tree_.read(current_.data(), length, offset);
    const auto [first, end] = tree_.overlapping(offset, length);
    for (std::size_t i = first; i < end; ++i) {
        const TreeEntry& e = tree_.entries()[i];
        const std::uint64_t from = std::max(offset, e.start), to = std::min<std::uint64_t>(offset + length, e.start + e.size);
        std::uint64_t count = 0;
        for (std::uint64_t at = from; at < to; ++at) count += bytes[at - offset] != current_[at - offset];
        // read gives zeros for absent bytes, so a missing stretch that should be zero counts as
        // equal and is not kept. rewrite still gets it right, because extending the new file fills
        // it with zeros.
        if (count == 0) continue;
        differing_[i] += count;
        if (spillBeside_.empty()) continue;
        if (!spill_) spill_.emplace(spillBeside_);
        // The entire overlap is spilled, not just the bytes that differ. The piece remembers its
        // place in the stream and in the spill file.
        spill_->file().writeAt(bytes + (from - offset), static_cast<std::size_t>(to - from), spilled_);
        pieces_.push_back({from, to - from, spilled_});
        spilled_ += to - from;
    }
}

// Decides which files rewrite must handle. Call it after the last add and before the first
// rewrite, because it also sorts the pieces, which forEachPiece searches by offset.
std::vector<char> TreeRestoration::needed(const std::vector<ByteRanges>& lostByFile) {
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    std::vector<char> needs(tree_.size(), 0);
    for (std::size_t i = 0; i < tree_.size(); ++i) {
        const TreeFiles::Member& m = tree_.member(i);
        const bool lost = !lostByFile[i].empty();
        const auto actual = static_cast<std::uint64_t>(m.seen.size);
        switch (m.state) {
        case TreeFiles::State::Present:
            // A present file needs work if bytes differ, if nothing is lost but its length is
            // wrong, or if something is lost and it can still grow. Differences in mode or time
            // alone do not count.
            needs[i] = differing_[i] > 0 ||
                       (!lost && actual != tree_.entries()[i].size) ||
                       (lost && lengthAfterRepair(actual, tree_.entries()[i].size, lostByFile[i]) != actual);
            break;
        case TreeFiles::State::Missing: needs[i] = !lost; break;  // not made up with holes
        case TreeFiles::State::NotRegular: needs[i] = 0; break;  // never replaced: someone put it there
        }
    }
    return needs;
}

// Passes the restored pieces of one file in ascending order, with offsets relative to the file and
// nothing past `end`. The buffer is reused, so `each` must not keep a reference to it. A piece of
// 100 bytes at stream offset 1150, in a file starting at 1000 with end 200, yields 50 bytes at
// 150.
template <class Each>
void TreeRestoration::forEachPiece(const TreeEntry& e, std::uint64_t end, Each&& each) {
    std::vector<std::uint8_t> buffer;
    const std::uint64_t until = e.start + std::min(end, e.size);
    auto firstPiece = std::lower_bound(pieces_.begin(), pieces_.end(), e.start,
                                       [](const Piece& p, std::uint64_t at) { return p.offset + p.length <= at; });
    for (auto p = firstPiece; p != pieces_.end() && p->offset < until; ++p) {
        const std::uint64_t from = std::max(p->offset, e.start), to = std::min(p->offset + p->length, until);
        if (to <= from) continue;
        buffer.resize(static_cast<std::size_t>(to - from));
        // A piece exists only after add has opened the spill file, so spill_ is set whenever the
        // loop body runs.
        if (spill_->file().readAt(buffer.data(), buffer.size(), p->spillAt + (from - p->offset)) != buffer.size())
            throw IoError(spill_->path() + ": shorter than what was written to it");
        each(buffer, from - e.start);
    }
}

// Builds the complete new contents in a separate file first and touches the old one last. The
// commit then takes one of three ways: a journal replayed into the same file, a rename over the
// old one, or a new name if the file was missing. inPlace needs a present file, since `old` is not
// opened otherwise.
TreeRestoration::Rewritten TreeRestoration::rewrite(std::size_t i, const ByteRanges& lost, bool restoreRecordedTime,
                                                    bool inPlace, const TreeTempRecord& record,
                                                    const UndoPlace* undo, const JournalPlace& journal) {
    const TreeEntry& e = tree_.entries()[i];
    const TreeFiles::Member& m = tree_.member(i);
    const std::string path = tree_.pathOf(i);
    const std::string name = baseName(e.name);
    const bool present = m.state == TreeFiles::State::Present;
    // The directories on the way exist and none is a symlink: the new file
    // lands inside the tree, in the directory the checked file is in.
    File parent;
    try {
        // Directories are created only for a missing file; a present one must still be in the
        // directory where it was checked.
        parent = parentBeneath(tree_.top(), e.name, /*create=*/!present);
    } catch (const LeftAlone&) {
        throw LeftAlone(path + ": a directory on its path was moved or replaced during this run; left alone");
    }
    File old;
    if (present) {
        old = tree_.reopenIn(parent, i, inPlace ? O_RDWR : O_RDONLY);
        old.lock();
    }
    const std::uint64_t actual = present ? static_cast<std::uint64_t>(m.seen.size) : 0;
    const bool whole = lost.empty();
    Rewritten result;
    result.length = lengthAfterRepair(actual, e.size, lost);
    std::optional<UndoWriter> undoWriter;
    // With an undo record the bytes about to be cut are kept there, so no separate file is made
    // for them below.
    if (undo && present) undoWriter.emplace(*undo->directory, undo->recordName, e.name);
    // Cutting the file to its recorded length drops bytes no parity covers.
    if (present && whole && actual > e.size && !undoWriter)
        result.keptBeyond = keepBeyond(parent, old, e.size, actual, name, path);

    NewFile fresh(parent, hiddenName(name, ".zevdi-new."), path);
    const File& out = fresh.file();
    // Zero for a missing file, so the copy loop does not touch the unopened `old`.
    const std::uint64_t kept = std::min(actual, result.length);
    constexpr std::uint64_t kPart = std::uint64_t{1} << 30;
    for (std::uint64_t at = 0; at < kept; at += kPart)
        old.copyTo(out, at, at, static_cast<std::size_t>(std::min(kPart, kept - at)));
    // At most result.length bytes were copied, so this only extends, with zeros. It comes before
    // the pieces, which overwrite the copied bytes and the zeros alike.
    out.truncate(result.length);
    forEachPiece(e, result.length, [&](const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
        // The old bytes are read from `old`, which is still unchanged at this point whichever way
        // the commit goes.
        if (undoWriter) undoWriter->keep(old, actual, at, bytes.data(), bytes.size());
        out.writeAt(bytes.data(), bytes.size(), at);
    });
    // Keeps the tail that is cut off. This happens only when nothing is lost and the file is too
    // long, as a file with losses never shrinks.
    if (undoWriter && result.length < actual) undoWriter->keep(old, actual, result.length, nullptr, 0);
    // The recorded hash covers the full contents, so it can be checked only when nothing is lost.
    if (whole && hashOf(out, e.size) != e.hash)
        throw IoError(path + ": the restored contents do not match the recorded hash; the file was not replaced");
    struct stat metadata {};
    // A present file keeps its own owner, mode and times, apart from the modification time if the
    // caller wants the recorded one. A missing file gets the recorded mode and times; no owner is
    // recorded, so it gets the ids of the running process.
    if (present) {
        metadata = old.status();
        if (restoreRecordedTime) metadata.st_mtim = e.modified;
    } else {
        metadata.st_uid = geteuid();
        metadata.st_gid = getegid();
        metadata.st_mode = e.mode;
        metadata.st_atim = e.accessed;
        metadata.st_mtim = e.modified;
    }
    copyMetadata(out, metadata);
    out.sync();
    faultPoint("tree-file-written");
    // Immediately before the commit: still the file checked, under its name.
    auto requireStillChecked = [&] { requireState(parent, name, old, m.seen); };
    // The undo record joins the file as found to the file the commit leaves:
    // the same inode in place, the new one otherwise.
    auto commitUndo = [&](const FileIdentity& written) {
        if (!undoWriter) return;
        UndoStates states;
        states.before = m.seen;
        states.before.device = written.device;
        states.before.inode = written.inode;
        states.sizeAfter = result.length;
        states.modifiedAfter = metadata.st_mtim;
        states.sidecarHash = undo->sidecarHash;
        const std::string recordName = undoWriter->commit(states);
        result.undoRecord = undo->directory->path() + "/" + recordName;
        result.undoKept = undoWriter->keptBytes();
        undoWriter.reset();
        faultPoint("undo-synced");
    };
    // Until the commit changes the file, a failure takes its undo record away.
    auto dropUndo = [&] {
        // The name is empty until commitUndo has succeeded, so calling this after an earlier
        // failure does nothing.
        if (!result.undoRecord.empty())
            unlinkat(undo->directory->fd(), baseName(result.undoRecord).c_str(), 0);
    };
    if (inPlace) {
        // Every name of the file sees the repair: the restored bytes go into
        // the file itself, only after its new contents checked, through a
        // journal.  Killed part way, the file holds old and restored cells,
        // no other bytes, and the next run completes the journal.
        requireStillChecked();
        JournalWriter writer(*journal.directory, journal.name);
        // Filled from the same pieces as the journal, so that cellMatches can tell cells this run
        // restored from anything else. A cell at an unknown offset is refused.
        std::map<std::uint64_t, std::uint64_t> journaled;  // offset: XXH3-64 of the bytes
        forEachPiece(e, result.length, [&](const std::vector<std::uint8_t>& bytes, std::uint64_t at) {
            writer.add(at, bytes.data(), bytes.size());
            journaled[at] = XXH3_64bits(bytes.data(), bytes.size());
        });
        JournalTarget target;
        target.fileLength = e.size;
        target.fileHash = e.hash;
        target.sidecarHash = journal.sidecarHash;
        target.before = m.seen;
        // With bytes lost the file only grows, through the restored bytes.
        target.setLength = whole && actual != e.size;
        target.undoKept = undoWriter.has_value();
        target.accessed = metadata.st_atim;
        target.modified = metadata.st_mtim;
        // The undo record is committed before the journal, so the old bytes are kept before
        // anything can overwrite them.
        commitUndo(m.seen);
        try {
            writer.commit(target);
        } catch (...) {
            dropUndo();
            throw;
        }
        faultPoint("tree-journal-synced");
        // The journal just written is checked as any other, its cells
        // against what this run restored.
        JournalCheck check;
        check.fileLength = e.size;
        check.fileHash = e.hash;
        check.sidecarHash = journal.sidecarHash;
        // Status is taken afresh from the open file, for the replay to compare with the state
        // recorded in the journal.
        check.now = FileIdentity::of(old.status());
        check.cellMatches = [&journaled](std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
            const auto restored = journaled.find(offset);
            return restored != journaled.end() && restored->second == XXH3_64bits(bytes, length);
        };
        // The restored bytes enter the file here. `fresh` is not committed on this path; it served
        // to check the contents beforehand.
        replayJournal(*journal.directory, journal.name, parent, name, old, check, "tree-inplace-range");
    } else if (present) {
        // The directory part keeps its slash: "a/b.txt" gives "a/", and a file at the top gives an
        // empty string.
        const std::string directory = e.name.size() > name.size() ? e.name.substr(0, e.name.size() - name.size()) : "";
        std::string temporary;
        try {
            // The rename leaves the new inode under the name, so the undo record must carry the
            // identity of `fresh`, not of the old file.
            commitUndo(fresh.identity());
            for (;;) {
                temporary = hiddenName(name, ".zevdi-new.") + randomName(10);
                // Recorded before the link, so a run killed between link and rename leaves a file
                // that removeLeftover can prove. The reverse order would leave a moment with an
                // unexplained file. If the name is taken, the next round records another.
                record.write(directory + temporary, fresh.identity());
                try {
                    requireStillChecked();
                } catch (const LeftAlone&) {
                    record.clear();
                    throw;
                }
                if (fresh.linkAs(temporary)) break;
            }
        } catch (...) {
            dropUndo();
            throw;
        }
        faultPoint("tree-file-linked");
        // The name changes from the old file to the new one in a single step. The record is
        // cleared only after the directory is synced, so it outlasts the temporary name.
        fresh.renameOver(temporary, name);
        syncDirectory(parent);
        record.clear();
    } else {
        // Unlike the rename, this does not replace a file that appeared under the name in the
        // meantime.
        if (!fresh.commitIfAbsent(name))
            throw LeftAlone(path + ": a file took its name during this run; it was left alone");
        syncDirectory(parent);
    }
    faultPoint("tree-file-committed");
    return result;
}

}  // namespace zevdi::tool

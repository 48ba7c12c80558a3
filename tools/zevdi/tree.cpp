// SPDX-License-Identifier: MIT
#include "tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace zevdi::tool {

namespace {

// Components of a relative name, split at '/'.
std::vector<std::string> componentsOf(const std::string& name) {
    // Empty components are kept, not collapsed: "a//b" gives "a", "", "b", "a/" gives "a", "", and
    // an empty name gives one empty part. isSafeTreeName relies on this to refuse leading, doubled
    // and trailing slashes.
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = name.find('/', from);
        parts.push_back(name.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) return parts;
        from = slash + 1;
    }
}

// The directory holding `name` beneath `rootFd`, reached one component at a
// time without following a symlink; with `create`, missing directories are
// made.  -1 with errno set when there is none.
int openParent(int rootFd, const std::string& name, bool create) {
    const std::vector<std::string> parts = componentsOf(name);
    // Working on a duplicate lets the loop close every descriptor it leaves behind without closing
    // the caller's rootFd. A name without '/' never enters the loop, so the result is then a
    // second descriptor for the root itself. The caller must close what it gets.
    int fd = dup(rootFd);
    // The last component is the file and is not opened: for "a/b/c" the loop opens "a", then "b"
    // inside it, and returns the descriptor of "b". A failed step leaves fd at -1, which ends the
    // loop.
    for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST counts as success because another process may have made the directory after
            // the failed openat. The second openat still decides whether what is there now is a
            // real directory.
            if (mkdirat(fd, parts[i].c_str(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                ::close(fd);
                errno = error;
                return -1;
            }
            next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // close may overwrite errno, and callers tell a missing directory from other failures by
        // it, so the value left by openat is carried across.
        const int error = errno;
        ::close(fd);
        errno = error;
        fd = next;
    }
    return fd;
}

std::string lastComponent(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Where several runs may race for file descriptors: every recorded file of a
// tree is held open for the run.
void allowOpenFiles(std::size_t files) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // The extra 256 leave room for descriptors other than the tree's own files. With 1000 files, a
    // soft limit of 1024 and a hard limit of 4096, the soft limit becomes 1256.
    const rlim_t wanted = static_cast<rlim_t>(files) + 256;
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    // The result is not checked: raising the limit is only an attempt, and when it falls short the
    // TreeFiles constructor reports EMFILE with advice to the user.
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Walks depth first, with prefix either empty or ending in '/', so that prefix + name is the name
// relative to the top. Results are appended in directory order; listTree sorts afterwards. One
// directory descriptor and one listing stay open for each level of nesting.
void listBelow(int dirFd, const std::string& root, const std::string& prefix, const std::string& excluded,
               TreeListing& out) {
    // closedir also closes the descriptor given to fdopendir, so the listing gets its own
    // duplicate and dirFd stays usable for fstatat and openat. If fdopendir fails, the duplicate
    // is still ours to close.
    const int listFd = dup(dirFd);
    if (listFd < 0) fail(root + "/" + prefix, errno);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(listFd), closedir);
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
        // This test comes before the type is looked at, so a directory whose name is too long is
        // skipped whole and nothing below it is visited.
        if (relative.size() > kMaxTreeName) {
            out.skipped.push_back(relative);
        } else if (S_ISDIR(st.st_mode)) {
            // The entry may have been swapped since fstatat. O_DIRECTORY and O_NOFOLLOW make the
            // open fail then, instead of leading the walk out of the tree.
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
            out.skipped.push_back(relative);
        } else if (const std::string target = tempTargetOf(name); !target.empty()) {
            // The target lies in the same directory as the temporary file, hence the prefix
            // without this entry's own name. Temporary files are sorted out before the comparison
            // with excluded and so never reach out.files.
            out.tempTargets.push_back(root + "/" + prefix + target);
        } else if (relative != excluded) {
            out.files.push_back(relative);
        }
    }
}

// XXH3-128 of the first `length` bytes of a file.
FileHash hashOf(const File& file, std::uint64_t length) {
    HashState hash;
    std::vector<std::uint8_t> buffer(1 << 20);
    // A read may return less than asked, so the position advances by what arrived. Zero bytes
    // before length is reached means the file is shorter than the caller believed, and going on
    // would loop forever. A length of 0 gives the hash of no data.
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
        const std::size_t got = file.readAt(buffer.data(), want, at);
        if (got == 0) throw IoError(file.path() + ": the file changed while it was read");
        XXH3_128bits_update(hash.state, buffer.data(), got);
        at += got;
    }
    return digest(hash.state);
}

// Entry fields after the name: size, mode, the two times, the hash.
constexpr std::size_t kEntryTail = 8 + 4 + 4 + 8 + 4 + 8 + 16;
// The 4 is the name's length prefix. The tail adds up to 52, so an entry takes 56 bytes plus its
// name: "a/b" needs 59. Changing a field means changing the sum, the encoder and the decoder
// together.
static_assert(4 + kEntryTail == kFileEntryFixedBytes);

}  // namespace

// O_NOFOLLOW stops symlinks but not "..", which openat would follow upwards. The functions that
// open files by name do not check for it themselves, so names read from a table have to pass here
// first.
bool isSafeTreeName(const std::string& name) {
    if (name.empty() || name.size() > kMaxTreeName || name.find('\0') != std::string::npos) return false;
    for (const std::string& part : componentsOf(name))
        if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    return true;
}

// Writes the entries in the order given and checks nothing. decodeFileTable accepts the result
// only when the names are safe and strictly ascending, so the caller must pass them that way.
std::vector<std::uint8_t> encodeFileTable(const std::vector<TreeEntry>& entries) {
    std::vector<std::uint8_t> table;
    for (const TreeEntry& e : entries) {
        const std::size_t at = table.size();
        table.resize(at + 4 + e.name.size() + kEntryTail);
        // resize may move the buffer, so the pointer is taken anew after it for each entry.
        std::uint8_t* p = &table[at];
        storeLE32(p, static_cast<std::uint32_t>(e.name.size()));
        std::memcpy(p + 4, e.name.data(), e.name.size());
        p += 4 + e.name.size();
        storeLE64(p, e.size);
        storeLE32(p + 8, e.mode);
        storeLE32(p + 12, static_cast<std::uint32_t>(e.modified.tv_nsec));
        // Seconds before 1970 are negative and are stored as their two's complement bits; the cast
        // back in decodeFileTable restores them where time_t has 64 bits.
        storeLE64(p + 16, static_cast<std::uint64_t>(e.modified.tv_sec));
        storeLE32(p + 24, static_cast<std::uint32_t>(e.accessed.tv_nsec));
        storeLE64(p + 28, static_cast<std::uint64_t>(e.accessed.tv_sec));
        storeLE64(p + 36, e.hash.low);
        storeLE64(p + 44, e.hash.high);
    }
    return table;
}

std::optional<std::vector<TreeEntry>> decodeFileTable(const std::uint8_t* bytes, std::size_t length,
                                                      std::uint64_t files, std::uint64_t streamLength,
                                                      std::string* problem) {
    // Every refusal goes through here, so problem must not be null. It is written only on failure.
    auto refuse = [&](const std::string& why) -> std::optional<std::vector<TreeEntry>> {
        *problem = why;
        return std::nullopt;
    };
    std::vector<TreeEntry> entries;
    std::size_t at = 0;
    std::uint64_t total = 0;
    while (at < length) {
        const std::string number = "entry " + std::to_string(entries.size());
        // Checked before the entry is parsed, so a table longer than announced is refused at the
        // first extra entry rather than after all of them have been collected.
        if (entries.size() == files) return refuse("more entries than the header's " + std::to_string(files));
        if (length - at < 4) return refuse(number + " is cut short");
        const std::uint32_t nameBytes = loadLE32(bytes + at);
        // The name length is bounded first, so the sum on the right stays small. On the left, at
        // least 4 bytes are known to remain, so the subtraction cannot wrap below zero.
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
        // The strict order rules out duplicates by comparing neighbours alone, and it is what
        // makes the binary search for directories further down valid.
        if (!entries.empty() && !(entries.back().name < e.name))
            return refuse(number + ": '" + e.name + "' is out of order or named twice");
        // recordAsFound stores only the bits in 07777, so 0644 passes while a value with file type
        // bits, such as 0100644, is refused.
        if ((e.mode & ~07777u) != 0) return refuse(number + ": mode " + std::to_string(e.mode));
        if (e.modified.tv_nsec >= 1000000000 || e.accessed.tv_nsec >= 1000000000)
            return refuse(number + ": a time's nanoseconds");
        // The start is the sum of the sizes before this entry, so it has to be taken before the
        // size is added. Sizes 10, 0 and 5 give starts 0, 10 and 10.
        e.start = total;
        // An overflowing sum would wrap to a small number and pass the comparison, so the overflow
        // is tested first.
        if (__builtin_add_overflow(total, e.size, &total) || total > streamLength)
            return refuse(number + ": sizes beyond the recorded length " + std::to_string(streamLength));
        entries.push_back(std::move(e));
    }
    // Too many entries were refused in the loop, so this catches too few. An empty table is valid
    // when the header says 0 files and 0 bytes.
    if (entries.size() != files)
        return refuse(std::to_string(entries.size()) + " entries, the header says " + std::to_string(files));
    if (total != streamLength)
        return refuse("the sizes add up to " + std::to_string(total) + ", the header says " + std::to_string(streamLength));
    // A file cannot also be a directory of another: "a" beside "a/b".
    for (const TreeEntry& e : entries) {
        // Checking neighbours would not be enough: '-' sorts before '/', so "a", "a-b", "a/b" are
        // in order with the clashing pair apart. Each directory prefix is therefore looked up: for
        // "a/b/c" first "a", then "a/b".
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

// The top itself may be a symlink, as it is opened without O_NOFOLLOW; only what lies below is
// held to that rule. tempTargets keep the order in which they were found.
TreeListing listTree(const std::string& root, const std::string& excluded) {
    TreeListing out;
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) fail(root, errno);
    try {
        listBelow(rootFd, root, "", excluded, out);
    } catch (...) {
        ::close(rootFd);
        throw;
    }
    ::close(rootFd);
    std::sort(out.files.begin(), out.files.end());
    std::sort(out.skipped.begin(), out.skipped.end());
    return out;
}

// ---- TreeFiles ----------------------------------------------------------------

TreeFiles::TreeFiles(std::string root, std::vector<TreeEntry> entries)
    : root_(std::move(root)), entries_(std::move(entries)), members_(entries_.size()) {
    // Entries may arrive with sizes still 0, as when a tree is about to be recorded. The starts
    // are then all 0, and the stream is empty until recordAsFound fills in the sizes and computes
    // them again.
    computeStarts();
    allowOpenFiles(entries_.size());
    const int rootFd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) fail(root_, errno);
    // Sorted names share their directories: each is opened once in a row.
    std::string openDirectory;
    // The error is kept beside the descriptor because all files of one directory share a single
    // attempt to open it, and errno will have changed by the time the later ones are handled.
    int parentFd = -1, parentError = 0;
    auto closeParent = [&] {
        if (parentFd >= 0) ::close(parentFd);
        parentFd = -1;
    };
    try {
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const std::string& name = entries_[i].name;
            const std::size_t slash = name.rfind('/');
            const std::string directory = slash == std::string::npos ? std::string() : name.substr(0, slash);
            // openDirectory starts out empty, which is also the directory of a file at the top.
            // Without the test for i == 0, a first file such as "a" would find no parent opened
            // and be taken for missing.
            if (i == 0 || directory != openDirectory) {
                closeParent();
                openDirectory = directory;
                parentFd = openParent(rootFd, name, /*create=*/false);
                parentError = parentFd < 0 ? errno : 0;
                // These three errors describe the tree and become a state of the member; ENOTDIR
                // and ELOOP cover a file or a symlink in a directory's place. Anything else, such
                // as a permission error, ends the construction.
                if (parentFd < 0 && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) fail(pathOf(i), errno);
            }
            Member& m = members_[i];
            if (parentFd < 0) {
                // Its directory is gone: the file is missing.  A symlink or
                // a file in the directory's place is left alone.
                if (parentError != ENOENT) m.state = State::NotRegular;
                continue;
            }
            // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. The type is
            // known only after the status is read, and for a regular file the flag is taken off
            // again below.
            const int fd = openat(parentFd, lastComponent(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                // The member keeps its initial state, Missing.
                if (errno == ENOENT) continue;
                if (errno == ELOOP) {
                    m.state = State::NotRegular;
                    continue;
                }
                if (errno == EMFILE || errno == ENFILE)
                    throw IoError(root_ + ": too many files to hold open (" + std::to_string(entries_.size()) +
                                  "); raise the limit of open files (ulimit -n)");
                fail(pathOf(i), errno);
            }
            m.file = File(fd, pathOf(i));
            // This status is the reference for everything later: read and presentBytes take the
            // length from it, and requireUnchanged compares the file with it.
            m.status = m.file.status();
            if (!S_ISREG(m.status.st_mode)) {
                m.file = File();
                m.state = State::NotRegular;
                continue;
            }
            const int flags = fcntl(fd, F_GETFL);
            if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(pathOf(i), errno);
            m.state = State::Present;
        }
    } catch (...) {
        closeParent();
        ::close(rootFd);
        throw;
    }
    closeParent();
    ::close(rootFd);
}

void TreeFiles::computeStarts() {
    std::uint64_t at = 0;
    for (TreeEntry& e : entries_) {
        e.start = at;
        at += e.size;
    }
}

bool TreeFiles::read(std::uint8_t* to, std::size_t bytes, std::uint64_t offset) const {
    // Zeros stand in for whatever cannot be read: missing files, the tail of shortened ones and
    // bytes past the end of the stream. TreeRestoration::add compares against the buffer even when
    // the result is false.
    std::fill(to, to + bytes, 0);
    bool whole = true;
    const auto [first, end] = overlapping(offset, bytes);
    std::uint64_t covered = 0;
    for (std::size_t i = first; i < end; ++i) {
        const TreeEntry& e = entries_[i];
        const Member& m = members_[i];
        // With files of 10, 0 and 5 bytes, reading 4 bytes at offset 8 takes bytes 8 and 9 of the
        // first file and bytes 0 and 1 of the third. The empty one between them gives 10 to 10 and
        // is passed over.
        const std::uint64_t from = std::max(offset, e.start), until = std::min(offset + bytes, e.start + e.size);
        if (until <= from) continue;  // an empty file at the edge of the range
        covered += until - from;
        if (m.state != State::Present) {
            whole = false;
            continue;
        }
        const auto actual = static_cast<std::uint64_t>(m.status.st_size);
        const std::uint64_t local = from - e.start;
        // A file may now be shorter than recorded. With 10 bytes recorded and 6 present, a read
        // from 4 to 10 gets 2 bytes, and one from 8 to 10 asks for none, which also avoids the
        // subtraction going below zero.
        const std::uint64_t want = local < actual ? std::min(until - from, actual - local) : 0;
        const std::size_t got =
            want ? m.file.readAt(to + (from - offset), static_cast<std::size_t>(want), local) : 0;
        whole &= got == until - from;  // the rest stays zero
    }
    // covered falls short when the range runs past the end of the stream, where no entry would
    // otherwise clear whole.
    return whole && covered == bytes;
}

void TreeFiles::recordAsFound() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        TreeEntry& e = entries_[i];
        const Member& m = members_[i];
        if (m.state != State::Present) throw IoError(pathOf(i) + ": gone, or no longer a regular file, while it was read");
        // Size and times come from the status taken at opening, not from a fresh one, so a file
        // altered since then still shows up in requireUnchanged.
        e.size = static_cast<std::uint64_t>(m.status.st_size);
        e.mode = static_cast<std::uint32_t>(m.status.st_mode & 07777);
        e.accessed = m.status.st_atim;
        e.modified = m.status.st_mtim;
        e.hash = hashOf(m.file, e.size);
    }
    // The sizes have just changed, so every start after the first may be wrong until this runs;
    // read and overlapping depend on them.
    computeStarts();
}

// Belongs after the contents have been read as well as recorded, so that a change during either is
// noticed.
void TreeFiles::requireUnchanged() const {
    for (std::size_t i = 0; i < entries_.size(); ++i) members_[i].file.requireUnchanged(members_[i].status);
}

std::uint64_t TreeFiles::streamLength() const {
    return entries_.empty() ? 0 : entries_.back().start + entries_.back().size;
}

std::uint64_t TreeFiles::presentBytes() const {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (members_[i].state == State::Present)
            total += std::min(entries_[i].size, static_cast<std::uint64_t>(members_[i].status.st_size));
    return total;
}

bool TreeFiles::holdsRecorded(std::size_t i) const {
    // The cheap length test comes first, so a file of the wrong size is not read through for its
    // hash.
    const Member& m = members_[i];
    return m.state == State::Present && static_cast<std::uint64_t>(m.status.st_size) == entries_[i].size &&
           hashOf(m.file, entries_[i].size) == entries_[i].hash;
}

bool TreeFiles::changedSinceProtect(std::size_t i) const {
    if (members_[i].state != State::Present) return false;
    const struct timespec& now = members_[i].status.st_mtim;
    const struct timespec& then = entries_[i].modified;
    // Equal times do not count as changed, and neither does an earlier one, as after an old copy
    // was put back.
    return now.tv_sec > then.tv_sec || (now.tv_sec == then.tv_sec && now.tv_nsec > then.tv_nsec);
}

std::pair<std::size_t, std::size_t> TreeFiles::overlapping(std::uint64_t offset, std::uint64_t length) const {
    // The first entry ending after offset; empty files hold no byte.
    auto endsAfter = [](const TreeEntry& e, std::uint64_t at) { return e.start + e.size <= at; };
    // Ends never decrease from entry to entry, so a binary search works. For sizes 10, 0 and 5 and
    // offset 10, the first two end at 10 and are passed over, and the third is the first hit. The
    // result is half open, and empty files inside the range are included, so callers must skip
    // empty overlaps.
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), offset, endsAfter);
    auto last = first;
    while (last != entries_.end() && last->start < offset + length) ++last;
    return {static_cast<std::size_t>(first - entries_.begin()), static_cast<std::size_t>(last - entries_.begin())};
}

std::vector<ByteRanges> rangesByFile(const TreeFiles& tree, const ByteRanges& streamRanges) {
    std::vector<ByteRanges> byFile(tree.size());
    for (const auto& [offset, length] : streamRanges) {
        const auto [first, end] = tree.overlapping(offset, length);
        for (std::size_t i = first; i < end; ++i) {
            const TreeEntry& e = tree.entries()[i];
            const std::uint64_t from = std::max(offset, e.start), to = std::min(offset + length, e.start + e.size);
            // With files of 10 and 5 bytes, the stream range of 4 bytes at 8 becomes 2 bytes at 8
            // in the first and 2 bytes at 0 in the second. Sorted input keeps each file's list
            // sorted.
            if (to > from) byFile[i].emplace_back(from - e.start, to - from);
        }
    }
    return byFile;
}

// ---- TreeRestoration ------------------------------------------------------------

TreeRestoration::TreeRestoration(const TreeFiles& tree, std::string spillBeside)
    : tree_(tree), spillBeside_(std::move(spillBeside)), differing_(tree.size(), 0) {}

void TreeRestoration::add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    current_.resize(length);
    // The result is ignored on purpose of the count: bytes that are not there read as zeros, so a
    // restored zero counts as equal. Nothing is lost by that, since rewrite extends a short file
    // with zeros.
    tree_.read(current_.data(), length, offset);
    const auto [first, end] = tree_.overlapping(offset, length);
    for (std::size_t i = first; i < end; ++i) {
        const TreeEntry& e = tree_.entries()[i];
        const std::uint64_t from = std::max(offset, e.start), to = std::min<std::uint64_t>(offset + length, e.start + e.size);
        std::uint64_t count = 0;
        for (std::uint64_t at = from; at < to; ++at) count += bytes[at - offset] != current_[at - offset];
        if (count == 0) continue;
        differing_[i] += count;
        if (spillBeside_.empty()) continue;
        // The temporary file is made at the first difference, so a run that finds none creates
        // nothing.
        if (!spill_) spill_.emplace(spillBeside_);
        spill_->file().writeAt(bytes + (from - offset), static_cast<std::size_t>(to - from), spilled_);
        // The whole overlap is stored, equal bytes included, as one piece that never spans two
        // files. Its offset is in the stream; spillAt says where the bytes lie in the spill.
        pieces_.push_back({from, to - from, spilled_});
        spilled_ += to - from;
    }
}

std::vector<char> TreeRestoration::needed(const std::vector<ByteRanges>& lostByFile) {
    // add may be called in any order of offsets, but rewrite searches the pieces by binary search.
    // needed therefore has to run after the last add and before the first rewrite.
    std::sort(pieces_.begin(), pieces_.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    std::vector<char> needs(tree_.size(), 0);
    for (std::size_t i = 0; i < tree_.size(); ++i) {
        const TreeFiles::Member& m = tree_.member(i);
        const bool lost = !lostByFile[i].empty();
        switch (m.state) {
        case TreeFiles::State::Present:
            needs[i] = differing_[i] > 0 ||
                       (!lost && static_cast<std::uint64_t>(m.status.st_size) != tree_.entries()[i].size);
            break;
        case TreeFiles::State::Missing: needs[i] = !lost; break;  // not made up with holes
        case TreeFiles::State::NotRegular: needs[i] = 0; break;  // never replaced: someone put it there
        }
    }
    return needs;
}

std::string TreeRestoration::rewrite(std::size_t i, const ByteRanges& lost, bool restoreRecordedTime) {
    const TreeEntry& e = tree_.entries()[i];
    const TreeFiles::Member& m = tree_.member(i);
    const std::string path = tree_.pathOf(i);
    std::string note;
    // The directories on the way exist and none is a symlink: the new file
    // lands inside the tree.
    {
        const int rootFd = ::open(tree_.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rootFd < 0) fail(tree_.root(), errno);
        const int parentFd = openParent(rootFd, e.name, /*create=*/true);
        const int error = errno;
        ::close(rootFd);
        if (parentFd < 0) fail(directoryOf(path), error);
        ::close(parentFd);
    }
    const bool present = m.state == TreeFiles::State::Present;
    const std::uint64_t actual = present ? static_cast<std::uint64_t>(m.status.st_size) : 0;
    const bool whole = lost.empty();
    if (present) {
        // The copy below starts from the file as it was when the tree was opened, so a change made
        // since then has to stop the rewrite before anything is copied.
        m.file.lockForWriting();
        m.file.requireUnchanged(m.status);
        // Cutting the file to its recorded length drops bytes no parity covers.
        if (whole && actual > e.size) note = keepBytesBeyond(m.file, e.size, actual, path);
    }
    TempFile temp(path);
    const File& out = temp.file();
    // With 10 bytes recorded and 14 present, a whole file keeps 10, while one with losses keeps
    // all 14. A missing file has an actual length of 0, so the copy loop does not run and its
    // unopened File is not touched.
    const std::uint64_t kept = whole ? std::min(actual, e.size) : actual;
    constexpr std::uint64_t kPart = std::uint64_t{1} << 30;
    // Copies at most 1 GiB per call, so the count fits a size_t; 2.5 GiB take three calls.
    for (std::uint64_t at = 0; at < kept; at += kPart)
        m.file.copyTo(out, at, at, static_cast<std::size_t>(std::min(kPart, kept - at)));
    // A short file grows to its recorded length, the gap reading as zeros until pieces fill it. A
    // file with losses that is already long enough is left at its length.
    if (whole || actual < e.size) out.truncate(std::max(kept, e.size));
    // The restored pieces of this file, copied over from the spill.
    std::vector<std::uint8_t> buffer;
    // Pieces use stream offsets, so the search starts at this entry's start, and e.start is
    // subtracted when writing. Having a piece implies that spill_ exists.
    auto firstPiece = std::lower_bound(pieces_.begin(), pieces_.end(), e.start,
                                       [](const Piece& p, std::uint64_t at) { return p.offset + p.length <= at; });
    for (auto p = firstPiece; p != pieces_.end() && p->offset < e.start + e.size; ++p) {
        const std::uint64_t from = std::max(p->offset, e.start), to = std::min(p->offset + p->length, e.start + e.size);
        if (to <= from) continue;
        buffer.resize(static_cast<std::size_t>(to - from));
        if (spill_->file().readAt(buffer.data(), buffer.size(), p->spillAt + (from - p->offset)) != buffer.size())
            throw IoError(spill_->path() + ": shorter than what was written to it");
        out.writeAt(buffer.data(), buffer.size(), from - e.start);
    }
    // A file with lost ranges cannot match its hash and is not tested. For the others this comes
    // before the commit, so a mismatch leaves the old file in place.
    if (whole && hashOf(out, e.size) != e.hash)
        throw IoError(path + ": the restored contents do not match the recorded hash; the file was not replaced");
    struct stat metadata {};
    if (present) {
        // An existing file keeps the mode, owner and times it was found with, apart from the
        // modification time when asked. A missing one takes mode and times from the table, which
        // records no owner, so the running user becomes the owner.
        metadata = m.status;
        if (restoreRecordedTime) metadata.st_mtim = e.modified;
    } else {
        metadata.st_uid = geteuid();
        metadata.st_gid = getegid();
        metadata.st_mode = e.mode;
        metadata.st_atim = e.accessed;
        metadata.st_mtim = e.modified;
    }
    // Has to follow the last write, which would set a new modification time.
    copyMetadata(out, metadata);
    // Looks once more right before the replacement, because copying and hashing may take long and
    // a change made meanwhile would be overwritten.
    if (present) m.file.requireUnchanged(m.status);
    faultPoint("tree-file-written");
    temp.commitTo(path);
    faultPoint("tree-file-committed");
    return note;
}

}  // namespace zevdi::tool

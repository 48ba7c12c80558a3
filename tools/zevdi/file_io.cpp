// SPDX-License-Identifier: MIT
#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace zevdi::tool {

// Wraps the Linux file calls so that a failure becomes an exception naming the path, and gives new
// files their final names in one step. File does the reading, writing, copying and locking, and
// the functions ending in Beneath walk from a held directory descriptor instead of a path that may
// be renamed. TempFile first writes a claim, then takes the contents, and ends in a commit or in
// its destructor, which removes what was not committed. A table of slots shared with the signal
// handler holds the names to remove on a signal. What a killed run leaves is matched with its
// claim by provenTemp and removed by removeStaleTemps.
std::string errnoText(int error) { return std::strerror(error); }

// Never returns. linkUnnamed ends in a call of it without a return value, so a version that came
// back would leave that function without a result.
void fail(const std::string& path, int error) { throw IoError(path + ": " + errnoText(error)); }

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// The path still names the file open as `file`: nobody renamed another over it.
void requireNamed(const File& file) {
    // Device and inode together identify a file, whatever its name. stat follows a symlink in the
    // path, as the opening did, so a path through a link still matches; a name that is gone counts
    // as taken.
    const struct stat open = file.status();
    struct stat named {};
    if (stat(file.path().c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino)
        throw IoError(file.path() + ": another file took its name during this run; nothing was changed");
}

// ---- test hooks ---------------------------------------------------------

struct FaultPlan {
    // The number of the counted write that fails with ENOSPC, starting at 1. With 3 the first two
    // succeed, the third fails and later ones go through again.
    long noSpaceAt = 0;  // 0: never
    std::string killAt;
    std::string stopAt;
    bool noTmpfile = false;
};

// Parsed once, on the first call, so a later change of the environment has no effect. Entries are
// separated by commas and unknown ones are ignored; where a key is repeated, the last one counts.
const FaultPlan& faultPlan() {
    static const FaultPlan plan = [] {
        FaultPlan p;
        if (const char* plan = std::getenv("ZEVDI_FAULT")) {
            const std::string all(plan);
            // For "nospace=3,kill=x" the first comma is at 9, so the second entry starts at 10.
            // The next search finds none and min() gives the length, 16; at becomes 17 and the
            // loop ends.
            for (std::size_t at = 0; at <= all.size();) {
                const std::size_t comma = std::min(all.find(',', at), all.size());
                const std::string s = all.substr(at, comma - at);
                if (s.rfind("nospace=", 0) == 0) p.noSpaceAt = std::strtol(s.c_str() + 8, nullptr, 10);
                if (s.rfind("kill=", 0) == 0) p.killAt = s.substr(5);
                if (s.rfind("stop=", 0) == 0) p.stopAt = s.substr(5);
                if (s == "no-tmpfile") p.noTmpfile = true;
                at = comma + 1;
            }
        }
        return p;
    }();
    return plan;
}

std::atomic<long> writesSoFar{0};

bool injectNoSpace() {
    const long at = faultPlan().noSpaceAt;
    // The counter moves only when a limit is set. fetch_add returns the old value, so adding 1
    // makes the first write number 1, and exactly one thread sees the chosen number.
    return at > 0 && writesSoFar.fetch_add(1) + 1 == at;
}

// ---- temporary files removed on signals ---------------------------------

// Each live temporary's directory descriptor and up to two names beneath it
// (the file, its claim); the handler removes them with unlinkat, so that a
// directory renamed meanwhile does not send it elsewhere.
constexpr int kTempSlots = 8;
// With the terminating zero this holds a name of 255 bytes, the longest that common Linux file
// systems allow.
constexpr std::size_t kNameMax = 256;
// The handler reads a slot without the mutex, since the thread it interrupted may hold it. Whoever
// changes a slot must therefore leave it readable after each step: used says whether it counts at
// all, and an empty first character says that a name is not set.
struct TempSlot {
    volatile sig_atomic_t used;
    volatile sig_atomic_t directory;
    char names[2][kNameMax];
};
TempSlot tempSlots[kTempSlots];
std::mutex tempMutex;

// Runs as a signal handler, so it may use only calls allowed there: unlinkat, signal and raise,
// but no locks, allocation or streams.
extern "C" void removeTempsAndDie(int signal) {
    for (auto& slot : tempSlots) {
        if (!slot.used) continue;
        for (const char* name : slot.names)
            if (name[0] != '\0') unlinkat(slot.directory, name, 0);
    }
    ::signal(signal, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and kills the
    // process on return. The parent then sees a death by that signal, not an ordinary exit.
    raise(signal);
}

// Takes a free slot for a temporary beneath the given directory, installing the handlers on the
// first call. Only the descriptor's number is stored, so the directory must stay open until
// unregisterTemp.
int registerTemp(int directory) {
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        struct sigaction action {};
        action.sa_handler = removeTempsAndDie;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    });
    std::lock_guard lock(tempMutex);
    for (int i = 0; i < kTempSlots; ++i) {
        if (!tempSlots[i].used) {
            tempSlots[i].names[0][0] = tempSlots[i].names[1][0] = '\0';
            tempSlots[i].directory = directory;
            // Set last: until then the handler skips the slot, whose names and directory are still
            // being filled in.
            tempSlots[i].used = 1;
            return i;
        }
    }
    // All eight slots are taken. The temporary is still made, since setTempName and unregisterTemp
    // ignore a negative slot, but a signal leaves it behind for removeStaleTemps.
    return -1;
}

// Names (or, with an empty name, forgets) what the handler removes; a name
// is set before the file it names exists, and cleared after it is gone.
void setTempName(int slot, int which, const std::string& name) {
    if (slot < 0 || name.size() >= kNameMax) return;
    std::lock_guard lock(tempMutex);
    char* to = tempSlots[slot].names[which];
    // An empty first character hides the name from the handler while the rest is copied, and the
    // real one is written last. For "abc" the bytes "bc" and the zero go to positions 1 to 3, then
    // 'a' goes to position 0. The fences keep the compiler from reordering these steps, so a
    // signal in between sees no name or a whole one.
    to[0] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to + 1, name.c_str() + (name.empty() ? 0 : 1), name.empty() ? 0 : name.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!name.empty()) to[0] = name[0];
}

void unregisterTemp(int slot) {
    if (slot < 0) return;
    std::lock_guard lock(tempMutex);
    tempSlots[slot].used = 0;
}

}  // namespace

// A named place at which ZEVDI_FAULT can end or suspend the run. SIGKILL runs no handler and no
// destructor, so temporaries and claims stay on disk as after a crash.
void faultPoint(const char* point) {
    if (faultPlan().killAt == point) raise(SIGKILL);
    if (faultPlan().stopAt == point) raise(SIGSTOP);
}

// ---- File ---------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
    // Moving a File onto itself must not close its descriptor. Otherwise the old descriptor is
    // closed and the other one's set to -1, so that each is closed by one owner only.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File File::openRead(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that never comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    File file(fd, path);
    const mode_t mode = file.status().st_mode;
    if (!S_ISREG(mode)) throw IoError(path + ": not a regular file (" + kindOf(mode) + ")");
    // The flag was needed only for the opening. It is cleared once the file is known to be a
    // regular one, so that later reads do not carry it.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail(path, errno);
    return file;
}

File File::openWrite(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    return File(fd, path);
}

struct stat File::status() const {
    struct stat st {};
    if (fstat(fd_, &st) != 0) fail(path_, errno);
    return st;
}

// Returns less than asked only at the end of the file; callers that need every byte compare the
// count. pread leaves the file position alone, so threads can read through one File at different
// offsets.
std::size_t File::readAt(void* buffer, std::size_t bytes, std::uint64_t offset) const {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t got = pread(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(path_, errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void File::writeAt(const void* buffer, std::size_t bytes, std::uint64_t offset) const {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        // Counted for each pwrite, so a write that goes out in several parts, or is retried after
        // EINTR, uses up several numbers of the nospace plan.
        if (injectNoSpace()) fail(path_, ENOSPC);
        const ssize_t put = pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(path_, errno);
        }
        // No progress without an error is reported as a full disk; going on would loop forever.
        if (put == 0) fail(path_, ENOSPC);
        done += static_cast<std::size_t>(put);
    }
}

// Copies exactly the given number of bytes or throws. Each call counts as one write for the
// nospace plan, and the buffered way below counts its own writes as well.
void File::copyTo(const File& to, std::uint64_t fromOffset, std::uint64_t toOffset, std::size_t bytes) const {
    if (injectNoSpace()) fail(to.path_, ENOSPC);
    auto in = static_cast<off_t>(fromOffset), out = static_cast<off_t>(toOffset);
    while (bytes > 0) {
        // The kernel advances in and out by what it moved, so a short copy goes on from there, and
        // a switch to the buffer resumes at the right offsets.
        const ssize_t moved = copy_file_range(fd_, &in, to.fd_, &out, bytes, 0);
        if (moved > 0) {
            bytes -= static_cast<std::size_t>(moved);
            continue;
        }
        if (moved == 0) throw IoError(path_ + ": shorter than expected");
        if (errno == EINTR) continue;
        // These errors mean that the call does not serve this pair of files, for instance across
        // file systems, and lead to the buffer. Any other one is final: a full disk or quota is
        // blamed on the destination, the rest on the source.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
            fail(errno == ENOSPC || errno == EDQUOT ? to.path_ : path_, errno);
        // Not between these two files: through a buffer.
        thread_local std::vector<char> buffer(1 << 20);
        // Ends with no bytes left, so the outer loop ends too and copy_file_range is not tried
        // again.
        while (bytes > 0) {
            const std::size_t part = std::min(bytes, buffer.size());
            if (readAt(buffer.data(), part, static_cast<std::uint64_t>(in)) != part)
                throw IoError(path_ + ": shorter than expected");
            to.writeAt(buffer.data(), part, static_cast<std::uint64_t>(out));
            in += static_cast<off_t>(part);
            out += static_cast<off_t>(part);
            bytes -= part;
        }
    }
}

void File::startWriteback(std::uint64_t offset, std::uint64_t bytes) const {
    // Advice only: a file system or device that cannot start it early syncs later.
    sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
}

void File::truncate(std::uint64_t length) const {
    if (ftruncate(fd_, static_cast<off_t>(length)) != 0) fail(path_, errno);
}

void File::sync() const {
    // EINVAL and EROFS mean that there is nothing here that can be synced, which is no loss of
    // data. Other errors mean that the contents may not have reached the disk, so a commit must
    // not follow.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(path_, errno);
}

// Unlike the destructor this reports a failed close, where some file systems first tell of a
// failed write.
void File::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Forgotten before the call, so the destructor cannot close the number a second time, when
    // another thread may already have been given it. On Linux the descriptor is gone even after
    // EINTR.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(path_, errno);
}

void File::lockForWriting() const {
    lock();
    // A run that ended just before renamed its new file over the path: what
    // was opened is the old one.
    requireNamed(*this);
}

// Takes an exclusive lock without waiting. It belongs to the open file and goes when that is
// closed, so the caller must keep the File for as long as it needs the lock.
void File::lock() const {
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw LeftAlone(path_ + ": another zevdi run is rewriting it; try again when that run has ended");
        // Some network file systems lock only files open for writing, some not at all.
        if (errno != ENOLCK && errno != EBADF && errno != EINVAL && errno != EOPNOTSUPP) fail(path_, errno);
    }
}

// Compares the open file with a status taken earlier, so it must come before the file is replaced.
// The length is checked first for the clearer message. The name is checked last: a file renamed
// over the path leaves the open one unchanged.
void File::requireUnchanged(const struct stat& before) const {
    const struct stat now = status();
    std::string change;
    if (now.st_size != before.st_size)
        change = "its length went from " + std::to_string(before.st_size) + " to " + std::to_string(now.st_size) +
                 " bytes";
    else if (now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        change = "it was modified";
    if (!change.empty())
        throw IoError(path_ + ": changed by another process during this run (" + change + "); nothing was replaced");
    requireNamed(*this);
}

// ---- identities and files beneath a held directory ------------------------

FileIdentity FileIdentity::of(const struct stat& st) {
    FileIdentity id;
    id.type = st.st_mode & S_IFMT;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modified = st.st_mtim;
    id.changed = st.st_ctim;
    id.mode = st.st_mode;
    id.links = st.st_nlink;
    return id;
}

// Returns the first difference in words, or an empty string when there is none. The change time
// comes last and also catches a new mode, owner or link, so an identity recorded before the
// caller's own chmod or write no longer matches after it.
std::string FileIdentity::changeTo(const FileIdentity& now) const {
    if (!sameFile(now)) return "another file has its name now";
    if (size != now.size)
        return "its length went from " + std::to_string(size) + " to " + std::to_string(now.size) + " bytes";
    if (!sameTime(modified, now.modified)) return "it was modified";
    if (!sameTime(changed, now.changed)) return "its status changed";
    return {};
}

File openDirectory(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    return File(fd, path);
}

// Empty parts are kept for the caller to refuse: "a/b" gives "a" and "b", "a//b" gives "a", "" and
// "b", and an empty name gives one empty part.
std::vector<std::string> nameComponents(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t slash = name.find('/', from);
        parts.push_back(name.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
        if (slash == std::string::npos) return parts;
        from = slash + 1;
    }
}

// Opens one component at a time, each from the descriptor of the one before. A single open of the
// whole path would refuse a symlink only in its last component; here one at any level is refused.
File openDirectoryBeneath(const File& top, const std::string& relative, bool create) {
    // A duplicate, because the File made from it closes its descriptor, while the caller's top
    // must stay open.
    int fd = fcntl(top.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail(top.path(), errno);
    File at(fd, top.path());
    if (relative.empty()) return at;
    for (const std::string& part : nameComponents(relative)) {
        const std::string path = at.path() + "/" + part;
        // Refuses names that would stay in place or climb out, such as "a//b", "/a" or "a/../b".
        // The check comes before each opening, so with create the directories for earlier
        // components may already exist.
        if (part.empty() || part == "." || part == "..")
            throw IoError(top.path() + "/" + relative + ": not a name beneath " + top.path());
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        fd = openat(at.fd(), part.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST means that someone else made it in the meantime. The opening that follows
            // decides whether it is a directory that can be used.
            if (mkdirat(at.fd(), part.c_str(), 0777) != 0 && errno != EEXIST) fail(path, errno);
            fd = openat(at.fd(), part.c_str(), kFlags);
        }
        if (fd < 0) {
            // Saved first, because building the messages below may change errno.
            const int error = errno;
            if (error == ELOOP || error == ENOTDIR)
                throw LeftAlone(path + ": not a directory (a symlink is not followed)", error);
            if (error == ENOENT) throw LeftAlone(path + ": " + errnoText(error), error);
            fail(path, error);
        }
        // The assignment closes the parent's descriptor, so only one is held however deep the path
        // goes.
        at = File(fd, path);
    }
    return at;
}

File openBeneath(const File& directory, const std::string& name, int flags) {
    const std::string path = directory.path() == "/" ? "/" + name : directory.path() + "/" + name;
    const int fd = openat(directory.fd(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) throw LeftAlone(path + ": a symbolic link now; it is not followed", ELOOP);
        if (errno == ENOENT) throw LeftAlone(path + ": " + errnoText(ENOENT), ENOENT);
        fail(path, errno);
    }
    File file(fd, path);
    const mode_t mode = file.status().st_mode;
    // Only an opening for reading is refused here for its kind. reopenBeneath also compares the
    // file with the identity recorded when it was checked.
    if ((flags & O_ACCMODE) == O_RDONLY && !S_ISREG(mode))
        throw LeftAlone(path + ": not a regular file (" + kindOf(mode) + ")");
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) fail(path, errno);
    return file;
}

void requireNamedBeneath(const File& directory, const std::string& name, const File& file) {
    const struct stat open = file.status();
    struct stat named {};
    // The name itself is examined, without following it: a symlink put in its place counts as
    // another file even when it points to the same one.
    if (fstatat(directory.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != open.st_dev ||
        named.st_ino != open.st_ino)
        throw LeftAlone(file.path() + ": another file took its name during this run; it was left alone");
}

// Two checks that need each other: the first sees that the open file changed, the second that its
// name now leads to another file.
void requireState(const File& directory, const std::string& name, const File& file, const FileIdentity& expected) {
    const std::string change = expected.changeTo(FileIdentity::of(file.status()));
    if (!change.empty())
        throw LeftAlone(file.path() + ": changed by another process since it was checked (" + change +
                        "); it was left alone");
    requireNamedBeneath(directory, name, file);
}

File reopenBeneath(const File& directory, const std::string& name, const FileIdentity& checked, int flags) {
    File file = openBeneath(directory, name, flags);
    requireState(directory, name, file, checked);
    return file;
}

// ---- TempFile -----------------------------------------------------------

namespace {

// ".NAME.zevdi-tmp.", NAME cut so that the pid, the random part and the
// claim's suffix still fit a file name of 255 bytes.
std::string tempPrefix(const std::string& target) {
    constexpr std::size_t kNameRoom = 200;
    std::string prefix(1, '.');
    prefix.append(baseName(target), 0, kNameRoom);
    return prefix.append(".zevdi-tmp.");
}

// An unnamed file in `directory` (O_TMPFILE), linked in later through
// /proc/self/fd; -1 where that cannot be, or the test suite's no-tmpfile
// says so: then a named one is made.
int openUnnamed(int directory) {
    // Looked up once per process: without /proc the second way of linkUnnamed would not work, so a
    // named file is made from the start.
    static const bool canLink = access("/proc/self/fd", X_OK) == 0;
    if (faultPlan().noTmpfile || !canLink) return -1;
    return openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

// Gives the unnamed file the name `name` beneath the directory, only where
// no file has it (linkat never replaces): false when one does.
bool linkUnnamed(const File& file, int directory, const std::string& name) {
    // Linking by descriptor alone may need a privilege, so a failure other than EEXIST leads to
    // the way through /proc, which needs none. Only when that fails too is the error reported.
    if (linkat(file.fd(), "", directory, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd());
    if (linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    fail(file.path(), errno);
}

constexpr char kClaimSuffix[] = ".claim";
constexpr std::size_t kRandomChars = 6;

// The pid in a name PREFIX + PID + "." + six characters, or 0.
pid_t tempWriter(const std::string& name, const std::string& prefix) {
    constexpr std::size_t kMaxPidDigits = 9;
    // Room for at least one digit, the dot and the six random characters. With the prefix
    // ".a.bin.zevdi-tmp." (17 bytes) and "4711.Ab3xYz" the name has 28 bytes and the dot is at 21,
    // which leaves 17 to 20 for the digits.
    if (name.size() < prefix.size() + 2 + kRandomChars || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::size_t dot = name.size() - kRandomChars - 1;
    // Nine digits at most keep the sum below within a 32-bit pid_t: 999999999 is less than
    // 2147483647.
    if (name[dot] != '.' || dot - prefix.size() > kMaxPidDigits || dot == prefix.size()) return 0;
    pid_t pid = 0;
    for (std::size_t i = prefix.size(); i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    for (std::size_t i = dot + 1; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return 0;
    return pid;
}

// EPERM means that the process exists but belongs to another user. A pid that was given to a new
// process also counts as alive, so its leftover file stays until that process ends too.
bool processAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }


// A claim: magic, the length of the name it claims, the name, and XXH3-64 of
// all that.  It is written, and synced, before the file it names exists.
constexpr char kClaimMagic[8] = {'\x89', 'Z', 'V', 'D', 'T', 'M', 'P', '\n'};

// The length is stored in 4 bytes and the hash in 8, lowest byte first. A name of 28 bytes gives a
// claim of 8 + 4 + 28 + 8 = 48 bytes.
std::vector<std::uint8_t> encodeClaim(const std::string& name) {
    std::vector<std::uint8_t> out(kClaimMagic, kClaimMagic + sizeof kClaimMagic);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(name.size() >> (8 * i)));
    out.insert(out.end(), name.begin(), name.end());
    const std::uint64_t check = XXH3_64bits(out.data(), out.size());
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(check >> (8 * i)));
    return out;
}

// The claim `claimName` beneath `directory` claims `name`: a regular file
// (not followed) holding exactly encodeClaim(name).
bool claims(int directory, const std::string& claimName, const std::string& name) {
    const int fd = openat(directory, claimName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const File claim(fd, claimName);
    // The expected bytes are built again and compared whole, so nothing in the file has to be
    // parsed. A claim cut short by a crash has another length and proves nothing.
    const std::vector<std::uint8_t> expected = encodeClaim(name);
    const struct stat st = claim.status();
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected.size()) return false;
    std::vector<std::uint8_t> got(expected.size());
    return claim.readAt(got.data(), got.size(), 0) == got.size() && got == expected;
}

}  // namespace

// Finds the target's name in that of a temporary or its claim, or returns an empty string.
// ".a.bin.zevdi-tmp.4711.Ab3xYz" has its marker at 6, which gives "a.bin". A long target comes
// back cut to 200 bytes, and tempPrefix makes the same prefix of it.
std::string tempTargetOf(const std::string& name) {
    std::string temp = name;
    if (temp.ends_with(kClaimSuffix)) temp.resize(temp.size() - (sizeof kClaimSuffix - 1));
    const std::size_t mark = temp.find(".zevdi-tmp.");
    if (temp.size() < 2 || temp[0] != '.' || mark == std::string::npos || mark < 2) return {};
    const std::string target = temp.substr(1, mark - 1);
    return tempWriter(temp, tempPrefix(target)) > 0 ? target : std::string();
}

TempProof provenTemp(int directory, const std::string& name) {
    // Both a temporary and its claim are judged by the name of the temporary, since that is what
    // the claim holds.
    const bool isClaim = name.ends_with(kClaimSuffix);
    const std::string temp = isClaim ? name.substr(0, name.size() - (sizeof kClaimSuffix - 1)) : name;
    const std::string target = tempTargetOf(temp);
    if (target.empty()) return TempProof::NotOurs;
    const pid_t pid = tempWriter(temp, tempPrefix(target));
    const int fd = openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return TempProof::NotOurs;
    const File file(fd, name);
    if (!S_ISREG(file.status().st_mode)) return TempProof::NotOurs;
    // Its writer holds the lock of the temporary, or (where locks fail) still runs.
    if (!isClaim && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return TempProof::InUse;
    if (processAlive(pid)) return TempProof::InUse;
    return claims(directory, temp + kClaimSuffix, temp) ? TempProof::Stale : TempProof::NotOurs;
}

TempFile::TempFile(const std::string& target) : TempFile(openDirectory(directoryOf(target)), baseName(target)) {}

TempFile::TempFile(const File& directory, const std::string& targetName) {
    // The object keeps its own descriptor: the signal handler and the removal in discard need it
    // even when the caller has closed the directory.
    const int dirFd = fcntl(directory.fd(), F_DUPFD_CLOEXEC, 0);
    if (dirFd < 0) fail(directory.path(), errno);
    directory_ = File(dirFd, directory.path());
    slot_ = registerTemp(dirFd);
    // The name it will have (named at once without O_TMPFILE, at the commit
    // with it) is claimed before any file has it.
    const std::string stem = tempPrefix(targetName) + std::to_string(getpid()) + ".";
    for (int attempt = 0;; ++attempt) {
        name_ = stem + randomName(kRandomChars);
        // An exception from a constructor skips the destructor, so the slot has to be given back
        // here. writeClaim has already removed its own file.
        try {
            writeClaim(name_);
        } catch (const IoError&) {
            unregisterTemp(slot_);
            throw;
        }
        int fd = openUnnamed(dirFd);
        if (fd >= 0) {
            path_ = directory.path();
            file_ = File(fd, path_);
            return;
        }
        // Set before the file is created, so a signal arriving just after the creation still finds
        // the name to remove.
        setTempName(slot_, 0, name_);
        fd = openat(dirFd, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            named_ = true;
            path_ = directory.path() + "/" + name_;
            file_ = File(fd, path_);
            // Held while this process lives: a run that finds the file locked
            // leaves it alone whatever the pid says.  Without locks the pid alone tells.
            flock(fd, LOCK_EX);
            return;
        }
        const int error = errno;
        setTempName(slot_, 0, {});
        forget();
        // Only a name already in use is worth another random one, with a claim of its own.
        // Attempts 0 to 100 make 101 tries at most.
        if (error != EEXIST || attempt == 100) {
            unregisterTemp(slot_);
            fail(directory.path(), error);
        }
    }
}

TempFile::~TempFile() { discard(); }

void TempFile::writeClaim(const std::string& name) {
    claim_ = name + kClaimSuffix;
    setTempName(slot_, 1, claim_);
    const int fd = openat(directory_.fd(), claim_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        setTempName(slot_, 1, {});
        claim_.clear();
        fail(directory_.path() + "/" + name + kClaimSuffix, error);
    }
    File claim(fd, directory_.path() + "/" + claim_);
    const std::vector<std::uint8_t> bytes = encodeClaim(name);
    try {
        claim.writeAt(bytes.data(), bytes.size(), 0);
        // The claim must be on disk before the file it names is created. Otherwise a crash could
        // leave a temporary without proof, which provenTemp calls NotOurs and no later run
        // removes.
        claim.sync();
    } catch (...) {
        forget();
        throw;
    }
}

// Removes the claim, once the file it names is gone or committed.
void TempFile::forget() {
    if (claim_.empty()) return;
    unlinkat(directory_.fd(), claim_.c_str(), 0);
    setTempName(slot_, 1, {});
    claim_.clear();
}

// Can be called again, and does nothing after finish, which leaves no slot, open file or claim.
void TempFile::discard() {
    if (slot_ < 0 && !file_.isOpen() && claim_.empty()) return;
    file_ = File();
    // The file goes before its claim. In the other order a crash in between would leave a
    // temporary that nothing proves.
    if (named_) unlinkat(directory_.fd(), name_.c_str(), 0);
    named_ = false;
    setTempName(slot_, 0, {});
    forget();
    unregisterTemp(slot_);
    slot_ = -1;
}

// Gives the file its target name, over an existing one only with replace. An existing target is
// reported as std::system_error, which commitIfAbsent turns into false; other failures go through
// fail.
void TempFile::commitNamed(const std::string& targetName, bool replace) {
    if (!named_) {
        // linkat cannot replace a file, so an unnamed one first gets its claimed name and is then
        // renamed over the target.
        setTempName(slot_, 0, name_);
        if (!linkUnnamed(file_, directory_.fd(), name_)) fail(directory_.path() + "/" + name_, EEXIST);
        named_ = true;
    }
    const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
    if (renameat2(directory_.fd(), name_.c_str(), directory_.fd(), targetName.c_str(), flags) != 0) {
        if (!replace && errno == EEXIST) throw std::system_error(EEXIST, std::generic_category());
        if (replace || (errno != EINVAL && errno != ENOSYS)) fail(directory_.path() + "/" + targetName, errno);
        // A file system without the flag: a new hard link is just as exclusive.
        if (linkat(directory_.fd(), name_.c_str(), directory_.fd(), targetName.c_str(), 0) != 0) {
            if (errno == EEXIST) throw std::system_error(EEXIST, std::generic_category());
            fail(directory_.path() + "/" + targetName, errno);
        }
        unlinkat(directory_.fd(), name_.c_str(), 0);
    }
    // The name now belongs to the target or is gone, so neither discard nor the signal handler may
    // remove it any more.
    named_ = false;
    setTempName(slot_, 0, {});
}

// Runs after the file has its final name. The directory is synced last, since the new name
// survives a power failure only once the directory is on disk.
void TempFile::finish() {
    file_.close();
    forget();
    unregisterTemp(slot_);
    slot_ = -1;
    syncDirectory(directory_);
}

void TempFile::commitTo(const std::string& target) {
    // The contents must be on disk before the rename. Otherwise a crash could leave the target's
    // name on a file with missing data, with the old one already gone. Only the last component of
    // target is used; the directory is the one held since construction.
    file_.sync();
    commitNamed(baseName(target), /*replace=*/true);
    finish();
}

// False means that the name is taken. The temporary is then still whole, so the caller can try
// another name or let the destructor remove it.
bool TempFile::commitIfAbsent(const std::string& target) {
    file_.sync();
    if (!named_) {
        // Unnamed: the link itself is exclusive.
        if (!linkUnnamed(file_, directory_.fd(), baseName(target))) return false;
    } else {
        try {
            commitNamed(baseName(target), /*replace=*/false);
        } catch (const std::system_error&) {
            return false;
        }
    }
    finish();
    return true;
}

// ---- NewFile --------------------------------------------------------------

NewFile::NewFile(const File& directory, const std::string& hint, const std::string& displayPath)
    : directory_(directory.fd()) {
    // Unlike TempFile this makes no claim and takes no signal slot, so a named file is removed
    // only by the destructor. The directory's descriptor is borrowed, and the caller's File must
    // outlive this object.
    int fd = openUnnamed(directory_);
    for (int attempt = 0; fd < 0; ++attempt) {
        named_ = hint + randomName(10);
        fd = openat(directory_, named_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt == 100)) {
            named_.clear();
            fail(displayPath, errno);
        }
    }
    file_ = File(fd, displayPath);
}

NewFile::~NewFile() {
    // named_ is empty for a file that never had a name and for one that was committed. An unnamed
    // file vanishes when its descriptor is closed.
    if (!named_.empty()) unlinkat(directory_, named_.c_str(), 0);
}

bool NewFile::commitIfAbsent(const std::string& name) {
    file_.sync();
    if (named_.empty()) return linkUnnamed(file_, directory_, name);
    if (renameat2(directory_, named_.c_str(), directory_, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS) fail(file_.path(), errno);
        // A file system without the flag: a new hard link is just as exclusive.
        if (linkat(directory_, named_.c_str(), directory_, name.c_str(), 0) != 0) {
            if (errno == EEXIST) return false;
            fail(file_.path(), errno);
        }
        unlinkat(directory_, named_.c_str(), 0);
    }
    named_.clear();
    return true;
}

// The first half of a replacement in two steps: the file gets a temporary name here, and
// renameOver then moves it over the final one. The caller can do its last checks in between.
bool NewFile::linkAs(const std::string& temporary) {
    if (!named_.empty()) {
        if (renameat2(directory_, named_.c_str(), directory_, temporary.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) return false;
            fail(file_.path(), errno);
        }
        named_ = temporary;
        file_.sync();
        return true;
    }
    if (!commitIfAbsent(temporary)) return false;
    // Recorded again after commitIfAbsent cleared it or found it empty, so the destructor removes
    // the temporary name when renameOver does not follow.
    named_ = temporary;
    return true;
}

void NewFile::renameOver(const std::string& temporary, const std::string& name) {
    if (renameat(directory_, temporary.c_str(), directory_, name.c_str()) != 0) fail(file_.path(), errno);
    // Cleared only after the rename succeeded; after a failure the destructor still removes the
    // temporary name.
    named_.clear();
}

// ---- paths and metadata -------------------------------------------------

std::string randomName(std::size_t length) {
    // Letters and digits only: tempWriter refuses a name with any other character in its random
    // part, so a new character here would make leftover temporaries unrecognizable.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::uint8_t> bytes(length);
    // getentropy gives at most 256 bytes a call, which limits length.
    if (getentropy(bytes.data(), bytes.size()) != 0) fail("getentropy", errno);
    std::string out;
    // The subtraction leaves out the terminating zero, so there are 62 characters. The byte 70
    // gives 70 % 62 = 8, which is 'i'.
    for (std::uint8_t b : bytes) out += kAlphabet[b % (sizeof kAlphabet - 1)];
    return out;
}

void syncDirectory(const File& directory) {
    if (fsync(directory.fd()) != 0 && errno != EINVAL && errno != EROFS) fail(directory.path(), errno);
}


// "a.bin" gives ".", "/a.bin" gives "/" and "x/y/a.bin" gives "x/y", so the result can be opened
// as a directory in each case.
std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Slashes at the end are dropped first, so "a/b//" gives "b". For "/" alone the result is empty.
std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string resolvePath(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved, for instance because the file does not exist yet, comes back
    // as it was given, and the error shows when it is opened.
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(directory, errno);
    const int rc = fsync(fd);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL) fail(directory, error);
}

// Call it after the last write to the file, because a later write would set the modification time
// again. EPERM from fchown is accepted: without the privilege the file keeps the owner it has.
void copyMetadata(const File& to, const struct stat& from) {
    // Owner first: changing it may clear the set-id bits that fchmod then restores.
    if (fchown(to.fd(), from.st_uid, from.st_gid) != 0 && errno != EPERM) fail(to.path(), errno);
    // The mask keeps the permissions with the set-id and sticky bits and drops the file type,
    // which is also part of st_mode.
    if (fchmod(to.fd(), from.st_mode & 07777) != 0) fail(to.path(), errno);
    setTimes(to, from);
}

void setTimes(const File& to, const struct stat& from) {
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (futimens(to.fd(), times) != 0) fail(to.path(), errno);
}

// ---- guards of a run that rewrites a file ---------------------------------

File lockIfPresent(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return File();
    File file(fd, path);
    if (!S_ISREG(file.status().st_mode)) return File();
    file.lockForWriting();
    return file;
}

std::string keepBytesBeyond(const File& file, std::uint64_t from, std::uint64_t to, const std::string& target) {
    return keepBytesBeyond(file, from, to, openDirectory(directoryOf(target)), baseName(target));
}

std::string keepBytesBeyond(const File& file, std::uint64_t from, std::uint64_t to, const File& directory,
                            const std::string& targetName) {
    // Made in the directory of the target, because a link or rename works only within one file
    // system. When the copy fails, the destructor removes what was written.
    TempFile temp(directory, targetName);
    return directory.path() + "/" + keepBytesBeyondIn(temp, file, from, to, targetName);
}

// Without remove it only reports, on stderr, so that a command that must write nothing can call it
// too.
void removeStaleTemps(const std::vector<std::string>& targets, bool remove) {
    for (const std::string& target : targets) {
        const std::string dir = directoryOf(target);
        const std::string prefix = tempPrefix(target);
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
        if (!listing) continue;  // a directory we cannot list holds nothing we could remove
        const int dirFd = dirfd(listing.get());
        // The names are collected before any is removed, because whether readdir still lists
        // entries is not defined once the directory changes during the listing.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(listing.get())) {
            const std::string name = entry->d_name;
            const std::string temp = name.ends_with(kClaimSuffix) ? name.substr(0, name.size() - 6) : name;
            // A first sieve by name alone. Whether a file may be removed is decided by provenTemp
            // below, which also looks at the lock, the pid and the claim.
            if (tempWriter(temp, prefix) > 0) names.push_back(name);
        }
        // Temporaries first: each needs its claim as proof.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            // false sorts before true, so the claims come after all temporaries, and each group is
            // in order of name.
            return std::make_pair(a.ends_with(kClaimSuffix), a) < std::make_pair(b.ends_with(kClaimSuffix), b);
        });
        for (const std::string& name : names) {
            const std::string path = dir + "/" + name;
            const TempProof proof = provenTemp(dirFd, name);
            if (proof == TempProof::InUse) continue;
            if (proof == TempProof::NotOurs) {
                // A claim that proves nothing is passed over in silence; only for a temporary is
                // the user told why it stays.
                if (!name.ends_with(kClaimSuffix))
                    std::fprintf(stderr, "zevdi: %s: named like a temporary file of zevdi, but not proven one; "
                                 "left alone\n", path.c_str());
                continue;
            }
            const std::string what = path + ", left by an interrupted run";
            if (!remove) {
                std::fprintf(stderr, "zevdi: %s; repair or protect removes it\n", what.c_str());
                continue;
            }
            if (unlinkat(dirFd, name.c_str(), 0) == 0)
                std::fprintf(stderr, "zevdi: removed %s\n", what.c_str());
            else
                std::fprintf(stderr, "zevdi: %s: cannot be removed: %s\n", what.c_str(), errnoText(errno).c_str());
        }
    }
}

}  // namespace zevdi::tool

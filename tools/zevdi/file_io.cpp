// SPDX-License-Identifier: MIT
#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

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
#include <vector>

namespace zevdi::tool {

// Turns failed system calls on files into an IoError that names the path, and keeps a half-written
// result from taking its target's name. Output goes through File::writeAt or File::copyTo into a
// TempFile, whose commit syncs the contents, gives them the new name and then syncs the directory.
// For a run that rewrites a file there are a lock and a comparison with an earlier stat. Temporary
// paths also stand in a table shared with the signal handler. What a killed process leaves behind
// is recognised later by its name, its lock and its pid.
std::string errnoText(int error) { return std::strerror(error); }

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
    // The descriptor keeps showing the opened file after a rename, while stat on the path shows
    // what stands there now. Device and inode are compared together because an inode number is
    // unique only within its device.
    const struct stat open = file.status();
    struct stat named {};
    if (stat(file.path().c_str(), &named) != 0 || named.st_dev != open.st_dev || named.st_ino != open.st_ino)
        throw IoError(file.path() + ": another file took its name during this run; nothing was changed");
}

// ---- test hooks ---------------------------------------------------------

struct FaultPlan {
    long noSpaceAt = 0;  // 0: never
    std::string killAt;
    std::string stopAt;
};

const FaultPlan& faultPlan() {
    // The environment is read once, at the first call, and the plan stays the same for the rest of
    // the process. With "nospace=3" the number after the eight-character prefix gives noSpaceAt 3,
    // and both point names stay empty.
    static const FaultPlan plan = [] {
        FaultPlan p;
        if (const char* plan = std::getenv("ZEVDI_FAULT")) {
            const std::string s(plan);
            if (s.rfind("nospace=", 0) == 0) p.noSpaceAt = std::strtol(s.c_str() + 8, nullptr, 10);
            if (s.rfind("kill=", 0) == 0) p.killAt = s.substr(5);
            if (s.rfind("stop=", 0) == 0) p.stopAt = s.substr(5);
        }
        return p;
    }();
    return plan;
}

std::atomic<long> writesSoFar{0};

bool injectNoSpace() {
    const long at = faultPlan().noSpaceAt;
    // fetch_add returns the count before this call, so adding 1 gives this call's number from 1.
    // With noSpaceAt 3 the calls that see 0 and 1 pass, the one that sees 2 fails, and later ones
    // pass again. Without a plan nothing is counted.
    return at > 0 && writesSoFar.fetch_add(1) + 1 == at;
}

// ---- temporary files removed on signals ---------------------------------

constexpr int kTempSlots = 8;
// Fixed arrays rather than strings, because the signal handler reads them and may neither allocate
// nor take tempMutex.
char tempPaths[kTempSlots][PATH_MAX];
volatile sig_atomic_t tempUsed[kTempSlots];
std::mutex tempMutex;

// Restricted to calls that are allowed in a signal handler. Destructors do not run on this way
// out, so the files in the table are unlinked here.
extern "C" void removeTempsAndDie(int signal) {
    for (int i = 0; i < kTempSlots; ++i)
        if (tempUsed[i]) unlink(tempPaths[i]);
    ::signal(signal, SIG_DFL);
    // The signal is blocked while its own handler runs, so it stays pending until the return and
    // then ends the process by the default action. The parent thus sees a death by that signal,
    // not an ordinary exit.
    raise(signal);
}

int registerTemp(const std::string& path) {
    static std::once_flag handlers;
    std::call_once(handlers, [] {
        struct sigaction action {};
        action.sa_handler = removeTempsAndDie;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    });
    std::lock_guard lock(tempMutex);
    // Takes the first free slot. When all are in use, or the path with its terminating zero does
    // not fit, the result is -1: the file is then not removed on a signal, but TempFile's
    // destructor still removes it.
    for (int i = 0; i < kTempSlots; ++i) {
        if (!tempUsed[i] && path.size() < PATH_MAX) {
            std::memcpy(tempPaths[i], path.c_str(), path.size() + 1);
            // Set only after the path is complete, since the handler may run between any two
            // statements and unlinks whatever a used slot holds.
            tempUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void unregisterTemp(int slot) {
    if (slot < 0) return;
    std::lock_guard lock(tempMutex);
    tempUsed[slot] = 0;
}

}  // namespace

void faultPoint(const char* point) {
    // SIGKILL cannot be caught, so neither the handler nor a destructor runs and temporary files
    // stay behind as after a real crash. An empty plan matches no named point.
    if (faultPlan().killAt == point) raise(SIGKILL);
    if (faultPlan().stopAt == point) raise(SIGSTOP);
}

// ---- File ---------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is about to keep.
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
    // Owned by a File before the checks, so that each throw below closes the descriptor.
    File file(fd, path);
    const mode_t mode = file.status().st_mode;
    if (!S_ISREG(mode)) throw IoError(path + ": not a regular file (" + kindOf(mode) + ")");
    const int flags = fcntl(fd, F_GETFL);
    // O_NONBLOCK served only the open; the other status flags are kept as they were.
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

std::size_t File::readAt(void* buffer, std::size_t bytes, std::uint64_t offset) const {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < bytes) {
        // pread takes its offset as an argument and leaves the file position alone. It may return
        // less than asked, so the loop goes on until the request is filled or a 0 marks the end of
        // the file.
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
        // Asked before each pwrite, so a request that takes several partial writes counts several
        // times towards the planned failure.
        if (injectNoSpace()) fail(path_, ENOSPC);
        const ssize_t put = pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(path_, errno);
        }
        // A write that makes no progress is reported as a full disk, since repeating it could loop
        // forever.
        if (put == 0) fail(path_, ENOSPC);
        done += static_cast<std::size_t>(put);
    }
}

void File::copyTo(const File& to, std::uint64_t fromOffset, std::uint64_t toOffset, std::size_t bytes) const {
    if (injectNoSpace()) fail(to.path_, ENOSPC);
    auto in = static_cast<off_t>(fromOffset), out = static_cast<off_t>(toOffset);
    while (bytes > 0) {
        // The kernel advances in and out by the bytes it moved. If it gives up halfway, the
        // buffered copy below therefore goes on from the same place instead of starting again.
        const ssize_t moved = copy_file_range(fd_, &in, to.fd_, &out, bytes, 0);
        if (moved > 0) {
            bytes -= static_cast<std::size_t>(moved);
            continue;
        }
        // Zero means that the source ended before the requested bytes were copied. What was
        // already copied stays in the destination.
        if (moved == 0) throw IoError(path_ + ": shorter than expected");
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
            fail(errno == ENOSPC || errno == EDQUOT ? to.path_ : path_, errno);
        // Not between these two files: through a buffer.
        thread_local std::vector<char> buffer(1 << 20);
        // Runs until bytes is 0, which ends the outer loop too, so the kernel copy is not tried
        // again in this call.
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
    // EINVAL and EROFS mean that the descriptor does not support syncing, and are accepted. Other
    // errors, such as EIO, mean that the data may not have reached the disk.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(path_, errno);
}

void File::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before the call, so that the destructor does not close the same number again when
    // fail throws. By then another thread may have been given that number for its own file. For
    // the same reason EINTR is not retried: Linux has released the descriptor already.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(path_, errno);
}

void File::lockForWriting() const {
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            throw IoError(path_ + ": another zevdi run is rewriting it; try again when that run has ended");
        // Some network file systems lock only files open for writing, some not at all.
        if (errno != ENOLCK && errno != EBADF && errno != EINVAL && errno != EOPNOTSUPP) fail(path_, errno);
    }
    // A run that ended just before renamed its new file over the path: what
    // was opened is the old one.
    requireNamed(*this);
}

void File::requireUnchanged(const struct stat& before) const {
    // Both times are compared to the nanosecond, and the size comes first because it gives the
    // more telling message. A replacement by rename leaves the opened file's size and time
    // untouched, so requireNamed has to look for it separately.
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

// ---- TempFile -----------------------------------------------------------

namespace {

// ".NAME.zevdi-tmp.", NAME cut so that the pid and the random part still fit
// a file name of 255 bytes.
std::string tempPrefix(const std::string& target) {
    // A name cut to 200 bytes gives 1 + 200 + 11 = 212 for the prefix. Nine pid digits, a dot and
    // six random characters bring it to 228, within 255.
    constexpr std::size_t kNameRoom = 200;
    std::string prefix(1, '.');
    prefix.append(baseName(target), 0, kNameRoom);
    return prefix.append(".zevdi-tmp.");
}

// The pid in a name PREFIX + PID + "." + six characters, or 0.
pid_t tempWriter(const std::string& name, const std::string& prefix) {
    constexpr std::size_t kRandom = 6, kMaxPidDigits = 9;
    // The shortest match has one digit, the dot and six characters after the prefix. For target
    // a.bin the prefix has 17 bytes, so .a.bin.zevdi-tmp.123.Ab9xYz has 27, its dot is at 27 - 6 -
    // 1 = 20, and the digits at 17 to 19 give 123.
    if (name.size() < prefix.size() + 2 + kRandom || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::size_t dot = name.size() - kRandom - 1;
    // At most nine digits keep the value below 10^9, so the sum in the loop cannot overflow a
    // 32-bit pid_t.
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

// Signal 0 delivers nothing and only checks that the process exists. EPERM also means alive: the
// process is there but belongs to another user.
bool processAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

std::string tempTargetOf(const std::string& name) {
    const std::size_t mark = name.find(".zevdi-tmp.");
    // At least one character must stand between the leading dot and the mark, hence 2 as the
    // smallest position.
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return {};
    const std::string target = name.substr(1, mark - 1);
    // The prefix is built again from the extracted name, so the whole pattern is checked and not
    // just the mark. For a target longer than 200 bytes the result is the cut name.
    return tempWriter(name, tempPrefix(target)) > 0 ? target : std::string();
}

TempFile::TempFile(const std::string& target) {
    const std::string dir = directoryOf(target);
    std::string pattern = dir + "/" + tempPrefix(target) + std::to_string(getpid()) + ".XXXXXX";
    // mkostemp writes the random characters over the X's, so it needs a writable buffer with a
    // terminating zero. It creates the file exclusively, with mode 0600.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail(dir, errno);
    path_ = name.data();
    slot_ = registerTemp(path_);
    file_ = File(fd, path_);
    // Held while this process lives: a run that finds the file locked leaves it
    // alone whatever the pid says.  Without locks the pid alone tells.
    flock(fd, LOCK_EX);
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    // An empty path means committed or already discarded, which makes the destructor's call
    // harmless after a commit.
    if (path_.empty()) return;
    file_ = File();
    // Unlinked while still registered: a signal in between only repeats the unlink, whereas the
    // reverse order would leave a moment in which nobody removes the file.
    unlink(path_.c_str());
    unregisterTemp(slot_);
    path_.clear();
}

void TempFile::commitTo(const std::string& target) {
    // The contents must be on the disk before the rename, or a crash could leave the target's name
    // on an incomplete file. If the sync, the close or the rename fails, path_ is still set and
    // the destructor removes the temporary file.
    file_.sync();
    file_.close();
    if (rename(path_.c_str(), target.c_str()) != 0) fail(target, errno);
    unregisterTemp(slot_);
    path_.clear();
    syncDirectory(directoryOf(target));
}

bool TempFile::commitIfAbsent(const std::string& target) {
    file_.sync();
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        // The temporary file stays open, locked and registered, so the caller can try again with
        // another name, as keepBytesBeyond does.
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS) fail(target, errno);
        // A file system without the flag: a new hard link is just as exclusive.
        if (link(path_.c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) return false;
            fail(target, errno);
        }
        // After link the file has both names, so the temporary one is taken away to reach the same
        // state as a rename.
        unlink(path_.c_str());
    }
    file_.close();
    unregisterTemp(slot_);
    path_.clear();
    syncDirectory(directoryOf(target));
    return true;
}

// ---- paths and metadata -------------------------------------------------

std::string directoryOf(const std::string& path) {
    // "a/b" gives "a", "/b" gives "/", and "b" gives ".", so a slash and a name can be appended to
    // each result.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string resolvePath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(directory, errno);
    const int rc = fsync(fd);
    // Saved at once, because the close below may overwrite errno.
    const int error = errno;
    ::close(fd);
    // The new name of a renamed file lives in the directory, so syncing the file alone does not
    // make it durable. EINVAL comes from file systems that cannot sync a directory.
    if (rc != 0 && error != EINVAL) fail(directory, error);
}

void copyMetadata(const File& to, const struct stat& from) {
    // Owner first: changing it may clear the set-id bits that fchmod then restores.
    if (fchown(to.fd(), from.st_uid, from.st_gid) != 0 && errno != EPERM) fail(to.path(), errno);
    // The mask drops the file type bits and keeps permissions, set-id and sticky bits.
    if (fchmod(to.fd(), from.st_mode & 07777) != 0) fail(to.path(), errno);
    setTimes(to, from);
}

// Call this after the last write, since a later one would move the modification time again.
void setTimes(const File& to, const struct stat& from) {
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (futimens(to.fd(), times) != 0) fail(to.path(), errno);
}

// ---- guards of a run that rewrites a file ---------------------------------

File lockIfPresent(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Any failure to open gives a closed File, not only a missing path. A lock held by another
    // run, however, throws from lockForWriting.
    if (fd < 0) return File();
    File file(fd, path);
    if (!S_ISREG(file.status().st_mode)) return File();
    file.lockForWriting();
    return file;
}

std::string keepBytesBeyond(const File& file, std::uint64_t from, std::uint64_t to, const std::string& target) {
    TempFile temp(target);
    // mkostemp gave the file mode 0600. It takes over the read and write bits of the source, but
    // no execute or set-id bits.
    if (fchmod(temp.file().fd(), file.status().st_mode & 0666) != 0) fail(temp.path(), errno);
    constexpr std::uint64_t kPart = std::uint64_t{1} << 30;  // within a size_t of 32 bits
    for (std::uint64_t at = from; at < to; at += kPart)
        file.copyTo(temp.file(), at, at - from, static_cast<std::size_t>(std::min(kPart, to - at)));
    const std::string name = target + ".beyond-" + std::to_string(from);
    // With target a.bin and from 4096 the names tried are a.bin.beyond-4096, then
    // a.bin.beyond-4096.1, and so on. Errors other than a taken name throw, which ends the loop.
    for (unsigned copy = 0;; ++copy) {
        const std::string candidate = copy == 0 ? name : name + "." + std::to_string(copy);
        if (temp.commitIfAbsent(candidate)) return candidate;
    }
}

void removeStaleTemps(const std::vector<std::string>& targets, bool remove) {
    for (const std::string& target : targets) {
        const std::string dir = directoryOf(target);
        const std::string prefix = tempPrefix(target);
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
        if (!listing) continue;  // a directory we cannot list holds nothing we could remove
        const int dirFd = dirfd(listing.get());
        while (const dirent* entry = readdir(listing.get())) {
            const std::string name = entry->d_name;
            const pid_t pid = tempWriter(name, prefix);
            if (pid <= 0) continue;
            // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO under
            // such a name from blocking the run.
            const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            const File temp(fd, dir + "/" + name);
            const struct stat opened = temp.status();
            // Its writer holds the lock, or (where locks fail) still runs.
            if (!S_ISREG(opened.st_mode) || (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) ||
                processAlive(pid))
                continue;
            const std::string what = temp.path() + ", left by an interrupted run (pid " + std::to_string(pid) + ")";
            if (!remove) {
                std::fprintf(stderr, "zevdi: %s; repair or protect removes it\n", what.c_str());
                continue;
            }
            struct stat named {};
            // The name may have passed to another file since the open, so it is removed only if it
            // still leads to the file whose lock was tested.
            if (fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != opened.st_ino ||
                named.st_dev != opened.st_dev)
                continue;
            if (unlinkat(dirFd, name.c_str(), 0) == 0)
                std::fprintf(stderr, "zevdi: removed %s\n", what.c_str());
            else
                std::fprintf(stderr, "zevdi: %s: cannot be removed: %s\n", what.c_str(), errnoText(errno).c_str());
        }
    }
}

}  // namespace zevdi::tool

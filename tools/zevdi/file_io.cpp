#include "file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace zevdi::tool {

std::string errnoText(int error) { return std::strerror(error); }

namespace {

[[noreturn]] void fail(const std::string& path, int error) { throw IoError(path + ": " + errnoText(error)); }

// ---- test hooks ---------------------------------------------------------

struct FaultPlan {
    long noSpaceAt = 0;  // 0: never
    std::string killAt;
    std::string stopAt;
};

const FaultPlan& faultPlan() {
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
    return at > 0 && writesSoFar.fetch_add(1) + 1 == at;
}

// ---- temporary files removed on signals ---------------------------------

constexpr int kTempSlots = 8;
char tempPaths[kTempSlots][PATH_MAX];
volatile sig_atomic_t tempUsed[kTempSlots];
std::mutex tempMutex;

extern "C" void removeTempsAndDie(int signal) {
    for (int i = 0; i < kTempSlots; ++i)
        if (tempUsed[i]) unlink(tempPaths[i]);
    ::signal(signal, SIG_DFL);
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
    for (int i = 0; i < kTempSlots; ++i) {
        if (!tempUsed[i] && path.size() < PATH_MAX) {
            std::memcpy(tempPaths[i], path.c_str(), path.size() + 1);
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
    if (faultPlan().killAt == point) raise(SIGKILL);
    if (faultPlan().stopAt == point) raise(SIGSTOP);
}

// ---- File ---------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    return File(fd, path);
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
        if (injectNoSpace()) fail(path_, ENOSPC);
        const ssize_t put = pwrite(fd_, p + done, bytes - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(path_, errno);
        }
        if (put == 0) fail(path_, ENOSPC);
        done += static_cast<std::size_t>(put);
    }
}

void File::copyTo(const File& to, std::uint64_t fromOffset, std::uint64_t toOffset, std::size_t bytes) const {
    if (injectNoSpace()) fail(to.path_, ENOSPC);
    auto in = static_cast<off_t>(fromOffset), out = static_cast<off_t>(toOffset);
    while (bytes > 0) {
        const ssize_t moved = copy_file_range(fd_, &in, to.fd_, &out, bytes, 0);
        if (moved > 0) {
            bytes -= static_cast<std::size_t>(moved);
            continue;
        }
        if (moved == 0) throw IoError(path_ + ": shorter than expected");
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
            fail(errno == ENOSPC || errno == EDQUOT ? to.path_ : path_, errno);
        // Not between these two files: through a buffer.
        thread_local std::vector<char> buffer(1 << 20);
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
    if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(path_, errno);
}

void File::close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) fail(path_, errno);
}

// ---- TempFile -----------------------------------------------------------

TempFile::TempFile(const std::string& target) {
    const std::string dir = directoryOf(target);
    std::string pattern = dir + "/." + baseName(target) + ".zevdi-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) fail(dir, errno);
    path_ = name.data();
    slot_ = registerTemp(path_);
    file_ = File(fd, path_);
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
    if (path_.empty()) return;
    file_ = File();
    unlink(path_.c_str());
    unregisterTemp(slot_);
    path_.clear();
}

void TempFile::commitTo(const std::string& target) {
    file_.sync();
    file_.close();
    if (rename(path_.c_str(), target.c_str()) != 0) fail(target, errno);
    unregisterTemp(slot_);
    path_.clear();
    syncDirectory(directoryOf(target));
}

// ---- paths and metadata -------------------------------------------------

std::string directoryOf(const std::string& path) {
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
    const int error = errno;
    ::close(fd);
    if (rc != 0 && error != EINVAL) fail(directory, error);
}

void copyMetadata(const File& to, const struct stat& from) {
    // Owner first: changing it may clear the set-id bits that fchmod then restores.
    if (fchown(to.fd(), from.st_uid, from.st_gid) != 0 && errno != EPERM) fail(to.path(), errno);
    if (fchmod(to.fd(), from.st_mode & 07777) != 0) fail(to.path(), errno);
    setTimes(to, from);
}

void setTimes(const File& to, const struct stat& from) {
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (futimens(to.fd(), times) != 0) fail(to.path(), errno);
}

}  // namespace zevdi::tool

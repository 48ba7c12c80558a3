// SPDX-License-Identifier: MIT
#include "dir_fd.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zevdi::tool {

DirFd& DirFd::operator=(DirFd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        // The source gives up ownership, so its destructor does not close the descriptor a second
        // time.
        other.fd_ = -1;
    }
    return *this;
}

DirFd::~DirFd() {
    if (fd_ >= 0) ::close(fd_);
}

DirFd DirFd::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(path, errno);
    return DirFd(fd);
}

// "a/b/c" gives a, b and c; a name without a slash gives itself, and an empty name gives one empty
// component.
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

std::string lastComponent(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

DirFd openParentBeneath(int top, const std::string& name, bool create) {
    const std::vector<std::string> parts = nameComponents(name);
    // The walk owns and closes each descriptor it holds, so it starts from a duplicate and leaves
    // the caller's `top` open.
    DirFd at(dup(top));
    // The last component is never opened: for "a/b/x" the result is b, and for "x" it is the
    // duplicate of `top`.
    for (std::size_t i = 0; at.isOpen() && i + 1 < parts.size(); ++i) {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(at.fd(), parts[i].c_str(), kFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means that someone else made the entry in the meantime. The second openat
            // then decides, with the same flags, whether it is a real directory.
            if (mkdirat(at.fd(), parts[i].c_str(), 0777) != 0 && errno != EEXIST) return DirFd();
            next = openat(at.fd(), parts[i].c_str(), kFlags);
        }
        // The assignment closes the previous directory, which may change errno, and callers read
        // errno when the result is closed. A failed open makes `at` closed and so ends the loop.
        const int error = errno;
        at = DirFd(next);
        errno = error;
    }
    return at;
}

std::string randomSuffix(std::size_t length) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(length, 'x');
    std::vector<unsigned char> bytes(length);
    // A failed or short getrandom falls back to rand(). The name need not be secret for NewFile,
    // which creates with O_EXCL and tries another name when one is taken.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(rand());
    // The subtraction leaves out the terminating null, so the index runs over 62 characters.
    for (std::size_t i = 0; i < length; ++i) s[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
    return s;
}

void syncDirectoryFd(int directory, const std::string& displayPath) {
    // EINVAL and EROFS are tolerated because some file systems cannot sync a directory.
    if (fsync(directory) != 0 && errno != EINVAL && errno != EROFS) fail(displayPath, errno);
}

// ---- NewFile ------------------------------------------------------------------

namespace {

// The test suite's ZEVDI_FAULT=no-tmpfile takes the way of file systems
// without O_TMPFILE.
bool unnamedFilesRefused() {
    // The environment is read once per process, so a later change of the variable has no effect.
    static const bool refused = [] {
        const char* plan = std::getenv("ZEVDI_FAULT");
        return plan != nullptr && std::strcmp(plan, "no-tmpfile") == 0;
    }();
    return refused;
}

}  // namespace

NewFile::NewFile(int directory, const std::string& hint, const std::string& displayPath) : directory_(directory) {
    int fd = unnamedFilesRefused() ? -1 : openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // No system call was made in this case, so errno is set by hand to lead into the named
    // fallback below.
    if (fd < 0 && unnamedFilesRefused()) errno = EOPNOTSUPP;
    if (fd < 0) {
        // These errors are how a kernel or file system without O_TMPFILE answers; any other is a
        // real failure, such as a full disk or missing permission.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(displayPath, errno);
        for (int attempt = 0; fd < 0; ++attempt) {
            named_ = hint + randomSuffix(10);
            fd = openat(directory, named_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
            // Only a name collision is tried again, up to 101 attempts in all.
            if (fd < 0 && (errno != EEXIST || attempt == 100)) fail(displayPath, errno);
        }
    }
    file_ = File(fd, displayPath);
}

NewFile::~NewFile() {
    // named_ is the name still to be cleaned up. It is empty for an unnamed file and after a
    // finished link or rename, so only an abandoned file is removed.
    if (!named_.empty()) unlinkat(directory_, named_.c_str(), 0);
}

bool NewFile::linkIfAbsent(const std::string& name) {
    // The contents reach the disk before the name does, so that a crash cannot leave the final
    // name on a partly written file.
    file_.sync();
    if (named_.empty()) {
        // An unnamed file takes a name only where none is: linkat never replaces.
        if (linkat(file_.fd(), "", directory_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno == EEXIST) return false;
        // Linking by an empty path can need a privilege the process lacks. The /proc entry is a
        // symlink to the open file, so this way needs AT_SYMLINK_FOLLOW.
        const std::string self = "/proc/self/fd/" + std::to_string(file_.fd());
        if (linkat(AT_FDCWD, self.c_str(), directory_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno == EEXIST) return false;
        fail(file_.path(), errno);
    }
    if (renameat2(directory_, named_.c_str(), directory_, name.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return false;
        // Without support for RENAME_NOREPLACE, a hard link gives the same refusal to replace; the
        // fresh name is then removed as a second step.
        if (errno != EINVAL && errno != ENOSYS) fail(file_.path(), errno);
        if (linkat(directory_, named_.c_str(), directory_, name.c_str(), 0) != 0) {
            if (errno == EEXIST) return false;
            fail(file_.path(), errno);
        }
        unlinkat(directory_, named_.c_str(), 0);
    }
    // The file now has its final name, which the destructor must not unlink.
    named_.clear();
    return true;
}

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
    if (!linkIfAbsent(temporary)) return false;
    // linkIfAbsent treats the name as final, but here it is a step on the way: recording it lets
    // the destructor remove it if renameOver never succeeds.
    named_ = temporary;
    return true;
}

void NewFile::renameOver(const std::string& temporary, const std::string& name) {
    // Plain renameat replaces an existing `name` in one step, so it never goes missing in between.
    // On failure named_ stays set and the temporary is still cleaned up.
    if (renameat(directory_, temporary.c_str(), directory_, name.c_str()) != 0) fail(file_.path(), errno);
    named_.clear();
}

}  // namespace zevdi::tool

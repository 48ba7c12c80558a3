// Files as the tool needs them: whole reads and writes at offsets, temporary
// files that vanish on failure or interruption, durable renames.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zevdi::tool {

// A failed system call on a named file; what() is the one line to print.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string errnoText(int error);

class File {
public:
    File() = default;
    File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static File openRead(const std::string& path);
    static File openWrite(const std::string& path);  // an existing file, for writing in place

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

    struct stat status() const;
    // Reads up to `bytes` at `offset`; fewer only at the end of the file.
    std::size_t readAt(void* buffer, std::size_t bytes, std::uint64_t offset) const;
    void writeAt(const void* buffer, std::size_t bytes, std::uint64_t offset) const;
    // Copies bytes of this file into another, in the kernel where it can.
    void copyTo(const File& to, std::uint64_t fromOffset, std::uint64_t toOffset, std::size_t bytes) const;
    void truncate(std::uint64_t length) const;
    // Starts writing a range back to the disk without waiting, so that the
    // final sync has little left to do.
    void startWriteback(std::uint64_t offset, std::uint64_t bytes) const;
    void sync() const;
    void close();

private:
    int fd_ = -1;
    std::string path_;
};

// A new file beside `target` (same directory), removed by the destructor or
// on SIGINT/SIGTERM/SIGHUP unless committed.
class TempFile {
public:
    explicit TempFile(const std::string& target);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    File& file() { return file_; }
    const std::string& path() const { return path_; }
    // Syncs, renames over `target`, syncs the directory.
    void commitTo(const std::string& target);
    void discard();

private:
    File file_;
    std::string path_;
    int slot_ = -1;
};

std::string directoryOf(const std::string& path);
std::string baseName(const std::string& path);
// The file a path names, symlinks followed; the path itself when it does not exist.
std::string resolvePath(const std::string& path);
void syncDirectory(const std::string& directory);
// Gives `to` the mode, owner and timestamps in `from` (owner only when allowed).
void copyMetadata(const File& to, const struct stat& from);
void setTimes(const File& to, const struct stat& from);

// Test hooks from the environment variable ZEVDI_FAULT, which only the test
// suite sets: "nospace=N" makes the N-th write fail with ENOSPC (N from 1),
// "kill=POINT" and "stop=POINT" send SIGKILL or SIGSTOP to the process when
// it reaches POINT.
void faultPoint(const char* point);

}  // namespace zevdi::tool

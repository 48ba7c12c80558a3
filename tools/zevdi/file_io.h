/* SPDX-License-Identifier: MIT */
// Files as the tool needs them: whole reads and writes at offsets, temporary
// files that vanish on failure or interruption, durable renames, and the
// guards of a run that rewrites a file: its lock, the check that nobody else
// changed the file meanwhile, and the removal of what killed runs left.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zevdi::tool {

// A failed system call on a named file; what() is the one line to print.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string errnoText(int error);

// Throws the IoError of a failed system call on `path`.
[[noreturn]] void fail(const std::string& path, int error);

class File {
public:
    File() = default;
    File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // A regular file, for reading.  Anything else (a FIFO, a device, a
    // directory) is refused before a read, and before the open itself can
    // block, as it would on a FIFO without a writer.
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

    // The flock of lockForWriting alone, for a file whose name is checked
    // beneath a held directory (requireNamedBeneath).
    void lock() const;
    // An exclusive advisory lock for a run that rewrites the file, held until
    // the file is closed.  A second run refuses at once rather than waiting
    // behind a run that may be stopped.  Refuses as well when the path no
    // longer names this file.  A file system without locks is used unlocked.
    void lockForWriting() const;
    // Refuses when the file's size or modification time differ from `before`,
    // or when its path now names another file: someone else wrote it.
    void requireUnchanged(const struct stat& before) const;

private:
    int fd_ = -1;
    std::string path_;
};

// What fstat tells of a file, kept when it is checked and compared before
// anything is written to it: the same file (type, device, inode) in the same
// state (size, modification and change times).  Timestamps are as fine as
// the file system keeps them; on one with coarse times, a change within the
// same tick goes unseen, so the check is a best effort there.
inline bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

struct FileIdentity {
    mode_t type = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    mode_t mode = 0;     // type and permissions
    nlink_t links = 0;

    static FileIdentity of(const struct stat& st);
    bool sameFile(const FileIdentity& other) const {
        return type == other.type && device == other.device && inode == other.inode;
    }
    // Empty when `now` is this state; otherwise what changed, in words.
    std::string changeTo(const FileIdentity& now) const;
    // The same file in the same state: nobody wrote it since `before`.
    bool unchangedSince(const FileIdentity& before) const { return before.changeTo(*this).empty(); }
};

// A directory held open, so that the files beneath it are found again
// however its path changes meanwhile.
File openDirectory(const std::string& path);
// The directory `relative` (components joined by '/', none empty, "." or
// "..") beneath `top`, reached one component at a time without following a
// symlink; `top` again for an empty `relative`.
File openDirectoryBeneath(const File& top, const std::string& relative);
// `name` directly beneath `directory`, a symlink not followed: O_NOFOLLOW
// and O_NONBLOCK are added to `flags`.  A read-only open refuses what is
// not a regular file (IoError).
File openBeneath(const File& directory, const std::string& name, int flags);
// The file checked as `checked`, opened again beneath `directory`; IoError,
// and nothing opened, when the name now holds another file or another state.
File reopenBeneath(const File& directory, const std::string& name, const FileIdentity& checked, int flags);
// Refuses (IoError) when `name` beneath `directory` no longer names `file`.
void requireNamedBeneath(const File& directory, const std::string& name, const File& file);
// Refuses (IoError) when `file` is no longer in the state `expected`, or its
// name beneath `directory` holds another file.
void requireState(const File& directory, const std::string& name, const File& file, const FileIdentity& expected);

// A new file beside `target` (same directory), removed by the destructor or
// on SIGINT/SIGTERM/SIGHUP unless committed.  Where the file system has
// O_TMPFILE it has no name until it is committed; elsewhere it is named
// .NAME.zevdi-tmp.PID.XXXXXX, after a claim .NAME.zevdi-tmp.PID.XXXXXX.claim
// that names it was written.  The directory is held from the start: the
// commit, and the removal on a signal (unlinkat), happen beneath it.
class TempFile {
public:
    explicit TempFile(const std::string& target);
    TempFile(const File& directory, const std::string& targetName);
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    File& file() { return file_; }
    const std::string& path() const { return path_; }
    // Syncs, renames over `target`, syncs the directory.
    void commitTo(const std::string& target);
    // The same under a new name: false, and nothing done, when `target` exists.
    bool commitIfAbsent(const std::string& target);
    void discard();

private:
    void commitNamed(const std::string& targetName, bool replace);
    void writeClaim(const std::string& name);
    void forget();
    void finish();

    File directory_;
    File file_;
    std::string path_;   // for messages: the temporary's path, or its directory's while unnamed
    std::string name_;   // its claimed name beneath directory_
    bool named_ = false; // the name is in the directory (without O_TMPFILE, or linked for a commit)
    std::string claim_;  // the claim's name, empty once removed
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

// The lock of lockForWriting on the file at `path` when it is a regular file
// there; a closed File when nothing is there.
File lockIfPresent(const std::string& path);

// Keeps bytes [from, to) of `file` in a new file TARGET.beyond-FROM beside
// `target` (with .1, .2, ... when that name is taken), synced before the
// caller goes on to drop them; returns its path.
std::string keepBytesBeyond(const File& file, std::uint64_t from, std::uint64_t to, const std::string& target);
// The same beneath a held directory, beside `targetName` there.
std::string keepBytesBeyond(const File& file, std::uint64_t from, std::uint64_t to, const File& directory,
                            const std::string& targetName);

// The temporary files beside each target whose writer is gone (its process
// has ended and nobody holds their lock): removed when `remove` and proven
// zevdi's (provenTemp), otherwise only reported; either way one line on
// stderr for each.
void removeStaleTemps(const std::vector<std::string>& targets, bool remove);

// Whether `name` beneath `directory` is a temporary file (or a claim) that
// zevdi wrote and whose writer is gone: a regular file named like one, with
// a claim beside it, regular as well, whose magic and checksum hold and
// that names it.  A file merely named like a temporary is not.
enum class TempProof { NotOurs, Stale, InUse };
TempProof provenTemp(int directory, const std::string& name);

// The base name of the target a temporary file (or claim) of ours belongs
// to, from its name; empty for any other name.
std::string tempTargetOf(const std::string& name);

// Test hooks from the environment variable ZEVDI_FAULT, which only the test
// suite sets, items separated by commas: "nospace=N" makes the N-th write
// fail with ENOSPC (N from 1), "kill=POINT" and "stop=POINT" send SIGKILL or
// SIGSTOP to the process when it reaches POINT, "no-tmpfile" makes temporary
// files as on a file system without O_TMPFILE.
void faultPoint(const char* point);

}  // namespace zevdi::tool

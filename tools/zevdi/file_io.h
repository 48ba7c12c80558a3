/* SPDX-License-Identifier: MIT */
// Files as the tool needs them: whole reads and writes at offsets, temporary
// files that vanish on failure or interruption, durable renames, and the
// guards of a run that rewrites a file: its lock, the check that nobody else
// changed the file meanwhile, and the removal of what killed runs left.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// What a name beneath a held directory holds is not what was checked: it is
// missing, moved, replaced or changed, or a symlink or no directory lies on
// its way.  The file is left alone (exit status 4).  error() is the errno
// that told, when a call told it.
class LeftAlone : public IoError {
public:
    explicit LeftAlone(const std::string& what, int error = 0) : IoError(what), error_(error) {}
    int error() const { return error_; }

private:
    int error_;
};

// Components of a relative name, split at '/'.
std::vector<std::string> nameComponents(const std::string& name);

// A directory held open, so that the files beneath it are found again
// however its path changes meanwhile.
File openDirectory(const std::string& path);
// The directory `relative` (components joined by '/', none empty, "." or
// "..") beneath `top`, reached one component at a time without following a
// symlink; `top` again for an empty `relative`.  With `create`, missing
// directories on the way are made.  LeftAlone when a component is missing,
// a symlink or no directory.
File openDirectoryBeneath(const File& top, const std::string& relative, bool create = false);
// `name` directly beneath `directory`, a symlink not followed: O_NOFOLLOW
// and O_NONBLOCK are added to `flags`.  LeftAlone when it is missing or a
// symlink, or, for a read-only open, not a regular file.
File openBeneath(const File& directory, const std::string& name, int flags);
// The file checked as `checked`, opened again beneath `directory`;
// LeftAlone, and nothing opened, when the name now holds another file or
// another state.
File reopenBeneath(const File& directory, const std::string& name, const FileIdentity& checked, int flags);
// Refuses (LeftAlone) when `name` beneath `directory` no longer names `file`.
void requireNamedBeneath(const File& directory, const std::string& name, const File& file);
// Refuses (LeftAlone) when `file` is no longer in the state `expected`, or
// its name beneath `directory` holds another file.
void requireState(const File& directory, const std::string& name, const File& file, const FileIdentity& expected);
void syncDirectory(const File& directory);
// Random letters and digits, for fresh names.
std::string randomName(std::size_t length);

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

// A new file in a directory that takes a name only when it is free, for the
// files of a tree, where no claim may lie beside them: unnamed where the
// file system allows (O_TMPFILE), otherwise under a fresh name that starts
// with `hint`, removed by the destructor unless committed.
class NewFile {
public:
    NewFile(const File& directory, const std::string& hint, const std::string& displayPath);
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    File& file() { return file_; }
    FileIdentity identity() const { return FileIdentity::of(file_.status()); }
    // Syncs it and gives it `name` only when no file has that name: false,
    // and nothing done, when one does.
    bool commitIfAbsent(const std::string& name);
    // Gives it the name `temporary` (a fresh one, false when taken): the
    // first step of replacing another file, which renameOver completes.
    bool linkAs(const std::string& temporary);
    // The named file replaces `name` in the directory.
    void renameOver(const std::string& temporary, const std::string& name);

private:
    int directory_;
    File file_;
    std::string named_;  // the fresh name it was made under, when not unnamed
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

// Keeps bytes [from, to) of `file` in `kept`, a new file (a TempFile or a
// NewFile) beside `targetName`, committed as TARGET.beyond-FROM (with .1,
// .2, ... when that name is taken) and synced before the caller goes on to
// drop them; returns the name.
template <class NewKind>
std::string keepBytesBeyondIn(NewKind& kept, const File& file, std::uint64_t from, std::uint64_t to,
                              const std::string& targetName) {
    if (fchmod(kept.file().fd(), file.status().st_mode & 0666) != 0) fail(kept.file().path(), errno);
    constexpr std::uint64_t kPart = std::uint64_t{1} << 30;  // within a size_t of 32 bits
    for (std::uint64_t at = from; at < to; at += kPart)
        file.copyTo(kept.file(), at, at - from, static_cast<std::size_t>(std::min(kPart, to - at)));
    const std::string name = targetName + ".beyond-" + std::to_string(from);
    for (unsigned copy = 0;; ++copy) {
        const std::string candidate = copy == 0 ? name : name + "." + std::to_string(copy);
        if (kept.commitIfAbsent(candidate)) return candidate;
    }
}
// The same in a TempFile beside `target`; returns its path.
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

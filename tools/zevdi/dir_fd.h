/* SPDX-License-Identifier: MIT */
// Files reached beneath a held directory descriptor, one name component at a
// time without following a symlink, so that no rename or symlink placed on
// the way during a run can lead outside the directory; the identity a file
// had when it was checked; and new files that take a name only when it is
// free, or only over the file that was checked.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"

namespace zevdi::tool {

// An owned descriptor of a directory.
class DirFd {
public:
    DirFd() = default;
    explicit DirFd(int fd) : fd_(fd) {}
    DirFd(DirFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DirFd& operator=(DirFd&& other) noexcept;
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
    ~DirFd();

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    // The directory at `path` (symlinks followed: the argument as given).
    static DirFd open(const std::string& path);

private:
    int fd_ = -1;
};

// Components of a relative name, split at '/'.
std::vector<std::string> nameComponents(const std::string& name);
std::string lastComponent(const std::string& name);

// The directory holding `name` beneath `top`; with `create`, missing
// directories on the way are made.  A closed DirFd with errno set when a
// component is missing (ENOENT), a symlink (ELOOP) or no directory (ENOTDIR).
DirFd openParentBeneath(int top, const std::string& name, bool create);

// A new file in a directory, unnamed where the file system allows
// (O_TMPFILE), otherwise under a fresh name that starts with `hint`: nothing
// of it is seen under any name until it is linked.
class NewFile {
public:
    NewFile(int directory, const std::string& hint, const std::string& displayPath);
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    File& file() { return file_; }
    FileIdentity identity() const { return FileIdentity::of(file_.status()); }
    // Syncs it and gives it `name` only when no file has that name: false,
    // and nothing done, when one does.
    bool linkIfAbsent(const std::string& name);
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

// Random letters and digits for a temporary name.
std::string randomSuffix(std::size_t length);

void syncDirectoryFd(int directory, const std::string& displayPath);

}  // namespace zevdi::tool

/* SPDX-License-Identifier: MIT */
// The protected contents as the checker reads them: one file, or the files
// of a tree one after another.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "file_io.h"

namespace zevdi::tool {

class DataSource {
public:
    virtual ~DataSource() = default;
    // Fills [offset, offset + bytes) of the protected contents; bytes that are
    // not there (past the end of a file cut short, of a missing file) read as
    // zeros.  True when every byte was there.
    virtual bool read(std::uint8_t* to, std::size_t bytes, std::uint64_t offset) const = 0;
};

// One file of `length` bytes: its own bytes up to its real size.
class FileSource final : public DataSource {
public:
    FileSource(const File& file, std::uint64_t actualLength) : file_(file), actual_(actualLength) {}
    bool read(std::uint8_t* to, std::size_t bytes, std::uint64_t offset) const override {
        const std::size_t want =
            offset < actual_ ? static_cast<std::size_t>(std::min<std::uint64_t>(bytes, actual_ - offset)) : 0;
        const std::size_t got = want ? file_.readAt(to, want, offset) : 0;
        std::fill(to + got, to + bytes, 0);
        return got == bytes;
    }

private:
    const File& file_;
    std::uint64_t actual_;
};

}  // namespace zevdi::tool

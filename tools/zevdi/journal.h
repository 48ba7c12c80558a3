/* SPDX-License-Identifier: MIT */
// The repair journal: the restored byte ranges of a file, written and synced
// beside it before any of them is written into the file, so that a repair
// killed half way is completed by the next run instead of leaving the file
// mixed.  FORMAT.md describes the bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "file_io.h"
#include "sidecar_format.h"

namespace zevdi::tool {

// ".NAME.zvd-journal" beside the file (its symlinks followed).
std::string journalPathFor(const std::string& dataPath);

// What a journal is for: the sidecar's recorded file (length and hash) and
// the times the file is given back once the journal is applied.
struct JournalTarget {
    std::uint64_t fileLength = 0;
    FileHash fileHash;
    bool setLength = false;  // truncate or extend the file to fileLength
    struct timespec accessed {};
    struct timespec modified {};
};

// Builds a journal in a temporary file beside its final place.
class JournalWriter {
public:
    explicit JournalWriter(const std::string& journalPath);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);
    std::uint64_t entries() const { return entries_; }
    // Writes the header, syncs, and renames the journal into its place.
    void commit(const JournalTarget& target);

private:
    std::string path_;
    TempFile temp_;
    std::uint64_t entries_ = 0;
    std::uint64_t end_;
    struct HashState;
    std::unique_ptr<HashState> hash_;
};

enum class JournalState { Absent, Pending };

// Whether a journal is waiting beside the file.  A journal that is not a
// regular file, or that does not check, is refused (BadInput) and left alone.
JournalState findJournal(const std::string& journalPath, const JournalTarget& expected);

// Applies a pending journal to the file: every range, then the length and the
// times; syncs the file and removes the journal.  The journal is locked
// while this runs (another run at once fails with IoError); every offset and
// length is checked against the journal's real size and the recorded file
// length before anything is written.  Returns the bytes written.
std::uint64_t replayJournal(const std::string& journalPath, const std::string& dataPath,
                            const JournalTarget& expected);

}  // namespace zevdi::tool

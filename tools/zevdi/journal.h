/* SPDX-License-Identifier: MIT */
// The repair journal: the restored cells of a file, written and synced
// beside it before any of them is written into the file, so that a repair
// killed half way is completed by the next run instead of leaving the file
// mixed.  A journal found beside a file is input like any other: it is
// replayed only when it belongs to this sidecar and to this very file in the
// state the interrupted repair checked, and when every cell it holds passes
// the sidecar's checksum for that cell.  FORMAT.md describes the bytes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "file_io.h"
#include "sidecar_format.h"

namespace zevdi::tool {

// ".NAME.zvd-journal" beside the file (its symlinks followed).
std::string journalPathFor(const std::string& dataPath);
std::string journalNameFor(const std::string& dataName);

// What a journal is for: the sidecar (its header's hash, its recorded file's
// length and hash), the file's state that the repair checked, and the
// length and times the file is given once the journal is applied.
struct JournalTarget {
    std::uint64_t fileLength = 0;
    FileHash fileHash;
    std::uint64_t sidecarHash = 0;
    FileIdentity before;     // device, inode, size and modification time are kept
    bool setLength = false;  // truncate or extend the file to fileLength
    bool undoKept = false;   // an undo record keeps the bytes the journal overwrites
    struct timespec accessed {};
    struct timespec modified {};
};

// What a found journal must agree with before it is replayed.
struct JournalCheck {
    std::uint64_t fileLength = 0;
    FileHash fileHash;
    std::uint64_t sidecarHash = 0;
    FileIdentity now;                 // the file as it is found
    bool modifiedAfterProtect = false;
    // Whether `length` bytes at `offset` are one whole cell of the file that
    // passes the sidecar's checksum.
    std::function<bool(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length)> cellMatches;
};

// Builds a journal in a temporary file beside its final place.
class JournalWriter {
public:
    JournalWriter(const File& directory, const std::string& journalName);
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    void add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);
    std::uint64_t entries() const { return entries_; }
    // Writes the header, syncs, and renames the journal into its place.
    void commit(const JournalTarget& target);

private:
    std::string name_;
    TempFile temp_;
    std::uint64_t entries_ = 0;
    std::uint64_t end_;
    struct HashState;
    std::unique_ptr<HashState> hash_;
};

enum class JournalState { Absent, Pending, Unusable };
struct JournalFinding {
    JournalState state = JournalState::Absent;
    std::string problem;  // Unusable: why, in words ("belongs to another sidecar")
};

// Whether a journal waits beside the file, and whether it may be replayed.
// Nothing is written.  IoError only when it cannot be read.
JournalFinding findJournal(const File& directory, const std::string& journalName, const JournalCheck& check);

// Renames an unusable journal out of the way, to NAME.set-aside (or
// NAME.set-aside.1, ...), and returns its new path.
std::string setAsideJournal(const File& directory, const std::string& journalName);

// Applies a pending journal to `data` (open for writing, its name `dataName`
// beneath `directory`): every range, then the length and the times; syncs
// the file and removes the journal.  The journal is locked while this runs
// (another run at once fails with IoError) and checked again as findJournal
// does; before each write the file must still be in the state last seen,
// zevdi's own writes followed, or it is left alone (IoError).  Returns the
// bytes written.
std::uint64_t replayJournal(const File& directory, const std::string& journalName, const std::string& dataName,
                            const File& data, const JournalCheck& check);
// The same for a journal kept apart from the file (a tree's, beside its
// sidecar): `dataName` beneath `dataDirectory`; `rangePoint` names the fault
// point after each range.
std::uint64_t replayJournal(const File& directory, const std::string& journalName, const File& dataDirectory,
                            const std::string& dataName, const File& data, const JournalCheck& check,
                            const char* rangePoint);

}  // namespace zevdi::tool

/* SPDX-License-Identifier: MIT */
// The undo record: every byte a repair overwrites in a file that was
// modified after it was protected, kept and synced before the first of them
// changes, so that `zevdi undo` can put the modified file back.  It names
// the file's state it was taken from and the state the repair leaves, and
// is applied only to the latter: it never reverts a later edit.  The record
// is given its place by the caller (beside a file; beside DIR.zvd for a
// tree's files).  FORMAT.md describes the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_io.h"

namespace zevdi::tool {

// "NAME.zvd-undo" beside the file; later records NAME.zvd-undo.1, .2, ...
std::string undoNameFor(const std::string& dataName);

// The two states of the file an undo record joins.
struct UndoStates {
    FileIdentity before;                 // as the repair found it (device, inode, size, times)
    std::uint64_t sizeAfter = 0;         // as the repair leaves it
    struct timespec modifiedAfter {};
    std::uint64_t sidecarHash = 0;       // the sidecar whose repair it undoes
};

class UndoWriter {
public:
    // `member` names the file the record belongs to: its name, or for a
    // tree's file its name relative to the tree's top.
    UndoWriter(const File& recordDirectory, const std::string& recordName, const std::string& member);
    ~UndoWriter();
    UndoWriter(const UndoWriter&) = delete;
    UndoWriter& operator=(const UndoWriter&) = delete;

    // Keeps what a write of `newLength` bytes at `offset` replaces in `data`
    // (of `oldSize` bytes): the runs of old bytes that differ from the new
    // ones, each with the hash of its new bytes, so that the record grows
    // with the damage rather than with the cells; and the hash of what goes
    // past the old end.  A truncation (no new bytes) keeps all it cuts off.
    void keep(const File& data, std::uint64_t oldSize, std::uint64_t offset, const std::uint8_t* newBytes,
              std::size_t newLength);
    std::uint64_t keptBytes() const { return kept_; }
    // Writes the header and syncs the record under recordName, or under the
    // first free recordName.N; returns its path.
    std::string commit(const UndoStates& states);

private:
    void add(std::uint64_t offset, const std::uint8_t* newBytes, std::size_t newLength, const std::uint8_t* oldBytes,
             std::size_t oldLength);

    std::string name_, member_;
    TempFile temp_;
    std::uint64_t entries_ = 0, end_, kept_ = 0;
    struct HashState;
    std::unique_ptr<HashState> hash_;
};

// The undo records of `dataName` beneath `directory`, newest (the highest
// number) first.
std::vector<std::string> undoRecords(const File& directory, const std::string& dataName);

// The member a record names, once the record checks (BadInput otherwise).
std::string undoRecordMember(const File& recordDirectory, const std::string& recordName);

// Puts back the bytes the record `recordName` keeps into `dataName` beneath
// `dataDirectory`, then the file's length and modification time, syncs, and
// removes the record.  Refuses (IoError), with nothing changed, unless the
// file still holds exactly what the repair wrote (or, after an undo that was
// interrupted, what it wrote back); BadInput when the record does not check
// or names another member.  Returns the bytes put back.
std::uint64_t applyUndo(const File& recordDirectory, const std::string& recordName, const File& dataDirectory,
                        const std::string& dataName, const std::string& member);

}  // namespace zevdi::tool

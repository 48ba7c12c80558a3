/* SPDX-License-Identifier: MIT */
// A directory tree protected as one stream: its regular files in the byte
// order of their relative names, one after another.  The file table says
// which bytes of the stream belong to which file; FORMAT.md describes it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_source.h"
#include "file_io.h"
#include "sidecar_format.h"

namespace zevdi::tool {

using ByteRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // [offset, length], sorted

struct TreeEntry {
    std::string name;  // relative to the tree's top, components joined by '/'
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // permission bits
    struct timespec accessed {};
    struct timespec modified {};
    FileHash hash;            // XXH3-128 of the contents
    std::uint64_t start = 0;  // where the contents begin in the stream (not stored: the sizes before it)
};

// Orders names and entries alike: bytewise, as std::string compares.
struct TreeNameLess {
    static const std::string& nameOf(const std::string& name) { return name; }
    static const std::string& nameOf(const TreeEntry& entry) { return entry.name; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return nameOf(a) < nameOf(b);
    }
};

inline constexpr std::size_t kMaxTreeName = 4095;  // bytes of a relative name, as PATH_MAX allows

// A name the table may hold: relative, no empty, "." or ".." component, no
// component above 255 bytes, no NUL.  Anything else could reach outside the
// tree or name one file twice.
bool isSafeTreeName(const std::string& name);

std::vector<std::uint8_t> encodeFileTable(const std::vector<TreeEntry>& entries);
// The entries of a table, or nothing with `problem` saying why: each name
// safe, strictly increasing (so none twice) and no name a directory of
// another; `files` of them, sizes adding up to `streamLength`.
std::optional<std::vector<TreeEntry>> decodeFileTable(const std::uint8_t* bytes, std::size_t length,
                                                      std::uint64_t files, std::uint64_t streamLength,
                                                      std::string* problem);
FileHash fileTableHash(const std::vector<std::uint8_t>& table);

// What lies below a directory, symlinks not followed: the regular files
// (sorted) and everything else by name.  A file named like a temporary file
// is a file like any other: only the temporary record proves one is zevdi's.
struct TreeListing {
    std::vector<std::string> files;
    std::vector<std::string> skipped;
};
// The relative names in `excluded` are left out: the sidecar and its
// temporary record, when they lie inside the tree.
TreeListing listTree(const std::string& root, const std::vector<std::string>& excluded);

// The one named temporary file a tree repair may leave inside the tree (for
// the instant between linking a rewritten file under a fresh name and
// renaming it over the old one): recorded with its inode in
// .DIR.zvd-temporary beside the sidecar, synced before the name exists.
// FORMAT.md describes the record.
class TreeTempRecord {
public:
    explicit TreeTempRecord(std::string sidecarTarget);
    const std::string& path() const { return path_; }
    void write(const std::string& relativeName, const FileIdentity& id) const;
    void clear() const;
    // Removes (or with `remove` false, reports) the recorded file when it is
    // still the recorded inode, then the record.  Nothing else is touched.
    void removeLeftover(const File& top, const std::string& root, bool remove) const;
    // The recorded name when the file there is the recorded one, else empty.
    std::string provenName(const File& top) const;

private:
    std::string path_;
};
// A tree's recorded files, each reached beneath the top's descriptor without
// following a symlink on the way, and read as one stream.  Each file's
// identity is taken once, by fstatat; a file is opened only to be read or
// rewritten, and only while it is still that file, so that a run holds few
// descriptors however large the tree.
class TreeFiles final : public DataSource {
public:
    enum class State { Present, Missing, NotRegular };
    struct Member {
        FileIdentity seen;  // when Present
        State state = State::Missing;
    };

    TreeFiles(std::string root, std::vector<TreeEntry> entries);
    TreeFiles(const TreeFiles&) = delete;
    TreeFiles& operator=(const TreeFiles&) = delete;

    bool read(std::uint8_t* to, std::size_t bytes, std::uint64_t offset) const override;

    // Protect: each entry takes its file's size, mode, times and hash.
    void recordAsFound();
    // Protect: refuses (IoError) when a file changed since recordAsFound.
    void requireUnchanged() const;

    const std::string& root() const { return root_; }
    const File& top() const { return top_; }
    const std::vector<TreeEntry>& entries() const { return entries_; }
    const Member& member(std::size_t i) const { return members_[i]; }
    std::size_t size() const { return entries_.size(); }
    std::string pathOf(std::size_t i) const { return root_ + "/" + entries_[i].name; }
    std::uint64_t streamLength() const;
    std::uint64_t presentBytes() const;  // of the recorded files, as they are now
    // Its contents are exactly the recorded ones (length and hash).
    bool holdsRecorded(std::size_t i) const;
    // Modified later than when it was protected.
    bool changedSinceProtect(std::size_t i) const;
    // The entries whose contents overlap [offset, offset + length).
    std::pair<std::size_t, std::size_t> overlapping(std::uint64_t offset, std::uint64_t length) const;
    // File i opened beneath the top with `flags`, when it is still the file
    // that was checked; otherwise LeftAlone.
    File reopen(std::size_t i, int flags) const;
    // The same in `parent`, the directory that holds it.
    File reopenIn(const File& parent, std::size_t i, int flags) const;

private:
    void computeStarts();
    std::shared_ptr<const File> cached(std::size_t i) const;

    std::string root_;
    File top_;
    std::vector<TreeEntry> entries_;
    std::vector<Member> members_;
    // The files read last, kept open for the reads that follow.
    static constexpr std::size_t kOpenFiles = 32;
    mutable std::mutex openMutex_;
    mutable std::vector<std::pair<std::size_t, std::shared_ptr<const File>>> open_;
};
// Each file's share of stream ranges, in its own offsets.
std::vector<ByteRanges> rangesByFile(const TreeFiles& tree, const ByteRanges& streamRanges);

// Restored bytes of a tree's stream as the check hands them over, unit by
// unit: counted, file by file, where they differ from the bytes there now,
// and for a repair kept in a temporary file until each damaged file is
// rewritten from them, one at a time, through a new file that takes its name
// (or, for a file with several names in the tree, written in place).
class TreeRestoration {
public:
    // `spillBeside` names the file the temporary one is made beside; empty
    // for a check that writes nothing.
    TreeRestoration(const TreeFiles& tree, std::string spillBeside);
    void add(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length);
    // Bytes restored in each file that differ from what it holds.
    const std::vector<std::uint64_t>& differing() const { return differing_; }
    // A file needs rewriting when bytes of it were restored, when it is
    // missing, or when its length is wrong and nothing of it is lost.
    std::vector<char> needed(const std::vector<ByteRanges>& lostByFile);

    struct Rewritten {
        std::uint64_t length = 0;  // the file's length now
        std::string keptBeyond;    // where bytes past its recorded length were kept, if anywhere
        std::string undoRecord;    // the undo record written, if any (its path)
        std::uint64_t undoKept = 0;  // the old bytes it keeps
    };
    // Where the undo record of a file modified after protection goes: beside
    // the sidecar, outside the tree.
    struct UndoPlace {
        const File* directory = nullptr;
        std::string recordName;
        std::uint64_t sidecarHash = 0;
    };
    // Where the journal of a file rewritten in place goes: beside the
    // sidecar as well.
    struct JournalPlace {
        const File* directory = nullptr;
        std::string name;
        std::uint64_t sidecarHash = 0;
    };
    // Rewrites file i: its bytes as they are, the restored ones written over
    // them, at its recorded length when nothing of it is lost.  With bytes
    // lost, the file grows only through the restored bytes that follow its
    // end: lost bytes are never made up.  A file that is whole again must
    // hash to its recorded value, or nothing is replaced.  Throws LeftAlone,
    // having changed nothing, when the file is not the one checked (before
    // and again after its new contents are synced), or when a deleted file's
    // name was taken meanwhile.  With `undo`, every byte the rewrite
    // replaces is first kept in an undo record there, synced before the
    // file's name or bytes change; the bytes past the recorded length are
    // then kept in it too, not beside the file.  A record that cannot be
    // written (IoError) leaves the file as it was.  In place, the restored
    // bytes go through a journal at `journal`, synced before the first of
    // them, so that a run killed part way is completed by the next one.
    Rewritten rewrite(std::size_t i, const ByteRanges& lost, bool restoreRecordedTime, bool inPlace,
                      const TreeTempRecord& record, const UndoPlace* undo, const JournalPlace& journal);

private:
    struct Piece {
        std::uint64_t offset, length, spillAt;
    };
    template <class Each>
    void forEachPiece(const TreeEntry& e, std::uint64_t end, Each&& each);

    const TreeFiles& tree_;
    std::string spillBeside_;
    std::optional<TempFile> spill_;
    std::uint64_t spilled_ = 0;
    std::vector<Piece> pieces_;  // sorted by offset once needed() is asked
    std::vector<std::uint64_t> differing_;
    std::vector<std::uint8_t> current_;
};

// How long a file with lost ranges `lost` (in its own offsets) is after a
// repair: from `actual` bytes it grows through restored bytes only, up to the
// first lost byte past its end, and never past `recorded`.
std::uint64_t lengthAfterRepair(std::uint64_t actual, std::uint64_t recorded, const ByteRanges& lost);

}  // namespace zevdi::tool

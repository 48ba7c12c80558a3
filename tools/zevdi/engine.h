/* SPDX-License-Identifier: MIT */
// The three commands on one file each: protect, verify (a repair in memory
// that writes nothing) and repair.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "zevdi_codec.h"

namespace zevdi::tool {

// Bad input: a refused argument, a missing file, a sidecar that is not this
// file's or not readable as one.  Exit code 3.
class BadInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file named on the command line that does not exist.  Exit code 2.
class MissingFile : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Settings {
    RSCodeParams code{8, 0x11D, 255, 223, 0, 1, 0};
    std::uint64_t depth = 0;     // 0: from burst, or the whole file as one stripe
    std::uint64_t burst = 0;     // bytes of a burst to survive, 0: none asked
    int threads = 0;             // 0: all cores
    RSAlgorithm algorithm = RSAlgorithmBM;
    bool force = false;          // protect: replace an existing sidecar; repair: no undo record
    bool progress = false;       // draw a progress bar on stderr
    std::string output;          // repair: write the repaired data here
    std::string sidecar;         // the sidecar, when it is not FILE.zvd
};

enum class Outcome { Protected, Intact, Repairable, Repaired, Lost, Undone };

// One file of a tree that is not intact (or was modified after protection).
struct MemberReport {
    std::string name;                   // relative to the tree's top
    Outcome outcome = Outcome::Repairable;
    bool missing = false;
    bool notRegular = false;            // something else has its name now: left alone
    bool damaged = false;               // bad cells in its bytes
    bool changedSinceProtect = false;
    bool rewritten = false;
    std::uint64_t recordedLength = 0;
    std::uint64_t actualLength = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lostRanges;  // in the file
    std::string note;                   // repair: where bytes past its recorded length were kept
    std::string undoRecord;             // repair: the undo record of what it overwrote (modified after protection)
    std::uint64_t undoKept = 0;         // the old bytes that record keeps
    std::string leftAlone;              // repair: why it was not rewritten
    std::string sameFileAs;             // repair: another name of the same file, repaired through it
};

struct FileReport {
    std::string file;
    std::string sidecar;
    Outcome outcome = Outcome::Intact;
    std::uint32_t version = 0;          // of the sidecar's format
    RSCodeParams code{};
    std::uint64_t depth = 0;
    std::uint64_t recordedLength = 0;
    std::uint64_t actualLength = 0;
    std::uint64_t sidecarLength = 0;
    std::uint64_t stripes = 0;
    std::uint64_t units = 0;            // column blocks (one per stripe in format 1)
    std::uint64_t damagedUnits = 0;     // units with a bad cell or missing bytes
    std::uint64_t lostUnits = 0;        // units that cannot be restored
    std::uint64_t badDataRows = 0;      // bad cells in the file
    std::uint64_t badParityRows = 0;    // bad cells in the sidecar
    std::uint64_t damagedBytes = 0;     // bytes of the file in its bad cells
    int worstBlockBadCells = 0;         // the most bad cells (data and parity) in one unit
    int worstBlockCellBytes = 0;        // the width of a cell of that unit
    std::uint64_t badRecords = 0;       // checksum records (two per unit) that fail their own check
    int badHeaderCopies = 0;
    std::uint64_t correctedBytes = 0;   // bytes that differ between the damaged and the restored units
    bool hashMatches = false;           // the restored contents hash to the recorded value
    bool dataDamaged = false;
    bool sidecarDamaged = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lostRanges;  // [offset, length] left as they were
    std::string recordedName;           // the name in the sidecar, when it is not the file's
    bool changedSinceProtect = false;   // modified later than recorded at protection
    bool pendingJournal = false;        // verify: an interrupted repair waits to be completed
    std::uint64_t replayedBytes = 0;    // repair, protect: bytes written by completing a journal
    bool replayedJournal = false;
    std::string written;                // repair: what was rewritten
    std::string undoRecord;             // repair: the undo record of what it overwrote (modified after protection)
    std::uint64_t undoKept = 0;         // the old bytes that record keeps
    std::string journalSetAside;        // repair: where a journal that did not check was set aside
    double seconds = 0;
    // A directory tree:
    bool tree = false;
    std::uint64_t files = 0;            // recorded in the sidecar
    std::vector<MemberReport> members;  // the files not intact
    std::vector<std::string> added;     // files added since protection, left alone
    std::vector<std::string> skipped;   // protect: below the tree, not regular files
    int badFileTableCopies = 0;
    std::uint64_t leftAloneFiles = 0;     // repair: not the files checked any more, or no undo record (exit 4)
};

FileReport protectFile(const std::string& file, const Settings& settings);
FileReport verifyFile(const std::string& file, const Settings& settings);
FileReport repairFile(const std::string& file, const Settings& settings);
// Puts back what the newest undo record of FILE keeps.
FileReport undoFile(const std::string& file, const Settings& settings);

}  // namespace zevdi::tool

// SPDX-License-Identifier: MIT
// Completing an interrupted repair from its journal, or setting aside a
// journal that does not check.
#include "interrupted_repair.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "journal.h"
#include "sidecar_paths.h"

namespace zevdi::tool {

namespace {

// The bytes are part of one data cell of a tree's stream at `offset` and,
// with the rest of the cell as the stream holds it now, pass the sidecar's
// checksum for that cell: a tree's journal holds each cell's part in one
// file.
bool treeCellMatches(const Inspection& in, std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
    const Layout& l = in.layout;
    // A zero here would make the divisions below undefined, so such a layout matches no cell.
    if (l.stripeData == 0 || l.depth == 0 || l.cellWidth == 0) return false;
    // With stripeData 4096, depth 1024 and cellWidth 64, offset 5200 gives stripe 1, within 1104,
    // row 1 and column 80, so the unit is l.blocks + 1.
    const std::uint64_t stripe = offset / l.stripeData, within = offset % l.stripeData;
    const std::uint64_t row = within / l.depth, column = within % l.depth;
    if (row >= static_cast<std::uint64_t>(l.k)) return false;
    const std::uint64_t u = stripe * l.blocks + column / l.cellWidth;
    if (u >= l.units) return false;
    const int r = static_cast<int>(row);
    const std::uint64_t start = l.rowOffset(u, r);
    const auto cellLength = static_cast<std::size_t>(l.rowLength(u, r));
    // The part must lie wholly in this one cell. Testing offset against start first keeps the
    // unsigned subtraction from wrapping. In a 64-byte cell starting at 5184, a part at 5200 may
    // hold at most 48 bytes.
    if (offset < start || offset - start + length > cellLength) return false;
    std::vector<std::uint8_t> cell(cellLength);
    in.tree->read(cell.data(), cell.size(), start);
    // The checksum covers a whole cell, so the journal's part is laid over the bytes read from the
    // tree. Damage in the rest of the cell therefore makes a good part fail too.
    std::memcpy(cell.data() + (offset - start), bytes, length);
    return cellMatchesSidecar(in, start, cell.data(), cell.size());
}

}  // namespace

bool completePendingRepair(const Inspection& in, std::uint64_t* bytes, std::string* setAside) {
    const std::string name = journalNameFor(in.dataName);
    // One check serves both the search and the replay, so both judge the journal against the same
    // inspected state of the file.
    const JournalCheck check = journalCheckOf(in);
    const JournalFinding found = findJournal(in.directory, name, check);
    if (found.state == JournalState::Absent) return false;
    if (found.state == JournalState::Unusable) {
        const std::string aside = setAsideJournal(in.directory, name);
        std::fprintf(stderr, "zevdi: %s/%s: the repair journal %s; set aside as %s and not replayed (the sidecar "
                     "repairs the file)\n", in.directory.path().c_str(), name.c_str(), found.problem.c_str(),
                     aside.c_str());
        *setAside = aside;
        // False lets the caller go on as if there were no journal; only `setAside` tells the two
        // cases apart, and `bytes` is left untouched.
        return false;
    }
    // The data file is opened for writing only once the journal has checked.
    const File data = reopenBeneath(in.directory, in.dataName, check.now, O_WRONLY);
    *bytes = replayJournal(in.directory, name, in.dataName, data, check);
    return true;
}

bool completeTreeJournal(const Inspection& in, std::uint64_t* bytes, std::string* setAside) {
    const TreeFiles& tree = *in.tree;
    const std::string name = treeJournalName(in.sidecarTarget);
    struct stat st {};
    if (fstatat(in.sidecarDirectory.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    // This reason stands if no file qualifies below; otherwise that of the last file tried
    // replaces it.
    std::string problem = "belongs to no file of the tree with several names";
    // The journal's name comes from the sidecar and does not say which file it repairs, so it is
    // tried against each candidate until one accepts it.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const TreeFiles::Member& m = tree.member(i);
        if (m.state != TreeFiles::State::Present || m.seen.links < 2) continue;
        const TreeEntry& e = tree.entries()[i];
        JournalCheck check;
        check.fileLength = e.size;
        check.fileHash = e.hash;
        check.sidecarHash = sidecarHashOf(in.header);
        check.now = m.seen;
        check.modifiedAfterProtect = tree.changedSinceProtect(i);
        check.cellMatches = [&in, &e](std::uint64_t offset, const std::uint8_t* cell, std::size_t length) {
            // The journal counts offsets within its file, the sidecar within the tree's stream:
            // offset 100 of a file that starts at 5000 is 5100 there.
            return treeCellMatches(in, e.start + offset, cell, length);
        };
        const JournalFinding found = findJournal(in.sidecarDirectory, name, check);
        // The journal vanished after the fstatat above, so there is nothing left to set aside.
        if (found.state == JournalState::Absent) return false;
        if (found.state == JournalState::Unusable) {
            problem = found.problem;
            continue;
        }
        // "a/b/c" is split into the directory "a/b" and the name "c"; a name without a slash gives
        // an empty path, for the top directory itself.
        const std::size_t slash = e.name.rfind('/');
        const File parent =
            openDirectoryBeneath(tree.top(), slash == std::string::npos ? std::string() : e.name.substr(0, slash));
        const File data = reopenBeneath(parent, baseName(e.name), check.now, O_WRONLY);
        *bytes = replayJournal(in.sidecarDirectory, name, parent, baseName(e.name), data, check, "tree-inplace-range");
        return true;
    }
    *setAside = setAsideJournal(in.sidecarDirectory, name);
    std::fprintf(stderr, "zevdi: %s/%s: the repair journal %s; set aside as %s and not replayed (the sidecar "
                 "repairs the tree)\n", in.sidecarDirectory.path().c_str(), name.c_str(), problem.c_str(),
                 setAside->c_str());
    return false;
}

}  // namespace zevdi::tool

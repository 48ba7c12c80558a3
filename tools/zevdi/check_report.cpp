// SPDX-License-Identifier: MIT
// A check's FileReport from its inspection and analysis, with the report of
// each file of a tree that is not intact.
#include "check_report.h"

#include <algorithm>
#include <iterator>

namespace zevdi::tool {

namespace {

// Each recorded file of a tree that is not intact, and the files added since.
void reportMembers(const TreeFiles& tree, const TreeListing& listing, const Analysis& a,
                   const TreeRestoration& restored, FileReport& r) {
    // The restoration is handed only cells of units that had a trusted record, so it knows nothing
    // of bad cells decoded without one. Those come from uncheckedRanges, split here by file and
    // indexed like the tree's entries.
    const std::vector<ByteRanges> unchecked = rangesByFile(tree, a.uncheckedRanges);
    std::vector<ByteRanges> lost = rangesByFile(tree, a.lostRanges);
    r.tree = true;
    r.files = tree.size();
    // What each file's report says, a byte a file first, so that the reports
    // take exactly their own room however many files a table names.
    std::vector<char> reported(tree.size(), 0);
    // A file counts as damaged when a restored cell differed from it or when a bad cell without a
    // trusted record touches it. The counts are complete only once the analysis has run with its
    // sink, so this must come after it.
    auto damagedAt = [&](std::size_t i) { return restored.differing()[i] > 0 || !unchecked[i].empty(); };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const TreeFiles::Member& file = tree.member(i);
        // Cells lost across a file's boundary need not have touched it.
        if (!lost[i].empty() && !damagedAt(i) && tree.holdsRecorded(i)) lost[i].clear();
        const bool present = file.state == TreeFiles::State::Present;
        // Length is compared on its own because a file with extra bytes past its recorded size can
        // have no bad cell at all.
        const bool whole = present && !damagedAt(i) &&
                           static_cast<std::uint64_t>(file.seen.size) == tree.entries()[i].size;
        // A file changed since protection is listed even when its contents are whole; its outcome
        // below is then Intact.
        reported[i] = !lost[i].empty() || !whole || tree.changedSinceProtect(i);
    }
    r.members.reserve(static_cast<std::size_t>(std::count(reported.begin(), reported.end(), 1)));
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (!reported[i]) continue;
        const TreeEntry& e = tree.entries()[i];
        const TreeFiles::Member& file = tree.member(i);
        // Members keep the order of the file table, and repairMembers finds them again by name
        // with a binary search, so this order must not change.
        MemberReport& m = r.members.emplace_back();
        m.name = e.name;
        m.recordedLength = e.size;
        m.missing = file.state == TreeFiles::State::Missing;
        m.notRegular = file.state == TreeFiles::State::NotRegular;
        m.actualLength = file.state == TreeFiles::State::Present ? static_cast<std::uint64_t>(file.seen.size) : 0;
        m.changedSinceProtect = tree.changedSinceProtect(i);
        m.damaged = damagedAt(i);
        // The ranges leave `lost` here, so the outcome below has to read m.lostRanges.
        m.lostRanges = std::move(lost[i]);
        r.changedSinceProtect |= m.changedSinceProtect;
        const bool whole = !m.damaged && !m.missing && !m.notRegular && m.actualLength == m.recordedLength;
        // A path that is no regular file is Lost even without lost ranges, while a missing file
        // whose bytes can all be rebuilt is Repairable. A file recorded with 100 bytes that now
        // has 80, with nothing lost, is Repairable too.
        m.outcome = !m.lostRanges.empty() || m.notRegular ? Outcome::Lost
                    : !whole                              ? Outcome::Repairable
                                                          : Outcome::Intact;
    }
    // Names present now but absent from the table. set_difference needs both sequences sorted by
    // TreeNameLess.
    std::set_difference(listing.files.begin(), listing.files.end(), tree.entries().begin(), tree.entries().end(),
                        std::back_inserter(r.added), TreeNameLess{});
}

}  // namespace

// For a tree `restored` must not be null, as it is dereferenced below; for a single file it is not
// used. Throws BadInput instead of returning a report when the sidecar records another name and
// contents are lost.
FileReport reportOf(const Inspection& in, const Analysis& a, const TreeRestoration* restored) {
    FileReport r;
    r.file = in.file;
    r.sidecar = in.sidecarPath;
    r.version = in.header.version;
    r.code = in.header.code;
    r.depth = in.header.depth;
    r.recordedLength = in.header.fileLength;
    // A tree's files report their own lengths.
    r.actualLength = in.tree ? in.header.fileLength : static_cast<std::uint64_t>(in.dataStat.st_size);
    r.sidecarLength = static_cast<std::uint64_t>(in.sidecarStat.st_size);
    r.stripes = in.layout.stripes;
    r.units = in.layout.units;
    // a.damaged holds each unit that failed the quick check, including those where only a record
    // was bad; these are left out of this count.
    for (const auto& d : a.damaged)
        if (d.result.badData > 0 || d.result.badParity > 0 || d.result.missingBytes) ++r.damagedUnits;
    r.lostUnits = a.lostUnits;
    r.badDataRows = a.badDataRows;
    r.damagedBytes = a.damagedDataBytes;
    r.worstBlockBadCells = a.worstUnitBadCells;
    // With no bad cell found the width is still 0, so the first unit's width stands in; a layout
    // without units keeps 0.
    r.worstBlockCellBytes = a.worstUnitCellBytes > 0 || in.layout.units == 0 ? a.worstUnitCellBytes
                                                                              : in.layout.unitWidth(0);
    r.badParityRows = a.badParityRows;
    r.badRecords = a.badRecords;
    r.badHeaderCopies = in.badHeaderCopies;
    r.correctedBytes = a.correctedBytes;
    r.hashMatches = a.hashMatches;
    r.lostRanges = a.lostRanges;
    // For a tree the two lengths are equal by the assignment above, so a file of the wrong length
    // is added from its member's outcome below.
    r.dataDamaged = a.badDataRows > 0 || a.missingBytes || r.actualLength != r.recordedLength;
    r.badFileTableCopies = in.badFileTableCopies;
    r.sidecarDamaged = in.badHeaderCopies > 0 || in.badFileTableCopies > 0 || a.badParityRows > 0 ||
                       a.badRecords > 0 || r.sidecarLength != in.layout.sidecarLength;
    // A hash mismatch means loss even when no unit was lost: each cell checks, yet the contents
    // are not the recorded ones.
    bool lost = a.lostUnits > 0 || !a.hashMatches;
    if (in.tree) {
        reportMembers(*in.tree, in.listing, a, *restored, r);
        for (const MemberReport& m : r.members) {
            lost |= m.outcome == Outcome::Lost;
            r.dataDamaged |= m.outcome != Outcome::Intact;
        }
    }
    // A tree is compared by its resolved path, since a directory may be given as "." and would
    // never match its recorded name.
    if (in.header.name != baseName(in.tree ? in.dataPath : in.file)) {
        // Another name together with lost contents suggests the wrong sidecar, so no loss is
        // reported for it. If everything can be restored, the file is taken as renamed and the
        // recorded name is reported.
        if (lost)
            throw BadInput(in.sidecarPath + ": the sidecar of '" + in.header.name + "', whose contents differ from '" +
                           baseName(in.file) + "'");
        r.recordedName = in.header.name;
    }
    r.changedSinceProtect = modifiedAfterProtect(in);
    r.outcome = lost ? Outcome::Lost : (r.dataDamaged || r.sidecarDamaged) ? Outcome::Repairable : Outcome::Intact;
    return r;
}

}  // namespace zevdi::tool

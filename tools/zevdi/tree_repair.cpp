// SPDX-License-Identifier: MIT
// Rewriting a tree's damaged files one at a time, an inode under several
// names once, with undo records for files modified after protection.
#include "tree_repair.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sidecar_paths.h"

namespace zevdi::tool {

// Rewrites the damaged files of a tree one after another and enters each outcome in the report.
// The stream's lost ranges are first split by file, and the present files are grouped by device
// and inode, so that an inode with several names is written once. The main loop then turns each
// needed file into a rewrite, a note that it shares a repaired inode, or a refusal counted in
// leftAloneFiles. A last pass marks further names of repaired inodes. LeftAlone ends the work on
// one file only, whereas an IoError without an undo record ends the whole run.
void repairMembers(const Inspection& in, TreeRestoration& repair, const Settings& settings, FileReport& r) {
    const TreeFiles& tree = *in.tree;
    const std::vector<ByteRanges> lost = rangesByFile(tree, r.lostRanges);
    // Asked before the first rewrite, since it also brings the restored pieces into offset order.
    const std::vector<char> needed = repair.needed(lost);
    const TreeTempRecord record(in.sidecarTarget);
    const TreeRestoration::UndoPlace undoPlace{&in.sidecarDirectory, treeUndoName(in.sidecarTarget),
                                               sidecarHashOf(in.header)};
    const TreeRestoration::JournalPlace journalPlace{&in.sidecarDirectory, treeJournalName(in.sidecarTarget),
                                                     sidecarHashOf(in.header)};
    // The first name of each inode present, and how many names it has here.
    std::vector<std::size_t> firstName(tree.size());
    std::vector<std::size_t> names(tree.size(), 0);
    {
        std::map<std::pair<dev_t, ino_t>, std::size_t> first;
        for (std::size_t i = 0; i < tree.size(); ++i) {
            const TreeFiles::Member& m = tree.member(i);
            if (m.state != TreeFiles::State::Present) continue;
            // try_emplace keeps an index already there, so a later name gets the first one's: if
            // entries 2 and 5 are one inode, firstName is 2 for both and names[2] ends at 2.
            firstName[i] = first.try_emplace({m.seen.device, m.seen.inode}, i).first->second;
            ++names[firstName[i]];
        }
    }
    std::vector<char> inodeRepaired(tree.size(), 0);
    auto sameRecorded = [&](std::size_t a, std::size_t b) {
        return tree.entries()[a].size == tree.entries()[b].size && tree.entries()[a].hash == tree.entries()[b].hash;
    };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (!needed[i]) continue;
        // The binary search relies on r.members being sorted by name, bytewise.
        const auto found = std::lower_bound(r.members.begin(), r.members.end(), tree.entries()[i].name,
                                            [](const MemberReport& m, const std::string& name) { return m.name < name; });
        if (found == r.members.end() || found->name != tree.entries()[i].name)
            throw std::logic_error("a file to rewrite is not among the damaged ones");
        MemberReport& m = *found;
        const bool keepUndo = tree.changedSinceProtect(i) && !settings.force;
        const bool present = tree.member(i).state == TreeFiles::State::Present;
        // A missing file keeps the initial 0 in firstName, which would point at an unrelated
        // entry, so it stands for itself.
        const std::size_t first = present ? firstName[i] : i;
        // In place only when every link of the inode is a name in the tree:
        // a name elsewhere would see the repair as a write outside.
        const bool shared = present && names[first] > 1 && tree.member(first).seen.links == names[first];
        if (shared && inodeRepaired[first]) {
            m.sameFileAs = tree.entries()[first].name;
            m.rewritten = true;
            if (lost[i].empty()) m.outcome = Outcome::Repaired;
            continue;
        }
        // One write serves every name, so it is right only if all of them record the same size and
        // hash. The search starts at first because no lower index has this inode.
        if (shared) {
            bool alike = true;
            for (std::size_t j = first; j < tree.size(); ++j)
                alike &= tree.member(j).state != TreeFiles::State::Present || firstName[j] != first || sameRecorded(j, i);
            if (!alike) {
                m.leftAlone = "one file under several names in the tree, recorded with different contents; left alone";
                ++r.leftAloneFiles;
                continue;
            }
        }
        try {
            const TreeRestoration::Rewritten w = repair.rewrite(
                i, lost[i], tree.changedSinceProtect(i) && lost[i].empty(), shared, record, keepUndo ? &undoPlace : nullptr,
                journalPlace);
            m.note = w.keptBeyond;
            m.undoRecord = w.undoRecord;
            m.undoKept = w.undoKept;
            m.actualLength = w.length;
            m.rewritten = true;
            // Set only after a rewrite that did not throw, so after a refusal the next name of the
            // inode is tried on its own.
            if (shared) inodeRepaired[first] = 1;
            if (lost[i].empty()) m.outcome = Outcome::Repaired;
        } catch (const LeftAlone& e) {
            m.leftAlone = e.what();
            ++r.leftAloneFiles;
        } catch (const IoError& e) {
            // Without an undo record the error goes to the caller and the remaining files are not
            // reached.
            if (!keepUndo) throw;
            m.leftAlone = std::string("not rewritten with an undo record, nothing of it was changed (") + e.what() + ")";
            ++r.leftAloneFiles;
        }
    }
    // Names of a repaired inode that came before the one rewritten.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree.member(i).state != TreeFiles::State::Present || firstName[i] == i || !inodeRepaired[firstName[i]])
            continue;
        for (MemberReport& m : r.members)
            if (m.name == tree.entries()[i].name && !m.rewritten && m.leftAlone.empty()) {
                m.sameFileAs = tree.entries()[firstName[i]].name;
                m.rewritten = true;
                if (m.lostRanges.empty()) m.outcome = Outcome::Repaired;
            }
    }
}

}  // namespace zevdi::tool

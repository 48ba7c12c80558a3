// SPDX-License-Identifier: MIT
// verify: a repair in memory that writes nothing, reported with any
// interrupted repair that waits beside the file.
#include <cstdio>
#include <optional>

#include "analysis.h"
#include "check_report.h"
#include "coding.h"
#include "engine.h"
#include "inspection.h"
#include "journal.h"
#include "unit_writes.h"

namespace zevdi::tool {

FileReport verifyFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    const Inspection in = inspect(file, settings);
    removeStaleTemps(tempTargets(in), /*remove=*/false);
    removeTreeLeftovers(in, /*remove=*/false);
    const int workers = workerCount(settings);
    const CodeObjects codes(in.header.code, in.layout, workers);
    // A tree's restored cells are compared with its files, to tell which of
    // them are damaged.
    std::optional<TreeRestoration> restored;
    RestoredSink sink;
    if (in.tree) {
        restored.emplace(*in.tree, std::string());
        sink = [&](std::uint64_t u, Slot& slot) { addRestoredRows(in.layout, u, slot, *restored); };
    }
    FileReport r = reportOf(
        in, analyse(in, settings, codes, workers, "verify " + baseName(in.file), in.tree ? &sink : nullptr),
        restored ? &*restored : nullptr);
    if (!in.tree) {
        const JournalFinding found = findJournal(in.directory, journalNameFor(in.dataName), journalCheckOf(in));
        r.pendingJournal = found.state == JournalState::Pending;
        if (found.state == JournalState::Unusable)
            std::fprintf(stderr, "zevdi: %s/%s: the repair journal %s; repair sets it aside and does not replay it\n",
                         in.directory.path().c_str(), journalNameFor(in.dataName).c_str(), found.problem.c_str());
    }
    r.seconds = secondsSince(start);
    return r;
}

}  // namespace zevdi::tool

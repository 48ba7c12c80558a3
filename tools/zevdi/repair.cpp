// SPDX-License-Identifier: MIT
// repair: restored cells written through a journal in place or to a copy
// elsewhere, and a rebuilt sidecar, once the whole pair was checked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "analysis.h"
#include "check_report.h"
#include "coding.h"
#include "engine.h"
#include "file_io.h"
#include "inspection.h"
#include "interrupted_repair.h"
#include "journal.h"
#include "progress.h"
#include "tree.h"
#include "tree_repair.h"
#include "undo.h"
#include "unit_checker.h"
#include "unit_writes.h"

namespace zevdi::tool {

namespace {

JournalTarget journalTargetOf(const Inspection& in) {
    JournalTarget t;
    t.fileLength = in.header.fileLength;
    t.fileHash = in.header.fileHash;
    t.sidecarHash = sidecarHashOf(in.header);
    t.before = FileIdentity::of(in.dataStat);
    return t;
}

}  // namespace

// Where a repair puts what it restores: a copy elsewhere (--output), or a
// journal that is then applied to the file in place; and a rebuilt sidecar.
// The journal and the sidecar's copy are made when first needed; whatever
// is not committed is dropped with the writer.
class RepairWriter {
public:
    RepairWriter(const Inspection& in, const Settings& settings, const UnitChecker& checker)
        : in_(in), l_(in.layout), checker_(checker) {
        if (in.tree) {
            if (!settings.output.empty())
                throw BadInput(in.file + ": a directory is repaired in place (--output writes one repaired file)");
            tree_.emplace(*in.tree, in.sidecarTarget);
            return;
        }
        if (settings.output.empty()) {
            // Made before anything is restored, so that a full disk stops the
            // run before any write.
            if (modifiedAfterProtect(in) && !settings.force)
                undo_.emplace(in.directory, undoNameFor(in.dataName), in.dataName);
            return;
        }
        outputTarget_ = resolvePath(settings.output);
        struct stat st {};
        if (stat(outputTarget_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            outputDirect_ = File::openWrite(outputTarget_);  // a device: written as it is
        } else {
            outputTemp_.emplace(outputTarget_);
        }
        const auto actual = static_cast<std::uint64_t>(in.dataStat.st_size);
        if (actual > 0) in.data.copyTo(output(), 0, 0, static_cast<std::size_t>(actual));
    }

    bool toOutput() const { return !outputTarget_.empty(); }
    TreeRestoration* tree() { return tree_ ? &*tree_ : nullptr; }
    bool hasDataWrites() const { return dataWrites_ > 0; }
    bool hasSidecar() const { return sidecarTemp_.has_value(); }

    // The unit's data cells that were bad, and its sidecar cells when they were.
    void restored(std::uint64_t u, Slot& slot) {
        const UnitResult& r = slot.result;
        if (tree_) {
            addRestoredRows(l_, u, slot, *tree_);
        } else if (r.badData > 0 || r.missingBytes) {
            const int width = l_.unitWidth(u);
            for (int row = 0; row < l_.k; ++row) {
                const int length = l_.rowLength(u, row);
                if (length == 0 || slot.goodAtFirst[static_cast<std::size_t>(row)]) continue;
                const std::uint8_t* bytes = slot.data.data() + row * width;
                const std::uint64_t offset = l_.rowOffset(u, row);
                const auto bytesLength = static_cast<std::size_t>(length);
                if (toOutput()) {
                    output().writeAt(bytes, bytesLength, offset);
                } else {
                    if (!journal_) journal_.emplace(in_.directory, journalNameFor(in_.dataName));
                    if (undo_) undo_->keep(in_.data, static_cast<std::uint64_t>(in_.dataStat.st_size), offset, bytes,
                                           bytesLength);
                    journal_->add(offset, bytes, bytesLength);
                    journaled_[offset] = XXH3_64bits(bytes, bytesLength);
                }
                ++dataWrites_;
            }
        }
        if (!toOutput() && (r.badParity > 0 || r.badRecords > 0))
            writeUnitSidecar(l_, checker_, sidecar(), u, slot);
    }

    // The whole repaired copy, renamed into place.
    void commitOutput(bool nothingLost) {
        if (nothingLost && !outputDirect_.isOpen()) output().truncate(l_.fileLength);
        if (outputTemp_) {
            if (fchmod(output().fd(), in_.dataStat.st_mode & 0777) != 0)
                throw IoError(outputTemp_->path() + ": " + errnoText(errno));
            setTimes(output(), in_.dataStat);
            outputTemp_->commitTo(outputTarget_);
        } else {
            outputDirect_.sync();
            outputDirect_.close();
        }
    }

    // The undo record (for a file modified after protection) and the journal
    // synced beside the file before the first byte of the file changes, then
    // the journal applied in place, so that mode, owner, links and the inode
    // stay as they are.  Returns the undo record's name, or empty.
    std::string commitInPlace(JournalTarget target) {
        std::string undoName;
        if (undo_) {
            const auto actual = static_cast<std::uint64_t>(in_.dataStat.st_size);
            if (target.setLength && actual > target.fileLength)
                undo_->keep(in_.data, actual, target.fileLength, nullptr, 0);
            UndoStates states;
            states.before = FileIdentity::of(in_.dataStat);
            states.sizeAfter = target.setLength ? target.fileLength : actual;
            states.modifiedAfter = target.modified;
            states.sidecarHash = target.sidecarHash;
            undoName = undo_->commit(states);
            undoKept_ = undo_->keptBytes();
            undo_.reset();
            target.undoKept = true;
            faultPoint("undo-synced");
        }
        try {
            if (!journal_) journal_.emplace(in_.directory, journalNameFor(in_.dataName));
            journal_->commit(target);
        } catch (...) {
            // Nothing was written to the file: the record of it goes too.
            if (!undoName.empty()) unlinkat(in_.directory.fd(), undoName.c_str(), 0);
            throw;
        }
        journal_.reset();
        faultPoint("journal-synced");
        // The journal just written is checked as any other, its cells against
        // what this run restored where the sidecar's records are damaged.
        JournalCheck check = journalCheckOf(in_);
        check.modifiedAfterProtect = false;
        check.cellMatches = [this](std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) {
            const auto restored = journaled_.find(offset);
            return cellMatchesSidecar(in_, offset, bytes, length) ||
                   (restored != journaled_.end() && restored->second == XXH3_64bits(bytes, length));
        };
        const File data = reopenBeneath(in_.directory, in_.dataName, check.now, O_WRONLY);
        replayJournal(in_.directory, journalNameFor(in_.dataName), in_.dataName, data, check);
        return undoName;
    }
    std::uint64_t undoKept() const { return undoKept_; }

    void commitSidecar() {
        copyMetadata(sidecar(), in_.sidecarStat);
        sidecarTemp_->commitTo(in_.sidecarTarget);
    }

    // The sidecar's copy: as it stands, at its right length, with all three
    // header copies; restored units are written into it.
    const File& sidecar() {
        if (!sidecarTemp_) {
            sidecarTemp_.emplace(in_.sidecarDirectory, baseName(in_.sidecarTarget));
            const File& side = sidecarTemp_->file();
            const std::uint64_t have =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(in_.sidecarStat.st_size), l_.sidecarLength);
            if (have > 0) in_.sidecar.copyTo(side, 0, 0, static_cast<std::size_t>(have));
            side.truncate(l_.sidecarLength);
            writeHeaders(side, in_.header, fileTableOf(in_));
        }
        return sidecarTemp_->file();
    }

private:
    const File& output() { return outputTemp_ ? outputTemp_->file() : outputDirect_; }

    const Inspection& in_;
    const Layout& l_;
    const UnitChecker& checker_;
    std::string outputTarget_;
    std::optional<TempFile> outputTemp_;
    File outputDirect_;
    std::optional<JournalWriter> journal_;
    std::optional<UndoWriter> undo_;
    std::uint64_t undoKept_ = 0;
    std::map<std::uint64_t, std::uint64_t> journaled_;  // offset of each journaled cell: XXH3-64 of its bytes
    std::optional<TreeRestoration> tree_;
    std::optional<TempFile> sidecarTemp_;
    std::uint64_t dataWrites_ = 0;
};

FileReport repairFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    std::uint64_t replayedBytes = 0;
    bool replayed = false;
    std::string journalSetAside;
    std::optional<Inspection> inspected(inspect(file, settings));
    lockForRepair(*inspected);
    removeStaleTemps(tempTargets(*inspected), /*remove=*/true);
    removeTreeLeftovers(*inspected, /*remove=*/true);
    if (inspected->tree ? completeTreeJournal(*inspected, &replayedBytes, &journalSetAside)
                        : completePendingRepair(*inspected, &replayedBytes, &journalSetAside)) {
        replayed = true;
        inspected.reset();
        inspected.emplace(inspect(file, settings));
        lockForRepair(*inspected);
    }
    const Inspection& in = *inspected;
    const Layout& l = in.layout;
    const int workers = workerCount(settings);
    const CodeObjects codes(in.header.code, l, workers);
    const UnitChecker checker(in, codes, settings.algorithm);
    // Units restored with a trusted record are written (to temporary files)
    // as the check restores them; those that wait on the file hash after.
    RepairWriter writer(in, settings, checker);
    const RestoredSink sink = [&](std::uint64_t u, Slot& slot) { writer.restored(u, slot); };
    const Analysis a = analyse(in, settings, codes, workers, "repair " + baseName(in.file), &sink);
    FileReport r = reportOf(in, a, writer.tree());
    r.replayedJournal = replayed;
    r.replayedBytes = replayedBytes;
    r.journalSetAside = journalSetAside;
    auto finish = [&](FileReport& report) {
        report.seconds = secondsSince(start);
        return report;
    };
    const bool anythingLost = r.outcome == Outcome::Lost;
    // Every cell checks and yet the contents differ from the recorded hash:
    // nothing is written.
    if (!a.hashMatches && a.lostUnits == 0) return finish(r);
    if (r.outcome == Outcome::Intact && !writer.toOutput()) return finish(r);

    std::vector<std::uint64_t> untrusted;
    for (const auto& d : a.damaged)
        if (d.accepted && !d.result.trusted) untrusted.push_back(d.unit);
    if (!untrusted.empty())
        runUnits(in, checker, workers, &untrusted, /*quickOnly=*/false, [&](std::uint64_t, std::uint64_t u, Slot& slot) {
            if (slot.result.lost)
                throw IoError(in.file + ": a block read differently the second time; nothing was replaced");
            writer.restored(u, slot);
        });

    const auto actual = static_cast<std::uint64_t>(in.dataStat.st_size);
    std::vector<std::string> written;
    if (in.tree) {
        repairMembers(in, *writer.tree(), settings, r);
        const std::uint64_t rewritten = static_cast<std::uint64_t>(std::count_if(
            r.members.begin(), r.members.end(), [](const MemberReport& m) { return m.rewritten && m.sameFileAs.empty(); }));
        if (rewritten > 0) written.push_back(std::to_string(rewritten) + (rewritten == 1 ? " file" : " files"));
        std::uint64_t undoRecords = 0, undoKept = 0;
        for (const MemberReport& m : r.members) {
            if (!m.note.empty()) written.push_back(m.note + " (the bytes past " + m.name + "'s recorded length)");
            undoRecords += !m.undoRecord.empty();
            undoKept += m.undoKept;
        }
        if (undoRecords > 0)
            written.push_back(std::to_string(undoRecords) + (undoRecords == 1 ? " undo record" : " undo records") +
                              " beside " + in.sidecarTarget + " of the " + std::to_string(undoKept) +
                              " bytes the repair overwrote in files modified after protection; 'zevdi undo " +
                              in.file + "' puts them back");
    } else if (writer.toOutput()) {
        // A copy elsewhere is written when it is better than the file, or whole.
        if (anythingLost && !writer.hasDataWrites()) return finish(r);
        requireState(in.directory, in.dataName, in.data, FileIdentity::of(in.dataStat));
        writer.commitOutput(!anythingLost);
        written.push_back(resolvePath(settings.output));
    } else {
        // The file takes its recorded length only when nothing is lost: a lost
        // range past the end is not invented, nor are bytes past it dropped.
        const bool setLength = !anythingLost && actual != l.fileLength;
        if (writer.hasDataWrites() || setLength) {
            JournalTarget target = journalTargetOf(in);
            target.setLength = setLength;
            target.accessed = in.dataStat.st_atim;
            target.modified = in.dataStat.st_mtim;
            if (r.changedSinceProtect && !anythingLost) {
                // The file gets back the contents, and so the time, it had when
                // it was protected.
                target.modified.tv_sec = static_cast<time_t>(in.header.mtimeSeconds);
                target.modified.tv_nsec = static_cast<long>(in.header.mtimeNanoseconds);
            }
            requireState(in.directory, in.dataName, in.data, FileIdentity::of(in.dataStat));
            // Cutting the file to its recorded length drops bytes that no
            // parity covers: they are kept beside it first.
            if (setLength && actual > l.fileLength)
                written.push_back(keepBytesBeyond(in.data, l.fileLength, actual, in.directory, in.dataName) +
                                  " (the bytes past the recorded length)");
            const PhaseNote note(settings.progress,
                                 "repair " + baseName(in.file) + ": writing the journal, then the file");
            const std::string undoName = writer.commitInPlace(target);
            if (!undoName.empty()) {
                r.undoRecord = in.directory.path() + "/" + undoName;
                r.undoKept = writer.undoKept();
            }
            if (!undoName.empty())
                written.push_back(r.undoRecord + " (an undo record of the " +
                                  std::to_string(writer.undoKept()) + " bytes the repair overwrote; 'zevdi undo " +
                                  in.file + "' puts them back)");
            written.insert(written.begin(), in.file);
        }
    }
    if (!writer.toOutput()) {
        // A sidecar of the wrong length gets its recorded one when the file is
        // whole, or when restored units were written into it; otherwise it
        // stays as it was beside a file with lost ranges, whatever its header
        // claims.
        const bool fullLength = static_cast<std::uint64_t>(in.sidecarStat.st_size) == l.sidecarLength;
        if (((in.badHeaderCopies > 0 || in.badFileTableCopies > 0) && fullLength) || (!fullLength && !anythingLost))
            writer.sidecar();
        if (writer.hasSidecar()) {
            in.sidecar.requireUnchanged(in.sidecarStat);
            writer.commitSidecar();
            written.push_back(in.sidecarPath);
        }
    }
    for (const auto& w : written) r.written += (r.written.empty() ? "" : ", ") + w;
    if (!anythingLost) r.outcome = r.leftAloneFiles > 0 ? Outcome::Repairable : Outcome::Repaired;
    return finish(r);
}

}  // namespace zevdi::tool

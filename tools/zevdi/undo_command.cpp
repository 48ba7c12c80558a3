// SPDX-License-Identifier: MIT
// undo: the newest undo record of a file put back, or every undo record of
// a tree's files, newest first.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "coding.h"
#include "engine.h"
#include "file_io.h"
#include "sidecar_paths.h"
#include "undo.h"

namespace zevdi::tool {

namespace {

// A tree's undo records lie beside DIR.zvd, named DIR.zvd-undo[.N] after
// the tree, each naming its file relative to the tree's top.  Every one is
// applied, newest first; those refused are kept and reported.
FileReport undoTree(const std::string& dir, Clock::time_point start) {
    const std::string root = resolvePath(dir);
    const std::string sidecar = resolvePath(treeSidecarPath(dir));
    const File recordDirectory = openDirectory(directoryOf(sidecar));
    // Drops the four characters of ".zvd": a sidecar /a/photos.zvd gives the tree name "photos",
    // whose records undoNameFor calls photos.zvd-undo.
    const std::string treeName = baseName(sidecar.substr(0, sidecar.size() - 4));
    const std::vector<std::string> records = undoRecords(recordDirectory, treeName);

    // Checked before the tree itself is opened; past this point the loop has at least one record
    // to apply.
    if (records.empty())
        throw BadInput(dir + ": no undo record (" + recordDirectory.path() + "/" + undoNameFor(treeName) +
                       "): no repair rewrote a file of it after it was modified");
    const File top = openDirectory(root);
    FileReport r;
    r.file = dir;
    r.outcome = Outcome::Undone;
    std::uint64_t undone = 0, refused = 0;
    // The order matters when one file was repaired twice: the older record fits only the state its
    // own repair left, which can come back only once the newer record has been undone.
    for (const std::string& record : records) {
        // Caught per record, so that one refusal does not stop the rest. Only runtime_error counts
        // as a refusal; any other exception ends the whole loop.
        try {
            const std::string member = undoRecordMember(recordDirectory, record);
            // A member without a slash lies in the top directory itself, opened by the empty path;
            // "a/b.txt" opens "a" and leaves "b.txt" as the name within it. applyUndo still gets
            // the whole member, to compare with the one in the record.
            const File memberDirectory = openDirectoryBeneath(top, member.find('/') == std::string::npos
                                                                       ? std::string()
                                                                       : directoryOf(member));
            r.replayedBytes += applyUndo(recordDirectory, record, memberDirectory, baseName(member), member);
            ++undone;
        } catch (const std::runtime_error& e) {
            ++refused;
            std::fprintf(stderr, "zevdi: %s\n", e.what());
        }
    }
    // A single refusal fails the command, yet the records already applied stay applied and are
    // gone, so a second run meets only the ones kept.
    if (refused > 0)
        throw IoError(dir + ": " + std::to_string(refused) + " of " + std::to_string(records.size()) +
                      " undo records refused and kept (above); " + std::to_string(undone) + " applied");
    r.written = std::to_string(undone) + (undone == 1 ? " file" : " files") + " (" +
                std::to_string(r.replayedBytes) + " bytes put back from the undo records beside " + sidecar + ")";
    r.seconds = secondsSince(start);
    return r;
}

}  // namespace

FileReport undoFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    if (!settings.sidecar.empty() || !settings.output.empty() || settings.force)
        throw BadInput("undo takes no --sidecar, --output or --force");
    if (isDirectory(file)) return undoTree(file, start);
    const std::string dataPath = resolvePath(file);
    struct stat st {};
    // Only a missing file is told apart here; any other stat failure is left to the steps below.
    if (stat(dataPath.c_str(), &st) != 0 && errno == ENOENT)
        throw MissingFile(file + ": missing (No such file or directory)");
    const File directory = openDirectory(directoryOf(dataPath));
    const std::string dataName = baseName(dataPath);
    const std::vector<std::string> records = undoRecords(directory, dataName);
    if (records.empty())
        throw BadInput(file + ": no undo record (" + directory.path() + "/" + undoNameFor(dataName) +
                       "): no repair rewrote it after it was modified");
    FileReport r;
    r.file = file;
    r.outcome = Outcome::Undone;
    // Only the newest record is applied, so each further run steps back one more repair. Record
    // and data share a directory here, and the member is the bare file name.
    r.replayedBytes = applyUndo(directory, records.front(), directory, dataName, dataName);
    r.written = file + " (" + std::to_string(r.replayedBytes) + " bytes put back from " + directory.path() + "/" +
                records.front() + ", now removed)";
    r.seconds = secondsSince(start);
    return r;
}

}  // namespace zevdi::tool

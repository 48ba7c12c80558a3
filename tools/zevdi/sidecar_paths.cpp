// SPDX-License-Identifier: MIT
// Where a file's or tree's sidecar, undo records and journal lie, and the
// input files opened for reading.
#include "sidecar_paths.h"

#include <sys/stat.h>

#include "engine.h"
#include "journal.h"
#include "tree.h"
#include "undo.h"

namespace zevdi::tool {

// Derives a tree's sidecar path from its directory, then the undo and journal names from that
// sidecar's base name, so one path settles them all. Other helpers probe paths, list what a tree
// leaves out and open inputs. Existence is judged by lstat, so a dangling link counts as present.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Follows links: a link to a directory counts.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string treeSidecarPath(const std::string& dir) {
    std::string d = dir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    const std::string base = baseName(d);
    // "." would otherwise give "..zvd"; resolving finds the directory's real name.
    if (base == "." || base == ".." || d == "/") d = resolvePath(d);
    return d + ".zvd";
}

std::string treeNameOf(const std::string& sidecarTarget) {
    const std::string name = baseName(sidecarTarget);
    return name.ends_with(".zvd") ? name.substr(0, name.size() - 4) : name;
}

std::string treeUndoName(const std::string& sidecarTarget) { return undoNameFor(treeNameOf(sidecarTarget)); }

std::string treeJournalName(const std::string& sidecarTarget) { return journalNameFor(treeNameOf(sidecarTarget)); }

std::string insideTree(const std::string& root, const std::string& target) {
    // The closing slash keeps "/a/bc" out of "/a/b"; "/" already ends in one.
    const std::string prefix = root == "/" ? root : root + "/";
    return target.starts_with(prefix) ? target.substr(prefix.size()) : std::string();
}

std::vector<std::string> excludedFromTree(const std::string& root, const std::string& sidecarTarget,
                                          const File* top) {
    const TreeTempRecord record(sidecarTarget);
    // Either entry is empty when its path lies outside the root.
    std::vector<std::string> excluded{insideTree(root, sidecarTarget), insideTree(root, record.path())};
    if (top) excluded.push_back(record.provenName(*top));
    return excluded;
}

File openInput(const std::string& path, bool missingIsLoss) {
    // Tested before the try, which turns every IoError into BadInput.
    if (missingIsLoss && !exists(path)) throw MissingFile(path + ": missing (No such file or directory)");
    try {
        return File::openRead(path);
    } catch (const IoError& e) {
        throw BadInput(e.what());
    }
}

}  // namespace zevdi::tool

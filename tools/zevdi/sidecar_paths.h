/* SPDX-License-Identifier: MIT */
// Names on disk: whether one exists or is a directory, a tree's sidecar and
// the undo records and journal beside it, what a tree's listing leaves out.
#pragma once

#include <string>
#include <vector>

#include "file_io.h"

namespace zevdi::tool {

bool exists(const std::string& path);
bool isDirectory(const std::string& path);

// The sidecar of a directory: DIR.zvd beside it.
std::string treeSidecarPath(const std::string& dir);

// The name a tree's sidecar is after: DIR for DIR.zvd.
std::string treeNameOf(const std::string& sidecarTarget);

// The undo records of a tree's files, beside its sidecar: DIR.zvd-undo[.N].
std::string treeUndoName(const std::string& sidecarTarget);

// The journal of a tree's file repaired in place, beside its sidecar:
// .DIR.zvd-journal.
std::string treeJournalName(const std::string& sidecarTarget);

// The relative name of `target` when it lies inside the tree at `root`.
std::string insideTree(const std::string& root, const std::string& target);

// What a tree's listing leaves out: the sidecar and the temporary record
// when they lie inside it, and the temporary file the record proves ours.
std::vector<std::string> excludedFromTree(const std::string& root, const std::string& sidecarTarget,
                                          const File* top);

// A file opened for reading: a refusal is bad input; with missingIsLoss, a
// file that is not there is a missing file.
File openInput(const std::string& path, bool missingIsLoss = false);

}  // namespace zevdi::tool

/* SPDX-License-Identifier: MIT */
// The files of a tree rewritten by a repair, each from its bytes and the
// restored ones.
#pragma once

#include "engine.h"
#include "inspection.h"
#include "tree.h"

namespace zevdi::tool {

// Rewrites each file of a tree that needs it, from its bytes and the
// restored ones, one file at a time; each decision is the file's own, so
// that a file left alone does not stop the others.  A file modified after
// protection is rewritten only once what the rewrite replaces is kept in an
// undo record beside the sidecar (none with --force); a record that cannot
// be written leaves that file alone (exit 4).  An inode with several names in the tree is repaired once, in
// place, so that every name sees the repair.
void repairMembers(const Inspection& in, TreeRestoration& repair, const Settings& settings, FileReport& r);

}  // namespace zevdi::tool

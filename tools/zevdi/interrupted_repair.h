/* SPDX-License-Identifier: MIT */
// A repair that was interrupted, completed from its journal: a file's beside
// it, or a tree's file repaired in place, beside the tree's sidecar.
#pragma once

#include <cstdint>
#include <string>

#include "inspection.h"

namespace zevdi::tool {

// Completes a repair that was interrupted: true when a journal was replayed.
// A journal that does not check is set aside, never replayed: the sidecar
// repairs the file as if there were none; `setAside` says where it went.
bool completePendingRepair(const Inspection& in, std::uint64_t* bytes, std::string* setAside);

// Completes the in-place repair of a tree's file (one inode under several
// names) that was interrupted: true when its journal, beside the sidecar,
// was replayed.  It must belong to this sidecar and to one of the tree's
// files with several links, in the state the repair checked; otherwise it
// is set aside and the sidecar repairs the tree as if there were none.
bool completeTreeJournal(const Inspection& in, std::uint64_t* bytes, std::string* setAside);

}  // namespace zevdi::tool

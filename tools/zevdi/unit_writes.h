/* SPDX-License-Identifier: MIT */
// What is written of a checked or encoded pair: the header copies and file
// table, a unit's parity and records, a tree's restored cells.
#pragma once

#include <cstdint>
#include <vector>

#include "file_io.h"
#include "sidecar_format.h"
#include "tree.h"
#include "unit_checker.h"

namespace zevdi::tool {

// The header copies, and a tree's two file table copies.
void writeHeaders(const File& sidecar, const Header& header, const std::vector<std::uint8_t>& fileTable);

// A unit's parity rows and both of its records, from its slot.
void writeUnitSidecar(const Layout& l, const UnitChecker& checker, const File& to, std::uint64_t u, Slot& slot);

// A restored unit's data cells that were bad, handed to a tree's restoration.
void addRestoredRows(const Layout& l, std::uint64_t u, const Slot& slot, TreeRestoration& restoration);

}  // namespace zevdi::tool

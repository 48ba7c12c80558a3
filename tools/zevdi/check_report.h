/* SPDX-License-Identifier: MIT */
// The report of a check: what the inspection and the analysis found, as a
// file's or tree's FileReport.
#pragma once

#include "analysis.h"
#include "engine.h"
#include "inspection.h"
#include "tree.h"

namespace zevdi::tool {

FileReport reportOf(const Inspection& in, const Analysis& a, const TreeRestoration* restored = nullptr);

}  // namespace zevdi::tool

/* SPDX-License-Identifier: MIT */
// Passes over the units: every unit checked, the damaged ones restored, and
// what the whole pair holds (damage, lost ranges, the file hash).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "coding.h"
#include "engine.h"
#include "inspection.h"
#include "stripe_pipeline.h"
#include "unit_checker.h"

namespace zevdi::tool {

// Runs `examine` over the given units (all of them when `units` is null) on
// the workers, and hands each slot, in order, to `consume`.
template <class Consume>
void runUnits(const Inspection& in, const UnitChecker& checker, int workers, const std::vector<std::uint64_t>* units,
              bool quickOnly, Consume&& consume) {
    const std::uint64_t count = units ? units->size() : in.layout.units;
    const int slots = slotCount(workers, checker.slotBytes());
    workers = std::min(workers, slots);
    std::vector<Slot> slotBuffers(static_cast<std::size_t>(slots));
    for (auto& slot : slotBuffers) checker.prepare(slot);
    std::vector<Scratch> scratch(static_cast<std::size_t>(workers));
    for (auto& sc : scratch) checker.prepare(sc);
    auto unitAt = [&](std::uint64_t i) { return units ? (*units)[i] : i; };
    runStripes(
        count, workers, slots,
        [&](std::uint64_t i, int slotIndex, int worker) {
            checker.examine(unitAt(i), slotBuffers[static_cast<std::size_t>(slotIndex)],
                            scratch[static_cast<std::size_t>(worker)], worker, quickOnly);
        },
        [&](std::uint64_t i, int slotIndex) {
            consume(i, unitAt(i), slotBuffers[static_cast<std::size_t>(slotIndex)]);
        });
}

struct DamagedUnit {
    std::uint64_t unit = 0;
    UnitResult result;
    bool accepted = false;  // restored, and its restoration is to be written
};

// What a check of the whole pair found.
struct Analysis {
    std::vector<DamagedUnit> damaged;
    std::uint64_t badDataRows = 0, badParityRows = 0, badRecords = 0, correctedBytes = 0, lostUnits = 0;
    bool missingBytes = false;
    std::uint64_t damagedDataBytes = 0;  // in the data cells found bad
    int worstUnitBadCells = 0;           // the most bad cells in one unit
    int worstUnitCellBytes = 0;          // the width of that unit's cells
    FileHash hash;
    bool hashMatches = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lostRanges;
    // The bad data cells of units restored without a trusted record, whose
    // restoration is handed over only once the file's hash agrees.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uncheckedRanges;
};

// A repair's hand on each unit restored with a trusted record, as it is
// restored: the unit's slot, in unit order.
using RestoredSink = std::function<void(std::uint64_t unit, Slot& slot)>;

// Every unit checked; the damaged ones restored in memory.  The file hash is
// XXH3-128 of the units' XXH3-128 digests in order.  A restored unit whose
// records could not be trusted counts only when the whole file's hash agrees.
Analysis analyse(const Inspection& in, const Settings& settings, const CodeObjects& codes, int workers,
                 const std::string& label, const RestoredSink* sink = nullptr);

}  // namespace zevdi::tool

// SPDX-License-Identifier: MIT
// Every unit of a pair checked, the damaged ones restored in memory, and the
// lost byte ranges merged as they come.
#include "analysis.h"

#include <algorithm>

#include "file_io.h"
#include "progress.h"

namespace zevdi::tool {

namespace {

// Lost byte ranges, merged as they come: each data row keeps one open range
// that the same row of the next unit extends.
class LostRanges {
public:
    // A length of zero marks a row with no open range, so every row starts that way.
    explicit LostRanges(int rows) : open_(static_cast<std::size_t>(rows), {0, 0}) {}
    void add(int row, std::uint64_t offset, std::uint64_t length) {
        if (length == 0) return;
        auto& o = open_[static_cast<std::size_t>(row)];
        // Example: with {0, 100} open, adding offset 100, length 50 gives {0, 150}. Any gap closes
        // the open range into done_ and starts a new one.
        if (o.second != 0 && o.first + o.second == offset) {
            o.second += length;
            return;
        }
        if (o.second != 0) done_.push_back(o);
        o = {offset, length};
    }
    // Closes the rows still open, then merges across rows: the open ranges only join a row with
    // itself, while neighbouring rows of one unit can also touch.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> finish() {
        for (auto& o : open_)
            if (o.second != 0) done_.push_back(o);
        std::sort(done_.begin(), done_.end());
        std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
        for (const auto& r : done_) {
            // Sorted by offset, a range can only touch or overlap the last merged one. {0, 100},
            // {100, 50}, {120, 60} become {0, 150} and then {0, 180}; the max keeps a range lying
            // inside the last one from shortening it.
            if (!merged.empty() && merged.back().first + merged.back().second >= r.first) {
                merged.back().second =
                    std::max(merged.back().first + merged.back().second, r.first + r.second) - merged.back().first;
                continue;
            }
            merged.push_back(r);
        }
        return merged;
    }

private:
    std::vector<std::pair<std::uint64_t, std::uint64_t>> open_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> done_;
};

}  // namespace

// Works in two passes: a quick one over all units that records digests and lists the damaged, then
// a full one over that list alone. The file hash is folded last, because it decides whether units
// restored without a trusted record count.
Analysis analyse(const Inspection& in, const Settings& settings, const CodeObjects& codes, int workers,
                 const std::string& label, const RestoredSink* sink) {
    const Layout& l = in.layout;
    const UnitChecker checker(in, codes, settings.algorithm);
    Analysis a;
    // Indexed by unit: the quick pass fills the clean entries and the second pass the damaged
    // ones, so the hash can later be folded in unit order.
    std::vector<FileHash> digests(l.units);
    {
        Progress progress(settings.progress, label, l.fileLength);
        if (l.rowsAdjacent()) {
            runUnits(in, checker, workers, nullptr, /*quickOnly=*/true, [&](std::uint64_t, std::uint64_t u, Slot& slot) {
                if (slot.result.clean)
                    digests[u] = slot.result.digest;
                else
                    a.damaged.push_back({u, {}, false});
                progress.advance(static_cast<std::uint64_t>(l.unitDataLength(u)));
            });
        } else {
            // Groups of units side by side, never across a stripe.
            const std::uint64_t perStripe = ceilDiv(l.blocks, kGroupUnits);
            const int slots = slotCount(workers, static_cast<std::uint64_t>(kGroupUnits) * l.cellWidth);
            std::vector<GroupSlot> groups(static_cast<std::size_t>(slots));
            for (auto& g : groups) checker.prepare(g);
            auto range = [&](std::uint64_t gi) {
                // Example with 10 blocks and groups of 4: perStripe is 3, and group 5 is the last
                // of stripe 1. It starts at 10 + 2 * 4 = 18 and is cut off at 20, so it holds 2
                // units.
                const std::uint64_t first = gi / perStripe * l.blocks + gi % perStripe * kGroupUnits;
                const std::uint64_t end = std::min(first + kGroupUnits, (gi / perStripe + 1) * l.blocks);
                return std::pair{first, static_cast<int>(end - first)};
            };
            runStripes(
                l.stripes * perStripe, std::min(workers, slots), slots,
                [&](std::uint64_t gi, int slotIndex, int) {
                    const auto [first, count] = range(gi);
                    checker.quickGroup(first, count, groups[static_cast<std::size_t>(slotIndex)]);
                },
                [&](std::uint64_t gi, int slotIndex) {
                    const auto [first, count] = range(gi);
                    for (int i = 0; i < count; ++i) {
                        const GroupUnit& unit = groups[static_cast<std::size_t>(slotIndex)].units[static_cast<std::size_t>(i)];
                        const std::uint64_t u = first + static_cast<std::uint64_t>(i);
                        if (unit.clean)
                            digests[u] = unit.digest;
                        else
                            a.damaged.push_back({u, {}, false});
                        progress.advance(static_cast<std::uint64_t>(l.unitDataLength(u)));
                    }
                });
        }
    }
    // Built in the same order as a.damaged, so index i in the second pass names the same unit in
    // both; reordering either would attach results to the wrong unit.
    std::vector<std::uint64_t> units;
    units.reserve(a.damaged.size());
    for (const auto& d : a.damaged) units.push_back(d.unit);
    LostRanges lost(l.k), damaged(l.k);
    auto addLostRows = [&](std::uint64_t u, const std::vector<char>& goodAtFirst, bool all) {
        // `all` is tested first because the caller that sets it passes an empty goodAtFirst, which
        // must not be indexed.
        for (int row = 0; row < l.k; ++row)
            if (all || !goodAtFirst[static_cast<std::size_t>(row)])
                lost.add(row, l.rowOffset(u, row), static_cast<std::uint64_t>(l.rowLength(u, row)));
    };
    std::uint64_t damagedUnitBytes = 0;
    for (const std::uint64_t u : units) damagedUnitBytes += static_cast<std::uint64_t>(l.unitDataLength(u));
    Progress restoring(settings.progress && !units.empty(), label + ": damaged blocks", damagedUnitBytes);
    runUnits(in, checker, workers, &units, /*quickOnly=*/false, [&](std::uint64_t i, std::uint64_t u, Slot& slot) {
        const UnitResult& r = slot.result;
        a.damaged[i].result = r;
        restoring.advance(static_cast<std::uint64_t>(l.unitDataLength(u)));
        for (int row = 0; row < l.k; ++row)
            if (!slot.goodAtFirst[static_cast<std::size_t>(row)])
                a.damagedDataBytes += static_cast<std::uint64_t>(l.rowLength(u, row));
        // Strictly greater, so the first unit with the highest count supplies the cell width.
        if (r.badData + r.badParity > a.worstUnitBadCells) {
            a.worstUnitBadCells = r.badData + r.badParity;
            a.worstUnitCellBytes = l.unitWidth(u);
        }
        digests[u] = r.digest;
        for (int row = 0; row < l.k && !r.trusted; ++row)
            if (!slot.goodAtFirst[static_cast<std::size_t>(row)])
                damaged.add(row, l.rowOffset(u, row), static_cast<std::uint64_t>(l.rowLength(u, row)));
        // A lost unit gives up only the rows that were bad at first. A restored one reaches the
        // sink now only if trusted; the others must wait for the file hash.
        if (r.lost) {
            ++a.lostUnits;
            addLostRows(u, slot.goodAtFirst, false);
        } else if (sink && r.trusted) {
            (*sink)(u, slot);
        }
        if (sink && i == units.size() / 2) faultPoint("repair-half");
        a.badDataRows += static_cast<std::uint64_t>(r.badData);
        a.badParityRows += static_cast<std::uint64_t>(r.badParity);
        a.badRecords += static_cast<std::uint64_t>(r.badRecords);
        a.correctedBytes += r.correctedBytes;
        a.missingBytes |= r.missingBytes;
    });
    HashState hash;
    for (const auto& d : digests) addDigest(hash.state, d);
    a.hash = digest(hash.state);
    a.hashMatches = a.hash == in.header.fileHash;
    for (auto& d : a.damaged) {
        // A trusted restoration stands by itself, an untrusted one only if the whole file's hash
        // matches; a lost unit is never accepted.
        d.accepted = !d.result.lost && (d.result.trusted || a.hashMatches);
        if (!d.result.lost && !d.accepted) {
            // Decoded without a trusted record, and the file's hash disagrees:
            // nothing in the unit can be vouched for.
            ++a.lostUnits;
            // The second pass already added these bytes, so they are taken back out.
            a.correctedBytes -= d.result.correctedBytes;
            addLostRows(d.unit, {}, true);
        }
    }
    // Collected only now, since the loop above may still add rows.
    a.lostRanges = lost.finish();
    a.uncheckedRanges = damaged.finish();
    // Reached only when no unit was lost or rejected above, so nothing tells where the difference
    // lies and the whole file is reported lost. An empty file has no range to report.
    if (!a.hashMatches && a.lostUnits == 0) {
        // Every cell checks and yet the contents differ: nothing is trusted.
        for (auto& d : a.damaged) d.accepted = false;
        a.correctedBytes = 0;
        if (l.fileLength > 0) a.lostRanges = {{0, l.fileLength}};
    }
    return a;
}

}  // namespace zevdi::tool

/* SPDX-License-Identifier: MIT */
// A unit checked cell by cell against its checksum records, and restored in
// memory through the code when it is not clean; units side by side checked 16 at a time.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "coding.h"
#include "inspection.h"
#include "sidecar_format.h"

namespace zevdi::tool {

struct UnitResult {
    int badData = 0;
    int badParity = 0;
    int badRecords = 0;
    bool missingBytes = false;
    bool lost = false;
    bool trusted = true;  // a record of the unit passed its own check
    bool clean = false;   // every cell, both records and every byte as recorded
    std::uint64_t correctedBytes = 0;
    FileHash digest;      // XXH3-128 of the unit's data, restored where it was damaged
};

// Per slot: one unit as read, its records and checksums.
struct Slot {
    std::vector<std::uint8_t> data, parity, recordA, recordB;
    std::vector<std::uint64_t> checksums, entriesA, entriesB;
    std::vector<char> good, goodAtFirst;
    UnitResult result;
};

// Per worker: the received unit, kept while it is restored.
struct Scratch {
    std::vector<std::uint8_t> data, parity;
    std::vector<ByteRange> ranges;
    std::vector<std::uint64_t> changed;  // bytes restored in each row
    std::vector<std::pair<int, int>> runs;
};

// Units checked side by side: 16 cells of each row in one read.
inline constexpr int kGroupUnits = 16;
struct GroupUnit {
    std::vector<std::uint64_t> entries;
    std::unique_ptr<HashState> hash;
    bool clean = false;
    FileHash digest;
};
struct GroupSlot {
    std::vector<std::uint8_t> row, recordA, recordB;
    std::vector<GroupUnit> units;
};

class UnitChecker {
public:
    UnitChecker(const Inspection& in, const CodeObjects& codes, RSAlgorithm algorithm)
        : in_(in), l_(in.layout), codes_(codes), algorithm_(algorithm), n_(l_.n), k_(l_.k) {
        // No unit holds more data than the file: a layout claiming huge
        // rows for a small file costs no more memory than the file.
        const auto width = std::min(l_.cellWidth, l_.depth);
        dataBytes_ = static_cast<std::size_t>(std::min(width * static_cast<std::uint64_t>(k_), l_.fileLength));
        parityBytes_ = static_cast<std::size_t>(width * static_cast<std::uint64_t>(n_ - k_));
    }

    std::uint64_t slotBytes() const { return dataBytes_ + parityBytes_; }

    void prepare(Slot& slot) const {
        slot.data.resize(dataBytes_);
        slot.parity.resize(parityBytes_);
        slot.recordA.resize(l_.recordSize);
        slot.recordB.resize(l_.recordSize);
        slot.checksums.resize(static_cast<std::size_t>(n_));
        slot.entriesA.resize(static_cast<std::size_t>(n_));
        slot.entriesB.resize(static_cast<std::size_t>(n_));
        slot.good.resize(static_cast<std::size_t>(n_));
    }
    void prepare(Scratch& scratch) const {
        scratch.data.resize(dataBytes_);
        scratch.parity.resize(parityBytes_);
        scratch.ranges.resize(static_cast<std::size_t>(n_));
        scratch.changed.resize(static_cast<std::size_t>(n_));
        scratch.runs.reserve(static_cast<std::size_t>(n_));
    }

    // Reads unit u and checks every cell.  A unit that is not clean is
    // restored in memory unless quickOnly; its result then says what was
    // wrong and whether it could be restored.
    void examine(std::uint64_t u, Slot& slot, Scratch& scratch, int worker, bool quickOnly) const {
        UnitResult& r = slot.result;
        r = UnitResult{};
        const int length = l_.unitDataLength(u);
        const int width = l_.unitWidth(u);
        r.missingBytes = readData(u, slot, length, width);
        readParity(u, slot, width);
        readOrZero(slot.recordA, l_.recordOffsetA(u));
        readOrZero(slot.recordB, l_.recordOffsetB(u));
        const bool validA = decodeRecord(slot.recordA.data(), n_, u, slot.entriesA.data());
        const bool validB = decodeRecord(slot.recordB.data(), n_, u, slot.entriesB.data());
        r.badRecords = !validA + !validB;
        r.trusted = validA || validB;
        if (!validA) readRecordEntries(slot.recordA.data(), n_, slot.entriesA.data());
        if (!validB) readRecordEntries(slot.recordB.data(), n_, slot.entriesB.data());
        // A cell is good when its checksum is one a valid record holds; with
        // neither record valid, when it is either record's entry.
        auto matches = [&](int row) {
            const std::uint64_t c = slot.checksums[static_cast<std::size_t>(row)];
            const std::uint64_t a = slot.entriesA[static_cast<std::size_t>(row)];
            const std::uint64_t b = slot.entriesB[static_cast<std::size_t>(row)];
            return ((validA || !r.trusted) && c == a) || ((validB || !r.trusted) && c == b);
        };
        auto span = [&](int row) { return rowSpan(slot.data.data(), length, slot.parity.data(), width, k_, row); };
        int bad = 0;
        for (int row = 0; row < n_; ++row) {
            const RowSpan s = span(row);
            checksum(slot, u, row, s);
            const bool good = s.length == 0 || matches(row);
            slot.good[static_cast<std::size_t>(row)] = good;
            bad += good ? 0 : 1;
        }
        slot.goodAtFirst = slot.good;
        if (bad == 0 && r.badRecords == 0 && slot.recordA == slot.recordB) {
            r.clean = true;
            r.digest = hash128(slot.data.data(), static_cast<std::size_t>(length));
            return;
        }
        if (quickOnly) return;
        if (bad > 0) restore(u, slot, scratch, worker, length, width, bad, matches);
        r.digest = hash128(slot.data.data(), static_cast<std::size_t>(length));
    }

    // The record of the unit as it now stands.
    void encodeCurrentRecord(std::uint64_t u, Slot& slot) const {
        encodeRecord(slot.checksums.data(), n_, u, slot.recordA.data());
    }

    // The clean check of `count` units side by side in one stripe (format 2),
    // reading each row once for all of them: one read of count cells per
    // row instead of one per cell.  Marks each unit clean, with its digest,
    // or not; the units not clean are then examined one by one.
    void quickGroup(std::uint64_t first, int count, GroupSlot& g) const {
        const int width0 = l_.unitWidth(first);
        int total = 0;
        for (int i = 0; i < count; ++i) {
            GroupUnit& unit = g.units[static_cast<std::size_t>(i)];
            const std::uint64_t u = first + static_cast<std::uint64_t>(i);
            unit.clean = readWholeRecords(u, g) && decodeRecord(g.recordA.data(), n_, u, unit.entries.data());
            XXH3_128bits_reset(unit.hash->state);
            total += l_.unitWidth(u);
        }
        for (int row = 0; row < n_; ++row) {
            std::uint64_t at;
            std::size_t want;
            if (row < k_) {
                at = l_.rowOffset(first, row);
                if (at >= l_.fileLength) continue;  // rows past the end of a short stripe: empty cells
                want = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(total),
                                                                        l_.fileLength - at));
                if (!in_.readData(g.row.data(), want, at)) return markAll(count, g);
            } else {
                at = l_.parityRowOffset(first, row - k_);
                want = static_cast<std::size_t>(total);
                if (in_.sidecar.readAt(g.row.data(), want, at) != want) return markAll(count, g);
            }
            for (int i = 0; i < count; ++i) {
                GroupUnit& unit = g.units[static_cast<std::size_t>(i)];
                if (!unit.clean) continue;
                const std::uint64_t u = first + static_cast<std::uint64_t>(i);
                const std::size_t offset = static_cast<std::size_t>(i) * static_cast<std::size_t>(width0);
                const std::size_t length =
                    row < k_ ? static_cast<std::size_t>(l_.rowLength(u, row)) : static_cast<std::size_t>(l_.unitWidth(u));
                if (length == 0) continue;
                if (row < k_) XXH3_128bits_update(unit.hash->state, g.row.data() + offset, length);
                unit.clean = rowChecksum(g.row.data() + offset, length, u, n_, row) ==
                             unit.entries[static_cast<std::size_t>(row)];
            }
        }
        for (int i = 0; i < count; ++i) {
            GroupUnit& unit = g.units[static_cast<std::size_t>(i)];
            if (unit.clean) {
                unit.digest = digest(unit.hash->state);
            }
        }
    }

    void prepare(GroupSlot& g) const {
        g.row.resize(static_cast<std::size_t>(kGroupUnits) * l_.cellWidth);
        g.recordA.resize(l_.recordSize);
        g.recordB.resize(l_.recordSize);
        g.units.resize(kGroupUnits);
        for (auto& unit : g.units) {
            unit.entries.resize(static_cast<std::size_t>(n_));
            unit.hash = std::make_unique<HashState>();
        }
    }

private:
    bool readWholeRecords(std::uint64_t u, GroupSlot& g) const {
        return in_.sidecar.readAt(g.recordA.data(), l_.recordSize, l_.recordOffsetA(u)) == l_.recordSize &&
               in_.sidecar.readAt(g.recordB.data(), l_.recordSize, l_.recordOffsetB(u)) == l_.recordSize &&
               g.recordA == g.recordB;
    }
    void markAll(int count, GroupSlot& g) const {
        for (int i = 0; i < count; ++i) g.units[static_cast<std::size_t>(i)].clean = false;
    }

    // Returns whether bytes were missing (read as zeros).
    bool readData(std::uint64_t u, Slot& slot, int length, int width) const {
        bool missing = false;
        auto readRun = [&](std::uint8_t* to, std::size_t bytes, std::uint64_t at) {
            missing |= !in_.readData(to, bytes, at);
        };
        if (l_.rowsAdjacent()) {
            readRun(slot.data.data(), static_cast<std::size_t>(length), l_.rowOffset(u, 0));
            return missing;
        }
        for (int row = 0; row < k_ && row * width < length; ++row)
            readRun(slot.data.data() + row * width, static_cast<std::size_t>(l_.rowLength(u, row)),
                    l_.rowOffset(u, row));
        return missing;
    }

    void readParity(std::uint64_t u, Slot& slot, int width) const {
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(n_ - k_);
        if (l_.rowsAdjacent()) {
            readRange(slot.parity.data(), bytes, l_.parityRowOffset(u, 0));
            return;
        }
        for (int j = 0; j < n_ - k_; ++j)
            readRange(slot.parity.data() + j * width, static_cast<std::size_t>(width), l_.parityRowOffset(u, j));
    }

    template <class Matches>
    void restore(std::uint64_t u, Slot& slot, Scratch& scratch, int worker, int length, int width, int bad,
                 const Matches& matches) const {
        UnitResult& r = slot.result;
        const std::size_t parityBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(n_ - k_);
        auto span = [&](int row) { return rowSpan(slot.data.data(), length, slot.parity.data(), width, k_, row); };
        auto known = [&](int row) {
            return rowSpan(scratch.data.data(), length, scratch.parity.data(), width, k_, row);
        };
        // The scratch copy holds, row by row, the bytes known right: as
        // received for the good rows, as restored for each row once it checks.
        std::memcpy(scratch.data.data(), slot.data.data(), static_cast<std::size_t>(length));
        std::memcpy(scratch.parity.data(), slot.parity.data(), parityBytes);
        std::vector<std::uint64_t>& changed = scratch.changed;
        std::fill(changed.begin(), changed.end(), 0);
        auto differing = [&](int row) {
            const RowSpan now = span(row), was = known(row);
            std::uint64_t count = 0;
            for (int i = 0; i < now.length; ++i) count += now.bytes[i] != was.bytes[i];
            return count;
        };
        bool lastDecodeWhole = false;
        if (length == 0) {
            // A unit past the end of a short stripe: its parity is all zeros.
            std::fill(slot.parity.begin(), slot.parity.begin() + static_cast<std::ptrdiff_t>(parityBytes), 0);
            lastDecodeWhole = true;
            bad = 0;
            for (int row = k_; row < n_; ++row) {
                checksum(slot, u, row, span(row));
                if (slot.good[static_cast<std::size_t>(row)]) continue;
                if (matches(row)) {
                    slot.good[static_cast<std::size_t>(row)] = 1;
                    changed[static_cast<std::size_t>(row)] = differing(row);
                } else {
                    ++bad;
                }
            }
        }
        // Rounds, each decoding every codeword with some bad rows as erasures:
        //  - all of them, when there are at most n - k;
        //  - none: each codeword corrects up to (n - k) / 2 errors by itself;
        //  - the runs of adjacent bad rows, longest first, leaving room for
        //    errors elsewhere (a burst over scattered errors).
        // A round that makes no headway hands over to the next kind; one that
        // restores rows starts again from the first, since fewer bad rows may
        // now be within the erasure capacity.  Rows known right are put back
        // after each round, so a miscorrection cannot spoil them.
        enum class Round { AllErased, ErrorsOnly, RunsErased };
        Round kind = bad <= n_ - k_ ? Round::AllErased : Round::ErrorsOnly;
        for (int round = 0; round < 12 && bad > 0; ++round) {
            const int ranges = kind == Round::AllErased  ? badRowRanges(slot, length, width, scratch)
                               : kind == Round::RunsErased ? badRunRanges(slot, length, width, scratch)
                                                          : 0;
            if (kind == Round::RunsErased && ranges == 0) break;
            RSStripeReport report{};
            report.size = sizeof report;
            const Status status =
                zevcStripeDecode_8u(codes_.interleaver(worker, width), algorithm_, slot.data.data(), length,
                                    slot.parity.data(), scratch.ranges.data(), ranges, &report);
            if (status != StatusOk && status != StatusStripeDamaged)
                throw std::logic_error(std::string("stripe decoding refused: ") + zevcStatusText(status));
            lastDecodeWhole = status == StatusOk;
            int nowBad = 0;
            for (int row = 0; row < n_; ++row) {
                const RowSpan s = span(row), k = known(row);
                if (slot.good[static_cast<std::size_t>(row)]) {
                    std::memcpy(s.bytes, k.bytes, static_cast<std::size_t>(s.length));
                    continue;
                }
                checksum(slot, u, row, s);
                if (!matches(row)) {
                    ++nowBad;
                    continue;
                }
                slot.good[static_cast<std::size_t>(row)] = 1;
                changed[static_cast<std::size_t>(row)] = differing(row);
                std::memcpy(k.bytes, s.bytes, static_cast<std::size_t>(s.length));
            }
            const bool progress = nowBad < bad;
            bad = nowBad;
            if (progress)
                kind = bad <= n_ - k_ ? Round::AllErased : Round::ErrorsOnly;
            else if (kind == Round::AllErased)
                kind = Round::ErrorsOnly;
            else if (kind == Round::ErrorsOnly)
                kind = Round::RunsErased;
            else
                break;
        }
        // Without a trusted record the rows cannot be checked one by one: a
        // unit whose every codeword decoded is accepted, and the hash of the
        // whole file has the last word.
        r.lost = bad > 0 && (r.trusted || !lastDecodeWhole);
        for (int row = 0; row < n_; ++row) {
            if (!slot.good[static_cast<std::size_t>(row)] && !r.lost)
                changed[static_cast<std::size_t>(row)] = differing(row);
            if (!r.lost) r.correctedBytes += changed[static_cast<std::size_t>(row)];
            const bool badRow = r.trusted ? !slot.goodAtFirst[static_cast<std::size_t>(row)]
                                          : (r.lost || changed[static_cast<std::size_t>(row)] > 0);
            if (!r.trusted) slot.goodAtFirst[static_cast<std::size_t>(row)] = !badRow;
            if (!badRow) continue;
            if (row < k_)
                ++r.badData;
            else
                ++r.badParity;
        }
    }

    // Every bad row as an erasure range; the count of ranges.
    int badRowRanges(Slot& slot, int length, int width, Scratch& scratch) const {
        int ranges = 0;
        for (int row = 0; row < n_; ++row)
            if (!slot.good[static_cast<std::size_t>(row)]) addRange(slot, length, width, scratch, row, ranges);
        return ranges;
    }

    // The runs of two or more adjacent bad rows, longest first, within
    // n - k - 2 erasures so that each codeword keeps room for an error.
    int badRunRanges(Slot& slot, int length, int width, Scratch& scratch) const {
        std::vector<std::pair<int, int>>& runs = scratch.runs;  // (length, first row)
        runs.clear();
        for (int row = 0; row < n_;) {
            if (slot.good[static_cast<std::size_t>(row)]) {
                ++row;
                continue;
            }
            const int first = row;
            // Data and parity rows are apart, in two files: a run stops at k.
            while (row < n_ && !slot.good[static_cast<std::size_t>(row)] && (row != k_ || row == first)) ++row;
            if (row - first >= 2) runs.emplace_back(row - first, first);
        }
        std::sort(runs.begin(), runs.end(), [](auto a, auto b) { return a.first > b.first; });
        int ranges = 0, budget = n_ - k_ - 2;
        for (const auto& [runLength, first] : runs) {
            if (runLength > budget) continue;
            budget -= runLength;
            for (int row = first; row < first + runLength; ++row) addRange(slot, length, width, scratch, row, ranges);
        }
        return ranges;
    }

    void addRange(Slot& slot, int length, int width, Scratch& scratch, int row, int& ranges) const {
        const RowSpan span = rowSpan(slot.data.data(), length, slot.parity.data(), width, k_, row);
        scratch.ranges[static_cast<std::size_t>(ranges++)] = {span.offset, span.length};
    }

    void readRange(std::uint8_t* to, std::size_t bytes, std::uint64_t offset) const {
        const std::size_t got = in_.sidecar.readAt(to, bytes, offset);
        std::fill(to + got, to + bytes, 0);
    }
    void readOrZero(std::vector<std::uint8_t>& buffer, std::uint64_t offset) const {
        readRange(buffer.data(), buffer.size(), offset);
    }
    void checksum(Slot& slot, std::uint64_t u, int row, const RowSpan& span) const {
        slot.checksums[static_cast<std::size_t>(row)] =
            rowChecksum(span.bytes, static_cast<std::size_t>(span.length), u, n_, row);
    }

    const Inspection& in_;
    const Layout& l_;
    const CodeObjects& codes_;
    RSAlgorithm algorithm_;
    int n_, k_;
    std::size_t dataBytes_ = 0, parityBytes_ = 0;
};

}  // namespace zevdi::tool

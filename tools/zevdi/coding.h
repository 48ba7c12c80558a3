/* SPDX-License-Identifier: MIT */
// The code and its interleavers as a run's workers share them, how many
// workers and unit slots a run has, and where a unit's rows lie in its buffers.
#pragma once

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "sidecar_format.h"

namespace zevdi::tool {

using Clock = std::chrono::steady_clock;

std::string codeName(const RSCodeParams& c);

// The code, and per worker one interleaver for each unit width the layout
// has: the cell width, and the narrower last column block of a stripe.
class CodeObjects {
public:
    CodeObjects(const RSCodeParams& params, const Layout& l, int workers) {
        if (Status s = zevcRSCodeCreate_8u(&params, &code_))
            throw BadInput("the code " + codeName(params) + " is refused: " + zevcStatusText(s));
        full_ = static_cast<int>(std::min(l.cellWidth, l.depth));
        tail_ = l.unitWidth(l.blocks - 1);
        for (int w = 0; w < workers; ++w) {
            interleavers_.push_back(make(full_));
            if (tail_ != full_) interleavers_.push_back(make(tail_));
        }
    }
    ~CodeObjects() {
        for (auto* il : interleavers_) zevcInterleaverDestroy_8u(il);
        zevcRSCodeDestroy_8u(code_);
    }
    CodeObjects(const CodeObjects&) = delete;
    CodeObjects& operator=(const CodeObjects&) = delete;

    const RSInterleaver_8u* interleaver(int worker, int width) const {
        const std::size_t perWorker = tail_ != full_ ? 2 : 1;
        return interleavers_[static_cast<std::size_t>(worker) * perWorker + (width == full_ ? 0 : 1)];
    }

private:
    RSInterleaver_8u* make(int depth) {
        RSInterleaver_8u* il = nullptr;
        if (Status s = zevcInterleaverCreate_8u(code_, depth, &il)) {
            for (auto* made : interleavers_) zevcInterleaverDestroy_8u(made);
            zevcRSCodeDestroy_8u(code_);
            throw BadInput("interleave depth " + std::to_string(depth) + " is refused: " + zevcStatusText(s));
        }
        return il;
    }

    RSCode_8u* code_ = nullptr;
    int full_ = 0, tail_ = 0;
    std::vector<RSInterleaver_8u*> interleavers_;
};

int workerCount(const Settings& settings);

// Two slots per worker, within about 1 GiB of units (a unit of format 2 is
// at most 255 cells of 4 KiB).
int slotCount(int workers, std::uint64_t slotBytes);

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b);

// The file hash takes in a unit's digest: its low half, then its high half,
// both little-endian.
void addDigest(XXH3_state_t* fileHash, const FileHash& unit);

// Where row r of a unit lies in its buffers: data rows in the data, parity
// rows in the parity, each `width` apart.
struct RowSpan {
    std::uint8_t* bytes;
    int length;  // 0 for the data rows a short unit does not have
    int offset;  // in the unit's data-then-parity addressing
};

RowSpan rowSpan(std::uint8_t* data, int dataLength, std::uint8_t* parity, int width, int k, int r);

double secondsSince(Clock::time_point start);

}  // namespace zevdi::tool

/* SPDX-License-Identifier: MIT */
// A one-line progress bar on stderr: bytes, rate and time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zevdi::tool {

class Progress {
public:
    Progress(bool enabled, std::string label, std::uint64_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(std::uint64_t bytes);

private:
    void draw();

    bool enabled_;
    std::string label_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    bool drawn_ = false;
};

// A line on stderr naming a phase whose headway is not counted, shown while
// it lasts.
class PhaseNote {
public:
    PhaseNote(bool enabled, const std::string& text);
    ~PhaseNote();
    PhaseNote(const PhaseNote&) = delete;
    PhaseNote& operator=(const PhaseNote&) = delete;

private:
    bool shown_;
};

std::string humanBytes(double bytes);

}  // namespace zevdi::tool

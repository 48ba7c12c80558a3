// SPDX-License-Identifier: MIT
#include "progress.h"

#include <cstdio>

namespace zevdi::tool {

// The loop stops at PiB however large the value is, and plain bytes print without a decimal: 512
// gives "512 B", while 1536 is divided once and gives "1.5 KiB".
std::string humanBytes(double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

Progress::Progress(bool enabled, std::string label, std::uint64_t total)
    : enabled_(enabled), label_(std::move(label)), total_(total), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
    // drawn_ is set only by draw(), so a disabled or unused bar leaves the terminal line alone.
    if (drawn_) std::fprintf(stderr, "\r\033[K");
}

void Progress::advance(std::uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first call draws at once; later ones within 100 ms only add to done_, so the last bytes
    // may go undrawn.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    draw();
}

void Progress::draw() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // A total of zero counts as complete, which avoids dividing by it.
    const double fraction = total_ ? static_cast<double>(done_) / static_cast<double>(total_) : 1.0;
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    // Pads with dots to 30 characters: at half way 15 are '#' and 15 are '.'.
    bar.resize(kWidth, '.');
    std::fprintf(stderr, "\r\033[K%s [%s] %3.0f%% %s of %s, %s/s, %d:%02d left", label_.c_str(), bar.c_str(),
                 100 * fraction, humanBytes(static_cast<double>(done_)).c_str(),
                 humanBytes(static_cast<double>(total_)).c_str(), humanBytes(rate).c_str(),
                 static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fflush(stderr);
    drawn_ = true;
}

PhaseNote::PhaseNote(bool enabled, const std::string& text) : shown_(enabled) {
    if (!shown_) return;
    // No newline is printed, so the destructor can still wipe the note from the same line.
    std::fprintf(stderr, "\r\033[K%s ...", text.c_str());
    std::fflush(stderr);
}

PhaseNote::~PhaseNote() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
}

}  // namespace zevdi::tool

// SPDX-License-Identifier: MIT
// The code's objects, the workers and slots of a run, a unit's digest in the
// file hash, and where its rows lie.
#include "coding.h"

#include <thread>

namespace zevdi::tool {

std::string codeName(const RSCodeParams& c) {
    return "RS(" + std::to_string(c.codeLength) + "," + std::to_string(c.dataLength) + ")";
}

int workerCount(const Settings& settings) {
    if (settings.threads > 0) return settings.threads;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int slotCount(int workers, std::uint64_t slotBytes) {
    constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;
    // With 8 workers and slots of 1 MiB, 1024 would fit and 16 are used; with slots of 1 GiB the
    // floor gives 2, over the budget.
    const std::uint64_t fit = std::max<std::uint64_t>(2, kBudget / std::max<std::uint64_t>(slotBytes, 1));
    return static_cast<int>(std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(workers), fit));
}

// Adding the remainder test avoids the overflow that a + b - 1 could have.
std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

void addDigest(XXH3_state_t* fileHash, const FileHash& unit) {
    std::uint8_t bytes[16];
    storeLE64(bytes, unit.low);
    storeLE64(bytes + 8, unit.high);
    XXH3_128bits_update(fileHash, bytes, sizeof bytes);
}

RowSpan rowSpan(std::uint8_t* data, int dataLength, std::uint8_t* parity, int width, int k, int r) {
    if (r < k) {
        const int start = r * width;
        // With width 100 and 250 data bytes, row 2 has 50 bytes and row 3 has none; min keeps row
        // 3's pointer at the end of the data.
        return {data + std::min(start, dataLength), std::clamp(dataLength - start, 0, width), start};
    }
    const int start = (r - k) * width;
    // Parity offsets follow the real data length, not k full rows.
    return {parity + start, width, dataLength + start};
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace zevdi::tool

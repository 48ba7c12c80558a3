// SPDX-License-Identifier: MIT
#include "test_allocator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include "core/zevcore.h"

namespace {

// Atomic, as several threads may request scratch at once.
std::atomic<int> requestCount{0};
std::atomic<int> liveCount{0};
std::atomic<int> failingRequest{0};  // request number that fails; 0 none
// A reset leaves old entries here; with requestCount at 0 they are no longer reported.
std::array<std::atomic<int>, 64> sizeLog{};

}  // namespace

namespace testalloc {

void reset() {
    requestCount = 0;
    liveCount = 0;
    failingRequest = 0;
}

void failRequest(int nth) {
    // Kept as an absolute number: after three requests, failRequest(1) arms request 4.
    failingRequest = nth > 0 ? requestCount + nth : 0;
}

int requests() {
    return requestCount;
}

int liveBlocks() {
    return liveCount;
}

std::vector<int> requestSizes() {
    std::vector<int> sizes;
    const int logged = std::min(requestCount.load(), static_cast<int>(sizeLog.size()));
    for (int i = 0; i < logged; ++i) sizes.push_back(sizeLog[static_cast<std::size_t>(i)]);
    return sizes;
}

}  // namespace testalloc

// The library's own layer returns null for a size that is not positive.
extern "C" void* zevMalloc(int size) {
    // Numbers start at 1, so a failingRequest of 0 matches none.
    const int number = ++requestCount;
    if (number <= static_cast<int>(sizeLog.size())) sizeLog[static_cast<std::size_t>(number - 1)] = size;
    if (number == failingRequest || size <= 0) return nullptr;
    void* block = std::malloc(static_cast<std::size_t>(size));
    // Failed requests are not live, which is why zevFree must skip null before it counts down.
    if (block != nullptr) ++liveCount;
    return block;
}

extern "C" void zevFree(void* block) {
    if (block == nullptr) return;
    --liveCount;
    std::free(block);
}

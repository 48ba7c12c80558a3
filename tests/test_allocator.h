/* SPDX-License-Identifier: MIT */
// The test executable defines zevMalloc and zevFree itself and exports them,
// so the library's scratch requests bind to these: they count requests and
// live blocks, can make one request fail, and otherwise forward to malloc.
#pragma once

#include <vector>

namespace testalloc {

// Clears the counters and the size log and disarms the failure.
void reset();

// Makes the nth request from now on fail (1: the next one); 0 disarms.
void failRequest(int nth);

// Requests since the last reset, failed ones included.
int requests();

// Blocks handed out and not yet released.
int liveBlocks();

// The sizes of the requests since the last reset, in order (the first 64).
std::vector<int> requestSizes();

}  // namespace testalloc

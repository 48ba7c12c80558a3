// SPDX-License-Identifier: MIT
// The zevdi command's reader of a tree's file table.  The first input byte
// chooses what the header claims (the true count and length, or one off);
// the rest is the table.  An accepted table must be one the writer could
// have written: every name safe and in strictly increasing order, no name a
// directory of another, the sizes adding up to the claimed length, and
// encoding the entries again gives back exactly the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sidecar_format.h"
#include "tree.h"

using namespace zevdi::tool;

namespace {

// The entries' framing alone, as a table of well-formed entries would give
// it: how many there are and what their sizes add up to (modulo 2^64).
void countEntries(const std::uint8_t* p, std::size_t length, std::uint64_t* files, std::uint64_t* total) {
    constexpr std::size_t kTail = kFileEntryFixedBytes - 4;
    for (std::size_t at = 0; length - at >= 4;) {
        const std::uint32_t name = loadLE32(p + at);
        if (length - at - 4 < static_cast<std::uint64_t>(name) + kTail) return;
        *total += loadLE64(p + at + 4 + name);
        ++*files;
        at += 4 + name + kTail;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t claim = data[0];
    const std::vector<std::uint8_t> table(data + 1, data + size);
    std::uint64_t files = 0, total = 0;
    countEntries(table.data(), table.size(), &files, &total);
    if (claim & 1) files += 1;
    if (claim & 2) total -= 1;
    std::string problem;
    const auto entries = decodeFileTable(table.data(), table.size(), files, total, &problem);
    if (!entries) {
        FUZZ_CHECK(!problem.empty(), "a refusal without a reason");
        return 0;
    }
    FUZZ_CHECK(entries->size() == files, "%zu entries, %llu claimed", entries->size(),
               static_cast<unsigned long long>(files));
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const TreeEntry& e = (*entries)[i];
        FUZZ_CHECK(isSafeTreeName(e.name), "an unsafe name '%s' accepted", e.name.c_str());
        FUZZ_CHECK(e.start == sum, "entry %zu starts at %llu", i, static_cast<unsigned long long>(e.start));
        sum += e.size;
        if (i > 0) FUZZ_CHECK((*entries)[i - 1].name < e.name, "names out of order at %zu", i);
        for (std::size_t j = 0; j < entries->size(); ++j)
            FUZZ_CHECK(!(*entries)[j].name.starts_with(e.name + "/"), "'%s' is also a directory",
                       e.name.c_str());
    }
    FUZZ_CHECK(sum == total, "sizes add up to %llu, %llu claimed", static_cast<unsigned long long>(sum),
               static_cast<unsigned long long>(total));
    FUZZ_CHECK(encodeFileTable(*entries) == table, "the table does not encode back to its bytes");
    return 0;
}

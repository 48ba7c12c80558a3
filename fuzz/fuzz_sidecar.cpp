// SPDX-License-Identifier: MIT
// The zevdi command's readers of sidecars and repair journals, on crafted
// input beside a small protected file.  Each input patches the sidecar (its
// bytes, or chosen header fields, its length) or writes a journal, and the
// target recomputes every checksum it can, so that the input reaches past
// them to the layout and the entries.  Then:
//  - every allocation stays within a bound set from the real files' sizes;
//  - the only outcomes are a refusal, or a verify that is right: "intact"
//    only for the file as protected, and a "repairable" file repaired, with
//    --output, to exactly the protected contents;
//  - a journal is replayed or set aside, never refused, and a repair then
//    ends with the protected contents or reports them lost; one set aside
//    keeps its bytes;
//  - each input takes less than a second of processor time.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "engine.h"
#include "file_io.h"
#include "fuzz_support.h"
#include "journal.h"
#include "sidecar_format.h"

namespace {

std::size_t allocationBound = SIZE_MAX;  // set once the real files exist

}  // namespace

// Every unaligned form of new and delete, so that all of them pair as malloc
// and free for the sanitizer.
void* operator new(std::size_t size) {
    FUZZ_CHECK(size <= allocationBound, "an allocation of %zu bytes, above the bound of %zu", size, allocationBound);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    FUZZ_CHECK(size <= allocationBound, "an allocation of %zu bytes, above the bound of %zu", size, allocationBound);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace zevdi::tool;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFileBytes = 64 * 1024;

struct Fixture {
    std::string dir, file, sidecar, journal, setAside, output;
    Bytes data, side;
    Header header;
    Layout layout;
    std::vector<std::size_t> headerCopies;

    Fixture() {
        char pattern[] = "/tmp/zevdi-fuzz-sidecar-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr, "mkdtemp");
        dir = pattern;
        file = dir + "/f.bin";
        sidecar = file + ".zvd";
        journal = dir + "/.f.bin.zvd-journal";
        setAside = journal + ".set-aside";
        output = dir + "/out.bin";
        std::uint64_t x = 0x9E3779B97F4A7C15u;
        data.resize(kFileBytes);
        for (auto& b : data) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<std::uint8_t>(x >> 56);
        }
        fuzz::writeFile(file, data);
        protectFile(file, settings());
        side = fuzz::readFile(sidecar);
        const DecodedHeader d = decodeHeader(side.data(), side.size());
        FUZZ_CHECK(d.verdict == HeaderVerdict::Valid, "the fixture's header");
        header = d.header;
        layout = header.layout();
        for (std::uint64_t at : layout.headerOffsets()) headerCopies.push_back(static_cast<std::size_t>(at));
        // Room for the largest fixed buffers (1 MiB for scans and copies)
        // and a generous multiple of what the files hold.
        allocationBound = (2u << 20) + 16 * (data.size() + side.size());
    }

    static Settings settings() {
        Settings s;
        s.threads = 1;
        return s;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Header fields of format 2: offset and size.
constexpr struct {
    std::size_t offset, size;
} kFields[] = {{8, 4},   {12, 4},  {16, 4},  {20, 4},  {24, 4},  {28, 4},  {32, 4},  {36, 4},  {40, 4},
               {44, 4},  {48, 8},  {56, 8},  {64, 8},  {72, 8},  {80, 8},  {96, 8},  {104, 8}, {112, 8},
               {120, 8}, {128, 8}, {136, 8}, {144, 4}, {148, 4}, {152, 8}, {160, 4}};

std::uint64_t fieldValue(fuzz::Input& in, std::uint64_t current) {
    switch (in.below(4)) {
    case 0: return current + in.below(8192) - 4096;
    case 1: return std::uint64_t{1} << in.below(64);
    case 2: return current * (in.below(16) + 1);
    default: {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | in.byte();
        return v;
    }
    }
}

void recomputeChecksums(Bytes& side) {
    const Fixture& f = fixture();
    for (std::size_t at : f.headerCopies)
        if (at + kHeaderBlockV2 <= side.size())
            storeLE64(&side[at + kHeaderBlockV2 - 8], XXH3_64bits(&side[at], kHeaderBlockV2 - 8));
    const Layout& l = f.layout;
    for (std::uint64_t u = 0; u < l.units; ++u)
        for (std::uint64_t at : {l.recordOffsetA(u), l.recordOffsetB(u)})
            if (at + l.recordSize <= side.size())
                storeLE64(&side[at + 8 * l.n], XXH3_64bits_withSeed(&side[at], 8 * static_cast<std::size_t>(l.n), u));
}

// A journal for the fixture's file as it stands (version 2): its identity,
// its sidecar's and its entries right or changed by the input.  Entries are
// the protected bytes of a whole cell, random bytes, or ranges from the input.
Bytes craftJournal(fuzz::Input& in, const Bytes& side) {
    const Fixture& f = fixture();
    const Layout& l = f.layout;
    struct stat st {};
    FUZZ_CHECK(stat(f.file.c_str(), &st) == 0, "stat of the fixture's file");
    Bytes body;
    const unsigned entries = in.below(4);
    for (unsigned e = 0; e < entries; ++e) {
        std::uint64_t offset = 0, length = 0;
        const unsigned kind = in.below(3);
        if (kind < 2) {
            const std::uint64_t u = in.below(static_cast<unsigned>(l.units));
            const int row = static_cast<int>(in.below(static_cast<unsigned>(l.k)));
            offset = l.rowOffset(u, row);
            length = static_cast<std::uint64_t>(l.rowLength(u, row));
        } else {
            offset = in.flag() ? fieldValue(in, kFileBytes) : in.below(65536);
            length = in.flag() ? fieldValue(in, 16) : in.below(512) + 1;
        }
        std::uint8_t head[16];
        storeLE64(head, offset);
        storeLE64(head + 8, length);
        body.insert(body.end(), head, head + 16);
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(length, 4096));
        for (std::size_t i = 0; i < bytes; ++i)
            body.push_back(kind == 0 && offset + i < f.data.size() ? f.data[offset + i] : in.byte());
    }
    auto maybe = [&](std::uint64_t right) { return in.below(8) == 0 ? fieldValue(in, right) : right; };
    Bytes j(160, 0);
    const std::uint8_t magic[8] = {0x89, 'Z', 'V', 'D', 'J', 'N', 'L', '\n'};
    std::copy(magic, magic + 8, j.begin());
    storeLE32(&j[8], in.below(8) == 0 ? 1 : 2);
    storeLE32(&j[12], 160);
    storeLE64(&j[16], maybe(kFileBytes));
    storeLE32(&j[24], in.byte() & 3u);
    storeLE64(&j[32], f.header.fileHash.low ^ (in.below(8) == 0 ? 1 : 0));
    storeLE64(&j[40], f.header.fileHash.high);
    for (std::size_t at = 48; at < 80; at += 8) storeLE64(&j[at], in.below(1000));
    storeLE64(&j[80], in.flag() ? entries : fieldValue(in, entries));
    storeLE64(&j[88], body.size());
    storeLE64(&j[96], XXH3_64bits(body.data(), body.size()));
    storeLE64(&j[104], maybe(XXH3_64bits(side.data(), std::min<std::size_t>(side.size(), kHeaderBlockV2))));
    storeLE64(&j[112], maybe(static_cast<std::uint64_t>(st.st_dev)));
    storeLE64(&j[120], maybe(static_cast<std::uint64_t>(st.st_ino)));
    storeLE64(&j[128], maybe(static_cast<std::uint64_t>(st.st_size)));
    storeLE64(&j[136], maybe(static_cast<std::uint64_t>(st.st_mtim.tv_sec)));
    storeLE64(&j[144], maybe(static_cast<std::uint64_t>(st.st_mtim.tv_nsec)));
    storeLE64(&j[152], XXH3_64bits(j.data(), 152));
    j.insert(j.end(), body.begin(), body.end());
    return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Fixture& f = fixture();
    fuzz::Input in(bytes, size);
    const std::clock_t started = std::clock();

    // The file, perhaps damaged.
    Bytes data = f.data;
    for (unsigned patches = in.below(4); patches > 0; --patches) {
        const std::size_t at = in.below(65536), length = in.below(4096);
        const std::uint8_t fill = in.byte();
        for (std::size_t i = at; i < at + length && i < data.size(); ++i) data[i] = fill;
    }
    fuzz::writeFile(f.file, data);
    unlink(f.journal.c_str());
    unlink(f.output.c_str());
    unlink(f.setAside.c_str());

    Bytes side = f.side;
    const unsigned mode = in.below(3);
    if (mode == 0) {
        for (unsigned patches = in.below(8) + 1; patches > 0; --patches) {
            const std::size_t at = in.below(static_cast<unsigned>(std::min<std::size_t>(side.size(), 65536)));
            for (std::size_t i = at, n = in.below(64); i < at + n && i < side.size(); ++i) side[i] = in.byte();
        }
    } else if (mode == 1) {
        for (unsigned changes = in.below(3) + 1; changes > 0; --changes) {
            const auto& field = kFields[in.below(sizeof kFields / sizeof kFields[0])];
            const unsigned copies = in.below(4);  // 0..2: one copy, 3: all of them
            for (std::size_t c = 0; c < f.headerCopies.size(); ++c) {
                if (copies != 3 && c != copies) continue;
                std::uint8_t* p = &side[f.headerCopies[c] + field.offset];
                const std::uint64_t now = field.size == 8 ? loadLE64(p) : loadLE32(p);
                const std::uint64_t v = fieldValue(in, now);
                if (field.size == 8)
                    storeLE64(p, v);
                else
                    storeLE32(p, static_cast<std::uint32_t>(v));
            }
        }
    }
    if (in.flag()) recomputeChecksums(side);
    if (in.below(8) == 0) side.resize(in.below(static_cast<unsigned>(side.size() + 1)));
    fuzz::writeFile(f.sidecar, side);
    if (mode != 2 && in.below(16) == 0) truncate(f.sidecar.c_str(), static_cast<off_t>(1) << (20 + in.below(21)));

    const Settings settings = Fixture::settings();
    if (mode == 2) {
        // Forced: the rewritten file is newer than its sidecar records.
        Settings forced = settings;
        forced.force = true;
        const Bytes journal =
            in.flag() ? craftJournal(in, side) : Bytes(bytes + size - in.remaining(), bytes + size);
        fuzz::writeFile(f.journal, journal);
        try {
            const FileReport r = repairFile(f.file, forced);
            if (r.outcome == Outcome::Repaired || r.outcome == Outcome::Intact)
                FUZZ_CHECK(fuzz::readFile(f.file) == f.data, "a replayed journal and a repair left other contents");
        } catch (const BadInput&) {
            // The sidecar is refused: the journal cannot be checked, and stays.
            FUZZ_CHECK(fuzz::readFile(f.file) == data, "a refused repair changed the file");
        } catch (const IoError&) {
        }
        struct stat st {};
        if (stat(f.setAside.c_str(), &st) == 0)
            FUZZ_CHECK(fuzz::readFile(f.setAside) == journal, "a set-aside journal changed");
    } else {
        try {
            const FileReport r = verifyFile(f.file, settings);
            FUZZ_CHECK(fuzz::readFile(f.file) == data, "verify wrote to the file");
            if (r.outcome == Outcome::Intact) FUZZ_CHECK(data == f.data, "a damaged file verified intact");
            if (r.outcome == Outcome::Repairable) {
                Settings toCopy = settings;
                toCopy.output = f.output;
                const FileReport repaired = repairFile(f.file, toCopy);
                FUZZ_CHECK(repaired.outcome == Outcome::Repaired, "a repairable file was not repaired");
                FUZZ_CHECK(fuzz::readFile(f.output) == f.data, "a repair wrote other contents than protected");
            }
        } catch (const BadInput&) {
        } catch (const IoError&) {
        }
    }
    const double seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    FUZZ_CHECK(seconds < 1.0, "an input took %.2f s of processor time", seconds);
    return 0;
}

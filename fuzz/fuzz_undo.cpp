// SPDX-License-Identifier: MIT
// The zevdi command's undo records, applied to a small file.  Each input
// crafts a record: its header fields (the file's identity and times right,
// or changed), the member it names, its entries (ranges, old bytes, the hash of the new bytes
// taken from the file or not) and its checksums (recomputed, or not).  Then:
//  - a record that is refused leaves the file exactly as it was;
//  - an applied record leaves exactly what a model of the undo computes:
//    the file with each entry's old bytes written back, in order, where the
//    file held the new ones, and then cut to the record's old length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "file_io.h"
#include "fuzz_support.h"
#include "sidecar_format.h"
#include "undo.h"

namespace {

using namespace zevdi::tool;
using Bytes = std::vector<std::uint8_t>;

// Together with the 4096 added for offsets past the end, this stays under the 65536 limit of
// Input::below.
constexpr std::size_t kFileBytes = 16 * 1024;
// Given to the file by utimensat and written into the record, so the two agree unless choose
// alters the record's copy.
constexpr struct timespec kRepaired = {1700000000, 123456789};

struct Fixture {
    std::string dir, file, record;
    Bytes data;

    // mkdtemp rewrites the pattern in place, so it must be a writable array. The seed is fixed, so
    // the file's bytes are the same in every process and a kept input meets the same data again.
    // The top byte of x is taken because the low bits of such a generator repeat after short
    // periods.
    Fixture() {
        char pattern[] = "/tmp/zevdi-fuzz-undo-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr, "mkdtemp");
        dir = pattern;
        file = dir + "/f.bin";
        record = dir + "/" + undoNameFor("f.bin");
        std::uint64_t x = 0x2545F4914F6CDD1Du;
        data.resize(kFileBytes);
        for (auto& b : data) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<std::uint8_t>(x >> 56);
        }
    }
};

// Built on the first call and kept for the process, so successive inputs share one directory and
// the same two paths.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Returns right for 13 of the 16 cases. Case 0 moves it by -32..31, wrapping below zero, case 1
// gives a single bit and case 2 eight raw bytes. An exhausted input draws case 0 with 0 and so
// gives right - 32, not right.
std::uint64_t choose(fuzz::Input& in, std::uint64_t right) {
    switch (in.below(16)) {
    case 0: return right + in.below(64) - 32;
    case 1: return std::uint64_t{1} << in.below(64);
    case 2: {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | in.byte();
        return v;
    }
    default: return right;
    }
}

// One replaced range: newLength bytes at offset, hashing to newHash, stand where the oldLength
// bytes in old stood.
struct Entry {
    std::uint64_t offset, newLength, oldLength, newHash;
    Bytes old;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Fixture& f = fixture();
    fuzz::Input in(bytes, size);
    // An earlier input may have changed the file, so it is rewritten first. The times are set
    // after the write, which would otherwise replace them.
    fuzz::writeFile(f.file, f.data);
    const struct timespec times[2] = {kRepaired, kRepaired};
    FUZZ_CHECK(utimensat(AT_FDCWD, f.file.c_str(), times, 0) == 0, "utimensat");
    struct stat st {};
    FUZZ_CHECK(stat(f.file.c_str(), &st) == 0, "stat");

    // Before choose, the old length lies in 12289..20479, so an undo may have to shorten the file,
    // lengthen it or keep its size.
    const std::uint64_t sizeBefore =
        choose(in, in.below(2) ? kFileBytes - in.below(4096) : kFileBytes + in.below(4096));
    const std::uint64_t sizeAfter = choose(in, kFileBytes);
    std::vector<Entry> entries;
    for (unsigned n = in.below(5); n > 0; --n) {
        Entry e{};
        e.offset = in.flag() ? choose(in, kFileBytes) : in.below(static_cast<unsigned>(kFileBytes + 4096));
        e.newLength = in.below(2048);
        e.oldLength = in.flag() ? e.newLength : in.below(2048);
        // The hash covers only bytes the file has, and newLength is cut to match. With offset
        // 16000 and newLength 1000, 384 bytes are hashed and newLength becomes 384, while an
        // oldLength of 1000 taken from it earlier stays, so the old bytes reach past the end of
        // the file.
        if (e.offset < kFileBytes && in.below(4) != 0) {
            const auto inFile =
                static_cast<std::size_t>(std::min<std::uint64_t>(e.newLength, kFileBytes - e.offset));
            e.newHash = XXH3_64bits(f.data.data() + e.offset, inFile);
            if (inFile < e.newLength) e.newLength = inFile;
        } else {
            e.newHash = choose(in, 0);
        }
        for (std::uint64_t i = 0; i < e.oldLength; ++i) e.old.push_back(in.byte());
        entries.push_back(std::move(e));
    }
    Bytes body;
    std::uint64_t kept = 0;
    // Each entry is a 32-byte head followed directly by its old bytes; kept totals the old bytes
    // alone, without heads.
    for (const Entry& e : entries) {
        std::uint8_t head[32];
        storeLE64(head, e.offset);
        storeLE64(head + 8, e.newLength);
        storeLE64(head + 16, e.oldLength);
        storeLE64(head + 24, e.newHash);
        body.insert(body.end(), head, head + 32);
        body.insert(body.end(), e.old.begin(), e.old.end());
        kept += e.oldLength;
    }
    // Both names have five bytes, so the wrong one changes neither the record's layout nor its
    // length field.
    const std::string member = in.below(8) == 0 ? std::string("g.bin") : std::string("f.bin");
    // The bytes at 80..87 and 124..127 are not stored to below and stay zero.
    Bytes r(136, 0);
    const std::uint8_t magic[8] = {0x89, 'Z', 'V', 'D', 'U', 'N', 'D', 'O'};
    std::copy(magic, magic + 8, r.begin());
    storeLE32(&r[8], static_cast<std::uint32_t>(choose(in, 1)));
    storeLE32(&r[12], 136);
    storeLE64(&r[16], choose(in, static_cast<std::uint64_t>(st.st_dev)));
    storeLE64(&r[24], choose(in, static_cast<std::uint64_t>(st.st_ino)));
    storeLE64(&r[32], sizeBefore);
    storeLE64(&r[40], 1600000000);
    storeLE64(&r[48], in.below(1000));
    storeLE64(&r[56], sizeAfter);
    storeLE64(&r[64], choose(in, static_cast<std::uint64_t>(kRepaired.tv_sec)));
    storeLE64(&r[72], choose(in, static_cast<std::uint64_t>(kRepaired.tv_nsec)));
    storeLE64(&r[88], choose(in, entries.size()));
    storeLE64(&r[96], choose(in, body.size()));
    storeLE64(&r[104], choose(in, XXH3_64bits(body.data(), body.size())));
    storeLE64(&r[112], choose(in, kept));
    storeLE32(&r[120], static_cast<std::uint32_t>(choose(in, member.size())));
    r.insert(r.end(), member.begin(), member.end());
    // The header checksum covers the first 128 bytes and the member name, so every header field
    // must be stored before this point. The body is covered only through its own hash at offset
    // 104.
    Bytes checked(r.begin(), r.begin() + 128);
    checked.insert(checked.end(), member.begin(), member.end());
    storeLE64(&r[128], choose(in, XXH3_64bits(checked.data(), checked.size())));
    r.insert(r.end(), body.begin(), body.end());
    // Truncation comes after the checksums, which therefore still describe the whole record. The
    // result may be empty or, because of the + 1, of full length.
    if (in.below(16) == 0) r.resize(in.below(static_cast<unsigned>(r.size() + 1)));
    fuzz::writeFile(f.record, r);

    bool applied = false;
    // Only these two exceptions count as a refusal; any other escapes and ends the run as a crash.
    try {
        const File directory = openDirectory(f.dir);
        applyUndo(directory, undoNameFor("f.bin"), directory, "f.bin", "f.bin");
        applied = true;
    } catch (const BadInput&) {
    } catch (const IoError&) {
    }
    const Bytes now = fuzz::readFile(f.file);
    if (!applied) {
        FUZZ_CHECK(now == f.data, "a refused undo changed the file");
        struct stat after {};
        FUZZ_CHECK(stat(f.record.c_str(), &after) == 0, "a refused undo removed its record");
        return 0;
    }
    // The model: entries holding the new bytes get their old ones back, in order.
    Bytes model = f.data;
    for (const Entry& e : entries) {
        // Hashes are taken from the original data, not from the model, so an entry still counts
        // when an earlier one has overwritten its range. An empty range is hashed from a null
        // pointer because its offset may lie beyond the data.
        const bool holdsNew =
            e.newLength == 0 ? XXH3_64bits(nullptr, 0) == e.newHash
                             : e.offset + e.newLength <= f.data.size() &&
                                   XXH3_64bits(f.data.data() + e.offset, static_cast<std::size_t>(e.newLength)) ==
                                       e.newHash;
        if (!holdsNew) continue;
        // Old bytes may end past the model, which then grows with zeros in any gap: offset 16000
        // with 1000 old bytes gives 17000.
        if (model.size() < e.offset + e.oldLength) model.resize(static_cast<std::size_t>(e.offset + e.oldLength));
        std::copy(e.old.begin(), e.old.end(), model.begin() + static_cast<std::ptrdiff_t>(e.offset));
    }
    // The final size is set after all entries, so it cuts off what they wrote beyond it, or pads
    // with zeros when the old length is larger.
    model.resize(static_cast<std::size_t>(sizeBefore));
    FUZZ_CHECK(now == model, "an applied undo left other contents than its record gives");
    struct stat gone {};
    FUZZ_CHECK(stat(f.record.c_str(), &gone) != 0, "an applied undo left its record");
    return 0;
}

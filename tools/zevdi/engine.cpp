#include "engine.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "file_io.h"
#include "progress.h"
#include "sidecar_format.h"
#include "stripe_pipeline.h"

namespace zevdi::tool {

namespace {

using Clock = std::chrono::steady_clock;

std::string codeName(const RSCodeParams& c) {
    return "RS(" + std::to_string(c.codeLength) + "," + std::to_string(c.dataLength) + ")";
}

// The code and one interleaver per worker, built once; the code is shared.
class CodeObjects {
public:
    CodeObjects(const RSCodeParams& params, int depth, int workers) {
        if (Status s = zevcRSCodeCreate_8u(&params, &code_))
            throw BadInput("the code " + codeName(params) + " is refused: " + zevcStatusText(s));
        interleavers_.resize(static_cast<std::size_t>(workers), nullptr);
        for (auto& il : interleavers_)
            if (Status s = zevcInterleaverCreate_8u(code_, depth, &il))
                throw BadInput("interleave depth " + std::to_string(depth) + " is refused: " + zevcStatusText(s));
    }
    ~CodeObjects() {
        for (auto* il : interleavers_) zevcInterleaverDestroy_8u(il);
        zevcRSCodeDestroy_8u(code_);
    }
    CodeObjects(const CodeObjects&) = delete;
    CodeObjects& operator=(const CodeObjects&) = delete;

    const RSInterleaver_8u* interleaver(int worker) const { return interleavers_[static_cast<std::size_t>(worker)]; }

private:
    RSCode_8u* code_ = nullptr;
    std::vector<RSInterleaver_8u*> interleavers_;
};

int workerCount(const Settings& settings) {
    if (settings.threads > 0) return settings.threads;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Two slots per worker, within about 1 GiB of stripes.
int slotCount(int workers, std::uint64_t slotBytes) {
    constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;
    const std::uint64_t fit = std::max<std::uint64_t>(2, kBudget / std::max<std::uint64_t>(slotBytes, 1));
    return static_cast<int>(std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(workers), fit));
}

int chooseDepth(const Settings& settings, std::uint64_t fileLength) {
    const int k = settings.code.dataLength;
    const int parity = settings.code.codeLength - k;
    if (settings.depth > 0) return settings.depth;
    if (settings.burst > 0) {
        // A burst of b bytes covers at most ceil(b / D) + 1 rows of a stripe;
        // each row is one erasure per codeword, and n - k of them are corrected.
        if (parity < 2) throw BadInput("--burst needs a code with at least 2 parity symbols");
        const std::uint64_t depth = (settings.burst + parity - 2) / static_cast<std::uint64_t>(parity - 1);
        if (depth > static_cast<std::uint64_t>(kMaxDepth))
            throw BadInput("a burst of " + std::to_string(settings.burst) + " bytes needs a depth above " +
                           std::to_string(kMaxDepth) + "; choose a code with more parity");
        return static_cast<int>(depth);
    }
    // Small files get one short stripe, so that the parity stays (n - k) / k of the data.
    const std::uint64_t fit = (fileLength + static_cast<std::uint64_t>(k) - 1) / static_cast<std::uint64_t>(k);
    return static_cast<int>(std::clamp<std::uint64_t>(fit, 1, kDefaultDepth));
}

File openInput(const std::string& path) {
    try {
        return File::openRead(path);
    } catch (const IoError& e) {
        throw BadInput(e.what());
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

FileHash digest(XXH3_state_t* state) {
    const XXH128_hash_t h = XXH3_128bits_digest(state);
    return {h.low64, h.high64};
}

struct HashState {
    HashState() : state(XXH3_createState()) {
        if (!state) throw std::bad_alloc();
        XXH3_128bits_reset(state);
    }
    ~HashState() { XXH3_freeState(state); }
    HashState(const HashState&) = delete;
    HashState& operator=(const HashState&) = delete;
    XXH3_state_t* state;
};

// The file hash takes in a stripe's digest: its low half, then its high
// half, both little-endian.
void addDigest(XXH3_state_t* fileHash, const FileHash& stripe) {
    std::uint8_t bytes[16];
    storeLE64(bytes, stripe.low);
    storeLE64(bytes + 8, stripe.high);
    XXH3_128bits_update(fileHash, bytes, sizeof bytes);
}

FileHash stripeDigest(const std::uint8_t* data, std::size_t length) {
    const XXH128_hash_t d = XXH3_128bits(data, length);
    return {d.low64, d.high64};
}

// Where row r of a stripe lies: data rows in the data, parity rows in the parity.
struct RowSpan {
    std::uint8_t* bytes;
    int length;  // 0 for the data rows a short last stripe does not have
    int offset;  // in the stripe's data-then-parity addressing
};

RowSpan rowSpan(std::uint8_t* data, int dataLength, std::uint8_t* parity, int depth, int k, int r) {
    if (r < k) {
        const int start = r * depth;
        return {data + std::min(start, dataLength), std::clamp(dataLength - start, 0, depth), start};
    }
    const int start = (r - k) * depth;
    return {parity + start, depth, dataLength + start};
}

// ---- the sidecar header ---------------------------------------------------

struct FoundHeader {
    Header header;
    int badCopies = 0;
};

FoundHeader readHeader(const File& sidecar, std::uint64_t size) {
    std::vector<std::uint8_t> block(kHeaderBlock);
    bool sawMagic = false;
    std::uint32_t otherVersion = 0;
    auto tryBlock = [&](const std::uint8_t* b) -> std::optional<Header> {
        const DecodedHeader d = decodeHeader(b, kHeaderBlock);
        if (d.verdict == HeaderVerdict::Valid) return d.header;
        if (d.verdict != HeaderVerdict::NotZevdi) sawMagic = true;
        if (d.verdict == HeaderVerdict::OtherVersion) otherVersion = d.version;
        return std::nullopt;
    };
    auto tryAt = [&](std::uint64_t offset) -> std::optional<Header> {
        if (offset + kHeaderBlock > size || sidecar.readAt(block.data(), kHeaderBlock, offset) < kHeaderBlock)
            return std::nullopt;
        return tryBlock(block.data());
    };
    // The first copy, the last one, then the middle one, found by its place on
    // a block boundary.
    std::optional<Header> found = tryAt(0);
    if (!found && size >= kHeaderBlock) found = tryAt((size - kHeaderBlock) / kHeaderBlock * kHeaderBlock);
    if (!found) {
        std::vector<std::uint8_t> chunk(256 * kHeaderBlock);
        for (std::uint64_t at = kHeaderBlock; !found && at + kHeaderBlock <= size; at += chunk.size()) {
            const std::size_t got = sidecar.readAt(chunk.data(), chunk.size(), at);
            for (std::size_t b = 0; !found && b + kHeaderBlock <= got; b += kHeaderBlock)
                if (std::memcmp(&chunk[b], kMagic.data(), kMagic.size()) == 0) found = tryBlock(&chunk[b]);
        }
    }
    if (!found) {
        if (otherVersion != 0)
            throw BadInput(sidecar.path() + ": format version " + std::to_string(otherVersion) +
                           " is not supported (this zevdi reads version " + std::to_string(kFormatVersion) + ")");
        if (sawMagic) throw BadInput(sidecar.path() + ": every copy of the sidecar header is damaged");
        throw BadInput(sidecar.path() + ": not a zevdi sidecar");
    }
    FoundHeader result{*found, 0};
    const std::vector<std::uint8_t> expected = encodeHeader(*found);
    for (std::uint64_t offset : found->layout().headerOffsets()) {
        const bool same = offset + kHeaderBlock <= size &&
                          sidecar.readAt(block.data(), kHeaderBlock, offset) == kHeaderBlock && block == expected;
        result.badCopies += same ? 0 : 1;
    }
    return result;
}

// ---- one file and its sidecar, opened for checking -----------------------

struct Inspection {
    std::string file;           // as named
    std::string dataPath;       // symlinks followed
    std::string sidecarPath;    // as named
    std::string sidecarTarget;  // symlinks followed
    File data;
    File sidecar;
    struct stat dataStat {};
    struct stat sidecarStat {};
    Header header;
    Layout layout;
    int badHeaderCopies = 0;
};

Inspection inspect(const std::string& named) {
    Inspection in;
    in.file = named;
    // "x.zvd" names the pair as well as "x" does.
    if (named.size() > 4 && named.ends_with(".zvd") && !exists(named + ".zvd") &&
        exists(named.substr(0, named.size() - 4)))
        in.file = named.substr(0, named.size() - 4);
    in.sidecarPath = in.file + ".zvd";
    in.dataPath = resolvePath(in.file);
    in.sidecarTarget = resolvePath(in.sidecarPath);
    in.data = openInput(in.file);
    in.dataStat = in.data.status();
    in.sidecar = openInput(in.sidecarPath);
    in.sidecarStat = in.sidecar.status();
    FoundHeader found = readHeader(in.sidecar, static_cast<std::uint64_t>(in.sidecarStat.st_size));
    in.header = found.header;
    in.badHeaderCopies = found.badCopies;
    in.layout = in.header.layout();
    return in;
}

// The same pair, other files: the repaired copies.
Inspection reopen(const Inspection& in, const std::string& data, const std::string& sidecar) {
    Inspection out;
    out.file = in.file;
    out.sidecarPath = in.sidecarPath;
    out.data = File::openRead(data);
    out.dataStat = out.data.status();
    out.sidecar = File::openRead(sidecar);
    out.sidecarStat = out.sidecar.status();
    FoundHeader found = readHeader(out.sidecar, static_cast<std::uint64_t>(out.sidecarStat.st_size));
    out.header = found.header;
    out.badHeaderCopies = found.badCopies;
    out.layout = out.header.layout();
    return out;
}

// ---- checking and restoring stripes --------------------------------------

struct StripeResult {
    int badData = 0;
    int badParity = 0;
    int badRecords = 0;
    bool missingBytes = false;
    bool lost = false;
    bool clean = false;  // every row, record and byte as recorded, checked without a stripe buffer
    std::uint64_t correctedBytes = 0;
    FileHash digest;     // XXH3-128 of the stripe's data, restored where it was damaged
};

struct PassTotals {
    std::uint64_t damagedStripes = 0;
    std::uint64_t lostStripes = 0;
    std::uint64_t badDataRows = 0;
    std::uint64_t badParityRows = 0;
    std::uint64_t badRecords = 0;
    std::uint64_t correctedBytes = 0;
    bool missingBytes = false;
    std::vector<std::uint64_t> dataStripes;  // stripes whose data bytes change
    std::vector<char> clean;                 // per stripe: StripeResult::clean
    std::vector<FileHash> digests;           // per stripe: StripeResult::digest
    FileHash hash;
};

// Per slot: one stripe as read, its records and checksums.
struct Slot {
    std::vector<std::uint8_t> data, parity, recordA, recordB;
    std::vector<std::uint64_t> checksums, entriesA, entriesB;
    std::vector<char> good;
    StripeResult result;
};

// Per worker: the received stripe, kept while it is restored.
struct Scratch {
    std::vector<std::uint8_t> data, parity;
    std::vector<ByteRange> ranges;
    std::vector<std::uint64_t> changed;  // bytes restored in each row
    std::vector<std::pair<int, int>> runs;
    std::vector<char> goodAtFirst;
    std::vector<std::uint8_t> rows;  // a few rows at a time, for checking in cache
    std::unique_ptr<HashState> stripeHash;
};

class StripeChecker {
public:
    StripeChecker(const Inspection& in, const CodeObjects& codes, RSAlgorithm algorithm)
        : in_(in), l_(in.layout), codes_(codes), algorithm_(algorithm), n_(l_.n), k_(l_.k), depth_(l_.depth) {}

    void prepare(Slot& slot) const {
        slot.data.resize(l_.stripeData);
        slot.parity.resize(l_.stripeParity);
        slot.recordA.resize(l_.recordSize);
        slot.recordB.resize(l_.recordSize);
        slot.checksums.resize(static_cast<std::size_t>(n_));
        slot.entriesA.resize(static_cast<std::size_t>(n_));
        slot.entriesB.resize(static_cast<std::size_t>(n_));
        slot.good.resize(static_cast<std::size_t>(n_));
    }
    void prepare(Scratch& scratch) const {
        scratch.data.resize(l_.stripeData);
        scratch.parity.resize(l_.stripeParity);
        scratch.ranges.resize(static_cast<std::size_t>(n_));
        scratch.changed.resize(static_cast<std::size_t>(n_));
        scratch.runs.reserve(static_cast<std::size_t>(n_));
        scratch.rows.resize(static_cast<std::size_t>(rowsPerRead()) * static_cast<std::size_t>(depth_));
        scratch.stripeHash = std::make_unique<HashState>();
    }

    // Checks stripe s a few rows at a time, in a buffer that stays in cache,
    // and tells whether it is clean; only a stripe that is not is read whole.
    bool quickCheck(std::uint64_t s, Slot& slot, Scratch& scratch) const {
        StripeResult& r = slot.result;
        r = StripeResult{};
        const int length = l_.stripeLength(s);
        const std::uint64_t offset = l_.stripeOffset(s);
        if (offset + static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(in_.dataStat.st_size))
            return false;
        if (!readWhole(slot.recordA, l_.recordOffsetA(s)) || !readWhole(slot.recordB, l_.recordOffsetB(s)) ||
            slot.recordA != slot.recordB || !decodeRecord(slot.recordA.data(), n_, s, slot.entriesA.data()))
            return false;
        XXH3_state_t* hash = scratch.stripeHash->state;
        XXH3_128bits_reset(hash);
        const int step = rowsPerRead();
        for (int first = 0; first < n_;) {
            const int last = std::min(first + step, n_);
            // Reads never mix data rows and parity rows, which lie in two files.
            const int end = first < k_ ? std::min(last, k_) : last;
            std::size_t bytes;
            std::uint64_t at;
            if (first < k_) {
                const int from = std::min(first * depth_, length);
                bytes = static_cast<std::size_t>(std::min(end * depth_, length) - from);
                at = offset + static_cast<std::uint64_t>(from);
                if (bytes > 0 && in_.data.readAt(scratch.rows.data(), bytes, at) != bytes) return false;
                XXH3_128bits_update(hash, scratch.rows.data(), bytes);
            } else {
                bytes = static_cast<std::size_t>(end - first) * static_cast<std::size_t>(depth_);
                at = l_.parityOffset(s) + static_cast<std::uint64_t>(first - k_) * static_cast<std::uint64_t>(depth_);
                if (in_.sidecar.readAt(scratch.rows.data(), bytes, at) != bytes) return false;
            }
            for (int row = first; row < end; ++row) {
                const int start = row < k_ ? row * depth_ : (row - k_) * depth_;
                const int base = row < k_ ? first * depth_ : (first - k_) * depth_;
                const int rowLength = row < k_ ? std::clamp(length - start, 0, depth_) : depth_;
                if (rowLength == 0) continue;
                if (rowChecksum(scratch.rows.data() + (start - base), static_cast<std::size_t>(rowLength), s, n_,
                                row) != slot.entriesA[static_cast<std::size_t>(row)])
                    return false;
            }
            first = end;
        }
        const XXH128_hash_t d = XXH3_128bits_digest(hash);
        r.digest = {d.low64, d.high64};
        r.clean = true;
        return true;
    }

    // Reads stripe s whole, finds its bad rows and restores them in memory.
    void check(std::uint64_t s, Slot& slot, Scratch& scratch, int worker) const {
        restore(s, slot, scratch, worker);
        slot.result.digest = stripeDigest(slot.data.data(), static_cast<std::size_t>(l_.stripeLength(s)));
    }

private:
    void restore(std::uint64_t s, Slot& slot, Scratch& scratch, int worker) const {
        StripeResult& r = slot.result;
        r = StripeResult{};
        const int length = l_.stripeLength(s);
        const std::uint64_t offset = l_.stripeOffset(s);
        const auto actual = static_cast<std::uint64_t>(in_.dataStat.st_size);
        const std::size_t want = actual > offset ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                       static_cast<std::uint64_t>(length), actual - offset))
                                                 : 0;
        const std::size_t got = in_.data.readAt(slot.data.data(), want, offset);
        std::fill(slot.data.begin() + static_cast<std::ptrdiff_t>(got), slot.data.begin() + length, 0);
        r.missingBytes = got < static_cast<std::size_t>(length);
        readOrZero(slot.parity, l_.parityOffset(s));
        readOrZero(slot.recordA, l_.recordOffsetA(s));
        readOrZero(slot.recordB, l_.recordOffsetB(s));
        const bool validA = decodeRecord(slot.recordA.data(), n_, s, slot.entriesA.data());
        const bool validB = decodeRecord(slot.recordB.data(), n_, s, slot.entriesB.data());
        r.badRecords = !validA + !validB;
        const bool trusted = validA || validB;
        if (!validA) readRecordEntries(slot.recordA.data(), n_, slot.entriesA.data());
        if (!validB) readRecordEntries(slot.recordB.data(), n_, slot.entriesB.data());
        // A row is good when its checksum is one a valid record holds; with
        // neither record valid, when it is either record's entry.
        auto matches = [&](int row) {
            const std::uint64_t c = slot.checksums[static_cast<std::size_t>(row)];
            const std::uint64_t a = slot.entriesA[static_cast<std::size_t>(row)];
            const std::uint64_t b = slot.entriesB[static_cast<std::size_t>(row)];
            return ((validA || !trusted) && c == a) || ((validB || !trusted) && c == b);
        };
        int bad = 0;
        for (int row = 0; row < n_; ++row) {
            const RowSpan span = rowSpan(slot.data.data(), length, slot.parity.data(), depth_, k_, row);
            checksum(slot, s, row, span);
            const bool good = span.length == 0 || matches(row);
            slot.good[static_cast<std::size_t>(row)] = good;
            bad += good ? 0 : 1;
        }
        if (bad == 0) return;

        // The scratch copy holds, row by row, the bytes known right: as
        // received for the good rows, as restored for each row once it checks.
        std::memcpy(scratch.data.data(), slot.data.data(), static_cast<std::size_t>(length));
        std::memcpy(scratch.parity.data(), slot.parity.data(), slot.parity.size());
        std::vector<char>& goodAtFirst = scratch.goodAtFirst;
        goodAtFirst = slot.good;
        std::vector<std::uint64_t>& changed = scratch.changed;
        std::fill(changed.begin(), changed.end(), 0);
        auto differing = [&](int row) {
            const RowSpan now = rowSpan(slot.data.data(), length, slot.parity.data(), depth_, k_, row);
            const RowSpan was = rowSpan(scratch.data.data(), length, scratch.parity.data(), depth_, k_, row);
            std::uint64_t count = 0;
            for (int i = 0; i < now.length; ++i) count += now.bytes[i] != was.bytes[i];
            return count;
        };
        bool lastDecodeWhole = false;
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
            const int ranges = kind == Round::AllErased  ? badRowRanges(slot, length, scratch)
                               : kind == Round::RunsErased ? badRunRanges(slot, length, scratch)
                                                          : 0;
            if (kind == Round::RunsErased && ranges == 0) break;
            RSStripeReport report{};
            report.size = sizeof report;
            const Status status = zevcStripeDecode_8u(codes_.interleaver(worker), algorithm_, slot.data.data(), length,
                                                      slot.parity.data(), scratch.ranges.data(), ranges, &report);
            if (status != StatusOk && status != StatusStripeDamaged)
                throw std::logic_error(std::string("stripe decoding refused: ") + zevcStatusText(status));
            lastDecodeWhole = status == StatusOk;
            int nowBad = 0;
            for (int row = 0; row < n_; ++row) {
                const RowSpan span = rowSpan(slot.data.data(), length, slot.parity.data(), depth_, k_, row);
                const RowSpan known = rowSpan(scratch.data.data(), length, scratch.parity.data(), depth_, k_, row);
                if (slot.good[static_cast<std::size_t>(row)]) {
                    std::memcpy(span.bytes, known.bytes, static_cast<std::size_t>(span.length));
                    continue;
                }
                checksum(slot, s, row, span);
                if (!matches(row)) {
                    ++nowBad;
                    continue;
                }
                slot.good[static_cast<std::size_t>(row)] = 1;
                changed[static_cast<std::size_t>(row)] = differing(row);
                std::memcpy(known.bytes, span.bytes, static_cast<std::size_t>(span.length));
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
        // stripe whose every codeword decoded is accepted, and the hash of the
        // whole file has the last word.
        r.lost = bad > 0 && (trusted || !lastDecodeWhole);
        for (int row = 0; row < n_; ++row) {
            if (!slot.good[static_cast<std::size_t>(row)]) changed[static_cast<std::size_t>(row)] = differing(row);
            r.correctedBytes += changed[static_cast<std::size_t>(row)];
            const bool badRow = trusted ? !goodAtFirst[static_cast<std::size_t>(row)]
                                        : changed[static_cast<std::size_t>(row)] > 0;
            if (!badRow) continue;
            if (row < k_)
                ++r.badData;
            else
                ++r.badParity;
        }
    }

public:
    // The record of the stripe as it now stands.
    void encodeCurrentRecord(std::uint64_t s, Slot& slot) const {
        encodeRecord(slot.checksums.data(), n_, s, slot.recordA.data());
    }

private:
    int rowsPerRead() const { return std::max(1, 65536 / depth_); }

    bool readWhole(std::vector<std::uint8_t>& buffer, std::uint64_t offset) const {
        return in_.sidecar.readAt(buffer.data(), buffer.size(), offset) == buffer.size();
    }

    // Every bad row as an erasure range; the count of ranges.
    int badRowRanges(Slot& slot, int length, Scratch& scratch) const {
        int ranges = 0;
        for (int row = 0; row < n_; ++row)
            if (!slot.good[static_cast<std::size_t>(row)]) addRange(slot, length, scratch, row, ranges);
        return ranges;
    }

    // The runs of two or more adjacent bad rows, longest first, within
    // n - k - 2 erasures so that each codeword keeps room for an error.
    int badRunRanges(Slot& slot, int length, Scratch& scratch) const {
        std::vector<std::pair<int, int>>& runs = scratch.runs;  // (length, first row)
        runs.clear();
        for (int row = 0; row < n_;) {
            if (slot.good[static_cast<std::size_t>(row)]) {
                ++row;
                continue;
            }
            const int first = row;
            // Data and parity rows are apart in the file: a run stops at k.
            while (row < n_ && !slot.good[static_cast<std::size_t>(row)] && (row != k_ || row == first)) ++row;
            if (row - first >= 2) runs.emplace_back(row - first, first);
        }
        std::sort(runs.begin(), runs.end(), [](auto a, auto b) { return a.first > b.first; });
        int ranges = 0, budget = n_ - k_ - 2;
        for (const auto& [runLength, first] : runs) {
            if (runLength > budget) continue;
            budget -= runLength;
            for (int row = first; row < first + runLength; ++row) addRange(slot, length, scratch, row, ranges);
        }
        return ranges;
    }

    void addRange(Slot& slot, int length, Scratch& scratch, int row, int& ranges) const {
        const RowSpan span = rowSpan(slot.data.data(), length, slot.parity.data(), depth_, k_, row);
        scratch.ranges[static_cast<std::size_t>(ranges++)] = {span.offset, span.length};
    }

    void readOrZero(std::vector<std::uint8_t>& buffer, std::uint64_t offset) const {
        const std::size_t got = in_.sidecar.readAt(buffer.data(), buffer.size(), offset);
        std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got), buffer.end(), 0);
    }
    void checksum(Slot& slot, std::uint64_t s, int row, const RowSpan& span) const {
        slot.checksums[static_cast<std::size_t>(row)] =
            rowChecksum(span.bytes, static_cast<std::size_t>(span.length), s, n_, row);
    }

    const Inspection& in_;
    const Layout& l_;
    const CodeObjects& codes_;
    RSAlgorithm algorithm_;
    int n_, k_, depth_;
};

struct PassTargets {
    const File* data = nullptr;     // receives every stripe's data
    const File* sidecar = nullptr;  // receives every stripe's parity and records
    const PassTotals* first = nullptr;  // the check before: its clean stripes are copied as they stand
};

// Stripe s into the targets: a clean one copied from the originals, a
// restored one from its slot.
void writeStripe(const Inspection& in, const StripeChecker& checker, const PassTargets& targets, std::uint64_t s,
                 Slot& slot) {
    const Layout& l = in.layout;
    const auto length = static_cast<std::size_t>(l.stripeLength(s));
    if (slot.result.clean) {
        if (targets.data) in.data.copyTo(*targets.data, l.stripeOffset(s), l.stripeOffset(s), length);
        if (targets.sidecar) {
            in.sidecar.copyTo(*targets.sidecar, l.parityOffset(s), l.parityOffset(s), l.stripeParity);
            in.sidecar.copyTo(*targets.sidecar, l.recordOffsetA(s), l.recordOffsetA(s), l.recordSize);
            in.sidecar.copyTo(*targets.sidecar, l.recordOffsetA(s), l.recordOffsetB(s), l.recordSize);
        }
        return;
    }
    if (targets.data) targets.data->writeAt(slot.data.data(), length, l.stripeOffset(s));
    if (targets.sidecar) {
        checker.encodeCurrentRecord(s, slot);
        targets.sidecar->writeAt(slot.parity.data(), slot.parity.size(), l.parityOffset(s));
        targets.sidecar->writeAt(slot.recordA.data(), slot.recordA.size(), l.recordOffsetA(s));
        targets.sidecar->writeAt(slot.recordA.data(), slot.recordA.size(), l.recordOffsetB(s));
    }
}

// One pass over the stripes: checks them (and restores the damaged ones in
// memory), or with targets, writes the restored file and sidecar.  The file
// hash is XXH3-128 of the stripes' XXH3-128 digests in order.
// With quickOnly, a stripe that is not clean is only marked so: its damage is
// counted, and restored, by the writing pass that follows.
PassTotals checkPass(const Inspection& in, const Settings& settings, const CodeObjects& codes, int workers,
                     const PassTargets& targets, const std::string& label, bool quickOnly = false) {
    const Layout& l = in.layout;
    const StripeChecker checker(in, codes, settings.algorithm);
    const int slots = slotCount(workers, l.stripeData + l.stripeParity);
    workers = std::min(workers, slots);
    std::vector<Slot> slotBuffers(static_cast<std::size_t>(slots));
    for (auto& slot : slotBuffers) checker.prepare(slot);
    std::vector<Scratch> scratch(static_cast<std::size_t>(workers));
    for (auto& sc : scratch) checker.prepare(sc);

    PassTotals totals;
    std::uint64_t writtenBack = 0;  // data bytes handed to writeback so far
    totals.clean.resize(l.stripes);
    totals.digests.resize(l.stripes);
    HashState hash;
    Progress progress(settings.progress, label, l.fileLength);
    runStripes(
        l.stripes, workers, slots,
        [&](std::uint64_t s, int slotIndex, int worker) {
            Slot& slot = slotBuffers[static_cast<std::size_t>(slotIndex)];
            Scratch& sc = scratch[static_cast<std::size_t>(worker)];
            if (!targets.first) {
                if (!checker.quickCheck(s, slot, sc)) {
                    if (quickOnly)
                        slot.result = StripeResult{};
                    else
                        checker.check(s, slot, sc, worker);
                }
                return;
            }
            if (targets.first->clean[s]) {
                slot.result = StripeResult{};
                slot.result.clean = true;
                slot.result.digest = targets.first->digests[s];
                return;
            }
            checker.check(s, slot, sc, worker);
        },
        [&](std::uint64_t s, int slotIndex) {
            // Writes go out here, in order, from one thread: writers to one
            // file would only contend for its lock.
            Slot& slot = slotBuffers[static_cast<std::size_t>(slotIndex)];
            if (targets.first && !slot.result.lost) {
                writeStripe(in, checker, targets, s, slot);
                constexpr std::uint64_t kWritebackStep = 32u << 20;
                const std::uint64_t end = l.stripeOffset(s) + static_cast<std::uint64_t>(l.stripeLength(s));
                if (targets.data && (end - writtenBack >= kWritebackStep || s + 1 == l.stripes)) {
                    targets.data->startWriteback(writtenBack, end - writtenBack);
                    writtenBack = end;
                }
            }
            const StripeResult& r = slotBuffers[static_cast<std::size_t>(slotIndex)].result;
            addDigest(hash.state, r.digest);
            totals.clean[s] = r.clean;
            totals.digests[s] = r.digest;
            if (r.badData > 0 || r.missingBytes) totals.dataStripes.push_back(s);
            if (r.badData > 0 || r.badParity > 0 || r.missingBytes) ++totals.damagedStripes;
            totals.lostStripes += r.lost;
            totals.badDataRows += static_cast<std::uint64_t>(r.badData);
            totals.badParityRows += static_cast<std::uint64_t>(r.badParity);
            totals.badRecords += static_cast<std::uint64_t>(r.badRecords);
            totals.correctedBytes += r.correctedBytes;
            totals.missingBytes |= r.missingBytes;
            progress.advance(static_cast<std::uint64_t>(l.stripeLength(s)));
            if (targets.data && s == l.stripes / 2) faultPoint("repair-half");
        });
    totals.hash = digest(hash.state);
    return totals;
}

FileReport reportOf(const Inspection& in, const PassTotals& t) {
    FileReport r;
    r.file = in.file;
    r.sidecar = in.sidecarPath;
    r.code = in.header.code;
    r.depth = in.header.depth;
    r.recordedLength = in.header.fileLength;
    r.actualLength = static_cast<std::uint64_t>(in.dataStat.st_size);
    r.sidecarLength = static_cast<std::uint64_t>(in.sidecarStat.st_size);
    r.stripes = in.layout.stripes;
    r.damagedStripes = t.damagedStripes;
    r.lostStripes = t.lostStripes;
    r.badDataRows = t.badDataRows;
    r.badParityRows = t.badParityRows;
    r.badRecords = t.badRecords;
    r.badHeaderCopies = in.badHeaderCopies;
    r.correctedBytes = t.correctedBytes;
    r.hashMatches = t.hash == in.header.fileHash;
    r.dataDamaged = t.badDataRows > 0 || t.missingBytes || r.actualLength != r.recordedLength;
    r.sidecarDamaged = in.badHeaderCopies > 0 || t.badParityRows > 0 || t.badRecords > 0 ||
                       r.sidecarLength != in.layout.sidecarLength;
    const bool lost = t.lostStripes > 0 || !r.hashMatches;
    if (lost && in.header.name != baseName(in.file))
        throw BadInput(in.sidecarPath + ": the sidecar of '" + in.header.name + "', whose contents differ from '" +
                       baseName(in.file) + "'");
    r.outcome = lost ? Outcome::Lost : (r.dataDamaged || r.sidecarDamaged) ? Outcome::Repairable : Outcome::Intact;
    return r;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeHeaders(const File& sidecar, const Header& header) {
    const std::vector<std::uint8_t> block = encodeHeader(header);
    for (std::uint64_t offset : header.layout().headerOffsets()) sidecar.writeAt(block.data(), block.size(), offset);
}

}  // namespace

// ---- protect --------------------------------------------------------------

FileReport protectFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    File data = openInput(file);
    const struct stat before = data.status();
    const std::string sidecarPath = file + ".zvd";
    if (exists(sidecarPath) && !settings.force)
        throw BadInput(sidecarPath + ": already exists (--force replaces it)");
    data.lockForWriting();
    const File sidecarLock = lockIfPresent(sidecarPath);
    removeStaleTemps({resolvePath(file), resolvePath(sidecarPath)}, /*remove=*/true);

    Header header;
    header.code = settings.code;
    header.fileLength = static_cast<std::uint64_t>(before.st_size);
    header.depth = chooseDepth(settings, header.fileLength);
    header.name = baseName(file);
    if (header.name.size() > kMaxNameBytes) throw BadInput(file + ": the name is too long to record");
    const Layout l = header.layout();
    if (l.stripeData + l.stripeParity > (std::uint64_t{1} << 31) - 1)
        throw BadInput("interleave depth " + std::to_string(header.depth) + " makes stripes too long");
    int workers = workerCount(settings);
    const CodeObjects codes(header.code, header.depth, workers);

    const std::string target = resolvePath(sidecarPath);
    TempFile temp(target);
    const File& out = temp.file();
    if (fchmod(out.fd(), before.st_mode & 0666) != 0) throw IoError(temp.path() + ": " + errnoText(errno));
    out.truncate(l.sidecarLength);

    const int slots = slotCount(workers, l.stripeData + l.stripeParity);
    workers = std::min(workers, slots);
    struct ProtectSlot {
        std::vector<std::uint8_t> data, parity, record;
        std::vector<std::uint64_t> checksums;
        FileHash digest;
    };
    std::vector<ProtectSlot> buffers(static_cast<std::size_t>(slots));
    for (auto& b : buffers) {
        b.data.resize(l.stripeData);
        b.parity.resize(l.stripeParity);
        b.record.resize(l.recordSize);
        b.checksums.resize(static_cast<std::size_t>(l.n));
    }
    HashState hash;
    {
        Progress progress(settings.progress, "protect " + baseName(file), l.fileLength);
        runStripes(
            l.stripes, workers, slots,
            [&](std::uint64_t s, int slotIndex, int worker) {
                ProtectSlot& b = buffers[static_cast<std::size_t>(slotIndex)];
                const int length = l.stripeLength(s);
                if (data.readAt(b.data.data(), static_cast<std::size_t>(length), l.stripeOffset(s)) !=
                    static_cast<std::size_t>(length))
                    throw IoError(file + ": the file changed while it was read");
                if (Status st = zevcStripeEncode_8u(codes.interleaver(worker), b.data.data(), length, b.parity.data()))
                    throw std::logic_error(std::string("stripe encoding refused: ") + zevcStatusText(st));
                for (int row = 0; row < l.n; ++row) {
                    const RowSpan span = rowSpan(b.data.data(), length, b.parity.data(), l.depth, l.k, row);
                    b.checksums[static_cast<std::size_t>(row)] =
                        rowChecksum(span.bytes, static_cast<std::size_t>(span.length), s, l.n, row);
                }
                encodeRecord(b.checksums.data(), l.n, s, b.record.data());
                b.digest = stripeDigest(b.data.data(), static_cast<std::size_t>(length));
                out.writeAt(b.parity.data(), b.parity.size(), l.parityOffset(s));
                out.writeAt(b.record.data(), b.record.size(), l.recordOffsetA(s));
                out.writeAt(b.record.data(), b.record.size(), l.recordOffsetB(s));
            },
            [&](std::uint64_t s, int slotIndex) {
                addDigest(hash.state, buffers[static_cast<std::size_t>(slotIndex)].digest);
                progress.advance(static_cast<std::uint64_t>(l.stripeLength(s)));
            });
    }
    const struct stat after = data.status();
    if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        throw IoError(file + ": the file changed while it was read");
    header.fileHash = digest(hash.state);
    writeHeaders(out, header);
    temp.commitTo(target);

    FileReport r;
    r.file = file;
    r.sidecar = sidecarPath;
    r.outcome = Outcome::Protected;
    r.code = header.code;
    r.depth = header.depth;
    r.recordedLength = r.actualLength = header.fileLength;
    r.sidecarLength = l.sidecarLength;
    r.stripes = l.stripes;
    r.hashMatches = true;
    r.seconds = secondsSince(start);
    return r;
}

// ---- verify ---------------------------------------------------------------

FileReport verifyFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    const Inspection in = inspect(file);
    removeStaleTemps({in.dataPath, in.sidecarTarget}, /*remove=*/false);
    const int workers = workerCount(settings);
    const CodeObjects codes(in.header.code, in.header.depth, workers);
    FileReport r = reportOf(in, checkPass(in, settings, codes, workers, {}, "verify " + baseName(in.file)));
    r.seconds = secondsSince(start);
    return r;
}

// ---- repair ---------------------------------------------------------------

FileReport repairFile(const std::string& file, const Settings& settings) {
    const auto start = Clock::now();
    const Inspection in = inspect(file);
    in.data.lockForWriting();
    in.sidecar.lockForWriting();
    removeStaleTemps({in.dataPath, in.sidecarTarget}, /*remove=*/true);
    const int workers = workerCount(settings);
    const CodeObjects codes(in.header.code, in.header.depth, workers);
    // The first pass only finds the stripes that are not clean; the second
    // restores those (once) while it writes, to temporary files that are
    // dropped unless everything checks.
    const PassTotals first =
        checkPass(in, settings, codes, workers, {}, "check " + baseName(in.file), /*quickOnly=*/true);
    const bool allClean = std::all_of(first.clean.begin(), first.clean.end(), [](char c) { return c != 0; });
    const bool toOutput = !settings.output.empty();
    FileReport r;
    if (allClean) {
        r = reportOf(in, first);
        if (r.outcome == Outcome::Lost || (r.outcome == Outcome::Intact && !toOutput)) {
            r.seconds = secondsSince(start);
            return r;
        }
    }
    const bool sidecarLevelDamage = in.badHeaderCopies > 0 ||
                                    static_cast<std::uint64_t>(in.sidecarStat.st_size) != in.layout.sidecarLength;
    const bool writeData = toOutput || !allClean || r.dataDamaged;
    const bool writeSidecar = !toOutput && (!allClean || sidecarLevelDamage);
    const std::string dataTarget = toOutput ? resolvePath(settings.output) : in.dataPath;
    struct stat outputStat {};
    const bool outputIsSpecial =
        toOutput && stat(dataTarget.c_str(), &outputStat) == 0 && !S_ISREG(outputStat.st_mode);
    std::optional<TempFile> dataTemp;
    File direct;
    if (writeData && outputIsSpecial)
        direct = File::openWrite(dataTarget);
    else if (writeData)
        dataTemp.emplace(dataTarget);
    std::optional<TempFile> sidecarTemp;
    if (writeSidecar) {
        sidecarTemp.emplace(in.sidecarTarget);
        sidecarTemp->file().truncate(in.layout.sidecarLength);
        writeHeaders(sidecarTemp->file(), in.header);
    }
    PassTargets targets;
    if (writeData) targets.data = dataTemp ? &dataTemp->file() : &direct;
    if (writeSidecar) targets.sidecar = &sidecarTemp->file();
    targets.first = &first;
    const PassTotals second = checkPass(in, settings, codes, workers, targets, "repair " + baseName(in.file));
    r = reportOf(in, second);  // a foreign sidecar is refused here, its temporary files dropped
    if (r.outcome == Outcome::Lost) {
        r.seconds = secondsSince(start);
        return r;
    }
    // Copies made before the damage was known, and not needed after all.
    if (dataTemp && !r.dataDamaged && !toOutput) dataTemp.reset();
    if (sidecarTemp && !r.sidecarDamaged) sidecarTemp.reset();
    // The written copies are read back and checked as a pair before anything
    // replaces the originals (a device given as --output cannot be read back).
    if (dataTemp) dataTemp->file().sync();
    if (sidecarTemp) sidecarTemp->file().sync();
    if (!direct.isOpen()) {
        const Inspection written =
            reopen(in, dataTemp ? dataTemp->path() : in.file, sidecarTemp ? sidecarTemp->path() : in.sidecarPath);
        const PassTotals check = checkPass(written, settings, codes, workers, {}, "check " + baseName(in.file));
        const bool dataRight = check.badDataRows == 0 && !check.missingBytes && check.lostStripes == 0 &&
                               check.hash == in.header.fileHash &&
                               static_cast<std::uint64_t>(written.dataStat.st_size) == in.header.fileLength;
        const bool sidecarRight =
            !sidecarTemp || (check.badParityRows == 0 && check.badRecords == 0 && written.badHeaderCopies == 0);
        if (!dataRight || !sidecarRight)
            throw IoError(in.file + ": the repaired copy reads back differently; nothing was replaced");
    }

    in.data.requireUnchanged(in.dataStat);
    in.sidecar.requireUnchanged(in.sidecarStat);
    std::vector<std::string> written;
    const auto actualLength = static_cast<std::uint64_t>(in.dataStat.st_size);
    if (dataTemp && !toOutput && actualLength > in.header.fileLength)
        written.push_back(keepBytesBeyond(in.data, in.header.fileLength, actualLength, in.dataPath) +
                          " (the bytes past the recorded length)");
    if (direct.isOpen()) {
        direct.sync();
        direct.close();
        written.push_back(dataTarget);
    } else if (dataTemp && toOutput) {
        if (fchmod(dataTemp->file().fd(), in.dataStat.st_mode & 0777) != 0)
            throw IoError(dataTemp->path() + ": " + errnoText(errno));
        setTimes(dataTemp->file(), in.dataStat);
        dataTemp->commitTo(dataTarget);
        written.push_back(dataTarget);
    } else if (dataTemp && in.dataStat.st_nlink > 1) {
        // Renaming would break the other links: the checked copy is written
        // into the file itself, stripe by stripe where it changed.
        const File& copy = dataTemp->file();
        copy.sync();
        faultPoint("data-synced");
        const File original = File::openWrite(in.dataPath);
        std::vector<std::uint8_t> buffer(in.layout.stripeData);
        for (std::uint64_t s : second.dataStripes) {
            const auto length = static_cast<std::size_t>(in.layout.stripeLength(s));
            if (copy.readAt(buffer.data(), length, in.layout.stripeOffset(s)) != length)
                throw IoError(dataTemp->path() + ": shorter than it was written");
            original.writeAt(buffer.data(), length, in.layout.stripeOffset(s));
            faultPoint("inplace-stripe");
        }
        original.truncate(in.header.fileLength);
        setTimes(original, in.dataStat);
        original.sync();
        dataTemp->discard();
        written.push_back(in.file + " (in place)");
    } else if (dataTemp) {
        copyMetadata(dataTemp->file(), in.dataStat);
        dataTemp->file().sync();
        faultPoint("data-synced");
        dataTemp->commitTo(in.dataPath);
        written.push_back(in.file);
    }
    faultPoint("data-committed");
    if (sidecarTemp) {
        copyMetadata(sidecarTemp->file(), in.sidecarStat);
        sidecarTemp->commitTo(in.sidecarTarget);
        written.push_back(in.sidecarPath);
    }
    for (const auto& w : written) r.written += (r.written.empty() ? "" : ", ") + w;
    r.outcome = Outcome::Repaired;
    r.seconds = secondsSince(start);
    return r;
}

}  // namespace zevdi::tool

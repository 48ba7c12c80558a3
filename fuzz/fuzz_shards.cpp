// SPDX-License-Identifier: MIT
// Shard codes from fuzzed shapes, matrices, shards and patterns: the parity
// against shift-and-add arithmetic over the code's matrix, reconstruction of
// a fuzzed pattern (any indices, repeats, counts), encoding by parts and an
// update against the encoding, and every refused call writing nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "zevdi_codec.h"

namespace {

// GF(2^8) mod 0x11D by shift and add.
std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    // Each round reduces x before using it, so x stays below 256 when it is added and the product
    // never needs a reduction of its own. With a = 0x80 and b = 2, x becomes 0x100 in round 1, is
    // reduced to 0x1D, and 0x1D is the result.
    unsigned product = 0, x = a;
    for (int i = 0; i < 8; ++i, x <<= 1) {
        if (x & 0x100) x ^= 0x11D;
        if (b & (1u << i)) product ^= x;
    }
    return static_cast<std::uint8_t>(product);
}

// A set of equally long, zero-filled shards. blocks owns the memory and pointers holds the same
// shards in the same order, in the array form the codec calls take. The destructor deletes the
// blocks, so a copy would delete them twice; hence no copying.
struct Shards {
    std::size_t length;
    std::vector<fuzz::Block*> blocks;
    std::vector<std::uint8_t*> pointers;
    Shards(int count, std::size_t length_) : length(length_) {
        for (int i = 0; i < count; ++i) {
            blocks.push_back(new fuzz::Block(length, 0));
            pointers.push_back(blocks.back()->data());
        }
    }
    ~Shards() {
        for (fuzz::Block* b : blocks) delete b;
    }
    Shards(const Shards&) = delete;
    Shards& operator=(const Shards&) = delete;
    // Joins the shards in index order, so byte b of shard j lands at j * length + b. Comparing two
    // results covers data and parity at once.
    std::vector<std::uint8_t> all() const {
        std::vector<std::uint8_t> out;
        for (const fuzz::Block* b : blocks) {
            const auto s = b->snapshot();
            out.insert(out.end(), s.begin(), s.end());
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const int k = 1 + static_cast<int>(in.below(48));
    const int m = 1 + static_cast<int>(in.below(24));
    const auto kind = static_cast<RSShardMatrix>(in.below(5));
    const std::size_t length = 1 + in.below(300);
    const int n = k + m;

    // Drawn whatever the kind, so the choice of matrix does not shift the meaning of the input
    // bytes that follow.
    std::vector<std::uint8_t> custom(static_cast<std::size_t>(k * m));
    for (std::uint8_t& c : custom) c = in.byte();
    RSCode_8u* rs = nullptr;
    const RSCodeParams rsParams{8, 0x11D, n, k, static_cast<int>(in.below(255)), 1, 0};
    // Only this kind needs an RS code, and parameters refused there end the input. For the other
    // kinds rs stays null.
    if (kind == RSShardMatrixRSCode && zevcRSCodeCreate_8u(&rsParams, &rs) != StatusOk) return 0;
    const RSShardParams params{k, m, kind, rs, custom.data()};
    int codeSize = 0;
    FUZZ_CHECK(zevcShardCodeGetSize_8u(&params, &codeSize) == StatusOk, "k %d m %d kind %d", k, m, kind);
    // Exactly the reported size, so that size has to be enough for init and for every later use of
    // the code.
    fuzz::Block codeBlock(static_cast<std::size_t>(codeSize));
    auto* const code = reinterpret_cast<RSShardCode_8u*>(codeBlock.data());
    FUZZ_CHECK(zevcShardCodeInit_8u(&params, code) == StatusOk, "init");
    // The shard code is used from here on without rs, so it must hold all it needs once init
    // returns.
    zevcRSCodeDestroy_8u(rs);
    std::vector<std::uint8_t> matrix(static_cast<std::size_t>(k * m));
    FUZZ_CHECK(zevcShardCodeGetMatrix_8u(code, matrix.data(), k * m) == StatusOk, "matrix");
    if (kind == RSShardMatrixCustom) FUZZ_CHECK(matrix == custom, "custom matrix not kept");

    // Shards 0 to k - 1 are data, k to n - 1 parity.
    Shards shards(n, length);
    for (int j = 0; j < k; ++j) {
        for (std::size_t b = 0; b < length; ++b) shards.pointers[static_cast<std::size_t>(j)][b] = in.byte();
    }
    FUZZ_CHECK(zevcShardEncode_8u(code, shards.pointers.data(), shards.pointers.data() + k, length) == StatusOk,
               "encode");
    for (int i = 0; i < m; ++i) {
        for (std::size_t b = 0; b < length; ++b) {
            std::uint8_t sum = 0;
            // The matrix is stored by rows, one per parity shard: with k = 2, parity 1 uses
            // elements 2 and 3.
            for (int j = 0; j < k; ++j) sum ^= mul(matrix[static_cast<std::size_t>(k * i + j)], shards.pointers[static_cast<std::size_t>(j)][b]);
            FUZZ_CHECK(sum == shards.pointers[static_cast<std::size_t>(k + i)][b], "parity %d byte %zu", i, b);
        }
    }
    const std::vector<std::uint8_t> encoded = shards.all();

    // A fuzzed pattern: counts and indices as given, repeats and all.
    const int presentCount = static_cast<int>(in.below(static_cast<unsigned>(n + 2)));
    // Up to m + 1, one more than can ever be rebuilt.
    const int wantedCount = static_cast<int>(in.below(static_cast<unsigned>(m + 2)));
    // The spare element keeps the vectors non-empty when a count is 0.
    std::vector<int> present(static_cast<std::size_t>(presentCount) + 1), wanted(static_cast<std::size_t>(wantedCount) + 1);
    const bool valid = in.flag();
    if (valid) {
        // A valid pattern: lose a random set of at most m, want some of it.
        std::vector<int> order(static_cast<std::size_t>(n));
        for (int s = 0; s < n; ++s) order[static_cast<std::size_t>(s)] = s;
        for (int s = n - 1; s > 0; --s) std::swap(order[static_cast<std::size_t>(s)], order[in.below(static_cast<unsigned>(s + 1))]);
        // At most m are lost, so at least k remain: n = 6 and m = 2 leave 4 or 5 present. Lost
        // shards that are not wanted appear in neither list and keep their encoded bytes.
        const int lost = 1 + static_cast<int>(in.below(static_cast<unsigned>(m)));
        present.assign(order.begin() + lost, order.end());
        wanted.assign(order.begin(), order.begin() + 1 + in.below(static_cast<unsigned>(lost)));
    } else {
        // Indices run from -1 to n, one step outside the valid range at either end.
        for (int& p : present) p = static_cast<int>(in.below(static_cast<unsigned>(n + 1))) - (in.flag() ? 1 : 0);
        for (int& w : wanted) w = static_cast<int>(in.below(static_cast<unsigned>(n + 1))) - (in.flag() ? 1 : 0);
    }
    const int pc = valid ? static_cast<int>(present.size()) : presentCount;
    const int wc = valid ? static_cast<int>(wanted.size()) : wantedCount;
    for (int w = 0; w < wc; ++w) {
        const int s = wanted[static_cast<std::size_t>(w)];
        // Overwriting the wanted shards means a call that reports success without rebuilding them
        // cannot pass. Indices out of range have no shard to fill.
        if (s >= 0 && s < n) std::fill(shards.pointers[static_cast<std::size_t>(s)], shards.pointers[static_cast<std::size_t>(s)] + length, 0xEE);
    }
    const std::vector<std::uint8_t> damaged = shards.all();
    int bufferSize = 0;
    FUZZ_CHECK(zevcShardReconstructGetBufferSize_8u(code, &bufferSize) == StatusOk, "buffer size");
    fuzz::Block buffer(static_cast<std::size_t>(bufferSize));
    const Status status = zevcShardReconstruct_8u(code, present.data(), pc, wanted.data(), wc, shards.pointers.data(),
                                                  length, buffer.data(), bufferSize);
    if (status == StatusOk) {
        // The whole set is compared, so a stray write to a shard that was not wanted shows too.
        FUZZ_CHECK(shards.all() == encoded, "rebuilt shards differ from the encoding");
    } else {
        FUZZ_CHECK(shards.all() == damaged, "refused reconstruction (%d) wrote", status);
        // These two kinds may refuse a valid pattern, since the rows left can be singular: an
        // all-zero custom matrix recovers no lost data shard.
        const bool mds = kind != RSShardMatrixIsalVandermonde && kind != RSShardMatrixCustom;
        FUZZ_CHECK(!(valid && mds), "valid pattern of an MDS code refused: %d", status);
    }

    // From zeroed parity, the parts give the encoding; an update of shard j
    // with its own bytes changes nothing.
    Shards parts(n, length);
    for (int j = 0; j < k; ++j) std::copy(encoded.begin() + static_cast<std::ptrdiff_t>(j * length), encoded.begin() + static_cast<std::ptrdiff_t>((j + 1) * length), parts.pointers[static_cast<std::size_t>(j)]);
    // Parity is a sum over the data shards, so the order is free, but each shard must be added
    // exactly once: a second time would cancel it.
    for (int j = k - 1; j >= 0; --j) {
        FUZZ_CHECK(zevcShardEncodePart_8u(code, j, parts.pointers[static_cast<std::size_t>(j)], parts.pointers.data() + k, length) == StatusOk, "part");
    }
    FUZZ_CHECK(parts.all() == encoded, "parts differ from the encoding");
    const int j = static_cast<int>(in.below(static_cast<unsigned>(k)));
    std::vector<std::uint8_t> newer(length);
    for (std::uint8_t& b : newer) b = in.byte();
    FUZZ_CHECK(zevcShardUpdate_8u(code, j, parts.pointers[static_cast<std::size_t>(j)], newer.data(), parts.pointers.data() + k, length) == StatusOk, "update");
    // Only after the update, which needs the old bytes to work out the change in parity. Verify
    // then sees the new data beside the new parity.
    std::copy(newer.begin(), newer.end(), parts.pointers[static_cast<std::size_t>(j)]);
    // Starts at 0, so a verify that succeeds without setting it fails the check.
    int consistent = 0;
    FUZZ_CHECK(zevcShardVerify_8u(code, parts.pointers.data(), length, &consistent) == StatusOk && consistent == 1,
               "updated parity not consistent");
    return 0;
}

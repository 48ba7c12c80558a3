// SPDX-License-Identifier: MIT
// Stripe encoding and decoding by rows.
//
// Codeword c of a stripe of L bytes holds the kc data bytes c + D s < L, at
// word positions k - kc + s (the first k - kc are virtual zeros), then its
// n - k parity bytes c + D j.  Columns [0, L mod D) have one data row more
// than the rest, so a stripe has at most two kinds of column, and the
// constants of data row s are those of word position k - kc + s.
//
// The remainder of a word w, rem = G data + parity, is zero exactly when w is
// a codeword.  With the erased positions E known, w = codeword + delta with
// delta zero outside E, and rem = H_E delta, H_E holding the remainder
// columns of the positions in E (G's for data, unit vectors for parity).  Any
// n - k columns of H are independent (the code is MDS), so e = |E| <= n - k
// rows R of H_E form an invertible matrix A: delta = A^-1 rem_R, and w + delta
// is the codeword within the erasures exactly when the other rows agree,
// rem_j = (H_E delta)_j for j not in R.  Columns that agree are corrected by
// rows; the others are decoded word by word, with the same erasures.
#include "stripe_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zevdi::codec {
namespace {

namespace kn = zevdi::kernels;

// Columns of an encoding pass: the inputs stay in L2 while every group of
// outputs is formed.
constexpr int kEncodeColumns = 512;
// The stack a block of a decoding pass may hold for its rows (remainders,
// corrections, checks), and the most columns a block has.
constexpr int kDecodeRowBytes = 6144;
constexpr int kMaxBlockColumns = 512;
// The most bytes of the matrices e (n - k) that decode erasures by rows.
constexpr int kMaxSolveBytes = 1024;
// Fewer columns than a vector holds are coded word by word: the kernels'
// scalar tails would cost more than the word coder.
constexpr int kMinRowColumns = 32;
// Codewords the word decoder takes from the rows at once.
constexpr int kWordGroup = 2;

struct Geometry {
    std::size_t depth;
    int dataLength, parityCount;  // k and n - k
    int stripeParity() const { return static_cast<int>(depth) * parityCount; }
    // Data symbols of codeword c in a stripe of length bytes.
    int dataSymbols(int c, int length) const { return length > c ? (length - 1 - c) / static_cast<int>(depth) + 1 : 0; }
};

Geometry geometryOf(const RSInterleaver_8u& interleaver) {
    return Geometry{static_cast<std::size_t>(interleaver.depth), interleaver.code->params.dataLength,
                    interleaver.code->parityCount};
}

// Conventional field arithmetic from the code's tables (m = 8).
struct Arithmetic {
    const RSCode_8u& code;
    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        return a == 0 || b == 0 ? 0 : code.exp[code.log[a] + code.log[b]];
    }
    std::uint8_t inverse(std::uint8_t a) const { return code.exp[(code.fullLength - code.log[a]) % code.fullLength]; }
};

void xorInto(std::uint8_t* dst, const std::uint8_t* src, int length) {
    for (int i = 0; i < length; ++i) dst[i] ^= src[i];
}

// ---- Erasures of a column ----

// Marks erased[first + s] for the symbols s of codeword c whose byte
// c + D s, in an area of the given length, lies in [lo, hi).
void markSymbols(const Geometry& g, int c, long long lo, long long hi, long long areaLength, int first, bool* erased,
                 int* count) {
    const auto depth = static_cast<long long>(g.depth);
    lo = std::max(lo, 0LL);
    hi = std::min(hi, areaLength);
    if (lo >= hi) return;
    long long s = lo > c ? (lo - c + depth - 1) / depth : 0;
    for (long long byte = c + s * depth; byte < hi; byte += depth, ++s) {
        bool& mark = erased[first + s];
        *count += !mark;
        mark = true;
    }
}

// The erased positions of codeword c, ascending; their number, which may
// exceed n - k.
__attribute__((noinline)) int erasuresOf(const Geometry& g, int c, int kc, int stripeData, const ByteRange* pBad,
                                         int badCount, int* positions) {
    bool erased[kMaxWord] = {};
    int count = 0;
    const int virtualData = g.dataLength - kc;
    for (int r = 0; r < badCount; ++r) {
        const long long lo = pBad[r].offset;
        const long long hi = lo + pBad[r].length;
        markSymbols(g, c, lo, hi, stripeData, virtualData, erased, &count);
        markSymbols(g, c, lo - stripeData, hi - stripeData, g.stripeParity(), g.dataLength, erased, &count);
    }
    int listed = 0;
    for (int p = 0; p < g.dataLength + g.parityCount && listed < count; ++p) {
        if (erased[p]) positions[listed++] = p;
    }
    return count;
}

// The first column after c at which some range's erasures, or the number of
// data rows, may change: a range [lo, hi) of an area erases the rows of
// column c between (lo - c) / D and (hi - c) / D, which move only where c
// passes lo mod D or hi mod D.
int nextBoundary(const Geometry& g, int c, int stripeData, const ByteRange* pBad, int badCount) {
    const auto depth = static_cast<long long>(g.depth);
    long long next = depth;
    const auto consider = [&](long long column) {
        if (column > c && column < next) next = column;
    };
    consider(stripeData % depth);
    const auto considerArea = [&](long long lo, long long hi, long long areaLength) {
        lo = std::max(lo, 0LL);
        hi = std::min(hi, areaLength);
        if (lo >= hi) return;
        consider(lo % depth);
        consider(hi % depth);
    };
    for (int r = 0; r < badCount; ++r) {
        const long long lo = pBad[r].offset;
        const long long hi = lo + pBad[r].length;
        considerArea(lo, hi, stripeData);
        considerArea(lo - stripeData, hi - stripeData, g.stripeParity());
    }
    return static_cast<int>(next);
}

// ---- Erasure matrices ----

// delta = A^-1 rem_R and the check H_E delta on the other rows, as row-sum
// constants.
struct Solution {
    int erasureCount = 0;
    // The remainder rows: the e of R, which A is taken from, then the
    // n - k - e that check the solution.
    std::uint8_t rows[kMaxWord];
    // A^-1 input by input (e e bytes), then H_E on the checking rows, input by input
    // ((n - k - e) e bytes).
    std::uint8_t constants[kMaxSolveBytes];
};

// H_E's entry in remainder row j for word position p.
std::uint8_t remainderOf(const RSInterleaver_8u& interleaver, int p, int j) {
    const int k = interleaver.code->params.dataLength;
    if (p < k) return interleaver.remainder[static_cast<std::size_t>(interleaver.code->parityCount) * p + j];
    return p - k == j ? 1 : 0;
}

// Builds the solution for the erasures, or returns false when its matrices
// exceed kMaxSolveBytes (the run is then decoded word by word).  Its work
// arrays leave the stack before the rows are decoded.
__attribute__((noinline)) bool solveErasures(const RSInterleaver_8u& interleaver, const int* erasures, int e,
                                             Solution& solution) {
    const int r = interleaver.code->parityCount;
    if (e * r > kMaxSolveBytes) return false;
    const Arithmetic f{*interleaver.code};
    // H_E, row by row, and the order of its rows as elimination pivots them.
    std::uint8_t h[kMaxSolveBytes], work[kMaxSolveBytes];
    std::uint8_t order[kMaxWord];
    for (int j = 0; j < r; ++j) {
        order[j] = static_cast<std::uint8_t>(j);
        for (int q = 0; q < e; ++q) h[e * j + q] = remainderOf(interleaver, erasures[q], j);
    }
    std::memcpy(work, h, static_cast<std::size_t>(e * r));
    // Elimination with row pivoting: its first e rows form an invertible A.
    for (int q = 0; q < e; ++q) {
        int pivot = q;
        while (pivot < r && work[e * pivot + q] == 0) ++pivot;
        if (pivot == r) return false;
        if (pivot != q) {
            std::swap_ranges(work + e * q, work + e * (q + 1), work + e * pivot);
            std::swap(order[q], order[pivot]);
        }
        const std::uint8_t inverse = f.inverse(work[e * q + q]);
        for (int j = q + 1; j < r; ++j) {
            const std::uint8_t factor = f.mul(work[e * j + q], inverse);
            if (factor == 0) continue;
            for (int x = q; x < e; ++x) work[e * j + x] ^= f.mul(factor, work[e * q + x]);
        }
    }
    // Gauss-Jordan on [A | I], e rows of 2e.
    std::uint8_t augmented[2 * kMaxSolveBytes];
    const int width = 2 * e;
    for (int i = 0; i < e; ++i) {
        std::memcpy(augmented + width * i, h + e * order[i], static_cast<std::size_t>(e));
        std::memset(augmented + width * i + e, 0, static_cast<std::size_t>(e));
        augmented[width * i + e + i] = 1;
    }
    for (int q = 0; q < e; ++q) {
        int pivot = q;
        while (augmented[width * pivot + q] == 0) ++pivot;  // A is invertible
        if (pivot != q) std::swap_ranges(augmented + width * q, augmented + width * (q + 1), augmented + width * pivot);
        const std::uint8_t inverse = f.inverse(augmented[width * q + q]);
        for (int x = 0; x < width; ++x) augmented[width * q + x] = f.mul(inverse, augmented[width * q + x]);
        for (int i = 0; i < e; ++i) {
            const std::uint8_t factor = augmented[width * i + q];
            if (i == q || factor == 0) continue;
            for (int x = 0; x < width; ++x) augmented[width * i + x] ^= f.mul(factor, augmented[width * q + x]);
        }
    }
    solution.erasureCount = e;
    std::memcpy(solution.rows, order, static_cast<std::size_t>(r));
    // delta_q = sum_i A^-1[q][i] rem_{rows[i]}: input i, output q.
    for (int i = 0; i < e; ++i) {
        for (int q = 0; q < e; ++q) solution.constants[e * i + q] = augmented[width * q + e + i];
    }
    // check_x = sum_q H[rows[e + x]][q] delta_q: input q, output x.
    std::uint8_t* check = solution.constants + e * e;
    for (int q = 0; q < e; ++q) {
        for (int x = 0; x < r - e; ++x) check[(r - e) * q + x] = h[e * solution.rows[e + x] + q];
    }
    return true;
}

// ---- Decoding ----

class StripeDecoder {
public:
    StripeDecoder(const RSInterleaver_8u& interleaver, RSAlgorithm algorithm, std::uint8_t* pData,
                  std::uint8_t* pParity)
        : interleaver_(interleaver),
          code_(*interleaver.code),
          g_(geometryOf(interleaver)),
          algorithm_(algorithm),
          pData_(pData),
          pParity_(pParity) {}

    // The run of columns [first, end) with kc data rows and these erasures.
    void decodeRun(int first, int end, int kc, const int* erasures, int erasureCount) {
        const int r = g_.parityCount;
        if (erasureCount > r) {
            // Too few symbols are left to decide these codewords: they stay
            // as received, counted as failed.
            counts_.failed += end - first;
            return;
        }
        // Remainders, and for erasures their corrections and checks, 2 (n - k) rows.
        const int rows = erasureCount == 0 ? r : 2 * r;
        const int columns = std::min(kMaxBlockColumns, kDecodeRowBytes / rows / 32 * 32);
        Solution solution;
        const bool byRows = end - first >= kMinRowColumns && columns > 0 &&
                            (erasureCount == 0 || solveErasures(interleaver_, erasures, erasureCount, solution));
        if (!byRows) {
            decodeFlagged(first, nullptr, end - first, kc, erasures, erasureCount);
            return;
        }
        for (int c = first; c < end; c += columns) {
            const int width = std::min(columns, end - c);
            std::uint64_t needsWord[kMaxBlockColumns / 64];
            decodeBlock(c, width, kc, erasures, erasureCount == 0 ? nullptr : &solution, needsWord);
            decodeFlagged(c, needsWord, width, kc, erasures, erasureCount);
        }
    }

    const StripeCounts& counts() const { return counts_; }

private:
    std::uint8_t* dataRow(int s) const { return pData_ + g_.depth * static_cast<std::size_t>(s); }
    std::uint8_t* parityRow(int j) const { return pParity_ + g_.depth * static_cast<std::size_t>(j); }
    // The row of word position p in codewords with kc data rows.
    std::uint8_t* rowOf(int p, int kc) const {
        return p < g_.dataLength ? dataRow(p - (g_.dataLength - kc)) : parityRow(p - g_.dataLength);
    }

    // Columns [c, c + width) by rows: clean columns are left alone, columns
    // the erasures explain are corrected, and the bits of needsWord mark the
    // others, still as received.
    __attribute__((noinline)) void decodeBlock(int c, int width, int kc, const int* erasures, const Solution* solution,
                                               std::uint64_t* needsWord) {
        const int r = g_.parityCount;
        const int e = solution == nullptr ? 0 : solution->erasureCount;
        std::uint8_t rows[kDecodeRowBytes];
        const auto row = [&](int i) { return rows + static_cast<std::size_t>(width) * i; };
        // The rows each row sum reads and writes, inputs first: kc + (n - k),
        // 2 e or n - k of them, never more than n.
        std::uint8_t* rowsOf[kMaxWord];
        const auto combine = [&](int inputs, int outputs, const std::uint8_t* constants) {
            interleaver_.kernels->rowCombine(rowsOf + inputs, outputs, rowsOf, inputs, width, constants,
                                             interleaver_.tables);
        };

        // rem_j = sum_s G[j][k - kc + s] data_s + parity_j.
        if (kc > 0) {
            for (int s = 0; s < kc; ++s) rowsOf[s] = dataRow(s) + c;
            for (int j = 0; j < r; ++j) rowsOf[kc + j] = row(j);
            combine(kc, r, interleaver_.remainder + static_cast<std::size_t>(r) * (g_.dataLength - kc));
            for (int j = 0; j < r; ++j) xorInto(row(j), parityRow(j) + c, width);
        } else {
            for (int j = 0; j < r; ++j) std::memcpy(row(j), parityRow(j) + c, static_cast<std::size_t>(width));
        }
        std::uint8_t flags[kMaxBlockColumns];
        std::fill_n(flags, width, std::uint8_t{0});
        // Marks the flagged columns in needsWord, which outlives this frame.
        const auto mark = [&] {
            std::fill_n(needsWord, kMaxBlockColumns / 64, std::uint64_t{0});
            for (int i = 0; i < width; ++i) needsWord[i / 64] |= std::uint64_t{flags[i] != 0} << (i % 64);
        };
        if (e == 0) {
            for (int j = 0; j < r; ++j) {
                const std::uint8_t* rem = row(j);
                for (int i = 0; i < width; ++i) flags[i] |= rem[i];
            }
            mark();
            return;
        }

        // delta = A^-1 rem_R in rows r .. r + e - 1, its check in the next r - e.
        for (int i = 0; i < e; ++i) rowsOf[i] = row(solution->rows[i]);
        for (int q = 0; q < e; ++q) rowsOf[e + q] = row(r + q);
        combine(e, e, solution->constants);
        if (r > e) {
            for (int q = 0; q < e; ++q) rowsOf[q] = row(r + q);
            for (int x = 0; x < r - e; ++x) rowsOf[e + x] = row(r + e + x);
            combine(e, r - e, solution->constants + e * e);
            for (int x = 0; x < r - e; ++x) {
                const std::uint8_t* rem = row(solution->rows[e + x]);
                const std::uint8_t* check = row(r + e + x);
                for (int i = 0; i < width; ++i) flags[i] |= rem[i] ^ check[i];
            }
        }
        // Corrections of the columns that agree, symbol by symbol; a column
        // that disagrees keeps its received bytes for the word decoder.
        std::uint8_t changed[kMaxBlockColumns] = {};
        for (int q = 0; q < e; ++q) {
            const std::uint8_t* delta = row(r + q);
            std::uint8_t* target = rowOf(erasures[q], kc) + c;
            for (int i = 0; i < width; ++i) {
                if (flags[i] != 0 || delta[i] == 0) continue;
                target[i] ^= delta[i];
                changed[i] = 1;
                ++counts_.correctedSymbols;
            }
        }
        for (int i = 0; i < width; ++i) counts_.corrected += changed[i];
        mark();
    }

    // Codewords by the single-word decoder, each as received on failure.
    // They are gathered kWordGroup at a time, row by row, so that each row's
    // bytes come from one or two cache lines; only changed symbols go back.
    __attribute__((noinline)) void decodeWords(const int* columns, int count, int kc, const int* erasures,
                                               int erasureCount) {
        const int k = g_.dataLength;
        const int virtualData = k - kc;
        std::uint8_t words[kWordGroup][kMaxWord];
        for (int i = 0; i < count; ++i) std::memset(words[i], 0, static_cast<std::size_t>(virtualData));
        for (int s = 0; s < kc; ++s) {
            const std::uint8_t* row = dataRow(s);
            for (int i = 0; i < count; ++i) words[i][virtualData + s] = row[columns[i]];
        }
        for (int j = 0; j < g_.parityCount; ++j) {
            const std::uint8_t* row = parityRow(j);
            for (int i = 0; i < count; ++i) words[i][k + j] = row[columns[i]];
        }
        WordChanges changes;
        for (int i = 0; i < count; ++i) {
            std::uint8_t* word = words[i];
            if (codec::decodeWord(code_, algorithm_, word, word + k, erasures, erasureCount, virtualData, &changes) !=
                StatusOk) {
                ++counts_.failed;
                continue;
            }
            const int changed = changes.errorCount + changes.erasureCount;
            if (changed == 0) continue;
            ++counts_.corrected;
            counts_.correctedSymbols += changed;
            for (int x = 0; x < changes.errorCount; ++x) {
                const int p = changes.errorPositions[x];
                rowOf(p, kc)[columns[i]] = word[p];
            }
            for (int x = 0; x < changes.erasureCount; ++x) {
                const int p = changes.erasurePositions[x];
                rowOf(p, kc)[columns[i]] = word[p];
            }
        }
    }

    // Every column whose bit is set (every column without flags), in groups.
    void decodeFlagged(int first, const std::uint64_t* flags, int width, int kc, const int* erasures,
                       int erasureCount) {
        int columns[kWordGroup];
        int count = 0;
        for (int i = 0; i < width; ++i) {
            if (flags != nullptr && ((flags[i / 64] >> (i % 64)) & 1) == 0) continue;
            columns[count++] = first + i;
            if (count == kWordGroup) {
                decodeWords(columns, count, kc, erasures, erasureCount);
                count = 0;
            }
        }
        if (count > 0) decodeWords(columns, count, kc, erasures, erasureCount);
    }

    const RSInterleaver_8u& interleaver_;
    const RSCode_8u& code_;
    const Geometry g_;
    const RSAlgorithm algorithm_;
    std::uint8_t* const pData_;
    std::uint8_t* const pParity_;
    StripeCounts counts_;
};

// The parity of codewords [first, end), each with kc data rows, by the word
// encoder.
void encodeWords(const RSInterleaver_8u& interleaver, const Geometry& g, const std::uint8_t* pData,
                 std::uint8_t* pParity, int first, int end, int kc) {
    const int virtualData = g.dataLength - kc;
    std::uint8_t data[kMaxWord] = {}, parity[kMaxWord];
    for (int c = first; c < end; ++c) {
        for (int s = 0; s < kc; ++s) data[virtualData + s] = pData[g.depth * s + c];
        encodeWord(*interleaver.code, data, parity);
        for (int j = 0; j < g.parityCount; ++j) pParity[g.depth * j + c] = parity[j];
    }
}

}  // namespace

void prepareStripeRows(RSInterleaver_8u& interleaver) {
    const RSCode_8u& code = *interleaver.code;
    const int k = code.params.dataLength;
    const int r = code.parityCount;
    const Arithmetic f{code};
    // The remainder of data position p is the parity of the unit word at p.
    std::uint8_t data[kMaxWord] = {}, parity[kMaxWord];
    for (int p = 0; p < k; ++p) {
        data[p] = code.toStored[1];
        encodeWord(code, data, parity);
        data[p] = 0;
        for (int j = 0; j < r; ++j) {
            interleaver.remainder[static_cast<std::size_t>(r) * p + j] = code.toConventional[parity[j]];
        }
    }
    // Products in the stored representation: a x is stored(a conventional(x)).
    std::uint8_t rows[256 * kn::kRowBytes];
    std::uint8_t elements[256];
    for (int a = 0; a < 256; ++a) {
        elements[a] = static_cast<std::uint8_t>(a);
        std::uint8_t* row = rows + kn::kRowBytes * a;
        for (int x = 0; x < 16; ++x) {
            row[x] = code.toStored[f.mul(static_cast<std::uint8_t>(a), code.toConventional[x])];
            row[16 + x] = code.toStored[f.mul(static_cast<std::uint8_t>(a), code.toConventional[x << 4])];
        }
    }
    interleaver.kernels = &kn::activeKernels();
    interleaver.kernels->prepareRowTables(interleaver.tables, elements, 256, rows);
}

void encodeStripeRows(const RSInterleaver_8u& interleaver, const std::uint8_t* pData, int dataLength,
                      std::uint8_t* pParity) {
    const Geometry g = geometryOf(interleaver);
    const int r = g.parityCount;
    const auto depth = static_cast<int>(g.depth);
    const auto encodeColumns = [&](int first, int end, int kc) {
        if (kc == 0) {
            for (int j = 0; j < r; ++j) {
                std::memset(pParity + g.depth * j + first, 0, static_cast<std::size_t>(end - first));
            }
            return;
        }
        if (end - first < kMinRowColumns) {
            encodeWords(interleaver, g, pData, pParity, first, end, kc);
            return;
        }
        const std::uint8_t* constants = interleaver.remainder + static_cast<std::size_t>(r) * (g.dataLength - kc);
        const std::uint8_t* in[kMaxWord];
        std::uint8_t* out[kMaxWord];
        for (int c = first; c < end; c += kEncodeColumns) {
            for (int s = 0; s < kc; ++s) in[s] = pData + g.depth * s + c;
            for (int j = 0; j < r; ++j) out[j] = pParity + g.depth * j + c;
            interleaver.kernels->rowCombine(out, r, in, kc, std::min(kEncodeColumns, end - c), constants,
                                            interleaver.tables);
        }
    };
    const int fullRows = dataLength / depth;
    const int longColumns = dataLength % depth;
    if (longColumns > 0) encodeColumns(0, longColumns, fullRows + 1);
    encodeColumns(longColumns, depth, fullRows);
}

StripeCounts decodeStripeRows(const RSInterleaver_8u& interleaver, RSAlgorithm algorithm, std::uint8_t* pData,
                              int dataLength, std::uint8_t* pParity, const ByteRange* pBad, int badCount) {
    const Geometry g = geometryOf(interleaver);
    StripeDecoder decoder(interleaver, algorithm, pData, pParity);
    int erasures[kMaxWord];
    for (int c = 0; c < static_cast<int>(g.depth);) {
        const int end = nextBoundary(g, c, dataLength, pBad, badCount);
        const int kc = g.dataSymbols(c, dataLength);
        const int erasureCount = erasuresOf(g, c, kc, dataLength, pBad, badCount, erasures);
        decoder.decodeRun(c, end, kc, erasures, erasureCount);
        c = end;
    }
    return decoder.counts();
}

}  // namespace zevdi::codec

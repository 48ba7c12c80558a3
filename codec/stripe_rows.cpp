// SPDX-License-Identifier: MIT
// Stripe encoding and decoding by rows.
//
// Codeword c of a stripe of L bytes holds the kc data bytes c + D s < L, at
// word positions k - kc + s (the first k - kc are virtual zeros), then its
// n - k parity bytes c + D j.  Columns [0, L mod D) have one data row more
// than the rest, so a stripe has at most two kinds of column, and the
// constants of data row s are those of word position k - kc + s.
//
// Parity row j is sum_p G[j][p] data_p, G the code's systematic parity map
// (the constants of the encoder's row sums).  Every square submatrix of G is
// invertible, as the code is MDS.  With the erased data rows E, and R the
// first |E| parity rows that survive, y_R = p_R + G_{R, not E} x_{not E}
// = G_{R, E} x_E, so x_E = G_{R, E}^-1 y_R: the survivors times the inverse
// of their submatrix.  The other parity rows are then recomputed from all
// data rows; the column is the codeword within its erasures exactly when the
// surviving ones agree with the stored ones.  That takes kc (n - k)
// products, those of an encode, and |E|^2 more.  Columns that agree are
// corrected by rows; the others are decoded word by word, with the same
// erasures.  The comparisons and counts run over 64-bit words of the rows;
// only a word whose columns disagree is looked at column by column.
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
// The stack a block of a decoding pass may hold for its rows (rebuilt and
// recomputed), and the most columns a block has.
constexpr int kDecodeRowBytes = 6144;
constexpr int kMaxBlockColumns = 512;
// The most erased data rows a run rebuilds by rows.
constexpr int kMaxSolvedRows = 32;
// Parity rows summed by one row sum of gathered constants.  Every product
// loads its own constant's table, so a small group adds few loads of the
// inputs, and its constants leave stack to the rows.
constexpr int kPieceOutputs = 8;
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

// ---- Erasure plans ----

// How the rows of a run with erasures are rebuilt: the erased data rows E
// from the surviving data rows and the solving parity rows R, the first |E|
// parity rows that survive, then every other parity row from all data rows.
struct ErasurePlan {
    int erasedData = 0;  // |E|
    // The erased data rows, ascending, as rows of the stripe's data.
    std::uint8_t dataRows[kMaxSolvedRows];
    // R, ascending, then the other parity rows, ascending.
    std::uint8_t parityOrder[kMaxWord];
    // Which parity rows are erased.
    bool parityErased[kMaxWord];
    // A^-1 input by input, A = G restricted to the rows R and the columns E.
    std::uint8_t inverse[kMaxSolvedRows * kMaxSolvedRows];
};

// The plan of a run whose e <= n - k erasures are listed; false when A's
// inverse exceeds the plan (the run is then decoded word by word).  Its work
// arrays leave the stack before the rows are decoded.
__attribute__((noinline)) bool planErasures(const RSInterleaver_8u& interleaver, int kc, const int* erasures, int e,
                                            ErasurePlan& plan) {
    const int k = interleaver.code->params.dataLength;
    const int r = interleaver.code->parityCount;
    const int virtualData = k - kc;
    int ed = 0;
    std::fill_n(plan.parityErased, r, false);
    for (int q = 0; q < e; ++q) {
        const int p = erasures[q];
        if (p >= k) {
            plan.parityErased[p - k] = true;
        } else {
            if (ed == kMaxSolvedRows) return false;
            plan.dataRows[ed++] = static_cast<std::uint8_t>(p - virtualData);
        }
    }
    plan.erasedData = ed;
    int solving = 0, others = ed;
    for (int j = 0; j < r; ++j) {
        if (solving < ed && !plan.parityErased[j]) {
            plan.parityOrder[solving++] = static_cast<std::uint8_t>(j);
        } else {
            plan.parityOrder[others++] = static_cast<std::uint8_t>(j);
        }
    }
    if (ed == 0) return true;
    // Gauss-Jordan on [A | I].  Every square submatrix of an MDS code's
    // systematic parity map is invertible, so a zero pivot column is a fault
    // that leaves the run to the word decoder.
    const Arithmetic f{*interleaver.code};
    std::uint8_t augmented[2 * kMaxSolvedRows * kMaxSolvedRows];
    const int width = 2 * ed;
    for (int i = 0; i < ed; ++i) {
        std::uint8_t* row = augmented + width * i;
        for (int q = 0; q < ed; ++q) {
            const int p = virtualData + plan.dataRows[q];
            row[q] = interleaver.remainder[static_cast<std::size_t>(r) * p + plan.parityOrder[i]];
        }
        std::fill_n(row + ed, ed, std::uint8_t{0});
        row[ed + i] = 1;
    }
    for (int q = 0; q < ed; ++q) {
        int pivot = q;
        while (pivot < ed && augmented[width * pivot + q] == 0) ++pivot;
        if (pivot == ed) return false;
        if (pivot != q) std::swap_ranges(augmented + width * q, augmented + width * (q + 1), augmented + width * pivot);
        const std::uint8_t inverse = f.inverse(augmented[width * q + q]);
        for (int x = 0; x < width; ++x) augmented[width * q + x] = f.mul(inverse, augmented[width * q + x]);
        for (int i = 0; i < ed; ++i) {
            const std::uint8_t factor = augmented[width * i + q];
            if (i == q || factor == 0) continue;
            for (int x = 0; x < width; ++x) augmented[width * i + x] ^= f.mul(factor, augmented[width * q + x]);
        }
    }
    // x_q = sum_i A^-1[q][i] y_i: input i, output q.
    for (int i = 0; i < ed; ++i) {
        for (int q = 0; q < ed; ++q) plan.inverse[ed * i + q] = augmented[width * q + ed + i];
    }
    return true;
}

// ---- Rows as 64-bit words ----
//
// The bookkeeping of a block works on 8 bytes at a time.  Every operation is
// bytewise (XOR, AND, and the nonzero test below, whose additions stay inside
// each byte), so the byte order of a word never matters.

std::uint64_t loadWord(const std::uint8_t* p, int bytes) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, static_cast<std::size_t>(bytes));
    return w;
}

void storeWord(std::uint8_t* p, std::uint64_t w, int bytes) { std::memcpy(p, &w, static_cast<std::size_t>(bytes)); }

constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of every nonzero byte of w.
std::uint64_t nonzeroBytes(std::uint64_t w) { return (((w & kLow7) + kLow7) | w) & kHigh; }

// The byte sum of the ones lands in the top byte (no popcount instruction
// in every target's base set).
int countNonzeroBytes(std::uint64_t w) { return static_cast<int>(((nonzeroBytes(w) >> 7) * 0x0101010101010101ULL) >> 56); }

// 0xFF in every zero byte of w, 0 in the others.
std::uint64_t zeroByteMask(std::uint64_t w) { return ~((nonzeroBytes(w) >> 7) * 0xFF); }

// Runs fn(offset, bytes) over the words of a row of length bytes, whole
// words with a constant size, so that they compile to plain loads.
template <typename Fn>
void forEachWord(int length, Fn fn) {
    int i = 0;
    for (; i + 8 <= length; i += 8) fn(i, 8);
    if (i < length) fn(i, length - i);
}

void xorRow(std::uint8_t* dst, const std::uint8_t* src, int length) {
    forEachWord(length, [&](int i, int bytes) {
        storeWord(dst + i, loadWord(dst + i, bytes) ^ loadWord(src + i, bytes), bytes);
    });
}

// Copies n <= 16 bytes in at most two moves of a constant size.
void copySmall(std::uint8_t* dst, const std::uint8_t* src, int n) {
    if (n == 8) {
        std::memcpy(dst, src, 8);
        return;
    }
    const auto moves = [&](auto chunk) {
        constexpr std::size_t size = sizeof chunk;
        std::memcpy(&chunk, src, size);
        std::memcpy(dst, &chunk, size);
        std::memcpy(&chunk, src + n - size, size);
        std::memcpy(dst + n - size, &chunk, size);
    };
    if (n >= 8) {
        moves(std::uint64_t{});
    } else if (n >= 4) {
        moves(std::uint32_t{});
    } else {
        for (int i = 0; i < n; ++i) dst[i] = src[i];
    }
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
        ErasurePlan plan;
        const bool planned = end - first >= kMinRowColumns && planErasures(interleaver_, kc, erasures, erasureCount, plan);
        // The block's rows: the rebuilt data rows, then the sums that solve
        // them, whose rows the recomputed parity rows take over.
        const int rows = std::max(2 * plan.erasedData, r);
        const int columns = std::min(kMaxBlockColumns, kDecodeRowBytes / rows / 32 * 32);
        if (!planned || columns == 0) {
            decodeFlagged(first, nullptr, end - first, kc, erasures, erasureCount);
            return;
        }
        for (int c = first; c < end; c += columns) {
            const int width = std::min(columns, end - c);
            std::uint64_t needsWord[kMaxBlockColumns / 64];
            decodeBlock(c, width, kc, plan, needsWord);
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

    // Columns [c, c + width) by rows.  With E the erased data rows and R the
    // solving parity rows, y_R = p_R + G_{R, not E} x_{not E} = A x_E, so
    // x_E = A^-1 y_R; then every parity row outside R is recomputed from all
    // data rows: kc (n - k) products, as many as an encode, and |E|^2.  A column
    // is the codeword within its erasures exactly when the recomputed rows
    // that survive equal the stored ones: its erased rows then take the
    // rebuilt bytes.  The bits of needsWord mark the other columns, still as
    // received.
    __attribute__((noinline)) void decodeBlock(int c, int width, int kc, const ErasurePlan& plan,
                                               std::uint64_t* needsWord) {
        std::uint8_t rows[kDecodeRowBytes];
        rebuildRows(c, width, kc, plan, rows);
        settleBlock(c, width, plan, rows, needsWord);
    }

    // The rows of the block: x_E in rows 0 .. |E| - 1, the parity rows
    // outside R from row |E| on.
    __attribute__((noinline)) void rebuildRows(int c, int width, int kc, const ErasurePlan& plan,
                                               std::uint8_t* rows) {
        const int r = g_.parityCount;
        const int ed = plan.erasedData;
        const int virtualData = g_.dataLength - kc;
        const auto row = [&](int i) { return rows + static_cast<std::size_t>(width) * i; };
        // The inputs of a row sum, then its outputs.
        std::uint8_t* rowsOf[kMaxWord + kPieceOutputs];
        std::uint8_t constants[kMaxWord * kPieceOutputs];
        const auto combine = [&](int inputs, int outputs, const std::uint8_t* sumConstants) {
            if (inputs == 0) {
                for (int o = 0; o < outputs; ++o) std::memset(rowsOf[o], 0, static_cast<std::size_t>(width));
                return;
            }
            interleaver_.kernels->rowCombine(rowsOf + inputs, outputs, rowsOf, inputs, width, sumConstants,
                                             interleaver_.tables);
        };
        // The parity rows order[0, count) as outputs from row first on, in
        // pieces of consecutive rows, the inputs being the data rows at
        // positions[0, inputs) whose pointers lead rowsOf.
        const auto sumParity = [&](const std::uint8_t* order, int count, int first, const std::uint8_t* positions,
                                   int inputs) {
            for (int o = 0; o < count;) {
                int piece = 1;
                while (o + piece < count && piece < kPieceOutputs && order[o + piece] == order[o] + piece) ++piece;
                const std::uint8_t* table = interleaver_.remainder + static_cast<std::size_t>(r) * virtualData + order[o];
                if (positions == nullptr) {
                    for (int i = 0; i < inputs; ++i) copySmall(constants + piece * i, table + r * i, piece);
                } else {
                    for (int i = 0; i < inputs; ++i) copySmall(constants + piece * i, table + r * positions[i], piece);
                }
                for (int x = 0; x < piece; ++x) rowsOf[inputs + x] = row(first + o + x);
                combine(inputs, piece, constants);
                o += piece;
            }
        };
        std::uint8_t* const data = pData_ + c;
        const std::size_t depth = g_.depth;
        if (ed > 0) {
            std::uint8_t positions[kMaxWord];
            // y_R in rows ed .. 2 ed - 1, from the surviving data rows.
            int survivors = 0;
            for (int s = 0, q = 0; s < kc; ++s) {
                if (q < ed && plan.dataRows[q] == s) {
                    ++q;
                    continue;
                }
                positions[survivors] = static_cast<std::uint8_t>(s);
                rowsOf[survivors++] = data + depth * static_cast<std::size_t>(s);
            }
            sumParity(plan.parityOrder, ed, ed, positions, survivors);
            for (int i = 0; i < ed; ++i) xorRow(row(ed + i), parityRow(plan.parityOrder[i]) + c, width);
            // x_E = A^-1 y_R in rows 0 .. ed - 1.
            for (int i = 0; i < ed; ++i) rowsOf[i] = row(ed + i);
            for (int q = 0; q < ed; ++q) rowsOf[ed + q] = row(q);
            combine(ed, ed, plan.inverse);
        }
        // The parity rows outside R in rows ed .. r - 1, from every data row.
        for (int s = 0; s < kc; ++s) rowsOf[s] = data + depth * static_cast<std::size_t>(s);
        for (int q = 0; q < ed; ++q) rowsOf[plan.dataRows[q]] = row(q);
        if (ed == 0 && kc > 0) {
            for (int j = 0; j < r; ++j) rowsOf[kc + j] = row(j);
            combine(kc, r, interleaver_.remainder + static_cast<std::size_t>(r) * virtualData);
        } else {
            sumParity(plan.parityOrder + ed, r - ed, ed, nullptr, kc);
        }
    }

    // The surviving recomputed parity rows decide which columns pass; the
    // erased rows of those take their rebuilt bytes.  Counted word by word,
    // the columns that fail then one by one.
    __attribute__((noinline)) void settleBlock(int c, int width, const ErasurePlan& plan, const std::uint8_t* rows,
                                               std::uint64_t* needsWord) {
        const int r = g_.parityCount;
        const int ed = plan.erasedData;
        const int words = (width + 7) / 8;
        const auto row = [&](int i) { return rows + static_cast<std::size_t>(width) * i; };
        std::uint64_t failing[kMaxBlockColumns / 8];
        std::fill_n(failing, words, std::uint64_t{0});
        for (int x = ed; x < r; ++x) {
            const int j = plan.parityOrder[x];
            if (plan.parityErased[j]) continue;
            const std::uint8_t* recomputed = row(x);
            const std::uint8_t* stored = parityRow(j) + c;
            forEachWord(width, [&](int i, int bytes) {
                failing[i / 8] |= loadWord(recomputed + i, bytes) ^ loadWord(stored + i, bytes);
            });
        }
        std::fill_n(needsWord, kMaxBlockColumns / 64, std::uint64_t{0});
        for (int w = 0; w < words; ++w) {
            if (failing[w] == 0) continue;
            std::uint8_t bytes[8];
            std::memcpy(bytes, &failing[w], sizeof bytes);
            for (int b = 0; b < 8; ++b) {
                const int i = 8 * w + b;
                if (bytes[b] != 0) needsWord[i / 64] |= std::uint64_t{1} << (i % 64);
            }
        }
        if (ed == 0 && std::none_of(plan.parityErased, plan.parityErased + r, [](bool e) { return e; })) return;
        // The passing columns' bytes of every word.
        std::uint64_t* const passing = failing;
        for (int w = 0; w < words; ++w) passing[w] = zeroByteMask(failing[w]);
        std::uint64_t changed[kMaxBlockColumns / 8];
        std::fill_n(changed, words, std::uint64_t{0});
        const auto settleRow = [&](const std::uint8_t* rebuilt, std::uint8_t* target) {
            std::int64_t symbols = 0;
            forEachWord(width, [&](int i, int bytes) {
                const std::uint64_t old = loadWord(target + i, bytes);
                const std::uint64_t delta = (loadWord(rebuilt + i, bytes) ^ old) & passing[i / 8];
                if (delta == 0) return;
                storeWord(target + i, old ^ delta, bytes);
                changed[i / 8] |= delta;
                symbols += countNonzeroBytes(delta);
            });
            counts_.correctedSymbols += symbols;
        };
        for (int q = 0; q < ed; ++q) settleRow(row(q), dataRow(plan.dataRows[q]) + c);
        for (int x = ed; x < r; ++x) {
            const int j = plan.parityOrder[x];
            if (plan.parityErased[j]) settleRow(row(x), parityRow(j) + c);
        }
        for (int w = 0; w < words; ++w) counts_.corrected += countNonzeroBytes(changed[w]);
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

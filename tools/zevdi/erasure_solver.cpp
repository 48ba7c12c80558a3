/*
 * Rebuilds data rows already known to be bad from the good data rows and an equal number of good
 * parity rows, treating each byte column as one Reed-Solomon codeword. The constructor prepares a
 * multiplication table and the parity matrix P, which the solving methods then only read.
 * solveData splits the columns into at most two ranges of equal codeword length, and solveColumns
 * inverts one small matrix per range and applies it to all columns of that range.
 */
#include "erasure_solver.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zevdi::tool {

ErasureSolver::ErasureSolver(const RSCodeParams& code, const RSInterleaver_8u* singleCodeword)
    : n_(code.codeLength), k_(code.dataLength) {
    // The table below covers 8-bit symbols in the ordinary basis only; for other codes usable_ is
    // not set here.
    if ((code.flags & RSCodeDualBasis) != 0 || code.m != 8) return;
    // Products in GF(2^8) by shift and add, reduced by the field polynomial.
    product_.resize(256 * 256);
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            unsigned x = a, y = b, r = 0;
            while (y) {
                if (y & 1) r ^= x;
                y >>= 1;
                // Doubling x may carry into bit 8, and the XOR brings it back to a byte: with
                // 0x11D, 0x80 times 2 gives 0x100, then 0x1D.
                x <<= 1;
                if (x & 0x100) x ^= code.fieldPolynomial;
            }
            product_[a * 256 + b] = static_cast<std::uint8_t>(r);
        }
    }
    // Row i of P: the parity of the i-th unit vector.
    const int parity = n_ - k_;
    p_.resize(static_cast<std::size_t>(k_) * static_cast<std::size_t>(parity));
    std::vector<std::uint8_t> unit(static_cast<std::size_t>(k_));
    // The code is linear, so the parity of any data is the XOR of these rows, each multiplied by
    // its data byte.
    for (int i = 0; i < k_; ++i) {
        std::fill(unit.begin(), unit.end(), 0);
        unit[static_cast<std::size_t>(i)] = 1;
        if (zevcStripeEncode_8u(singleCodeword, unit.data(), k_, &p_[static_cast<std::size_t>(i * parity)]) !=
            StatusOk)
            return;
    }
    usable_ = true;
}

// Searches the nonzero bytes, which is cheap enough for one call per pivot. Zero has no inverse
// and yields 0, so callers pass a nonzero value.
std::uint8_t ErasureSolver::inverse(std::uint8_t a) const {
    for (unsigned b = 1; b < 256; ++b)
        if (mul(a, static_cast<std::uint8_t>(b)) == 1) return static_cast<std::uint8_t>(b);
    return 0;
}

bool ErasureSolver::solveData(std::uint8_t* data, int length, const std::uint8_t* parity, int width,
                              const char* good) const {
    // The last row may be short. With length 1000 and width 300, columns 0 to 99 hold four data
    // symbols and columns 100 to 299 hold three. If the second range fails, the first may already
    // have been rewritten.
    const int full = length / width, partial = length % width;
    if (partial > 0 && !solveColumns(data, full + 1, parity, width, good, 0, partial)) return false;
    return full == 0 || solveColumns(data, full, parity, width, good, partial, width);
}

bool ErasureSolver::solveColumns(std::uint8_t* data, int symbols, const std::uint8_t* parity, int width,
                                 const char* good, int from, int to) const {
    const int parityRows = n_ - k_;
    // A shortened codeword has its missing symbols at the front, as zeros that add nothing to the
    // parity. With k_ 223 and 200 symbols, data row 0 uses row 23 of P.
    const int shift = k_ - symbols;
    std::array<int, 255> erased, chosen;
    int e = 0, picked = 0;
    for (int r = 0; r < symbols; ++r)
        if (!good[r]) erased[static_cast<std::size_t>(e++)] = r;
    // Parity flags follow all k_ data flags, even when fewer data rows exist. Only as many parity
    // rows are taken as there are erasures.
    for (int j = 0; j < parityRows && picked < e; ++j)
        if (good[k_ + j]) chosen[static_cast<std::size_t>(picked++)] = j;
    if (e == 0) return true;
    if (picked < e) return false;
    // A[x][y] = P[erased x][chosen y]; d_E A = p_J + d_K P[K,J].  Invert A by
    // Gauss-Jordan elimination (an MDS code makes every such square
    // submatrix of P invertible).
    const auto at = [&](int row, int j) { return p_[static_cast<std::size_t>((row + shift) * parityRows + j)]; };
    // Work space of the thread, kept between calls: no allocation per unit.
    thread_local std::vector<std::uint8_t> a, inv;
    a.assign(static_cast<std::size_t>(e * e), 0);
    inv.assign(static_cast<std::size_t>(e * e), 0);
    const auto cell = [e](std::vector<std::uint8_t>& m, int x, int y) -> std::uint8_t& {
        return m[static_cast<std::size_t>(x * e + y)];
    };
    for (int x = 0; x < e; ++x) {
        for (int y = 0; y < e; ++y) cell(a, x, y) = at(erased[static_cast<std::size_t>(x)], chosen[static_cast<std::size_t>(y)]);
        cell(inv, x, x) = 1;
    }
    for (int col = 0; col < e; ++col) {
        int pivot = col;
        while (pivot < e && cell(a, pivot, col) == 0) ++pivot;
        if (pivot == e) return false;
        // Each row operation is applied to both matrices, so inv holds the inverse once a has
        // become the identity.
        for (int y = 0; y < e; ++y) {
            std::swap(cell(a, pivot, y), cell(a, col, y));
            std::swap(cell(inv, pivot, y), cell(inv, col, y));
        }
        const std::uint8_t scale = inverse(cell(a, col, col));
        for (int y = 0; y < e; ++y) {
            cell(a, col, y) = mul(cell(a, col, y), scale);
            cell(inv, col, y) = mul(cell(inv, col, y), scale);
        }
        for (int x = 0; x < e; ++x) {
            // Copied first, because the loop below clears this very cell when y reaches col.
            const std::uint8_t f = cell(a, x, col);
            if (x == col || f == 0) continue;
            for (int y = 0; y < e; ++y) {
                cell(a, x, y) ^= mul(f, cell(a, col, y));
                cell(inv, x, y) ^= mul(f, cell(inv, col, y));
            }
        }
    }
    // d_E = (p_J + d_K P[K,J]) A^-1: erased row x is the sum over chosen b of
    // inv[b][x] times (parity row J_b + the sum over good data rows i of
    // P[i][J_b] times row i).
    std::array<char, 255> isErased{};
    for (int x = 0; x < e; ++x) isErased[static_cast<std::size_t>(erased[static_cast<std::size_t>(x)])] = 1;
    const auto columns = static_cast<std::size_t>(to - from);
    auto addScaled = [&](std::uint8_t* row, const std::uint8_t* source, std::uint8_t c) {
        if (c == 0) return;
        const std::uint8_t* times = &product_[static_cast<std::size_t>(c) * 256];
        for (std::size_t i = 0; i < columns; ++i) row[from + i] ^= times[source[from + i]];
    };
    for (int x = 0; x < e; ++x) {
        std::uint8_t* row = data + erased[static_cast<std::size_t>(x)] * width;
        // The row starts at zero because addScaled accumulates by XOR; only columns from up to,
        // but not including, to are touched.
        std::memset(row + from, 0, columns);
        for (int b = 0; b < e; ++b) addScaled(row, parity + chosen[static_cast<std::size_t>(b)] * width, cell(inv, b, x));
        for (int i = 0; i < symbols; ++i) {
            if (isErased[static_cast<std::size_t>(i)]) continue;
            std::uint8_t c = 0;
            // Merging the factors of all chosen parity rows first means each good data row is read
            // just once per erased row.
            for (int b = 0; b < e; ++b) c ^= mul(cell(inv, b, x), at(i, chosen[static_cast<std::size_t>(b)]));
            addScaled(row, data + i * width, c);
        }
    }
    return true;
}

}  // namespace zevdi::tool

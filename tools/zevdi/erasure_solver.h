// Erased cells of a unit rebuilt as sums of its good rows, when the checksums
// say which cells are bad and the others are right.
//
// Over a systematic code every codeword is c = [d | d P], with P the k by
// n - k matrix whose row i is the parity of the i-th unit vector.  With the
// data rows E erased and as many good parity rows J, d_E solves
// d_E P[E,J] = p_J + d_K P[K,J] (K the good data rows): each erased row is a
// fixed sum of the good rows, the same for all W codewords of the unit, and
// costs k multiplications a byte instead of a decoding per codeword.  Erased
// parity rows are then encoded again.  The symbols are field elements in the
// polynomial basis, so codes with dual-basis symbols are left to the decoder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zevdi_codec.h"

namespace zevdi::tool {

class ErasureSolver {
public:
    // Usable() is false for codes this solver does not serve.
    ErasureSolver(const RSCodeParams& code, const RSInterleaver_8u* singleCodeword);

    bool usable() const { return usable_; }

    // One unit of `length` data bytes: data row r at data + r * width (full
    // rows, then one partial row), parity row j at parity + j * width.
    // Rebuilds the erased data rows (good[r] == 0, r < k) in place; false
    // when more data rows are erased than parity rows are good.
    bool solveData(std::uint8_t* data, int length, const std::uint8_t* parity, int width, const char* good) const;

private:
    // Columns [from, to) of the unit, whose codewords hold `symbols` data
    // symbols: a shortened codeword's data row r is the full code's message
    // symbol r + k - symbols (the missing symbols are its leading zeros).
    bool solveColumns(std::uint8_t* data, int symbols, const std::uint8_t* parity, int width, const char* good,
                      int from, int to) const;

    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const { return product_[a * 256u + b]; }
    std::uint8_t inverse(std::uint8_t a) const;

    bool usable_ = false;
    int n_ = 0, k_ = 0;
    std::vector<std::uint8_t> product_;  // 256 x 256
    std::vector<std::uint8_t> p_;        // k x (n - k)
};

}  // namespace zevdi::tool

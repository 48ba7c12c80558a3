/* SPDX-License-Identifier: MIT */
// What the fuzz targets share: the input read as a stream of choices, a
// check that stops the run, blocks of exact size for the sanitizers to
// guard, and reference arithmetic that owes nothing to the library's tables
// (GF(2^m) by shift-and-add, GF(2) polynomials as bit masks).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zevdi.h"

namespace fuzz {

// A whole file's bytes, for the targets that work on real files.
inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

[[noreturn]] __attribute__((format(printf, 4, 5))) inline void failCheck(const char* file, int line,
                                                                        const char* condition, const char* format,
                                                                        ...) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n  ", file, line, condition);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

// A failed check aborts, so libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, ...)                                                        \
    do {                                                                                  \
        if (!(condition)) ::fuzz::failCheck(__FILE__, __LINE__, #condition, __VA_ARGS__); \
    } while (0)

// The input as choices; an exhausted input answers 0 to every question.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return used_ < size_ ? data_[used_++] : 0; }
    bool flag() { return (byte() & 1u) != 0; }
    // A value in 0..n - 1 for 1 <= n <= 65536.
    unsigned below(unsigned n) {
        const unsigned v = n <= 256 ? byte() : (static_cast<unsigned>(byte()) << 8 | byte());
        return v % n;
    }
    std::int32_t int32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | byte();
        std::int32_t s;
        std::memcpy(&s, &v, sizeof s);
        return s;
    }
    std::size_t remaining() const { return size_ - used_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// A heap block of exactly the given size (malloc(0) included), so that
// AddressSanitizer reports any access past its end.
class Block {
public:
    explicit Block(std::size_t size, std::uint8_t fill = 0)
        : size_(size), data_(static_cast<std::uint8_t*>(std::malloc(size))) {
        if (data_ == nullptr) std::abort();
        std::memset(data_, fill, size);
    }
    ~Block() { std::free(data_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::vector<std::uint8_t> snapshot() const { return {data_, data_ + size_}; }
    bool equals(const std::vector<std::uint8_t>& bytes) const {
        return bytes.size() == size_ && (size_ == 0 || std::memcmp(bytes.data(), data_, size_) == 0);
    }

private:
    std::size_t size_;
    std::uint8_t* data_;
};

// ---- GF(2) polynomials as bit masks, bit i the coefficient of x^i ----------

inline int degree2(std::uint64_t f) {
    return f == 0 ? -1 : 63 - __builtin_clzll(f);
}

inline std::uint64_t mod2(std::uint64_t a, std::uint64_t b) {
    const int db = degree2(b);
    for (int da = degree2(a); da >= db; da = degree2(a)) a ^= b << (da - db);
    return a;
}

// Irreducible over GF(2), by trial division by every polynomial of degree
// 1..deg f / 2.
inline bool irreducible2(std::uint64_t f) {
    const int n = degree2(f);
    if (n < 1) return false;
    for (std::uint64_t d = 2; degree2(d) <= n / 2; ++d) {
        if (mod2(f, d) == 0) return false;
    }
    return true;
}

// All field polynomials of degree m, as masks, in increasing order.
inline std::vector<std::uint32_t> irreduciblePolynomials(int m) {
    std::vector<std::uint32_t> list;
    for (std::uint32_t f = 1u << m; f < (2u << m); ++f) {
        if (irreducible2(f)) list.push_back(f);
    }
    return list;
}

inline std::vector<std::uint8_t> coefficientsOf(std::uint32_t mask, int m) {
    std::vector<std::uint8_t> c(static_cast<std::size_t>(m) + 1);
    for (int i = 0; i <= m; ++i) c[static_cast<std::size_t>(i)] = (mask >> i) & 1u;
    return c;
}

// ---- GF(2^m) by shift-and-add modulo the field polynomial ------------------

struct RefField {
    int m;
    std::uint32_t polynomial;  // bit m set
    unsigned order;

    RefField(int degree, std::uint32_t mask) : m(degree), polynomial(mask), order(1u << degree) {}

    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        std::uint32_t product = 0;
        std::uint32_t shifted = a;
        for (std::uint32_t bits = b; bits != 0; bits >>= 1) {
            if (bits & 1u) product ^= shifted;
            shifted <<= 1;
            if (shifted & order) shifted ^= polynomial;
        }
        return static_cast<std::uint8_t>(product);
    }
    std::uint8_t pow(std::uint8_t a, unsigned e) const {
        std::uint8_t r = 1;
        for (; e != 0; e >>= 1) {
            if (e & 1u) r = mul(r, a);
            a = mul(a, a);
        }
        return r;
    }
    // a^(q - 2) = a^-1 in the multiplicative group of order q - 1.
    std::uint8_t inv(std::uint8_t a) const { return pow(a, order - 2); }
    // The multiplicative order of a non-zero a, by repeated multiplication.
    unsigned elementOrder(std::uint8_t a) const {
        unsigned k = 1;
        for (std::uint8_t p = a; p != 1; p = mul(p, a)) ++k;
        return k;
    }
    // x (the element 2) when it generates the group, otherwise the smallest
    // generator; 1 in GF(2).
    std::uint8_t primitiveElement() const {
        if (order == 2) return 1;
        if (elementOrder(2) == order - 1) return 2;
        for (unsigned a = 3; a < order; ++a) {
            if (elementOrder(static_cast<std::uint8_t>(a)) == order - 1) return static_cast<std::uint8_t>(a);
        }
        std::abort();
    }
    // c[0] + c[1] x + ... + c[degree] x^degree at x.
    std::uint8_t evaluate(const std::uint8_t* c, int degree, std::uint8_t x) const {
        std::uint8_t v = 0;
        for (int i = degree; i >= 0; --i) v = mul(v, x) ^ c[i];
        return v;
    }
};

// A field context built by the library, in a block of the size it reports.
class LibraryField {
public:
    LibraryField(int m, std::uint32_t mask) : block_(fieldSize(m)) {
        const std::vector<std::uint8_t> c = coefficientsOf(mask, m);
        const Status s = zevsGFInit_8u(m, c.data(), get());
        FUZZ_CHECK(s == StatusOk, "field m=%d polynomial 0x%x: status %d", m, mask, s);
    }
    GFState_8u* get() const { return reinterpret_cast<GFState_8u*>(block_.data()); }

private:
    static std::size_t fieldSize(int m) {
        int size = 0;
        FUZZ_CHECK(zevsGFGetSize_8u(m, &size) == StatusOk, "field size m=%d", m);
        return static_cast<std::size_t>(size);
    }
    Block block_;
};

}  // namespace fuzz

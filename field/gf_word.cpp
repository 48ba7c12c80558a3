// SPDX-License-Identifier: MIT
#include "gf_word.h"

#include "gf_state.h"

namespace zevdi {

std::uint32_t GFPackPoly(const std::uint8_t* coefficients, int m) {
    if (m < 0 || m > 31) return 0;
    std::uint32_t mask = 0;
    for (int i = m; i >= 0; --i) mask = 2 * mask + coefficients[i];
    return mask;
}

// The operands sit left-aligned in 32-bit words so that the top bit is the
// coefficient of x^(m-1); shifting the accumulator left multiplies it by x,
// and the x^m bit that falls off is replaced by the low part of P.
std::uint8_t GFMulPacked(std::uint8_t a, std::uint8_t b, std::uint32_t fieldPolynomial, int m) {
    if (a == 0 || b == 0) return 0;
    const int align = 32 - m;
    const std::uint32_t top = 0x80000000u;
    const std::uint32_t wa = std::uint32_t{a} << align;
    const std::uint32_t q = fieldPolynomial << align;
    std::uint32_t wb = std::uint32_t{b} << align;
    std::uint32_t acc = (wb & top) ? wa : 0;
    for (int i = 1; i < m; ++i) {
        wb <<= 1;
        const bool carry = (acc & top) != 0;
        acc = (acc << 1) ^ (carry ? q : 0) ^ ((wb & top) ? wa : 0);
    }
    return static_cast<std::uint8_t>(acc >> align);
}

std::uint8_t GFPowPacked(std::uint8_t a, std::uint32_t e, std::uint32_t fieldPolynomial, int m) {
    if (a == 0) return 0;
    if (e == 0) return 1;
    std::uint8_t r = a;
    for (int j = 30 - CountLeadingZeros32(e); j >= 0; --j) {
        r = GFMulPacked(r, r, fieldPolynomial, m);
        if ((e >> j) & 1u) r = GFMulPacked(r, a, fieldPolynomial, m);
    }
    return r;
}

int CountLeadingZeros32(std::uint32_t w) {
    if (w == 0) return 32;
    int n = 0;
    for (int step = 16; step >= 1; step /= 2) {
        if ((w >> (32 - step)) == 0) {
            n += step;
            w <<= step;
        }
    }
    return n;
}

int GFIsPrimitiveElement(std::uint8_t a, std::uint32_t fieldPolynomial, int m) {
    const std::uint64_t* row = MersenneFactorRow(m);
    const int length = MersenneFactorCount(m);
    if (length <= 1) return 1;
    const std::uint32_t n = (1u << m) - 1;
    for (int i = 1; i < length; ++i) {
        const auto e = static_cast<std::uint32_t>(n / row[i]);
        if (GFPowPacked(a, e, fieldPolynomial, m) == 1) return 0;
    }
    return 1;
}

namespace {

// e x modulo the field polynomial P of degree m, order = 2^m: a shift, and
// P once the x^m term appears.
unsigned timesX(unsigned e, unsigned fieldPolynomial, unsigned order) {
    const unsigned shifted = e << 1;
    return (shifted & order) ? shifted ^ fieldPolynomial : shifted;
}

// exp[i] = g^i and log[g^i] = i for i < order, each power from the one
// before: times x by a shift when g = x, otherwise by the nibble map of g
// below.
template <class TimesG>
void fillTables(std::uint8_t* exp, std::uint8_t* log, int order, TimesG timesG) {
    unsigned e = 1;
    for (int i = 0; i < order; ++i) {
        log[e] = static_cast<std::uint8_t>(i);
        exp[i] = static_cast<std::uint8_t>(e);
        e = timesG(e);
    }
}

// Products by a fixed element c as two lookups: c v is linear in the bits of
// v, so c v = low[v mod 16] + high[v / 16], with low[j] = c j and
// high[j] = c j x^4.  Squaring is linear too, and takes the same form with
// the squares of the basis elements, x^(2b), in place of c x^b.
struct NibbleMap {
    std::uint8_t low[16];
    std::uint8_t high[16];

    // images[b] is the image of x^b, b < 8.
    explicit NibbleMap(const std::uint8_t* images) {
        low[0] = high[0] = 0;
        for (int b = 0; b < 4; ++b) {
            const int bit = 1 << b;
            for (int j = bit; j < 2 * bit; ++j) {
                low[j] = low[j - bit] ^ images[b];
                high[j] = high[j - bit] ^ images[b + 4];
            }
        }
    }
    unsigned operator()(unsigned v) const { return low[v & 15] ^ high[v >> 4]; }
};

// The map v -> c v modulo the field polynomial: the images c x^b of the basis.
NibbleMap productMap(unsigned c, unsigned fieldPolynomial, unsigned order) {
    std::uint8_t images[8];
    for (std::uint8_t& image : images) {
        image = static_cast<std::uint8_t>(c);
        c = timesX(c, fieldPolynomial, order);
    }
    return NibbleMap(images);
}

// a^e for a != 0 and e >= 1, by square-and-multiply from the highest bit of e.
unsigned powerByMaps(unsigned a, std::uint32_t e, const NibbleMap& square, const NibbleMap& timesA) {
    unsigned r = a;
    for (int j = 30 - CountLeadingZeros32(e); j >= 0; --j) {
        r = square(r);
        if ((e >> j) & 1u) r = timesA(r);
    }
    return r;
}

}  // namespace

// The scan of GFIsPrimitiveElement over a = 1, 2, ..., with the powers taken
// by the maps above: the same exponents in the same order.
std::uint8_t GFSmallestPrimitiveElement(std::uint32_t fieldPolynomial, int m) {
    const unsigned order = 1u << m;
    const std::uint32_t n = order - 1;
    const std::uint64_t* row = MersenneFactorRow(m);
    const int length = MersenneFactorCount(m);
    std::uint8_t powersOfX[15];
    unsigned e = 1;
    for (std::uint8_t& power : powersOfX) {
        power = static_cast<std::uint8_t>(e);
        e = timesX(e, fieldPolynomial, order);
    }
    const std::uint8_t basisSquares[8] = {powersOfX[0], powersOfX[2],  powersOfX[4],  powersOfX[6],
                                          powersOfX[8], powersOfX[10], powersOfX[12], powersOfX[14]};
    const NibbleMap square(basisSquares);
    for (unsigned a = 1; a < order; ++a) {
        if (length <= 1) return static_cast<std::uint8_t>(a);
        const NibbleMap timesA = productMap(a, fieldPolynomial, order);
        bool primitive = true;
        for (int i = 1; primitive && i < length; ++i) {
            primitive = powerByMaps(a, static_cast<std::uint32_t>(n / row[i]), square, timesA) != 1;
        }
        if (primitive) return static_cast<std::uint8_t>(a);
    }
    return static_cast<std::uint8_t>(order);
}

void GFBuildTables(GFState_8u* field) {
    const int order = field->order;
    field->pExp = reinterpret_cast<std::uint8_t*>(field) + sizeof(GFState_8u);
    field->pLog = field->pExp + order;
    std::uint8_t* exp = field->pExp;
    std::uint8_t* log = field->pLog;
    if (field->m == 1) {
        exp[0] = exp[1] = 1;
    } else {
        const auto p = static_cast<unsigned>(field->fieldPolynomial);
        const auto top = static_cast<unsigned>(order);
        const unsigned g = field->primitiveElement;
        if (g == 2) {
            fillTables(exp, log, order, [p, top](unsigned e) { return timesX(e, p, top); });
        } else {
            fillTables(exp, log, order, productMap(g, p, top));
        }
    }
    // The last power, g^(order - 1) = 1, wrote log[1] = order - 1; 1 = g^0.
    log[0] = kLogOfZero;
    log[1] = 0;
}

namespace {

struct MersenneRow {
    int length;
    std::uint64_t entries[13];
};

constexpr MersenneRow kMersenneFactorTable[kMersenneFactorRows] = {
    {2, {1u, 1u}},
    {2, {1u, 3u}},
    {2, {1u, 7u}},
    {4, {1u, 3u, 5u, 15u}},
    {2, {1u, 31u}},
    {4, {1u, 3u, 7u, 63u}},
    {2, {1u, 127u}},
    {5, {1u, 3u, 5u, 17u, 255u}},
    {4, {1u, 7u, 73u, 511u}},
    {5, {1u, 3u, 11u, 31u, 1023u}},
    {4, {1u, 23u, 89u, 2047u}},
    {6, {1u, 3u, 5u, 7u, 13u, 4095u}},
    {2, {1u, 8191u}},
    {5, {1u, 3u, 43u, 127u, 16383u}},
    {5, {1u, 7u, 31u, 151u, 32767u}},
    {6, {1u, 3u, 5u, 17u, 257u, 65535u}},
    {2, {1u, 131071u}},
    {6, {1u, 3u, 7u, 19u, 73u, 262143u}},
    {2, {1u, 524287u}},
    {7, {1u, 3u, 5u, 11u, 31u, 41u, 1048575u}},
    {5, {1u, 7u, 127u, 337u, 2097151u}},
    {6, {1u, 3u, 23u, 89u, 683u, 4194303u}},
    {4, {1u, 47u, 178481u, 8388607u}},
    {8, {1u, 3u, 5u, 7u, 13u, 17u, 241u, 16777215u}},
    {5, {1u, 31u, 601u, 1801u, 33554431u}},
    {5, {1u, 3u, 2731u, 8191u, 67108863u}},
    {5, {1u, 7u, 73u, 262657u, 134217727u}},
    {8, {1u, 3u, 5u, 29u, 43u, 113u, 127u, 268435455u}},
    {5, {1u, 233u, 1103u, 2089u, 536870911u}},
    {8, {1u, 3u, 7u, 11u, 31u, 151u, 331u, 1073741823u}},
    {2, {1u, 2147483647u}},
    {7, {1u, 3u, 5u, 17u, 257u, 65537u, 4294967295u}},
    {6, {1u, 7u, 23u, 89u, 599479u, 0x1FFFFFFFFULL}},
    {5, {1u, 3u, 43691u, 131071u, 0x3FFFFFFFFULL}},
    {6, {1u, 31u, 71u, 127u, 122921u, 0x7FFFFFFFFULL}},
    {10, {1u, 3u, 5u, 7u, 13u, 19u, 37u, 73u, 109u, 0xFFFFFFFFFULL}},
    {4, {1u, 223u, 616318177u, 0x1FFFFFFFFFULL}},
    {5, {1u, 3u, 174763u, 524287u, 0x3FFFFFFFFFULL}},
    {6, {1u, 7u, 79u, 8191u, 121369u, 0x7FFFFFFFFFULL}},
    {9, {1u, 3u, 5u, 11u, 17u, 31u, 41u, 61681u, 0xFFFFFFFFFFULL}},
    {4, {1u, 13367u, 164511353u, 0x1FFFFFFFFFFULL}},
    {8, {1u, 3u, 7u, 43u, 127u, 337u, 5419u, 0x3FFFFFFFFFFULL}},
    {5, {1u, 431u, 9719u, 2099863u, 0x7FFFFFFFFFFULL}},
    {9, {1u, 3u, 5u, 23u, 89u, 397u, 683u, 2113u, 0xFFFFFFFFFFFULL}},
    {8, {1u, 7u, 31u, 73u, 151u, 631u, 23311u, 0x1FFFFFFFFFFFULL}},
    {6, {1u, 3u, 47u, 178481u, 2796203u, 0x3FFFFFFFFFFFULL}},
    {5, {1u, 2351u, 4513u, 13264529u, 0x7FFFFFFFFFFFULL}},
    {11, {1u, 3u, 5u, 7u, 13u, 17u, 97u, 241u, 257u, 673u, 0xFFFFFFFFFFFFULL}},
    {4, {1u, 127u, 0x40810204081ULL, 0x1FFFFFFFFFFFFULL}},
    {9, {1u, 3u, 11u, 31u, 251u, 601u, 1801u, 4051u, 0x3FFFFFFFFFFFFULL}},
    {7, {1u, 7u, 103u, 2143u, 11119u, 131071u, 0x7FFFFFFFFFFFFULL}},
    {9, {1u, 3u, 5u, 53u, 157u, 1613u, 2731u, 8191u, 0xFFFFFFFFFFFFFULL}},
    {5, {1u, 6361u, 69431u, 20394401u, 0x1FFFFFFFFFFFFFULL}},
    {8, {1u, 3u, 7u, 19u, 73u, 87211u, 262657u, 0x3FFFFFFFFFFFFFULL}},
    {8, {1u, 23u, 31u, 89u, 881u, 3191u, 201961u, 0x7FFFFFFFFFFFFFULL}},
    {10, {1u, 3u, 5u, 17u, 29u, 43u, 113u, 127u, 15790321u, 0xFFFFFFFFFFFFFFULL}},
    {6, {1u, 7u, 32377u, 524287u, 1212847u, 0x1FFFFFFFFFFFFFFULL}},
    {8, {1u, 3u, 59u, 233u, 1103u, 2089u, 3033169u, 0x3FFFFFFFFFFFFFFULL}},
    {4, {1u, 179951u, 0x2E9DB69CFF1ULL, 0x7FFFFFFFFFFFFFFULL}},
    {13, {1u, 3u, 5u, 7u, 11u, 13u, 31u, 41u, 61u, 151u, 331u, 1321u, 0xFFFFFFFFFFFFFFFULL}},
    {2, {1u, 0x1FFFFFFFFFFFFFFFULL}},
    {5, {1u, 3u, 715827883u, 2147483647u, 0x3FFFFFFFFFFFFFFFULL}},
    {8, {1u, 7u, 73u, 127u, 337u, 92737u, 649657u, 0x7FFFFFFFFFFFFFFFULL}},
    {9, {1u, 3u, 5u, 17u, 257u, 641u, 65537u, 6700417u, 0xFFFFFFFFFFFFFFFFULL}},
};

}  // namespace

const std::uint64_t* MersenneFactorRow(int n) {
    return (n >= 1 && n <= kMersenneFactorRows) ? kMersenneFactorTable[n - 1].entries : nullptr;
}

int MersenneFactorCount(int n) {
    return (n >= 1 && n <= kMersenneFactorRows) ? kMersenneFactorTable[n - 1].length : 0;
}

}  // namespace zevdi

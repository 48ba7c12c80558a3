// Field construction on arbitrary bytes, and the two GF(2) polynomial tests
// on arbitrary polynomials, against references computed here.
//
// Field construction: the status the header promises (an irreducible
// polynomial is decided by trial division), a refused call leaves the block
// as it was, and a built field has the tables of the reference: g^p for
// every power, logarithms, products, quotients, inverses and powers.
// Irreducibility over GF(2^m) of a polynomial read over GF(2) holds exactly
// when it is irreducible over GF(2) and its degree is prime to m; the
// primitivity test answers whether x has order 2^n - 1 modulo it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "fuzz_support.h"
#include "zevdi.h"

namespace {

using fuzz::Block;
using fuzz::Input;
using fuzz::RefField;

// ---- GF(2) polynomials of any degree as words of bits ----------------------

struct Bits {
    std::vector<std::uint64_t> w;

    int degree() const {
        for (int i = static_cast<int>(w.size()) - 1; i >= 0; --i) {
            if (w[static_cast<std::size_t>(i)] != 0) return i * 64 + fuzz::degree2(w[static_cast<std::size_t>(i)]);
        }
        return -1;
    }
    bool bit(int i) const { return (w[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1u; }
    void flip(int i) {
        if (static_cast<std::size_t>(i / 64) >= w.size()) w.resize(static_cast<std::size_t>(i / 64) + 1, 0);
        w[static_cast<std::size_t>(i / 64)] ^= std::uint64_t{1} << (i % 64);
    }
    bool isOne() const { return degree() == 0; }
    // this ^= b * x^s
    void addShifted(const Bits& b, int s) {
        for (int i = 0, d = b.degree(); i <= d; ++i) {
            if (b.bit(i)) flip(i + s);
        }
    }
};

Bits mod(Bits a, const Bits& f) {
    const int df = f.degree();
    for (int da = a.degree(); da >= df; da = a.degree()) a.addShifted(f, da - df);
    return a;
}

Bits mulMod(const Bits& a, const Bits& b, const Bits& f) {
    Bits p;
    for (int i = 0, d = b.degree(); i <= d; ++i) {
        if (b.bit(i)) p.addShifted(a, i);
    }
    return mod(p, f);
}

Bits gcd(Bits a, Bits b) {
    while (b.degree() >= 0) {
        Bits r = mod(a, b);
        a = b;
        b = r;
    }
    return a;
}

Bits xPolynomial() {
    Bits x;
    x.flip(1);
    return x;
}

// Ben-Or over GF(2): gcd(f, x^(2^i) - x) = 1 for i = 1..n/2.
bool irreducibleBits(const Bits& f) {
    const int n = f.degree();
    if (n < 1) return false;
    if (n <= 16) return fuzz::irreducible2(f.w.empty() ? 0 : f.w[0]);
    const Bits x = xPolynomial();
    Bits u = x;
    for (int i = 1; i <= n / 2; ++i) {
        u = mulMod(u, u, f);
        Bits t = u;
        t.addShifted(x, 0);
        if (!gcd(f, t).isOne()) return false;
    }
    return true;
}

// 1 or 0 when the reference can decide whether x has order 2^n - 1 modulo f
// (f of degree n >= 2), -1 when it cannot.
int xHasFullOrder(const Bits& f) {
    const int n = f.degree();
    if (!f.bit(0) || !irreducibleBits(f)) return 0;
    if (n <= 16) {
        const std::uint64_t mask = f.w[0];
        std::uint64_t p = 2;
        std::uint64_t k = 1;
        while (p != 1 && k < (std::uint64_t{1} << n)) {
            p <<= 1;
            if (p >> n) p ^= mask;
            ++k;
        }
        return p == 1 && k == (std::uint64_t{1} << n) - 1;
    }
    // f irreducible: x^(2^n - 1) = 1, and 2^n - 1 prime leaves no smaller order.
    const bool mersennePrime = n == 17 || n == 19 || n == 31 || n == 61;
    return mersennePrime ? 1 : -1;
}

// ---- Field construction ---------------------------------------------------

void checkElementOperations(Input& in, int m, const GFState_8u* gf, const RefField& ref) {
    const unsigned order = ref.order;
    const unsigned n = order - 1;
    const std::uint8_t g = ref.primitiveElement();
    for (unsigned p = 0; p < order; ++p) {
        std::uint8_t r = 0xEE;
        const Status s = zevsGFExpAlpha_8u(static_cast<std::uint8_t>(p), &r, gf);
        FUZZ_CHECK(s == StatusOk && r == ref.pow(g, p), "m=%d: g^%u = %u, reference %u (g = %u)", m, p, r,
                   ref.pow(g, p), g);
    }
    for (unsigned a = 1; a < order; ++a) {
        std::uint8_t l = 0xEE;
        const Status s = zevsGFLogAlpha_8u(static_cast<std::uint8_t>(a), &l, gf);
        FUZZ_CHECK(s == StatusOk && (l < n || (n == 1 && l == 0)) && ref.pow(g, l) == a, "m=%d: log %u = %u", m, a, l);
    }
    std::uint8_t untouched = 0xEE;
    FUZZ_CHECK(zevsGFLogAlpha_8u(0, &untouched, gf) == StatusBadArgument && untouched == 0xEE, "log 0");
    if (order < 256) {
        FUZZ_CHECK(zevsGFExpAlpha_8u(static_cast<std::uint8_t>(order), &untouched, gf) == StatusOutOfRange &&
                       untouched == 0xEE,
                   "g^order");
    }

    for (int round = 0; round < 8 && in.remaining() > 0; ++round) {
        const std::uint8_t a = in.flag() ? in.byte() : static_cast<std::uint8_t>(in.byte() & n);
        const std::uint8_t b = in.flag() ? in.byte() : static_cast<std::uint8_t>(in.byte() & n);
        const std::int32_t power = in.flag() ? in.int32() : static_cast<std::int32_t>(in.below(64)) - 32;
        const bool elements = a < order && b < order;
        std::uint8_t r = 0xEE;
        Status s = zevsGFMul_8u(a, b, &r, gf);
        if (!elements) {
            FUZZ_CHECK(s == StatusOutOfRange && r == 0xEE, "Mul(%u, %u) outside the field: status %d", a, b, s);
            continue;
        }
        FUZZ_CHECK(s == StatusOk && r == ref.mul(a, b), "m=%d: %u * %u = %u", m, a, b, r);
        r = 0xEE;
        s = zevsGFAdd_8u(a, b, &r, gf);
        FUZZ_CHECK(s == StatusOk && r == (a ^ b), "%u + %u = %u", a, b, r);
        r = 0xEE;
        s = zevsGFDiv_8u(a, b, &r, gf);
        if (b == 0) {
            FUZZ_CHECK(s == StatusDivideByZero && r == 0xEE, "%u / 0: status %d", a, s);
        } else {
            FUZZ_CHECK(s == StatusOk && ref.mul(r, b) == a, "m=%d: %u / %u = %u", m, a, b, r);
        }
        r = 0xEE;
        s = zevsGFInv_8u(a, &r, gf);
        if (a == 0) {
            FUZZ_CHECK(s == StatusDivideByZero && r == 0xEE, "1 / 0: status %d", s);
        } else {
            FUZZ_CHECK(s == StatusOk && ref.mul(r, a) == 1, "m=%d: 1 / %u = %u", m, a, r);
        }
        r = 0xEE;
        s = zevsGFPow_8u(a, power, &r, gf);
        std::uint8_t expected = 0;
        if (a != 0) {
            const long long e = ((static_cast<long long>(power) % n) + n) % n;
            expected = ref.pow(a, static_cast<unsigned>(e));
        }
        FUZZ_CHECK(s == StatusOk && r == expected, "m=%d: %u^%d = %u, reference %u", m, a, power, r, expected);
    }
}

void fieldConstruction(Input& in) {
    const int m = static_cast<int>(in.below(12)) - 1;
    const bool mInRange = m >= 1 && m <= 8;
    const unsigned nulls = in.below(32);
    const bool raw = in.below(4) == 0;
    const std::size_t count = mInRange ? static_cast<std::size_t>(m) + 1 : 1 + in.below(4);
    Block polynomial(count);
    for (std::size_t i = 0; i < count; ++i) polynomial.data()[i] = raw ? in.byte() : in.byte() & 1u;
    if (mInRange && !raw && in.below(8) != 0) polynomial.data()[m] = 1;

    int size = -1;
    const Status sizeStatus = zevsGFGetSize_8u(m, &size);
    FUZZ_CHECK(mInRange ? sizeStatus == StatusOk && size > 0 : sizeStatus == StatusOutOfRange && size == -1,
               "GetSize(%d): status %d, size %d", m, sizeStatus, size);
    Block block(mInRange ? static_cast<std::size_t>(size) : 64, 0xC5);
    const std::vector<std::uint8_t> before = block.snapshot();

    Status expected = StatusOk;
    std::uint32_t mask = 0;
    if (nulls == 0 || nulls == 1) {
        expected = StatusNullPointer;
    } else if (!mInRange) {
        expected = StatusOutOfRange;
    } else {
        bool bits = true;
        for (int i = 0; i <= m; ++i) {
            bits = bits && polynomial.data()[i] <= 1;
            mask |= static_cast<std::uint32_t>(polynomial.data()[i] & 1u) << i;
        }
        if (polynomial.data()[m] != 1 || !bits || !fuzz::irreducible2(mask)) expected = StatusBadArgument;
    }
    auto* gf = reinterpret_cast<GFState_8u*>(block.data());
    const Status s = zevsGFInit_8u(m, nulls == 0 ? nullptr : polynomial.data(), nulls == 1 ? nullptr : gf);
    FUZZ_CHECK(s == expected, "GFInit(m=%d, polynomial 0x%x): status %d, expected %d", m, mask, s, expected);
    if (s != StatusOk) {
        FUZZ_CHECK(block.equals(before), "refused GFInit (status %d) wrote its block", s);
        return;
    }
    checkElementOperations(in, m, gf, RefField(m, mask));
}

// ---- The GF(2) tests ------------------------------------------------------

const GFState_8u* testField(Input& in, int& m) {
    static std::map<std::uint32_t, std::unique_ptr<fuzz::LibraryField>> fields;
    static std::map<int, std::vector<std::uint32_t>> lists;
    m = 1 + static_cast<int>(in.below(8));
    auto list = lists.find(m);
    if (list == lists.end()) list = lists.emplace(m, fuzz::irreduciblePolynomials(m)).first;
    const std::uint32_t mask = list->second[in.below(static_cast<unsigned>(list->second.size()))];
    auto it = fields.find(mask);
    if (it == fields.end()) it = fields.emplace(mask, std::make_unique<fuzz::LibraryField>(m, mask)).first;
    return it->second->get();
}

void polynomialTests(Input& in) {
    int m = 0;
    const GFState_8u* gf = testField(in, m);
    const unsigned order = 1u << m;
    const unsigned declaration = in.below(8);
    const int isIrreducible = declaration < 4 ? 1 : declaration == 4 ? 0 : declaration == 5 ? 2
                                                : declaration == 6 ? -1 : in.int32();
    const unsigned misuse = in.below(32);

    std::vector<std::uint8_t> c;
    while (in.remaining() > 0) c.push_back(static_cast<std::uint8_t>(in.byte() & (order - 1)));
    if (c.empty()) c.push_back(0);
    const int degree = static_cast<int>(c.size()) - 1;
    int size = 0;
    FUZZ_CHECK(zevsPolyGFGetSize_8u(degree, &size) == StatusOk, "polynomial size");
    Block block(static_cast<std::size_t>(size));
    auto* poly = reinterpret_cast<PolyGF_8u*>(block.data());
    FUZZ_CHECK(zevsPolyGFInit_8u(gf, degree, poly) == StatusOk, "polynomial init");
    FUZZ_CHECK(zevsPolyGFSetCoeffs_8u(c.data(), degree, poly) == StatusOk, "set coefficients");

    Bits f;
    for (int i = 0; i <= degree; ++i) {
        if (c[static_cast<std::size_t>(i)] != 0) f.flip(i);
    }
    const int n = f.degree() < 0 ? 0 : f.degree();
    const bool irreducible = n >= 1 && irreducibleBits(f) && std::gcd(n, m) == 1;

    const std::vector<std::uint8_t> before = block.snapshot();
    const PolyGF_8u* src = misuse == 0 ? nullptr : misuse == 2 ? reinterpret_cast<const PolyGF_8u*>(gf) : poly;
    const Status misuseStatus = misuse <= 1 ? StatusNullPointer : misuse == 2 ? StatusContextMismatch : StatusOk;

    constexpr int kUntouched = 0x5A5A5A5A;
    int isIrreducibleResult = kUntouched;
    Status s = zevsPolyGFIrreducible_8u(src, misuse == 1 ? nullptr : &isIrreducibleResult);
    FUZZ_CHECK(block.equals(before), "the irreducibility test wrote its polynomial");
    if (misuseStatus != StatusOk) {
        FUZZ_CHECK(s == misuseStatus && isIrreducibleResult == kUntouched, "Irreducible: status %d", s);
    } else {
        FUZZ_CHECK(s == StatusOk && isIrreducibleResult == static_cast<int>(irreducible),
                   "Irreducible over GF(2^%d), degree %d: %d, reference %d (status %d)", m, n, isIrreducibleResult,
                   irreducible, s);
    }

    int isPrimitive = kUntouched;
    s = zevsPolyGFPrimitive_8u(src, isIrreducible, misuse == 1 ? nullptr : &isPrimitive);
    FUZZ_CHECK(block.equals(before), "the primitivity test wrote its polynomial");
    if (misuseStatus != StatusOk || n > 64) {
        const Status expected = misuseStatus != StatusOk ? misuseStatus : StatusOutOfRange;
        FUZZ_CHECK(s == expected && isPrimitive == kUntouched, "Primitive degree %d: status %d, expected %d", n, s,
                   expected);
        return;
    }
    FUZZ_CHECK(s == StatusOk && (isPrimitive == 0 || isPrimitive == 1), "Primitive: status %d, result %d", s,
               isPrimitive);
    const bool declared = isIrreducible == 1;
    int reference;
    if (!declared && !irreducible) {
        reference = 0;
    } else if (n == 0) {
        reference = 1;  // declared irreducible: 2^0 - 1 = 0 and x^0 = 1
    } else if (n == 1) {
        reference = 0;
    } else {
        reference = xHasFullOrder(f);
    }
    if (reference >= 0) {
        FUZZ_CHECK(isPrimitive == reference, "Primitive over GF(2^%d), degree %d%s: %d, reference %d", m, n,
                   declared ? " declared irreducible" : "", isPrimitive, reference);
    } else if (isPrimitive == 1) {
        // Undecided here, but x^(2^n) = x holds modulo every irreducible f of degree n.
        Bits u = xPolynomial();
        for (int i = 0; i < n; ++i) u = mulMod(u, u, f);
        FUZZ_CHECK(irreducibleBits(f) && u.degree() == 1 && u.bit(1) && !u.bit(0),
                   "Primitive degree %d: 1 for a polynomial that is not", n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    if (in.flag()) {
        fieldConstruction(in);
    } else {
        polynomialTests(in);
    }
    return 0;
}

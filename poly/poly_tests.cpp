// Irreducibility (Ben-Or) and primitivity tests over GF(2).
#include "poly_tests.h"

#include <array>
#include <initializer_list>

#include "core/zevcore.h"
#include "field/gf_word.h"
#include "frame/validate.h"
#include "gf2_arith.h"

namespace zevdi {
namespace {

// Scratch polynomials over GF(2) from zevMalloc.  Every block is requested
// before any result is looked at, and every block obtained is released when
// the scratch goes out of scope, whichever way the test returns.
template <std::size_t N>
class Gf2Scratch {
public:
    explicit Gf2Scratch(std::initializer_list<long long> maxDegrees) {
        std::size_t i = 0;
        for (long long maxDegree : maxDegrees) {
            const int size = polyBlockSize(maxDegree);
            blocks_[i++] = static_cast<PolyGF_8u*>(zevMalloc(size));
        }
        for (std::size_t j = 0; j < N; ++j) {
            if (blocks_[j] == nullptr) continue;
            initPolyBlock(blocks_[j], binaryField(), static_cast<int>(*(maxDegrees.begin() + j)));
        }
    }
    ~Gf2Scratch() {
        for (PolyGF_8u* block : blocks_) zevFree(block);
    }
    Gf2Scratch(const Gf2Scratch&) = delete;
    Gf2Scratch& operator=(const Gf2Scratch&) = delete;

    bool obtained() const {
        for (const PolyGF_8u* block : blocks_)
            if (block == nullptr) return false;
        return true;
    }
    PolyGF_8u& operator[](std::size_t i) { return *blocks_[i]; }

private:
    std::array<PolyGF_8u*, N> blocks_{};
};

// f with its stored degree lowered past zero leading coefficients, over the
// same coefficient storage.
PolyGF_8u normalisedView(const PolyGF_8u& f) {
    PolyGF_8u view = f;
    view.degree = normalisedDegree(f);
    return view;
}

void setX(PolyGF_8u& p) {
    p.pCoeffs[0] = 0;
    p.pCoeffs[1] = 1;
    p.degree = 1;
}

// dst = f with every non-zero coefficient read as 1.
void copyOverGf2(const PolyGF_8u& f, PolyGF_8u& dst) {
    for (int i = 0; i <= f.degree; ++i) dst.pCoeffs[i] = f.pCoeffs[i] != 0;
    dst.degree = f.degree;
    dst.pGF = f.pGF;
}

}  // namespace

// Ben-Or: f of degree n is irreducible over GF(q) exactly when
// gcd(f, x^(q^i) - x) = 1 for i = 1..floor(n/2).  U carries x^(q^i) mod f
// from pass to pass, raised to the q-th power by m squarings.
Status irreducibilityTest(const PolyGF_8u& input, int* result) {
    const PolyGF_8u f = normalisedView(input);
    const int n = f.degree;
    if (n == 0) {
        *result = 0;
        return StatusOk;
    }
    Gf2Scratch<4> scratch{n, n, 2LL * n - 2, n - 1};
    if (!scratch.obtained()) return StatusNoMemory;
    PolyGF_8u& F = scratch[0];
    PolyGF_8u& G = scratch[1];
    PolyGF_8u& T = scratch[2];
    PolyGF_8u& U = scratch[3];
    const int m = input.pGF->m;
    int irreducible = 1;
    if (n >= 2) setX(U);
    for (int i = 1; i <= n / 2 && irreducible; ++i) {
        copyOverGf2(f, F);
        for (int s = 0; s < m; ++s) {
            gf2::product(U, U, T);
            gf2::remainder(T, F, U);
        }
        setX(G);
        gf2::sum(G, U, T);
        gf2::gcd(T, F, G);
        irreducible = isOne(G);
    }
    *result = irreducible;
    return StatusOk;
}

// f of degree n is primitive when it is irreducible, x^E = 1 mod f for
// E = 2^n - 1, and x^(E/p) != 1 for each prime p dividing E.
Status primitivityTest(const PolyGF_8u& input, bool declaredIrreducible, int* result) {
    const PolyGF_8u f = normalisedView(input);
    const int n = f.degree;
    if (Status s = require(n <= kMersenneFactorRows, StatusOutOfRange)) return s;
    // The result word is written once, at the end: a call that fails for
    // want of scratch leaves it as it was.
    if (!declaredIrreducible) {
        int irreducible = 0;
        if (Status s = irreducibilityTest(input, &irreducible)) return s;
        if (irreducible == 0) {
            *result = 0;
            return StatusOk;
        }
    }
    Gf2Scratch<3> scratch{n, n, 2LL * n};
    if (!scratch.obtained()) return StatusNoMemory;
    PolyGF_8u& A = scratch[0];
    PolyGF_8u& B = scratch[1];
    PolyGF_8u& T = scratch[2];

    // A = x^e mod f by square-and-multiply from the highest bit of e.
    auto powerOfX = [&](std::uint64_t e) {
        if (e == 0) {
            setConstant(A, 1);
            return;
        }
        setX(B);
        setX(A);
        int bit = 63;
        while (((e >> bit) & 1u) == 0) --bit;
        for (--bit; bit >= 0; --bit) {
            gf2::product(A, A, T);
            gf2::remainder(T, f, A);
            if ((e >> bit) & 1u) {
                gf2::product(A, B, T);
                gf2::remainder(T, f, A);
            }
        }
    };

    const std::uint64_t order = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
    powerOfX(order);
    int primitive = isOne(A);
    const std::uint64_t* row = MersenneFactorRow(n);
    const int length = MersenneFactorCount(n);
    for (int j = 1; primitive && j < length; ++j) {
        const std::uint64_t o = order / row[j];
        // x^o of degree below n is its own remainder and differs from 1.
        if (o < static_cast<std::uint64_t>(n)) continue;
        powerOfX(o);
        primitive = !isOne(A);
    }
    *result = primitive;
    return StatusOk;
}

}  // namespace zevdi

using namespace zevdi;

ZEVDI_API Status zevsPolyGFIrreducible_8u(const PolyGF_8u* pSrc, int* pIsIrreducible) {
    if (Status s = requireNonNull(pSrc, pIsIrreducible)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc)) return s;
    return irreducibilityTest(*pSrc, pIsIrreducible);
}

ZEVDI_API Status zevsPolyGFPrimitive_8u(const PolyGF_8u* pSrc, int isIrreducible, int* pIsPrimitive) {
    if (Status s = requireNonNull(pSrc, pIsPrimitive)) return s;
    if (Status s = requireTag(TagPolyGF, pSrc)) return s;
    return primitivityTest(*pSrc, isIrreducible == 1, pIsPrimitive);
}

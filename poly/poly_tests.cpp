// SPDX-License-Identifier: MIT
// Irreducibility (Ben-Or) and primitivity tests over GF(2).
#include "poly_tests.h"

#include <array>
#include <cstdint>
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

// Packed words for the arithmetic of degrees up to 192 live on the stack.
using LocalWords = std::array<gf2::Word, 32>;

gf2::Word* wordsIn(std::uint8_t* storage) {
    const auto address = reinterpret_cast<std::uintptr_t>(storage);
    const std::uintptr_t misalignment = address % alignof(gf2::Word);
    return reinterpret_cast<gf2::Word*>(misalignment == 0 ? storage : storage + alignof(gf2::Word) - misalignment);
}

// The packed arithmetic for degree n takes about n/8 words in all; from
// degree 193 on it runs in the coefficient storage of the scratch, F holding
// f and mu (n + 1 bytes against 2 (n/64 + 1) words), G the residues (n + 1
// bytes against 3 (n/64 + 1) words), T the products (2n - 1 bytes against
// 4 (n/64 + 1) words), each after at most 7 bytes of alignment.
gf2::Workspace workspaceFor(int n, LocalWords& local, PolyGF_8u& F, PolyGF_8u& G, PolyGF_8u& T) {
    if (gf2::workspaceWords(n) <= static_cast<int>(local.size())) return gf2::contiguousWorkspace(local.data(), n);
    return {wordsIn(F.pCoeffs), wordsIn(G.pCoeffs), wordsIn(T.pCoeffs)};
}

}  // namespace

// Ben-Or: f of degree n is irreducible over GF(q) exactly when
// gcd(f, x^(q^i) - x) = 1 for i = 1..floor(n/2).  The four scratch blocks
// are requested whatever the degree, so that an allocator sees the same
// requests; the arithmetic runs on packed words.
Status irreducibilityTest(const PolyGF_8u& input, int* result) {
    const PolyGF_8u f = normalisedView(input);
    const int n = f.degree;
    if (n == 0) {
        *result = 0;
        return StatusOk;
    }
    Gf2Scratch<4> scratch{n, n, 2LL * n - 2, n - 1};
    if (!scratch.obtained()) return StatusNoMemory;
    LocalWords local;
    const gf2::Workspace workspace = workspaceFor(n, local, scratch[0], scratch[1], scratch[2]);
    *result = gf2::benOrIrreducible(f.pCoeffs, n, input.pGF->m, gf2::fastestKernels(), workspace);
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
    // A, B and T are requested as ever, but degree 64 takes 13 packed words,
    // which the stack holds.  Degree 0: x^0 = 1, and there is no factor row.
    int primitive = 1;
    if (n >= 1) {
        const std::uint64_t order = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
        LocalWords local;
        primitive = gf2::orderOfXIs(f.pCoeffs, n, order, MersenneFactorRow(n) + 1, MersenneFactorCount(n) - 1,
                                    gf2::fastestKernels(), gf2::contiguousWorkspace(local.data(), n));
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

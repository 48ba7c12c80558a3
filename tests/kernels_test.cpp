// SPDX-License-Identifier: MIT
// The vector kernels: every form this processor runs against the portable
// one, and the portable one against field arithmetic, on seeded random data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "field/gf_state.h"
#include "kernels/gf_kernels.h"
#include "tests/fixtures.h"
#include "zevdi.h"

namespace {

using fixtures::Bytes;
using fixtures::Field;
using zevdi::FieldTables;
namespace kernels = zevdi::kernels;

// Gives the forms this processor runs, as pointers to kernel tables, in the order availableKernels
// writes them. The other tests lean on the portable form being first, an order
// TheLibraryRunsTheBestOrTheRequestedForm asserts; the key-equation test even takes its reference
// bytes from that first form.
std::vector<const kernels::Kernels*> availableForms() {
    const kernels::Kernels* forms[kernels::kFormCount];
    const int count = kernels::availableKernels(forms);
    // Copies the first count pointers and leaves the rest of the array, which was never
    // initialized, unread. The braces pick the vector's iterator-range constructor, since a
    // pointer to a pointer does not convert to an element.
    return {forms, forms + count};
}

// The test log names the form the library runs.
class FormReport : public testing::Environment {
public:
    // GoogleTest runs this once before the first test, so the line with the running form stands at
    // the head of the log even when a later test fails or skips.
    void SetUp() override {
        std::string available;
        for (const kernels::Kernels* k : availableForms()) available += std::string(" ") + k->name;
        std::printf("[kernels] running %s; this processor runs:%s\n", kernels::activeKernels().name,
                    available.c_str());
    }
};
// The constant exists for its initializer, which registers the environment during static
// initialization, before the tests are run. GoogleTest takes ownership of the object, so nothing
// here deletes it.
testing::Environment* const kFormReport = testing::AddGlobalTestEnvironment(new FormReport);

// Fields of every size class: the high nibble absent (m = 3, 4), partial
// (m = 5) and full (m = 8, primitive element x; and 0x11B, where it is not).
struct FieldCase {
    // The degree of the field over GF(2): the field has 2^m elements, held in the low m bits of a
    // byte.
    int m;
    // The reduction polynomial with bit i as the coefficient of x^i and the top term included:
    // 0x25 is 100101 in binary, so x^5 + x^2 + 1.
    std::uint32_t polynomial;
};
// The two entries with m = 8 get equal seeds in tests that derive the seed from m alone, so a
// failure message needs the polynomial as well to tell them apart.
constexpr FieldCase kFields[] = {{3, 0xB}, {4, 0x13}, {5, 0x25}, {8, 0x11D}, {8, 0x11B}};

// Product rows with room for a shuffle's 32-byte load, and random elements.
struct Tables {
    // Declared before rows and rng because the constructor's body reads the field's order to size
    // rows and then fills them from the same field.
    Field field;
    Bytes rows;
    std::mt19937 rng;

    // The seed fixes every later draw of this object. Draws come from one generator in call order,
    // so adding or moving a draw in a test changes all the data that follows it under the same
    // seed.
    Tables(const FieldCase& c, std::uint32_t seed) : field(c.m, c.polynomial), rng(seed) {
        // One row of kRowBytes for each element, zero included, so the row of s starts at
        // kRowBytes * s. The space has to exist before buildProductRows writes through the raw
        // pointer.
        rows.resize(static_cast<std::size_t>(kernels::kRowBytes) * static_cast<std::size_t>(field.get()->order));
        kernels::buildProductRows(rows.data(), *field.get());
    }
    // The scalar arithmetic (mul, div, inv, log and exp) that the expected values are computed
    // with, apart from the kernels under test.
    FieldTables arithmetic() const { return FieldTables(*field.get()); }
    // Uniform over 0 to order - 1, zero included: the order is a power of two, so it divides the
    // generator's 2^32 outcomes evenly. With m = 3 the values are 0 to 7.
    std::uint8_t element() { return static_cast<std::uint8_t>(rng() % static_cast<unsigned>(field.get()->order)); }
    // Draws from 1 to order - 1, for values that need a logarithm or an inverse, which zero does
    // not have. With m = 3 the remainder is modulo 7 and the result 1 to 7.
    std::uint8_t nonZeroElement() {
        return static_cast<std::uint8_t>(1 + rng() % static_cast<unsigned>(field.get()->order - 1));
    }
    // Takes count successive draws; a count of zero gives an empty vector and leaves the generator
    // where it was.
    Bytes elements(int count) {
        Bytes v(static_cast<std::size_t>(count));
        for (std::uint8_t& e : v) e = element();
        return v;
    }
    // Blocks holding the given constants, kLanes to a block.
    static Bytes split(const Bytes& constants) {
        // The division rounds down, so constants beyond the last full kLanes would be dropped.
        // Callers pass a multiple of kLanes, which is why the tests build their runs in widths of
        // kLanes * blocks.
        const int blocks = static_cast<int>(constants.size()) / kernels::kLanes;
        Bytes b(static_cast<std::size_t>(blocks * kernels::kBlockBytes));
        for (int i = 0; i < blocks; ++i) {
            kernels::splitIntoBlock(b.data() + kernels::kBlockBytes * i, constants.data() + kernels::kLanes * i,
                                    kernels::kLanes);
        }
        return b;
    }
};

// The position of name in kFormNames, or -1 for a name not listed there. The caller compares form
// values with this index, so -1 admits no form and leaves it with the portable one.
int formIndex(const std::string& name) {
    for (int f = 0; f < kernels::kFormCount; ++f) {
        if (name == kernels::kFormNames[f]) return f;
    }
    return -1;
}

// x^e for a non-zero x.
std::uint8_t power(const FieldTables& f, std::uint8_t x, long long e) {
    // Multiplies the logarithm by e and reduces modulo n, the order of the multiplicative group.
    // With n = 255, a logarithm of 3 and e = 100 the index is 300 mod 255 = 45. The exponent must
    // not be negative, as % would keep the sign and index before the table; the 64-bit product
    // leaves room for exponents in the tens of thousands.
    return f.exp[(static_cast<long long>(f.log[x]) * e) % static_cast<long long>(f.n)];
}

// Checks every pair of elements, because the other kernels' tests feed these rows to the kernels
// and would otherwise blame a kernel for a wrong row. Multiplication by s distributes over XOR, so
// s times 0xAB is s times 0x0B, at row[11], XOR s times 0xA0, at row[16 + 10].
TEST(Kernels, ProductRowsHoldTheSplitProducts) {
    for (const FieldCase& fc : kFields) {
        Tables t(fc, 1);
        const FieldTables f = t.arithmetic();
        const int order = t.field.get()->order;
        for (int s = 0; s < order; ++s) {
            for (int c = 0; c < order; ++c) {
                // In the fields with m = 3 or 4, c >> 4 is 0 for every element, so the high half
                // is read at its first entry alone.
                const std::uint8_t* row = t.rows.data() + kernels::kRowBytes * s;
                ASSERT_EQ(f.mul(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(c)),
                          row[c & 15] ^ row[16 + (c >> 4)])
                    << "m " << fc.m << " s " << s << " c " << c;
            }
        }
    }
}

// Fixes the layout of a block: low nibbles of the constants from byte 0, high nibbles from byte
// 16, one lane each. Given three constants, the remaining lanes of both halves must come out zero,
// so that they add nothing to a sum.
TEST(Kernels, SplitBlockPadsWithZeroConstants) {
    const Bytes constants{0x12, 0xAB, 0xF0};
    // Filled with a value that no expected byte has, so a padding byte the function leaves
    // untouched fails the comparison.
    Bytes block(kernels::kBlockBytes, 0x77);
    kernels::splitIntoBlock(block.data(), constants.data(), 3);
    Bytes expected(kernels::kBlockBytes, 0);
    // 0x12 splits into 2 at byte 0 and 1 at byte 16, 0xAB into 0xB and 0xA one lane further, and
    // 0xF0 into 0 and 0xF.
    expected[0] = 0x2, expected[1] = 0xB, expected[2] = 0x0;
    expected[16] = 0x1, expected[17] = 0xA, expected[18] = 0xF;
    EXPECT_EQ(expected, block);
}

// Random sums of scalars times runs of constants: every width from one block
// to the widest, counts from none to 255 scalars.
TEST(Kernels, CombineMatchesFieldArithmeticInEveryForm) {
    for (const FieldCase& fc : kFields) {
        for (int blocks = 1; blocks <= kernels::kMaxBlocks; ++blocks) {
            // Depends on m and the number of blocks, so each width has data of its own: m = 5 with
            // 2 blocks gives 5002.
            const std::uint32_t seed = 1000u * static_cast<std::uint32_t>(fc.m) + static_cast<std::uint32_t>(blocks);
            SCOPED_TRACE(testing::Message() << "m " << fc.m << " poly " << fc.polynomial << " blocks " << blocks
                                            << " seed " << seed);
            Tables t(fc, seed);
            const FieldTables f = t.arithmetic();
            // The list is built once, so its random count, 0 to 255, is drawn before any of the
            // loop's data. A count of 0 means an empty sum, for which the kernel must still write
            // zeros.
            for (const int count : {0, 1, 2, 3, 7, static_cast<int>(t.rng() % 256)}) {
                const int width = kernels::kLanes * blocks;
                const Bytes scalars = t.elements(count);
                // Run j takes the width constants from j * width, and once split it fills the
                // blocks from j * blocks on. Both layouts put the runs one after another with no
                // gap.
                const Bytes constants = t.elements(count * width);
                const Bytes split = Tables::split(constants);
                Bytes expected(static_cast<std::size_t>(width), 0);
                for (int j = 0; j < count; ++j) {
                    for (int i = 0; i < width; ++i) {
                        // Lane i of the result is the XOR over j of scalar j times constant i of
                        // run j; addition in these fields is XOR.
                        expected[static_cast<std::size_t>(i)] ^=
                            f.mul(scalars[static_cast<std::size_t>(j)], constants[static_cast<std::size_t>(j * width + i)]);
                    }
                }
                for (const kernels::Kernels* k : availableForms()) {
                    // A non-zero fill shows that combine overwrites its output: a kernel that
                    // added onto it, or left it alone at count 0, would not match.
                    Bytes out(static_cast<std::size_t>(width), 0x5A);
                    k->combine(out.data(), scalars.data(), count, split.data(), blocks, t.rows.data());
                    EXPECT_EQ(expected, out) << k->name << " count " << count;
                }
            }
        }
    }
}

// The same sums over runs chosen by index, repeated runs included.
TEST(Kernels, CombineRunsMatchesFieldArithmeticInEveryForm) {
    for (const FieldCase& fc : kFields) {
        for (int blocks = 1; blocks <= kernels::kMaxBlocks; ++blocks) {
            // A different multiplier from the previous test, so the two draw from different seeds
            // at the same m and width: m = 3 with 2 blocks gives 9002 here and 3002 there.
            const std::uint32_t seed = 3000u * static_cast<std::uint32_t>(fc.m) + static_cast<std::uint32_t>(blocks);
            SCOPED_TRACE(testing::Message() << "m " << fc.m << " blocks " << blocks << " seed " << seed);
            Tables t(fc, seed);
            const FieldTables f = t.arithmetic();
            const int width = kernels::kLanes * blocks;
            // Between 1 and 255 runs: at least one, since it is the modulus the indices are drawn
            // with, and few enough that each index fits the byte that holds it.
            const int runCount = 1 + static_cast<int>(t.rng() % 255);
            const Bytes constants = t.elements(runCount * width);
            const Bytes split = Tables::split(constants);
            // The random count is independent of runCount. Whenever it is the larger of the two,
            // some run must occur twice, and both occurrences have to be added.
            for (const int count : {0, 1, 5, static_cast<int>(t.rng() % 256)}) {
                const Bytes scalars = t.elements(count);
                Bytes runs(static_cast<std::size_t>(count));
                for (std::uint8_t& r : runs) r = static_cast<std::uint8_t>(t.rng() % static_cast<unsigned>(runCount));
                Bytes expected(static_cast<std::size_t>(width), 0);
                for (int i = 0; i < count; ++i) {
                    const int run = runs[static_cast<std::size_t>(i)];
                    for (int l = 0; l < width; ++l) {
                        // The scalar goes with the position i in the list, the constants with the
                        // run named there. Two entries naming the same run therefore add (s1 XOR
                        // s2) times its constants.
                        expected[static_cast<std::size_t>(l)] ^= f.mul(
                            scalars[static_cast<std::size_t>(i)], constants[static_cast<std::size_t>(run * width + l)]);
                    }
                }
                for (const kernels::Kernels* k : availableForms()) {
                    Bytes out(static_cast<std::size_t>(width), 0x5A);
                    // All the runs are passed, split once per field and width; the index list
                    // decides which of them each call reads.
                    k->combineRuns(out.data(), scalars.data(), runs.data(), count, split.data(), blocks,
                                   t.rows.data());
                    EXPECT_EQ(expected, out) << k->name << " count " << count;
                }
            }
        }
    }
}

// dst ^= s src over every length up to 300, so that each form's whole
// vectors, partial vectors and single bytes all run, and long lengths on
// either side of where a form changes its loop, with tails of every kind.
TEST(Kernels, MulAccumulateMatchesFieldArithmeticInEveryForm) {
    // The lengths below include 0, for which the kernel must leave the destination as it was.
    std::vector<int> counts;
    for (int count = 0; count <= 300; ++count) counts.push_back(count);
    for (const int count : {511, 512, 575, 1000, 1023, 1024, 1087, 1151, 4099}) counts.push_back(count);
    for (const FieldCase& fc : kFields) {
        const std::uint32_t seed = 5000u + static_cast<std::uint32_t>(fc.m);
        SCOPED_TRACE(testing::Message() << "m " << fc.m << " seed " << seed);
        Tables t(fc, seed);
        const FieldTables f = t.arithmetic();
        for (const int count : counts) {
            // Zero is among the possible scalars; the destination must then stay unchanged.
            const std::uint8_t s = t.element();
            const Bytes src = t.elements(count);
            // One byte longer than the kernel is told. That last byte is copied into expected and
            // never changed there, so a write just past the end fails the comparison; it also
            // keeps the buffer non-empty at count 0.
            const Bytes before = t.elements(count + 1);
            Bytes expected = before;
            for (int i = 0; i < count; ++i) {
                expected[static_cast<std::size_t>(i)] ^= f.mul(s, src[static_cast<std::size_t>(i)]);
            }
            for (const kernels::Kernels* k : availableForms()) {
                Bytes dst = before;
                // The kernel gets the row of the one scalar s, not the whole table, so the caller
                // does the indexing by kRowBytes.
                k->mulAccumulate(dst.data(), src.data(), count, t.rows.data() + kernels::kRowBytes * s);
                ASSERT_EQ(expected, dst) << k->name << " count " << count << " s " << int{s};
            }
        }
    }
}

// a b mod x^terms by field arithmetic, a and b of any length.
Bytes productModulo(const Bytes& a, const Bytes& b, int terms, const FieldTables& f) {
    // Coefficients stand lowest power first, and the result has exactly terms entries, leading
    // zeros included, whatever the lengths of a and b. With a = {1, 2}, b = {1, 3} and terms = 2
    // it gives {1, 3 XOR 2} = {1, 1}, and the x^2 term is dropped.
    Bytes c(static_cast<std::size_t>(terms), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The bound on i + j does the reduction modulo x^terms: products of higher power are left
        // out rather than folded back.
        for (std::size_t j = 0; j < b.size() && i + j < c.size(); ++j) c[i + j] ^= f.mul(a[i], b[j]);
    }
    return c;
}

// Horner's rule over coefficients stored lowest power first, so the loop runs from the back. For c
// = {5, 0, 1} at x = 2 the value goes 1, 2, then 4 XOR 5 = 1. An empty polynomial gives 0.
std::uint8_t valueAt(const Bytes& c, std::uint8_t x, const FieldTables& f) {
    std::uint8_t v = 0;
    // The test comes before the decrement, so the body sees size - 1 down to 0 and the unsigned
    // index never wraps inside it.
    for (std::size_t e = c.size(); e-- > 0;) v = static_cast<std::uint8_t>(f.mul(v, x) ^ c[e]);
    return v;
}

// The kernel multiplies a polynomial in place by a factor 1 + x z for each locator x, keeping
// powers up to z^limit, and returns the degree of the result. Both the coefficients and the
// returned degree are checked.
TEST(Kernels, LinearFactorsMatchFieldArithmeticInEveryForm) {
    for (const FieldCase& fc : kFields) {
        const std::uint32_t seed = 7000u + static_cast<std::uint32_t>(fc.m);
        SCOPED_TRACE(testing::Message() << "m " << fc.m << " seed " << seed);
        Tables t(fc, seed);
        const FieldTables f = t.arithmetic();
        const int most = static_cast<int>(f.n) - 1;
        for (const int limit : {0, 1, 2, 15, 31, 32, 63, 64, 100, 200, 254}) {
            // In small fields most of the limits drop out: with m = 3, n is 7 and most is 6, so
            // limits 0, 1 and 2 remain.
            if (limit > most) continue;
            // From 0 to limit, so the starting polynomial fits under the limit. Its top
            // coefficient is random and may be zero, which makes the true degree smaller than the
            // one passed.
            const int degree = static_cast<int>(t.rng() % static_cast<unsigned>(limit + 1));
            const int count = static_cast<int>(t.rng() % static_cast<unsigned>(most + 1));
            Bytes p = t.elements(degree + 1);
            // Locators may repeat, giving a multiple factor, and may be zero, giving the factor 1,
            // which raises no degree.
            const Bytes locators = t.elements(count);
            Bytes expected = p;
            for (const std::uint8_t x : locators) expected = productModulo(expected, {1, x}, limit + 1, f);
            // Matters when there are no locators: expected is then still p, with degree + 1
            // entries, and has to be padded with zeros to the length of out.
            expected.resize(static_cast<std::size_t>(limit) + 1);
            for (const kernels::Kernels* k : availableForms()) {
                // The whole room up to z^limit is allocated from the start, since the kernel
                // extends the polynomial in place.
                Bytes out(static_cast<std::size_t>(limit) + 1, 0);
                std::copy(p.begin(), p.end(), out.begin());
                const int d = k->mulLinearFactors(out.data(), degree, locators.data(), count, limit, t.rows.data(),
                                                  kernels::mulbBasisOf(*t.field.get()));
                // The highest power the product can reach. With degree 3, two locators and a limit
                // of 4 the product would reach z^5 and is cut at z^4.
                const int top = std::min(degree + count, limit);
                // Clears what lies above the highest reachable power, so the comparison makes no
                // demand on what the kernel leaves there.
                for (int i = top + 1; i <= limit; ++i) out[static_cast<std::size_t>(i)] = 0;
                ASSERT_EQ(expected, out) << k->name << " limit " << limit << " count " << count;
                // The returned degree is the true one: zero leading coefficients, from a zero in
                // p, a zero locator or the cut at the limit, are stepped over. The zero polynomial
                // counts as degree 0.
                int expectedDegree = top;
                while (expectedDegree > 0 && expected[static_cast<std::size_t>(expectedDegree)] == 0) --expectedDegree;
                ASSERT_EQ(expectedDegree, d) << k->name << " limit " << limit << " count " << count;
            }
        }
    }
}

// The key-equation iterations on random sequences, of every redundancy up
// to 254: the identities they promise, by field arithmetic, and every form
// the same bytes as the portable one.  Berlekamp-Massey's evaluator is its
// locator times xi, of degree at most (checks - rho) / 2, unless the
// register grows longer; Euclid's remainder is its cofactor times S~, of
// degree at most the threshold.  Sequences of a known short register come
// from errors' syndromes: xi_j = sum of Y X^j.  Half the trials have at most
// 62 checks, where a form may keep the iteration in registers.
TEST(Kernels, KeyEquationsKeepTheirIdentitiesInEveryForm) {
    for (const FieldCase& fc : kFields) {
        const std::uint32_t seed = 7100u + static_cast<std::uint32_t>(fc.m);
        SCOPED_TRACE(testing::Message() << "m " << fc.m << " seed " << seed);
        Tables t(fc, seed);
        const FieldTables f = t.arithmetic();
        const kernels::MulbBasis basis = kernels::mulbBasisOf(*t.field.get());
        const int most = static_cast<int>(f.n) - 1;
        for (int trial = 0; trial < 60; ++trial) {
            // Trials 2 and 3 of every four are held to 62 checks. In fields up to m = 5 the cap
            // changes nothing, as most is then at most 30.
            const int widest = trial % 4 < 2 ? most : std::min(most, 62);
            // The first three trials use the largest redundancy of the field and draw nothing;
            // later ones draw from 1 to widest.
            const int checks = trial < 3 ? most : 1 + static_cast<int>(t.rng() % static_cast<unsigned>(widest));
            // Takes any value from 0 to checks, both ends included. At rho = checks the bound on
            // the locator's degree, (checks - rho) / 2, is 0.
            const int rho = static_cast<int>(t.rng() % static_cast<unsigned>(checks + 1));
            SCOPED_TRACE(testing::Message() << "checks " << checks << " rho " << rho);
            Bytes xi = t.elements(checks + 1);
            // The constant term is 1 in every trial, so the sequence as a polynomial is never zero
            // and the degree search further down ends at 0 at the latest.
            xi[0] = 1;
            // Odd trials: nu <= t errors' syndromes, whose register is their
            // locator, prod (1 - X x).
            Bytes locators;
            if (trial % 2 == 1) {
                // Stays within the number of errors the redundancy allows. With checks = 10 and
                // rho = 3 the bound is 7 / 2 = 3, so nu is drawn from 0 to 3.
                const int nu = static_cast<int>(t.rng() % static_cast<unsigned>((checks - rho) / 2 + 1));
                // Collects distinct locators, redrawing repeats. It ends because nu is at most
                // half of most, well below the count of non-zero elements.
                while (static_cast<int>(locators.size()) < nu) {
                    const std::uint8_t x = t.nonZeroElement();
                    if (std::find(locators.begin(), locators.end(), x) == locators.end()) locators.push_back(x);
                }
                // Drops the random sequence but keeps xi[0] = 1; the sums below are then built up
                // from zero.
                for (int j = 1; j <= checks; ++j) xi[static_cast<std::size_t>(j)] = 0;
                for (const std::uint8_t x : locators) {
                    // The value must not be zero, or its locator would leave no trace in the
                    // sequence and the register would come out shorter than nu.
                    const std::uint8_t y = t.nonZeroElement();
                    for (int j = 1; j <= checks; ++j) xi[static_cast<std::size_t>(j)] ^= f.mul(y, power(f, x, j));
                }
            }
            // What the portable form gave, for the other forms to match: index 0 holds
            // Berlekamp-Massey's result, index 1 Euclid's.
            Bytes locator[2], evaluator[2];
            int euclidDegree = 0;
            bool longRegister = false;
            for (const kernels::Kernels* k : availableForms()) {
                // Zeroed and wider than the largest result: with at most 254 checks the evaluator
                // has up to 255 coefficients.
                Bytes sigma(256, 0), omega(256, 0);
                const int d = k->berlekampMassey(sigma.data(), omega.data(), xi.data(), checks, rho, t.rows.data(),
                                                 basis);
                // A negative return means the register grew too long. The portable form, which
                // comes first, sets the verdict, and every other form has to reach the same one;
                // the contents of the buffers are then not looked at.
                if (k->form == kernels::Form::Portable) longRegister = d < 0;
                ASSERT_EQ(longRegister, d < 0) << k->name;
                if (d < 0) continue;
                // Cut to the coefficients that count: d + 1 for the locator, and powers 0 to
                // checks for the evaluator. Bytes beyond these are not compared.
                sigma.resize(static_cast<std::size_t>(d) + 1);
                omega.resize(static_cast<std::size_t>(checks) + 1);
                if (k->form == kernels::Form::Portable) {
                    // The returned degree has to be exact, so the coefficient at it is not zero.
                    ASSERT_NE(0, sigma[static_cast<std::size_t>(d)]);
                    // The identity that defines the evaluator: the locator times xi, modulo
                    // x^(checks + 1).
                    ASSERT_EQ(productModulo(sigma, xi, checks + 1, f), omega);
                    if (trial % 2 == 1) {
                        // With at most (checks - rho) / 2 errors the shortest register is the
                        // error locator itself, so its degree is the number of errors drawn.
                        ASSERT_EQ(static_cast<int>(locators.size()), d);
                        // The factor 1 - X x vanishes at x = 1 / X, so the inverses of the drawn
                        // locators, not the locators themselves, are the roots.
                        for (const std::uint8_t x : locators) ASSERT_EQ(0, valueAt(sigma, f.inv(x), f));
                    }
                    locator[0] = sigma;
                    evaluator[0] = omega;
                } else {
                    ASSERT_EQ(locator[0], sigma) << k->name;
                    ASSERT_EQ(evaluator[0], omega) << k->name;
                }
            }
            // Where Euclid's iteration may stop. With checks = 10 and rho = 3 the threshold is 13
            // / 2 = 6, and the remainder's degree must not exceed it.
            const int threshold = (checks + rho) / 2;
            // Euclid gets the true degree of xi, below checks when the last terms are zero, as
            // they all are in an odd trial with no errors. There the search goes down to xi[0] = 1
            // and gives 0.
            int modifiedDegree = checks;
            while (modifiedDegree > 0 && xi[static_cast<std::size_t>(modifiedDegree)] == 0) --modifiedDegree;
            for (const kernels::Kernels* k : availableForms()) {
                Bytes r(257, 0), c(257, 0);
                // Written by the kernel through the pointer it is passed, while the remainder's
                // degree comes back as the return value.
                int cofactorDegree = -1;
                const int d = k->euclid(r.data(), c.data(), &cofactorDegree, xi.data(), modifiedDegree, checks,
                                        threshold, t.rows.data(), basis);
                ASSERT_LE(d, std::max(threshold, 0));
                r.resize(static_cast<std::size_t>(d) + 1);
                c.resize(static_cast<std::size_t>(cofactorDegree) + 1);
                if (k->form == kernels::Form::Portable) {
                    // The cofactor times xi must equal the remainder in every power up to checks,
                    // not just up to the threshold. This is why the remainder is padded with zeros
                    // to checks + 1 entries before the comparison.
                    Bytes expected = productModulo(c, xi, checks + 1, f);
                    Bytes remainder = r;
                    remainder.resize(static_cast<std::size_t>(checks) + 1, 0);
                    ASSERT_EQ(expected, remainder);
                    // As with the locator, the reported cofactor degree must point at a non-zero
                    // coefficient.
                    ASSERT_NE(0, c[static_cast<std::size_t>(cofactorDegree)]);
                    locator[1] = c;
                    evaluator[1] = r;
                    euclidDegree = d;
                } else {
                    // The cofactor was cut to its reported degree, so comparing the vectors
                    // compares that degree too.
                    ASSERT_EQ(locator[1], c) << k->name;
                    ASSERT_EQ(evaluator[1], r) << k->name;
                    ASSERT_EQ(euclidDegree, d) << k->name;
                }
            }
        }
    }
}

// A polynomial at gamma beta^i for random gamma, beta, degrees and point
// counts, against Horner's rule at each point.
TEST(Kernels, EvaluateMatchesHornerInEveryForm) {
    for (const FieldCase& fc : kFields) {
        for (int trial = 0; trial < 24; ++trial) {
            const std::uint32_t seed = 7000u * static_cast<std::uint32_t>(fc.m) + static_cast<std::uint32_t>(trial);
            Tables t(fc, seed);
            const FieldTables f = t.arithmetic();
            // The first four trials take degrees 0 to 3, the shortest coefficient loops; the rest
            // draw from 0 to 255.
            const int degree = trial < 4 ? trial : static_cast<int>(t.rng() % 256);
            // Trial 5 asks for the maximum of 256 points, which random draws would seldom hit.
            const int points = trial == 5 ? 256 : 1 + static_cast<int>(t.rng() % 256);
            const std::uint8_t gamma = t.nonZeroElement();
            const std::uint8_t beta = t.nonZeroElement();
            SCOPED_TRACE(testing::Message() << "m " << fc.m << " degree " << degree << " points " << points
                                            << " seed " << seed);
            // Point i is written as 16 a + l, so its power e is gamma^e beta^(16 a e) times
            // beta^(l e). The first factor, one per group a, goes into groupConstants, the second,
            // one per lane l, into laneConstants. Point 37 is group 2, lane 5.
            Bytes groupConstants, laneConstants;
            for (int e = 0; e <= degree; ++e) {
                for (int a = 0; a < kernels::kLanes; ++a) {
                    // Each coefficient e adds one run of kLanes constants, which split turns into
                    // one block. The long long factor makes the whole exponent 64 bits wide.
                    groupConstants.push_back(f.mul(power(f, gamma, e), power(f, beta, 16LL * a * e)));
                }
                for (int l = 0; l < kernels::kLanes; ++l) laneConstants.push_back(power(f, beta, 1LL * l * e));
            }
            const Bytes groupBlocks = Tables::split(groupConstants);
            const Bytes laneBlocks = Tables::split(laneConstants);
            const Bytes c = t.elements(degree + 1);

            // Rounds up to whole groups of 16: 17 points give 32. The kernel fills the last group
            // completely, and the test compares those extra values as well.
            const int padded = (points + 15) / 16 * 16;
            Bytes expected(static_cast<std::size_t>(padded));
            std::uint8_t x = gamma;
            // Steps x by beta through the padding too, so the extra lanes are expected to hold the
            // polynomial at the points that follow in the progression.
            for (int i = 0; i < padded; ++i, x = f.mul(x, beta)) {
                std::uint8_t v = 0;
                for (int e = degree; e >= 0; --e) v = f.mul(v, x) ^ c[static_cast<std::size_t>(e)];
                expected[static_cast<std::size_t>(i)] = v;
            }
            for (const kernels::Kernels* k : availableForms()) {
                Bytes values(static_cast<std::size_t>(padded), 0x5A);
                k->evaluate(values.data(), points, c.data(), degree, groupBlocks.data(), laneBlocks.data(),
                            t.rows.data());
                EXPECT_EQ(expected, values) << k->name;
            }
        }
    }
}

// Row sums over every count of inputs and outputs a stripe uses at its
// edges, lengths that leave every kind of tail, and rows at odd offsets; the
// tables from the field's product rows, and from the rows of random
// GF(2)-linear maps of a byte (products in another basis), which every form
// must read as the maps they are.
TEST(Kernels, RowCombineMatchesFieldArithmeticInEveryForm) {
    struct Shape {
        // The offset shifts each row from the start of its stride, which gives rows without a
        // common alignment.
        int inputs, outputs, length, offset;
    };
    // The first shape has length 0: no output byte may change, and the guard byte right at the
    // start of the row is what shows it.
    constexpr Shape kShapes[] = {{1, 1, 0, 0},   {1, 1, 1, 3},     {3, 2, 17, 1},   {5, 7, 63, 5},
                                 {16, 4, 64, 0}, {17, 9, 129, 7},  {223, 32, 300, 2}, {32, 223, 95, 1},
                                 {2, 1, 1000, 3}, {64, 16, 4099, 11}, {4, 6, 33, 0}, {7, 5, 47, 9}};
    for (const FieldCase& fc : kFields) {
        for (const bool linearMaps : {false, true}) {
            // The random images below are full bytes, which would fall outside the elements of a
            // smaller field.
            if (linearMaps && fc.m != 8) continue;
            for (const Shape& shape : kShapes) {
                const std::uint32_t seed = 9000u * static_cast<std::uint32_t>(fc.m) +
                                           static_cast<std::uint32_t>(shape.inputs * 31 + shape.length) +
                                           (linearMaps ? 7u : 0u);
                SCOPED_TRACE(testing::Message() << "m " << fc.m << " poly " << fc.polynomial << " maps "
                                                << linearMaps << " inputs " << shape.inputs << " outputs "
                                                << shape.outputs << " length " << shape.length << " seed " << seed);
                Tables t(fc, seed);
                const int order = t.field.get()->order;
                // The map of element a: x -> a x, or a random linear map with
                // images of the eight bits drawn at random.
                Bytes rows = t.rows;
                // Overwrites both halves of each element's row, the low nibbles from the images of
                // bits 0 to 3 and the high nibbles from those of bits 4 to 7. For x = 5 the low
                // entry is bitImage[0] XOR bitImage[2], the high one bitImage[4] XOR bitImage[6].
                if (linearMaps) {
                    for (int a = 0; a < order; ++a) {
                        std::uint8_t bitImage[8];
                        for (std::uint8_t& b : bitImage) b = static_cast<std::uint8_t>(t.rng());
                        for (int x = 0; x < 16; ++x) {
                            std::uint8_t low = 0, high = 0;
                            for (int b = 0; b < 4; ++b) {
                                if ((x >> b) & 1) {
                                    low ^= bitImage[b];
                                    high ^= bitImage[4 + b];
                                }
                            }
                            rows[static_cast<std::size_t>(kernels::kRowBytes * a + x)] = low;
                            rows[static_cast<std::size_t>(kernels::kRowBytes * a + 16 + x)] = high;
                        }
                    }
                }
                const FieldTables f = t.arithmetic();
                // The reference for one byte. For the field it uses scalar multiplication, not the
                // rows; a random map has no other definition than its rows, so there they are read
                // directly, low nibble XOR high nibble.
                const auto apply = [&](std::uint8_t a, std::uint8_t x) -> std::uint8_t {
                    if (!linearMaps) return f.mul(a, x);
                    const std::uint8_t* row = rows.data() + kernels::kRowBytes * a;
                    return row[x & 15] ^ row[16 + (x >> 4)];
                };
                const auto length = static_cast<std::size_t>(shape.length);
                // Leaves offset bytes before each row and one byte after it. Row j starts at
                // stride * j + offset, and the byte at its end still belongs to its own stride.
                const std::size_t stride = length + static_cast<std::size_t>(shape.offset) + 1;
                const Bytes constants = t.elements(shape.inputs * shape.outputs);
                const Bytes source = t.elements(static_cast<int>(stride) * shape.inputs);
                std::vector<const std::uint8_t*> src;
                for (int s = 0; s < shape.inputs; ++s) {
                    src.push_back(source.data() + stride * static_cast<std::size_t>(s) +
                                  static_cast<std::size_t>(shape.offset));
                }
                Bytes expected(length * static_cast<std::size_t>(shape.outputs), 0);
                for (int j = 0; j < shape.outputs; ++j) {
                    for (int s = 0; s < shape.inputs; ++s) {
                        // The constants lie input by input: with 2 outputs, the constant of input
                        // 3 for output 1 is number 3 * 2 + 1 = 7. The matrix kernels of the next
                        // test use the other order.
                        const std::uint8_t c = constants[static_cast<std::size_t>(s * shape.outputs + j)];
                        for (std::size_t i = 0; i < length; ++i) {
                            expected[static_cast<std::size_t>(j) * length + i] ^=
                                apply(c, src[static_cast<std::size_t>(s)][i]);
                        }
                    }
                }
                // Lists the elements in order, so that table a belongs to element a and the
                // constants can serve directly as indices into the tables.
                Bytes everyElement(static_cast<std::size_t>(order));
                for (int a = 0; a < order; ++a) everyElement[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(a);
                for (const kernels::Kernels* k : availableForms()) {
                    // Rebuilt for each form with that form's own function, and handed back to the
                    // same form only.
                    Bytes tables(everyElement.size() * kernels::kRowTableBytes);
                    k->prepareRowTables(tables.data(), everyElement.data(), order, rows.data());
                    // Each output row sits between guard bytes that must survive.
                    Bytes out(stride * static_cast<std::size_t>(shape.outputs), 0xA5);
                    std::vector<std::uint8_t*> dst;
                    for (int j = 0; j < shape.outputs; ++j) {
                        dst.push_back(out.data() + stride * static_cast<std::size_t>(j) +
                                      static_cast<std::size_t>(shape.offset));
                    }
                    // Writes sums rather than adding to what is there: the output starts as 0xA5
                    // throughout, and that fill does not enter the expected bytes.
                    k->rowCombine(dst.data(), shape.outputs, src.data(), shape.inputs, shape.length,
                                  constants.data(), tables.data());
                    for (int j = 0; j < shape.outputs; ++j) {
                        const std::uint8_t* row = dst[static_cast<std::size_t>(j)];
                        ASSERT_EQ(Bytes(expected.begin() + static_cast<std::ptrdiff_t>(length) * j,
                                        expected.begin() + static_cast<std::ptrdiff_t>(length) * (j + 1)),
                                  Bytes(row, row + length))
                            << k->name << " output " << j;
                        // The byte after the row is outside what was asked for, so it must still
                        // hold the fill.
                        ASSERT_EQ(0xA5, row[length]) << k->name << " wrote past output " << j;
                        // With offset 0 the byte before the first row would lie outside the
                        // buffer, so the check is left out for that shape.
                        if (shape.offset > 0) {
                            ASSERT_EQ(0xA5, row[-1]) << k->name << " wrote before output " << j;
                        }
                    }
                }
            }
        }
    }
}

// The shard codes' matrix products, written and accumulated, in every form:
// the shapes cross each form's group sizes (as even groups: 9, 17, 33
// outputs), the column blocks (4099 and 9000 bytes over many inputs), the
// matrices held in registers, whole (4 inputs x 4, 4 x 2) or in slices of
// the inputs (8 x 3, 10 x 4, 17 x 3, 3 x 17), the partial last column and
// unaligned rows; an input given twice is allowed.  The calls of more than
// 4 MiB stream their outputs where the rows lie a multiple of 64 bytes
// apart (evenRows), whole or in groups, from an offset and with a partial
// last column; sliced, or with rows at different offsets, they do not.
// Each product runs again on the matrix gathered from the table of the
// field's elements, and a single input's sums added on run by
// addMatrixColumn too (in column blocks past one group: 1 x 40).
TEST(Kernels, MatrixCombineMatchesFieldArithmeticInEveryForm) {
    struct Shape {
        int inputs, outputs;
        std::size_t length;
        int offset;
        // When set, the stride is rounded up to a multiple of 64, so all the rows share one
        // alignment. Shapes that leave it out keep the tight stride.
        bool evenRows = false;
    };
    constexpr Shape kShapes[] = {{1, 1, 1, 0},     {1, 1, 64, 3},      {4, 2, 65, 1},     {10, 4, 200, 5},
                                 {17, 3, 127, 0},  {32, 8, 4099, 7},   {5, 9, 100, 2},    {3, 17, 300, 1},
                                 {223, 32, 9000, 3}, {1, 33, 77, 0},  {255, 1, 130, 9},  {2, 255, 31, 4},
                                 {4, 4, 200, 2},   {8, 3, 200, 2},
                                 {4, 2, 700001, 5, true}, {4, 2, 700001, 5}, {1, 20, 220000, 1, true},
                                 {8, 3, 400000, 0, true}, {1, 2, 4096, 0}, {1, 40, 30001, 2}};
    for (const FieldCase& fc : kFields) {
        if (fc.m != 8) continue;
        for (const Shape& shape : kShapes) {
            for (const bool accumulate : {false, true}) {
                // Every shape, polynomial and mode gets its own data: the weight 257 exceeds the
                // largest output count, 255, so two different shapes of inputs and outputs cannot
                // give the same sum.
                const std::uint32_t seed = 7000u + static_cast<std::uint32_t>(shape.inputs * 257 + shape.outputs) +
                                           (fc.polynomial == 0x11B ? 1u : 0u) + (accumulate ? 2u : 0u);
                SCOPED_TRACE(testing::Message() << "poly " << fc.polynomial << " inputs " << shape.inputs
                                                << " outputs " << shape.outputs << " length " << shape.length
                                                << " accumulate " << accumulate << " seed " << seed);
                Tables t(fc, seed);
                const FieldTables f = t.arithmetic();
                const std::size_t length = shape.length;
                const std::size_t rowBytes = length + static_cast<std::size_t>(shape.offset) + 1;
                // With length 700001 and offset 5, rowBytes is 700007 and the even stride 700032,
                // 10938 times 64.
                const std::size_t stride = shape.evenRows ? (rowBytes + 63) / 64 * 64 : rowBytes;
                const Bytes coefficients = t.elements(shape.inputs * shape.outputs);
                const Bytes source = t.elements(static_cast<int>(stride) * shape.inputs);
                std::vector<const std::uint8_t*> src;
                for (int j = 0; j < shape.inputs; ++j) {
                    src.push_back(source.data() + stride * static_cast<std::size_t>(j) +
                                  static_cast<std::size_t>(shape.offset));
                }
                // Input 2 becomes the same pointer as input 0, while their coefficients stay
                // separate. Both the expected sums and the kernels read through src, so both see
                // the repetition.
                if (shape.inputs > 2) src[2] = src[0];
                // Random contents for the output rows. When accumulating they are the first term
                // of each sum; otherwise the kernel has to replace them completely.
                const Bytes start = t.elements(static_cast<int>(stride) * shape.outputs);
                Bytes expected(length * static_cast<std::size_t>(shape.outputs), 0);
                for (int o = 0; o < shape.outputs; ++o) {
                    for (std::size_t i = 0; i < length; ++i) {
                        std::uint8_t sum =
                            accumulate ? start[stride * static_cast<std::size_t>(o) + static_cast<std::size_t>(shape.offset) + i]
                                       : 0;
                        for (int j = 0; j < shape.inputs; ++j) {
                            // The coefficients lie output by output: with 4 inputs, output 1 takes
                            // numbers 4 to 7.
                            sum ^= f.mul(coefficients[static_cast<std::size_t>(o * shape.inputs + j)],
                                         src[static_cast<std::size_t>(j)][i]);
                        }
                        expected[static_cast<std::size_t>(o) * length + i] = sum;
                    }
                }
                // The column of c_o, for addMatrixColumn.
                Bytes column(static_cast<std::size_t>(shape.outputs));
                for (int o = 0; o < shape.outputs; ++o) {
                    column[static_cast<std::size_t>(o)] = coefficients[static_cast<std::size_t>(o * shape.inputs)];
                }
                // The three ways to the same sums: a matrix prepared from the coefficients, one
                // gathered from the elements' table, and a single column added straight from that
                // table.
                enum class Run { Prepared, Gathered, AddedColumn };
                for (const kernels::Kernels* k : availableForms()) {
                    Bytes elements(static_cast<std::size_t>(kernels::kMatrixEntryBytes) * 256);
                    // Prepares an entry for each of the 256 elements once per form; gatherMatrix
                    // and addMatrixColumn then take their entries from this table instead of the
                    // product rows.
                    k->prepareMatrixElements(elements.data(), t.rows.data(), 256);
                    for (const Run run : {Run::Prepared, Run::Gathered, Run::AddedColumn}) {
                        // addMatrixColumn takes one input and adds onto the outputs, so its result
                        // equals the expected sums only for shapes with a single input in the
                        // accumulating mode.
                        if (run == Run::AddedColumn && (shape.inputs > 1 || !accumulate)) continue;
                        const char* how = run == Run::Prepared   ? "prepareMatrix"
                                          : run == Run::Gathered ? "gatherMatrix"
                                                                 : "addMatrixColumn";
                        Bytes prepared(static_cast<std::size_t>(kernels::kMatrixEntryBytes) *
                                       static_cast<std::size_t>(shape.inputs * shape.outputs));
                        if (run == Run::Prepared) {
                            k->prepareMatrix(prepared.data(), coefficients.data(), shape.outputs, shape.inputs,
                                             t.rows.data());
                        } else {
                            k->gatherMatrix(prepared.data(), coefficients.data(), shape.outputs, shape.inputs,
                                            elements.data());
                        }
                        // Each output row sits between guard bytes that must survive.
                        Bytes out = start;
                        // Each run starts again from a copy of start; without it an accumulating
                        // run would add onto the sums of the run before.
                        std::vector<std::uint8_t*> dst;
                        for (int o = 0; o < shape.outputs; ++o) {
                            std::uint8_t* row = out.data() + stride * static_cast<std::size_t>(o);
                            // Guards are put in after the copy, since start is random there. The
                            // two sides use different values, and the guard before a row is
                            // skipped at offset 0, where no byte of its own precedes it.
                            row[shape.offset + static_cast<int>(length)] = 0xA5;
                            if (shape.offset > 0) row[shape.offset - 1] = 0x5A;
                            dst.push_back(row + shape.offset);
                        }
                        if (run == Run::AddedColumn) {
                            k->addMatrixColumn(dst.data(), shape.outputs, src[0], length, column.data(),
                                               elements.data());
                        } else {
                            // The same call serves both modes; accumulate decides whether the old
                            // contents of the outputs enter the sums.
                            k->matrixCombine(dst.data(), shape.outputs, src.data(), shape.inputs, length,
                                             prepared.data(), accumulate);
                        }
                        for (int o = 0; o < shape.outputs; ++o) {
                            const std::uint8_t* row = dst[static_cast<std::size_t>(o)];
                            ASSERT_EQ(Bytes(expected.begin() + static_cast<std::ptrdiff_t>(length) * o,
                                            expected.begin() + static_cast<std::ptrdiff_t>(length) * (o + 1)),
                                      Bytes(row, row + length))
                                << k->name << " " << how << " output " << o;
                            ASSERT_EQ(0xA5, row[length]) << k->name << " " << how << " wrote past output " << o;
                            if (shape.offset > 0) {
                                ASSERT_EQ(0x5A, row[-1]) << k->name << " " << how << " wrote before output " << o;
                            }
                        }
                    }
                }
            }
        }
    }
}

// GF2P8AFFINEQB with a zero constant, as the instruction computes each byte:
// bit i of the result is the parity of x AND byte 7 - i of the matrix.
std::uint8_t affineModel(std::uint64_t matrix, std::uint8_t x) {
    unsigned result = 0;
    for (int i = 0; i < 8; ++i) {
        // Result bit 0 takes the matrix's top byte (shift 56) and bit 7 its lowest (shift 0). In
        // 0x0102040810204080 the top byte is 0x01, so bit 0 of the result is bit 0 of x.
        const auto rowOfBit = static_cast<unsigned>(matrix >> (8 * (7 - i))) & 0xFFu;
        result |= static_cast<unsigned>(__builtin_parity(rowOfBit & x)) << i;
    }
    return static_cast<std::uint8_t>(result);
}

// The model applied to the matrix of each constant s, built from the row of s,
// gives s c for every element c: in fields of every degree from 1 to 8, with
// x primitive and (0x1F, 0x49, 0x11B) not.  Runs on every processor.
TEST(Kernels, AffineMatricesMultiplyThroughTheInstructionModel) {
    constexpr FieldCase kMatrixFields[] = {{1, 0x3},  {2, 0x7},  {3, 0xD},  {4, 0x13},  {4, 0x1F},  {5, 0x3D},
                                           {6, 0x43}, {6, 0x49}, {7, 0x83}, {8, 0x11D}, {8, 0x187}, {8, 0x11B}};
    for (const FieldCase& fc : kMatrixFields) {
        Tables t(fc, 1);
        const FieldTables f = t.arithmetic();
        const int order = t.field.get()->order;
        for (int s = 0; s < order; ++s) {
            // The matrix is derived from the split-product row alone, without the field, so a
            // correct row is enough for a correct matrix.
            const std::uint64_t matrix = kernels::affineMatrixOfRow(t.rows.data() + kernels::kRowBytes * s);
            for (int c = 0; c < order; ++c) {
                // Compares whole bytes, so for m below 8 the matrix must also leave the result
                // bits above the field's degree at zero.
                ASSERT_EQ(f.mul(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(c)),
                          affineModel(matrix, static_cast<std::uint8_t>(c)))
                    << "m " << fc.m << " poly " << fc.polynomial << " s " << s << " c " << c;
            }
        }
    }
}

// The change of basis for GF2P8MULB, through the instruction model: for
// every field of 256 elements tried, multiplying there and moving back gives
// the field's product of every pair.  Runs on every processor.
TEST(Kernels, MulbBasisCarriesProductsThroughTheInstructionModel) {
    // a b in y^8 + y^4 + y^3 + y + 1, as GF2P8MULB multiplies.
    const auto mulb = [](unsigned a, unsigned b) {
        // Adds a times y^k for each set bit k of b, reducing a as soon as it reaches bit 8, which
        // the unsigned type keeps. For a = 0x80 and b = 2, a becomes 0x100, then 0x1B, and that is
        // the product.
        unsigned p = 0;
        for (int k = 0; k < 8; ++k, a <<= 1) {
            if (a & 0x100) a ^= 0x11B;
            if (b >> k & 1) p ^= a;
        }
        return static_cast<std::uint8_t>(p);
    };
    // The list includes 0x11B, the instruction's own polynomial, next to fields that need a real
    // change of basis.
    for (const std::uint32_t polynomial : {0x11Du, 0x187u, 0x11Bu, 0x14Du}) {
        SCOPED_TRACE(testing::Message() << "polynomial " << polynomial);
        const Field field(8, polynomial);
        const FieldTables f(*field.get());
        const kernels::MulbBasis basis = kernels::mulbBasisOf(*field.get());
        for (unsigned a = 0; a < 256; ++a) {
            const std::uint8_t movedA = affineModel(basis.toMulb, static_cast<std::uint8_t>(a));
            for (unsigned b = 0; b < 256; ++b) {
                // Both factors have to be moved before the multiplication, and the product moved
                // back by the other matrix. Since both moves are linear, sums can be formed in the
                // moved basis as well.
                const std::uint8_t moved = mulb(movedA, affineModel(basis.toMulb, static_cast<std::uint8_t>(b)));
                ASSERT_EQ(f.mul(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)),
                          affineModel(basis.fromMulb, moved))
                    << a << " " << b;
            }
        }
    }
    // A field of 16 elements has no such basis; the zero matrix stands for that. Tests over fields
    // of several sizes pass the basis along regardless, so kernels receive this zero for the small
    // ones.
    const Field small(4, 0x13);
    EXPECT_EQ(0u, kernels::mulbBasisOf(*small.get()).toMulb);
}

// Forney's values at chosen points against field arithmetic, in the forms
// that have them.
TEST(Kernels, ForneyValuesMatchFieldArithmetic) {
    int compared = 0;
    for (const std::uint32_t polynomial : {0x11Du, 0x187u}) {
        const std::uint32_t seed = 7200u + polynomial;
        SCOPED_TRACE(testing::Message() << "polynomial " << polynomial << " seed " << seed);
        Tables t({8, polynomial}, seed);
        const FieldTables f = t.arithmetic();
        const kernels::MulbBasis basis = kernels::mulbBasisOf(*t.field.get());
        for (int trial = 0; trial < 200; ++trial) {
            // The first four trials use 255 points, the largest count drawn here; the others draw
            // from 1 to 255.
            const int count = trial < 4 ? 255 : 1 + static_cast<int>(t.rng() % 255);
            const int exponent = static_cast<int>(t.rng() % 255);
            const Bytes omega = t.elements(1 + static_cast<int>(t.rng() % 255));
            const Bytes delta = t.elements(1 + static_cast<int>(t.rng() % 255));
            // The points are drawn freely, so zero and repeated points occur among them.
            const Bytes points = t.elements(count);
            Bytes expected(static_cast<std::size_t>(count));
            // Becomes false as soon as the denominator vanishes at one point. The kernel must then
            // report failure for the whole call, and its values are not compared.
            bool defined = true;
            for (int l = 0; l < count; ++l) {
                const std::uint8_t x = points[static_cast<std::size_t>(l)];
                const std::uint8_t d = valueAt(delta, x, f);
                defined = defined && d != 0;
                // The weight is x to the exponent, with x^0 = 1 even at x = 0. Zero is handled
                // apart because it has no logarithm for power to use.
                const std::uint8_t weight = exponent == 0 ? 1 : (x == 0 ? 0 : power(f, x, exponent));
                if (d != 0) expected[static_cast<std::size_t>(l)] = f.div(f.mul(weight, valueAt(omega, x, f)), d);
            }
            for (const kernels::Kernels* k : availableForms()) {
                // A null member means that the form does not offer this kernel. Counting the
                // comparisons lets the test report a skip at the end instead of passing without
                // having compared anything.
                if (k->forneyValues == nullptr) continue;
                ++compared;
                Bytes values(static_cast<std::size_t>(count));
                // The kernel takes degrees, one less than the number of coefficients. The random
                // top coefficients may be zero, so these are upper bounds on the true degrees.
                const bool ok = k->forneyValues(values.data(), points.data(), count, exponent, omega.data(),
                                                static_cast<int>(omega.size()) - 1, delta.data(),
                                                static_cast<int>(delta.size()) - 1, basis);
                ASSERT_EQ(defined, ok) << k->name << " trial " << trial;
                if (ok) {
                    ASSERT_EQ(expected, values) << k->name << " trial " << trial;
                }
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no form this processor runs has Forney's values by GF2P8MULB";
}

// The root search against field arithmetic, in the forms that have it: a
// product of linear factors at chosen points times a random factor, at
// distinct points (a shortened code's count of them or a full code's).
TEST(Kernels, RootIndicesMatchFieldArithmetic) {
    int compared = 0;
    for (const std::uint32_t polynomial : {0x11Du, 0x187u}) {
        const std::uint32_t seed = 7300u + polynomial;
        SCOPED_TRACE(testing::Message() << "polynomial " << polynomial << " seed " << seed);
        Tables t({8, polynomial}, seed);
        const FieldTables f = t.arithmetic();
        const kernels::MulbBasis basis = kernels::mulbBasisOf(*t.field.get());
        // The 255 non-zero elements. Shuffling them and taking the first count gives distinct
        // points in random order, which the points of a code are.
        Bytes elements(255);
        for (int i = 0; i < 255; ++i) elements[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
        for (int trial = 0; trial < 300; ++trial) {
            const int count = trial % 3 == 0 ? 255 : 1 + static_cast<int>(t.rng() % 255);
            std::shuffle(elements.begin(), elements.end(), t.rng);
            const Bytes points(elements.begin(), elements.begin() + count);
            Bytes p = {1};
            // Up to count roots for fewer than 65 points, otherwise up to 64.
            const int roots = static_cast<int>(t.rng() % static_cast<unsigned>(count < 65 ? count + 1 : 65));
            for (int r = 0; r < roots; ++r) {
                // Drawn with replacement, so a root can be multiple; its index must still appear
                // once in the result.
                const std::uint8_t x = points[t.rng() % static_cast<unsigned>(count)];
                Bytes next(p.size() + 1, 0);
                for (std::size_t e = 0; e < p.size(); ++e) {
                    // Multiplies p by (z + x), whose root is x: the coefficient times x stays at
                    // its power, and the plain coefficient moves up one.
                    next[e] ^= f.mul(p[e], x);
                    next[e + 1] ^= p[e];
                }
                p = next;
            }
            // One to four random coefficients. The factor may bring roots of its own among the
            // points, so the expected list is found by evaluating the product, not from the roots
            // drawn.
            const Bytes factor = t.elements(1 + static_cast<int>(t.rng() % 4));
            Bytes product(p.size() + factor.size() - 1, 0);
            for (std::size_t a = 0; a < p.size(); ++a) {
                for (std::size_t b = 0; b < factor.size(); ++b) product[a + b] ^= f.mul(p[a], factor[b]);
            }
            while (product.size() > 1 && product.back() == 0) product.pop_back();
            // A constant is left out: a non-zero one has no roots, and the zero polynomial, which
            // arises when the factor is all zeros, vanishes everywhere.
            if (product.size() < 2) continue;
            const int degree = static_cast<int>(product.size()) - 1;
            Bytes expected;
            // Collects positions in points, not the points themselves, in ascending order; the
            // kernel has to report them in that order too.
            for (int i = 0; i < count; ++i) {
                if (valueAt(product, points[static_cast<std::size_t>(i)], f) == 0) {
                    expected.push_back(static_cast<std::uint8_t>(i));
                }
            }
            for (const kernels::Kernels* k : availableForms()) {
                if (k->rootIndices == nullptr) continue;
                ++compared;
                Bytes indices(256, 0xEE);
                const int found = k->rootIndices(indices.data(), points.data(), count, product.data(), degree, basis);
                // A negative count is read as an empty list, which keeps the conversion to an
                // unsigned size from asking for an enormous vector.
                indices.resize(static_cast<std::size_t>(found < 0 ? 0 : found));
                ASSERT_EQ(expected, indices) << k->name << " trial " << trial << " degree " << degree;
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no form this processor runs has the root search by GF2P8MULB";
}

// The remainder sums by GF2P8MULB against field arithmetic, in the forms
// that have them: every run length, odd and even counts, counts past one
// register of scalars.
TEST(Kernels, MulbCombinesMatchFieldArithmetic) {
    int compared = 0;
    for (const std::uint32_t polynomial : {0x11Du, 0x187u}) {
        const std::uint32_t seed = 7400u + polynomial;
        SCOPED_TRACE(testing::Message() << "polynomial " << polynomial << " seed " << seed);
        Tables t({8, polynomial}, seed);
        const FieldTables f = t.arithmetic();
        const kernels::MulbBasis basis = kernels::mulbBasisOf(*t.field.get());
        for (int trial = 0; trial < 400; ++trial) {
            // The first 255 trials go through widths 1 to 255 one by one; the others draw a width
            // at random.
            const int width = trial < 255 ? 1 + trial : 1 + static_cast<int>(t.rng() % 255);
            const int count = 1 + static_cast<int>(t.rng() % 255);
            // The distance between runs in the moved constants, which may exceed width. The bytes
            // between the end of one run and the start of the next stay zero.
            const int run = kernels::mulbRunBytes(width);
            const Bytes scalars = t.elements(count);
            const Bytes constants = t.elements(count * width);
            Bytes moved(static_cast<std::size_t>(count * run), 0);
            Bytes expected(static_cast<std::size_t>(width), 0);
            for (int j = 0; j < count; ++j) {
                for (int w = 0; w < width; ++w) {
                    const std::uint8_t c = constants[static_cast<std::size_t>(j * width + w)];
                    // The constants are moved to the instruction's basis ahead of time, while
                    // scalars go in and sums come out as ordinary field elements; basis is passed
                    // for those conversions.
                    moved[static_cast<std::size_t>(j * run + w)] = kernels::applyBasis(basis.toMulb, c);
                    expected[static_cast<std::size_t>(w)] ^= f.mul(scalars[static_cast<std::size_t>(j)], c);
                }
            }
            for (const kernels::Kernels* k : availableForms()) {
                if (k->mulbCombine == nullptr) continue;
                ++compared;
                // 64 extra bytes of a fixed fill stand behind the output, so a store of a whole
                // vector past width shows up.
                Bytes out(static_cast<std::size_t>(width) + 64, 0xEE);
                k->mulbCombine(out.data(), scalars.data(), count, moved.data(), width, basis);
                ASSERT_EQ(expected, Bytes(out.begin(), out.begin() + width))
                    << k->name << " width " << width << " count " << count;
                ASSERT_TRUE(std::all_of(out.begin() + width, out.end(), [](std::uint8_t b) { return b == 0xEE; }))
                    << k->name << " wrote past width " << width;
            }
            // Chosen runs of the same constants, repeats among them, an odd
            // count as often as an even one.
            const int chosen = static_cast<int>(t.rng() % 256);
            Bytes runs(static_cast<std::size_t>(chosen));
            for (std::uint8_t& r : runs) r = static_cast<std::uint8_t>(t.rng() % static_cast<unsigned>(count));
            const Bytes runScalars = t.elements(chosen);
            Bytes expectedRuns(static_cast<std::size_t>(width), 0);
            for (int i = 0; i < chosen; ++i) {
                for (int w = 0; w < width; ++w) {
                    expectedRuns[static_cast<std::size_t>(w)] ^=
                        f.mul(runScalars[static_cast<std::size_t>(i)],
                              constants[static_cast<std::size_t>(runs[static_cast<std::size_t>(i)] * width + w)]);
                }
            }
            for (const kernels::Kernels* k : availableForms()) {
                if (k->mulbCombineRuns == nullptr) continue;
                Bytes out(static_cast<std::size_t>(width) + 64, 0xEE);
                k->mulbCombineRuns(out.data(), runScalars.data(), runs.data(), chosen, moved.data(), width, basis);
                ASSERT_EQ(expectedRuns, Bytes(out.begin(), out.begin() + width))
                    << k->name << " chosen runs, width " << width << " count " << chosen;
                // Unlike mulbCombine, this kernel may write up to the full run length, so the
                // guard starts at run instead of width. A caller has to provide that many bytes.
                ASSERT_TRUE(std::all_of(out.begin() + run, out.end(), [](std::uint8_t b) { return b == 0xEE; }))
                    << k->name << " chosen runs wrote past " << run << " bytes";
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no form this processor runs has the remainder sums by GF2P8MULB";
}

// A polynomial at chosen points by GF2P8MULB against field arithmetic, in
// the forms that have it: every count of points, and degrees from 0 to 255,
// so that every split of the coefficients among the chains occurs.
TEST(Kernels, PointValuesMatchFieldArithmetic) {
    int compared = 0;
    for (const std::uint32_t polynomial : {0x11Du, 0x187u}) {
        const std::uint32_t seed = 7500u + polynomial;
        SCOPED_TRACE(testing::Message() << "polynomial " << polynomial << " seed " << seed);
        Tables t({8, polynomial}, seed);
        const FieldTables f = t.arithmetic();
        const kernels::MulbBasis basis = kernels::mulbBasisOf(*t.field.get());
        for (int trial = 0; trial < 512; ++trial) {
            const int count = trial < 255 ? 1 + trial : 1 + static_cast<int>(t.rng() % 255);
            // Trials 0 to 254 raise the number of points and the degree together, count = trial +
            // 1 and degree = trial. Trial 255 adds degree 255, and the rest draw both at random.
            const int degree = trial < 256 ? trial : static_cast<int>(t.rng() % 256);
            const Bytes highestFirst = t.elements(degree + 1);
            const Bytes points = t.elements(count);
            // The kernel takes coefficients from the highest power down, while valueAt wants the
            // lowest first, so the reference evaluates a reversed copy.
            const Bytes lowestFirst(highestFirst.rbegin(), highestFirst.rend());
            Bytes expected(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                expected[static_cast<std::size_t>(i)] = valueAt(lowestFirst, points[static_cast<std::size_t>(i)], f);
            }
            for (const kernels::Kernels* k : availableForms()) {
                if (k->pointValues == nullptr) continue;
                ++compared;
                Bytes values(static_cast<std::size_t>(count) + 64, 0xEE);
                k->pointValues(values.data(), points.data(), count, highestFirst.data(), degree, basis);
                ASSERT_EQ(expected, Bytes(values.begin(), values.begin() + count))
                    << k->name << " count " << count << " degree " << degree;
                // The 64 bytes after the values must keep their fill, so the kernel has to cut its
                // last store to the number of points left.
                ASSERT_TRUE(std::all_of(values.begin() + count, values.end(), [](std::uint8_t b) { return b == 0xEE; }))
                    << k->name << " wrote past count " << count;
            }
        }
    }
    if (compared == 0) GTEST_SKIP() << "no form this processor runs has a polynomial's values by GF2P8MULB";
}

// The model itself, on matrices whose products are known without it: the
// identity, the matrix that reverses the bits of a byte, and the one that
// sends every byte to the parity of its bits in bit 0.
TEST(Kernels, AffineModelMatchesTheInstructionsDefinition) {
    struct Case {
        std::uint64_t matrix;
        // A plain function pointer is enough, because the lambdas below capture nothing and
        // convert to it.
        std::uint8_t (*expected)(std::uint8_t);
    };
    const Case cases[] = {
        {0x0102040810204080ULL, [](std::uint8_t x) { return x; }},
        {0x8040201008040201ULL,
         [](std::uint8_t x) {
             unsigned r = 0;
             // Moves bit i to bit 7 - i. In the matrix, the top byte 0x80 picks bit 7 of x for
             // result bit 0, and the lowest byte 0x01 picks bit 0 for bit 7.
             for (int i = 0; i < 8; ++i) r |= ((x >> i) & 1u) << (7 - i);
             return static_cast<std::uint8_t>(r);
         }},
        {0xFF00000000000000ULL, [](std::uint8_t x) { return static_cast<std::uint8_t>(__builtin_parity(x)); }},
    };
    for (const Case& c : cases) {
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(c.expected(static_cast<std::uint8_t>(x)), affineModel(c.matrix, static_cast<std::uint8_t>(x)))
                << std::hex << "matrix " << c.matrix << " x " << x;
        }
    }
}

// Searches the forms the library offers rather than asking the processor, so the next test can set
// the two answers against each other.
bool formRunsHere(kernels::Form form) {
    for (const kernels::Kernels* k : availableForms()) {
        if (k->form == form) return true;
    }
    return false;
}

// The vector forms are offered exactly where the processor has their
// instructions; where it lacks them, the log says that those forms were
// checked only through the model above.
TEST(Kernels, VectorFormsRunWhereTheProcessorHasThem) {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the processor data that the __builtin_cpu_supports calls below read.
    __builtin_cpu_init();
    const bool gfni = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512bw");
    // The builtin returns some non-zero int rather than 1, so it is turned into a bool before it
    // is compared with formRunsHere.
    EXPECT_EQ(__builtin_cpu_supports("ssse3") != 0, formRunsHere(kernels::Form::Ssse3));
    // The 256-bit form needs GFNI and AVX2, the 512-bit one GFNI with AVX-512F and AVX-512BW. A
    // processor may have the first set without the second, hence two separate conditions.
    const bool gfni256 = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2");
    EXPECT_EQ(__builtin_cpu_supports("avx2") != 0, formRunsHere(kernels::Form::Avx2));
    EXPECT_EQ(gfni256, formRunsHere(kernels::Form::Gfni256));
    EXPECT_EQ(gfni, formRunsHere(kernels::Form::Gfni));
    // The skips come after the expectations, so those have been checked by then. The narrower set
    // is tested first, as its message covers both forms.
    if (!gfni256) GTEST_SKIP() << "this processor lacks GFNI or AVX2: the gfni256 and gfni forms are not compared here";
    if (!gfni) GTEST_SKIP() << "this processor lacks AVX-512F or AVX-512BW: the gfni form is not compared here";
#elif defined(__aarch64__)
    EXPECT_TRUE(formRunsHere(kernels::Form::Neon));
#else
    EXPECT_TRUE(formRunsHere(kernels::Form::Portable));
    GTEST_SKIP() << "this processor family has the portable form only";
#endif
}

// The form the library runs: ZEVDI_KERNELS_FORM, else the form the build
// forces, else the best; a form the processor lacks gives the best below it.
TEST(Kernels, TheLibraryRunsTheBestOrTheRequestedForm) {
    const std::vector<const kernels::Kernels*> forms = availableForms();
    // Must stop the test on failure, since front() on an empty vector is undefined.
    ASSERT_FALSE(forms.empty());
    EXPECT_EQ(kernels::Form::Portable, forms.front()->form);
    // Strictly ascending form values rule out duplicates and let the loop below take the last
    // match as the best.
    for (std::size_t i = 1; i < forms.size(); ++i) EXPECT_LT(forms[i - 1]->form, forms[i]->form);
    // The form the build expects stands unless the environment names a known one; an unknown value
    // in the variable is ignored.
    std::string requested = ZEVDI_KERNELS_EXPECTED;
    const char* environment = std::getenv("ZEVDI_KERNELS_FORM");
    for (int f = 0; environment != nullptr && f < kernels::kFormCount; ++f) {
        if (environment == std::string(kernels::kFormNames[f])) requested = environment;
    }
    // Starts from the portable form, which remains the answer when no form's value is within the
    // requested index.
    const kernels::Kernels* expected = forms.front();
    for (const kernels::Kernels* k : forms) {
        // Later matches replace earlier ones, so the highest form not above the request wins. If
        // the request has index 3 and the processor offers 0, 1 and 2, the result is 2. This
        // relies on a form's value being its position in kFormNames.
        if (requested == "auto" || static_cast<int>(k->form) <= formIndex(requested)) expected = k;
    }
    const kernels::Kernels& active = kernels::activeKernels();
    // Compares addresses: the active kernels must be the very table that availableKernels lists,
    // not an equal copy.
    EXPECT_EQ(expected, &active) << "requested " << requested << ", running " << active.name;
    // A second call has to return the same object, so the choice does not change between calls.
    EXPECT_EQ(&active, &kernels::activeKernels());
}

}  // namespace

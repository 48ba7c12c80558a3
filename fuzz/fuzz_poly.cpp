// SPDX-License-Identifier: MIT
// Polynomial operations against reference arithmetic computed here, the
// refused and the allowed aliasings included.
//
// Input: two fields, four polynomial contexts in one arena (one of them
// sometimes placed inside another's coefficient storage), then operations,
// each naming its arguments among the four contexts, a field context (a
// context of the wrong kind) and null.  Checked: the promised status; a
// refused call writes nothing; a call that succeeds writes only its
// destinations, with the reference's result: a = q b + r with deg r < deg b,
// a gcd that divides both operands and has the degree of theirs, roots that
// are roots (and Value agrees), sums, products, shifts and derivatives.
// Destinations that are or overlap an operand are refused by Mul, Div and
// Mod (and Q together with R); Mul(a, a, c), Add, Sub, the shifts, Derive
// and Copy in place and GCD into one of its operands work.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "zevdi.h"

namespace {

using fuzz::Block;
using fuzz::Input;
using fuzz::RefField;
using Coeffs = std::vector<std::uint8_t>;

constexpr int kSlots = 4;
constexpr std::size_t kAlignment = 16;  // as malloc aligns blocks
// setUp() gives up on a layout that needs more than this. checkWrites() compares the whole arena
// after each operation, so its size is also a cost per step.
constexpr std::size_t kArenaBytes = 8192;
constexpr int kMaxOperations = 12;

// The order must match kNames, which operation() indexes with the drawn value. kOperationCount
// bounds that draw and has to stay last.
enum Operation {
    kAdd, kSub, kMul, kShl, kShr, kDerive, kValue, kDiv, kMod, kGcd, kRoots, kCopy, kSetDegree, kOperationCount
};
const char* const kNames[] = {"Add", "Sub",   "Mul",   "ShlC", "ShrC", "Derive",   "Value",
                              "Div", "Mod",   "GCD",   "Roots", "Copy", "SetDegree"};

// Both halves are built from the same m and mask, so their results can be compared byte for byte.
// The library context sits behind a pointer, so moving a Field into the map leaves its address
// unchanged.
struct Field {
    std::unique_ptr<fuzz::LibraryField> library;
    RefField reference;
};

// One Field for each mask, kept between runs. std::map does not move its elements, so the pointers
// that a Harness and its slots hold stay valid, and comparing such pointers tells whether two
// slots share a field.
const Field& fieldFor(int m, std::uint32_t mask) {
    static std::map<std::uint32_t, Field> fields;
    auto it = fields.find(mask);
    if (it == fields.end()) {
        it = fields.emplace(mask, Field{std::make_unique<fuzz::LibraryField>(m, mask), RefField(m, mask)}).first;
    }
    return it->second;
}

const Field& chooseField(Input& in) {
    static std::map<int, std::vector<std::uint32_t>> lists;
    const int m = 1 + static_cast<int>(in.below(8));
    auto it = lists.find(m);
    if (it == lists.end()) it = lists.emplace(m, fuzz::irreduciblePolynomials(m)).first;
    return fieldFor(m, it->second[in.below(static_cast<unsigned>(it->second.size()))]);
}

// Drops leading zeros but keeps the last coefficient, so the zero polynomial is {0}.
Coeffs normalised(Coeffs c) {
    while (c.size() > 1 && c.back() == 0) c.pop_back();
    return c;
}

// Zero has degree 0 here, like the other constants; code that must tell them apart asks isZero().
int degreeOf(const Coeffs& c) {
    return static_cast<int>(normalised(c).size()) - 1;
}

bool isZero(const Coeffs& c) {
    return normalised(c) == Coeffs{0};
}

// Addition is XOR in characteristic 2, so this is the reference for differences too.
Coeffs sum(const Coeffs& a, const Coeffs& b) {
    Coeffs s(std::max(a.size(), b.size()), 0);
    for (std::size_t i = 0; i < a.size(); ++i) s[i] ^= a[i];
    for (std::size_t i = 0; i < b.size(); ++i) s[i] ^= b[i];
    return normalised(s);
}

// Neither operand may be empty, as the size a + b - 1 shows; a polynomial has at least its
// constant coefficient.
Coeffs product(const RefField& f, const Coeffs& a, const Coeffs& b) {
    Coeffs p(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) p[i + j] ^= f.mul(a[i], b[j]);
    }
    return normalised(p);
}

// a = q b + r, deg r < deg b, for b not zero: schoolbook long division.
void divide(const RefField& f, const Coeffs& dividend, const Coeffs& divisor, Coeffs& q, Coeffs& r) {
    // Works on copies without leading zeros, so b.back() is the true leading coefficient and can
    // be inverted. A zero divisor must be kept out by the caller.
    const Coeffs b = normalised(divisor);
    r = normalised(dividend);
    const int db = static_cast<int>(b.size()) - 1;
    const std::uint8_t inverse = f.inv(b.back());
    q.assign(std::max<std::size_t>(1, r.size() >= b.size() ? r.size() - b.size() + 1 : 1), 0);
    // From the top down, t * b.back() equals r[i], so subtracting t * b at this place clears r[i].
    // Over GF(2), {1,0,1} by {1,1} first sets q[1] and leaves r = {1,1,0}, then sets q[0] and
    // leaves zeros: x^2 + 1 = (x + 1)^2.
    for (int i = static_cast<int>(r.size()) - 1; i >= db; --i) {
        const std::uint8_t t = f.mul(r[static_cast<std::size_t>(i)], inverse);
        if (t == 0) continue;
        q[static_cast<std::size_t>(i - db)] = t;
        for (int j = 0; j <= db; ++j) {
            r[static_cast<std::size_t>(i - db + j)] ^= f.mul(t, b[static_cast<std::size_t>(j)]);
        }
    }
    // Division by a constant leaves no remainder. Otherwise the coefficients from db up are zero
    // by now and are cut off, with at least one coefficient kept.
    if (db == 0) r = {0};
    if (r.size() > static_cast<std::size_t>(std::max(db, 1))) r.resize(static_cast<std::size_t>(std::max(db, 1)));
    q = normalised(q);
    r = normalised(r);
}

// A gcd is fixed only up to a non-zero factor, so both sides of a comparison are scaled to leading
// coefficient 1. Zero has no such scaling and is returned as it is.
Coeffs monic(const RefField& f, const Coeffs& c) {
    Coeffs n = normalised(c);
    const std::uint8_t inverse = n.back() == 0 ? 0 : f.inv(n.back());
    if (inverse == 0) return n;
    for (auto& x : n) x = f.mul(x, inverse);
    return n;
}

// Euclid's algorithm with the quotient discarded. If both operands are zero the result is {0}.
Coeffs gcd(const RefField& f, Coeffs a, Coeffs b) {
    a = normalised(a);
    b = normalised(b);
    while (!isZero(b)) {
        Coeffs q;
        Coeffs r;
        divide(f, a, b, q, r);
        a = b;
        b = r;
    }
    return monic(f, a);
}

// One polynomial context in the arena: its block is [offset, offset + bytes).
struct Slot {
    std::size_t offset = 0;
    // The number of coefficients the block has room for, so the highest degree is one less.
    int capacity = 1;
    const Field* field = nullptr;
    // Cleared by checkWrites() when a write may have damaged this context, and not set again;
    // operation() does nothing when it draws such a slot.
    bool alive = true;
};

class Harness {
public:
    explicit Harness(Input& in) : in_(in), arena_(kArenaBytes, 0xCC) {
        int size = 0;
        FUZZ_CHECK(zevsPolyGFGetSize_8u(0, &size) == StatusOk, "size of a constant");
        // A context for a constant has room for one coefficient byte; without it, what remains is
        // the part in front of the coefficients. blockBytes() and the address check in read()
        // build on this.
        header_ = static_cast<std::size_t>(size) - 1;
        fields_[0] = &chooseField(in);
        // Using the same field twice in about half of the runs keeps operations between slots of
        // one field frequent.
        fields_[1] = in.flag() ? fields_[0] : &chooseField(in);
    }

    bool setUp();
    void run();

private:
    PolyGF_8u* poly(int i) const { return reinterpret_cast<PolyGF_8u*>(arena_.data() + slots_[i].offset); }
    std::size_t blockBytes(int i) const { return header_ + static_cast<std::size_t>(slots_[i].capacity); }
    // The blocks are half-open ranges, so two that merely touch do not overlap.
    bool overlap(int a, int b) const {
        const std::size_t a0 = slots_[a].offset, a1 = a0 + blockBytes(a);
        const std::size_t b0 = slots_[b].offset, b1 = b0 + blockBytes(b);
        return a0 < b1 && b0 < a1;
    }
    // Identical, or apart.
    bool sameOrApart(int a, int b) const { return a == b || !overlap(a, b); }

    // A copy of a slot's contents taken before a call. The references compute from it, since the
    // call may overwrite the slot when working in place.
    struct State {
        Coeffs c;  // as stored, c[0..degree]
        int degree;
        const GFState_8u* gf;
        const Field* field;
    };
    // Reads through the library's own accessor and checks what must hold after every operation:
    // the degree lies below the capacity, the coefficients sit right behind the header, and the
    // field pointer is one of the two chosen ones.
    State read(int i) const {
        std::uint8_t* c = nullptr;
        int d = -1;
        const GFState_8u* gf = nullptr;
        const Status s = zevsPolyGFGetRef_8u(&c, &d, &gf, poly(i));
        FUZZ_CHECK(s == StatusOk && c != nullptr && d >= 0 && d < slots_[i].capacity, "slot %d: GetRef %d, degree %d",
                   i, s, d);
        FUZZ_CHECK(c == arena_.data() + slots_[i].offset + header_, "slot %d: coefficients moved", i);
        const Field* field = gf == fields_[0]->library->get() ? fields_[0] : fields_[1];
        FUZZ_CHECK(gf == field->library->get(), "slot %d: field pointer changed", i);
        return {Coeffs(c, c + d + 1), d, gf, field};
    }
    // The field is a parameter because an operand may belong to the other, larger field. Slots can
    // also hold bytes outside their own field: Add stores a sum into a destination whose field may
    // be smaller, and a nested block writes into its outer one.
    bool inField(const State& s, const Field& f) const {
        return std::all_of(s.c.begin(), s.c.end(), [&](std::uint8_t b) { return b < f.reference.order; });
    }

    // An argument: a slot (0..3), the field context (4) or null (5).
    int pick() {
        // 14 of the 16 values name a slot, so that most operations get proper arguments.
        const unsigned v = in_.below(16);
        return v < 14 ? static_cast<int>(v % kSlots) : v == 14 ? 4 : 5;
    }
    PolyGF_8u* argument(int a) const {
        // The pseudo-arguments are handled before poly(), which would index slots_ past its end
        // with them.
        if (a == 4) return reinterpret_cast<PolyGF_8u*>(fields_[0]->library->get());
        return a == 5 ? nullptr : poly(a);
    }
    // Null anywhere wins over a wrong context anywhere, whatever the positions: (4, 5, 0) expects
    // StatusNullPointer.
    static Status argumentStatus(std::initializer_list<int> args) {
        for (int a : args)
            if (a == 5) return StatusNullPointer;
        for (int a : args)
            if (a == 4) return StatusContextMismatch;
        return StatusOk;
    }

    void operation();
    // After a call: the status, the arena unchanged but for the destinations
    // when it succeeded, all of it when it was refused.
    void checkWrites(const char* name, Status s, Status expected, const std::vector<std::uint8_t>& before,
                     std::initializer_list<int> destinations);
    void checkResult(const char* name, int slot, const Coeffs& expected, const GFState_8u* gf);

    Input& in_;
    Block arena_;
    std::size_t header_ = 0;
    const Field* fields_[2];
    Slot slots_[kSlots];
};

std::size_t roundUp(std::size_t v) {
    // Next multiple of 16 at or above v: 16 stays 16 and 17 becomes 32.
    return (v + kAlignment - 1) / kAlignment * kAlignment;
}

bool Harness::setUp() {
    for (auto& slot : slots_) {
        // Small capacities make refusals for lack of room likely; large ones exceed degree 255,
        // which the GCD case needs.
        slot.capacity = 1 + static_cast<int>(in_.flag() ? in_.below(300) : in_.below(24));
        slot.field = fields_[in_.below(2)];
    }
    // Slots one after another; with nesting, the inner one starts inside the
    // outer one's coefficient storage and is set up after it.
    const bool nested = in_.flag();
    const int outer = static_cast<int>(in_.below(kSlots));
    // Adds 1 to 3 modulo 4, so the inner slot differs from the outer one.
    const int inner = (outer + 1 + static_cast<int>(in_.below(kSlots - 1))) % kSlots;
    std::size_t next = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (nested && i == inner) continue;
        slots_[i].offset = next;
        // An optional gap keeps neighbouring slots from always being as close as the alignment
        // allows.
        next = roundUp(next + blockBytes(i)) + kAlignment * in_.below(2);
        if (nested && i == outer) {
            // The first aligned offset behind the outer header, so the inner block cannot damage
            // that header. An outer block too short to reach it ends the run.
            const std::size_t first = roundUp(header_);
            if (blockBytes(i) <= first) return false;
            // Counts the aligned starts that still lie inside the outer block. Were the header 24
            // bytes and the capacity 60, the block would have 84 bytes, first would be 32, and (83
            // - 32) / 16 + 1 = 4 places remain: 32, 48, 64 and 80.
            const std::size_t places = (blockBytes(i) - 1 - first) / kAlignment + 1;
            slots_[inner].offset = slots_[i].offset + first + kAlignment * in_.below(static_cast<unsigned>(places));
            // The inner block may run past the end of the outer one, so the next slot has to start
            // behind both.
            next = std::max(next, roundUp(slots_[inner].offset + blockBytes(inner)));
        }
    }
    if (next > kArenaBytes) return false;

    for (int step = 0; step < kSlots; ++step) {
        int i = step;
        // Puts the inner slot last and keeps the others in order: with inner = 1 the sequence is
        // 0, 2, 3, 1. Setting up the outer slot later would overwrite the inner context.
        if (nested) i = step == kSlots - 1 ? inner : (step >= inner ? step + 1 : step);
        const Slot& slot = slots_[i];
        // Init takes the highest degree, not the number of coefficients.
        const Status si = zevsPolyGFInit_8u(slot.field->library->get(), slot.capacity - 1, poly(i));
        FUZZ_CHECK(si == StatusOk, "Init capacity %d: status %d", slot.capacity, si);
        const int degree = static_cast<int>(in_.below(static_cast<unsigned>(slot.capacity)));
        const unsigned order = slot.field->reference.order;
        const bool raw = in_.below(16) == 0;
        Coeffs c(static_cast<std::size_t>(degree) + 1);
        for (auto& b : c) b = raw ? in_.byte() : static_cast<std::uint8_t>(in_.byte() & (order - 1));
        // A zero on top makes the stored degree higher than the true one, a difference on which
        // several of the capacity rules in operation() turn.
        if (in_.below(8) == 0) c.back() = 0;
        const bool elements = std::all_of(c.begin(), c.end(), [&](std::uint8_t b) { return b < order; });
        const std::vector<std::uint8_t> before = arena_.snapshot();
        const Status s = zevsPolyGFSetCoeffs_8u(c.data(), degree, poly(i));
        if (!elements) {
            // After the refusal the slot stays in use with what Init gave it.
            FUZZ_CHECK(s == StatusOutOfRange && arena_.equals(before), "SetCoeffs with a non-element: status %d", s);
            continue;
        }
        FUZZ_CHECK(s == StatusOk, "SetCoeffs degree %d: status %d", degree, s);
        const State state = read(i);
        // SetCoeffs is expected to keep leading zeros and the degree as passed, so nothing is
        // normalised here.
        FUZZ_CHECK(state.c == c && state.degree == degree, "SetCoeffs stored something else");
    }
    return true;
}

void Harness::run() {
    for (int count = 0; count < kMaxOperations && in_.remaining() > 0; ++count) operation();
}

void Harness::checkWrites(const char* name, Status s, Status expected, const std::vector<std::uint8_t>& before,
                          std::initializer_list<int> destinations) {
    FUZZ_CHECK(s == expected, "%s: status %d, expected %d", name, s, expected);
    const std::uint8_t* now = arena_.data();
    // A changed byte is allowed only after success and within a destination's block, header
    // included. Pseudo-arguments are not slots and cover no bytes.
    for (std::size_t b = 0; b < kArenaBytes; ++b) {
        if (now[b] == before[b]) continue;
        bool inDestination = false;
        for (int d : destinations) {
            if (s == StatusOk && d < kSlots && b >= slots_[d].offset && b < slots_[d].offset + blockBytes(d)) {
                inDestination = true;
            }
        }
        FUZZ_CHECK(inDestination, "%s (status %d) wrote arena byte %zu outside its destinations", name, s, b);
    }
    // A context that overlaps a destination without being one may have been
    // overwritten: it takes no further part.
    if (s != StatusOk) return;
    for (int i = 0; i < kSlots; ++i) {
        bool destination = false;
        bool overlapsOne = false;
        for (int d : destinations) {
            destination = destination || d == i;
            overlapsOne = overlapsOne || (d < kSlots && overlap(d, i));
        }
        if (overlapsOne && !destination) slots_[i].alive = false;
    }
}

void Harness::checkResult(const char* name, int slot, const Coeffs& expected, const GFState_8u* gf) {
    // Compares the coefficients as stored, so a leading zero left by the library counts as a
    // difference; callers pass the exact form they expect, normalised or not.
    const State now = read(slot);
    FUZZ_CHECK(now.c == expected, "%s: result of degree %d differs from the reference (degree %d)", name, now.degree,
               static_cast<int>(expected.size()) - 1);
    FUZZ_CHECK(now.gf == gf, "%s: the destination's field changed", name);
}

void Harness::operation() {
    const auto op = static_cast<Operation>(in_.below(kOperationCount));
    const char* name = kNames[op];
    // Four arguments are drawn whatever the operation uses, so the bytes consumed here do not
    // depend on it. An overwritten slot among the four ends the step even if the operation would
    // ignore it.
    const int a = pick();
    const int b = pick();
    const int c = pick();
    const int d = pick();
    for (int x : {a, b, c, d}) {
        if (x < kSlots && !slots_[x].alive) return;
    }
    // Taken before the call, as checkWrites() needs the earlier bytes for its comparison.
    const std::vector<std::uint8_t> before = arena_.snapshot();
    auto state = [&](int x) { return read(x); };

    switch (op) {
    case kAdd:
    case kSub: {
        Status expected = argumentStatus({a, b, c});
        if (expected == StatusOk && (!sameOrApart(c, a) || !sameOrApart(c, b))) return;  // partial overlap: undefined
        // The slots are read only once the arguments are known to be slots: slots_ has no entry
        // for 4 or 5.
        State sa{}, sb{}, sc{};
        if (expected == StatusOk) {
            sa = state(a), sb = state(b), sc = state(c);
            // Room is judged by the stored degrees, so leading zeros can cause a refusal although
            // the sum itself would fit.
            if (std::max(sa.degree, sb.degree) >= slots_[c].capacity) expected = StatusCapacity;
        }
        const Status s = (op == kAdd ? zevsPolyGFAdd_8u : zevsPolyGFSub_8u)(argument(a), argument(b), argument(c));
        checkWrites(name, s, expected, before, {c});
        // The sum comes back without leading zeros, and the destination keeps its own field.
        if (s == StatusOk) checkResult(name, c, sum(sa.c, sb.c), sc.gf);
        return;
    }
    case kMul: {
        Status expected = argumentStatus({a, b, c});
        State sa{}, sb{}, sc{};
        if (expected == StatusOk) {
            sa = state(a), sb = state(b), sc = state(c);
            // The order of the branches is the order of the refusals: overlap, then non-elements,
            // then room. c == a is an overlap as well, while a and b may be the same slot.
            if (overlap(c, a) || overlap(c, b)) {
                expected = StatusBadArgument;
            } else if (!inField(sa, *sa.field) || !inField(sb, *sa.field)) {
                expected = StatusOutOfRange;
            } else if (sa.degree + sb.degree >= slots_[c].capacity) {
                expected = StatusCapacity;
            }
        }
        const Status s = zevsPolyGFMul_8u(argument(a), argument(b), argument(c));
        checkWrites(name, s, expected, before, {c});
        if (s == StatusOk) checkResult(name, c, product(sa.field->reference, sa.c, sb.c), sc.gf);
        return;
    }
    case kShl:
    case kShr: {
        // Ranges from -8 to 39, so negative shifts and shifts beyond a short polynomial both
        // occur.
        const int shift = static_cast<int>(in_.below(48)) - 8;
        Status expected = argumentStatus({a, c});
        if (expected == StatusOk && !sameOrApart(c, a)) return;
        State sa{}, sc{};
        if (expected == StatusOk) {
            sa = state(a), sc = state(c);
            // The degree before normalising. A right shift beyond the degree makes it negative,
            // which passes the capacity check and yields zero.
            const int nominal = op == kShl ? sa.degree + shift : sa.degree - shift;
            if (shift < 0) {
                expected = StatusNegativeShift;
            } else if (nominal >= slots_[c].capacity) {
                expected = StatusCapacity;
            }
        }
        const Status s = (op == kShl ? zevsPolyGFShlC_8u : zevsPolyGFShrC_8u)(argument(a), shift, argument(c));
        checkWrites(name, s, expected, before, {c});
        if (s != StatusOk) return;
        Coeffs result;
        if (op == kShl) {
            // Shifting left puts zeros below the coefficients: {3, 1} by 2 becomes {0, 0, 3, 1}.
            result.assign(static_cast<std::size_t>(shift), 0);
            result.insert(result.end(), sa.c.begin(), sa.c.end());
        } else {
            result = shift > sa.degree ? Coeffs{0} : Coeffs(sa.c.begin() + shift, sa.c.end());
        }
        checkResult(name, c, normalised(result), sc.gf);
        return;
    }
    case kDerive: {
        Status expected = argumentStatus({a, c});
        if (expected == StatusOk && !sameOrApart(c, a)) return;
        State sa{}, sc{};
        if (expected == StatusOk) {
            sa = state(a), sc = state(c);
            if (sa.degree - 1 >= slots_[c].capacity) expected = StatusCapacity;
        }
        const Status s = zevsPolyGFDerive_8u(argument(a), argument(c));
        checkWrites(name, s, expected, before, {c});
        if (s != StatusOk) return;
        Coeffs result{0};
        if (sa.degree > 0) {
            result.assign(static_cast<std::size_t>(sa.degree), 0);
            // The derivative's coefficient of x^j is (j + 1) * c[j + 1], which vanishes in
            // characteristic 2 for odd j. From {5, 3, 7, 1} this makes {3, 0, 1}.
            for (int j = 0; j < sa.degree; j += 2) {
                result[static_cast<std::size_t>(j)] = sa.c[static_cast<std::size_t>(j) + 1];
            }
        }
        checkResult(name, c, normalised(result), sc.gf);
        return;
    }
    case kValue: {
        const std::uint8_t x = in_.byte();
        const bool nullResult = in_.below(16) == 0;
        // A null result pointer is expected to win over a wrong context in a.
        Status expected = nullResult ? StatusNullPointer : argumentStatus({a});
        State sa{};
        if (expected == StatusOk) {
            sa = state(a);
            if (x >= sa.field->reference.order || !inField(sa, *sa.field)) expected = StatusOutOfRange;
        }
        std::uint8_t result = 0xEE;
        const Status s = zevsPolyGFValue_8u(argument(a), x, nullResult ? nullptr : &result);
        checkWrites(name, s, expected, before, {});
        if (s != StatusOk) {
            FUZZ_CHECK(result == 0xEE, "refused Value wrote its result");
            return;
        }
        const std::uint8_t v = sa.field->reference.evaluate(sa.c.data(), sa.degree, x);
        FUZZ_CHECK(result == v, "Value at %u: %u, reference %u", x, result, v);
        return;
    }
    case kDiv:
    case kMod: {
        // Div(a, b, c, d) and Mod(a, b, c).
        Status expected = op == kDiv ? argumentStatus({a, b, c, d}) : argumentStatus({a, b, c});
        State sa{}, sb{}, sc{}, sd{};
        int dB = 0;
        if (expected == StatusOk) {
            sa = state(a), sb = state(b), sc = state(c);
            if (op == kDiv) sd = state(d);
            // The divisor counts with its true degree and the dividend with its stored one, so
            // leading zeros in a raise the room asked of the quotient.
            dB = degreeOf(sb.c);
            // Destinations must be apart from both operands, and in Div from each other; even an
            // identical slot is refused.
            const bool apart = op == kDiv ? !overlap(c, a) && !overlap(c, b) && !overlap(c, d) && !overlap(d, a) &&
                                                !overlap(d, b)
                                          : !overlap(c, a) && !overlap(c, b);
            if (!apart) {
                expected = StatusBadArgument;
            } else if (!inField(sa, *sa.field) || !inField(sb, *sa.field)) {
                expected = StatusOutOfRange;
            } else if (op == kDiv && sa.degree - dB >= slots_[c].capacity) {
                expected = StatusCapacity;
            } else if (dB >= slots_[op == kDiv ? d : c].capacity) {
                expected = StatusCapacity;
            } else if (op == kDiv && isZero(sb.c)) {
                // Comes last, so a zero divisor is reported only if the quotient has room. Mod has
                // no such refusal: a zero divisor is expected to succeed and leave the remainder
                // zero.
                expected = StatusDivideByZero;
            }
        }
        const Status s = op == kDiv ? zevsPolyGFDiv_8u(argument(a), argument(b), argument(c), argument(d))
                                    : zevsPolyGFMod_8u(argument(a), argument(b), argument(c));
        if (op == kDiv) {
            checkWrites(name, s, expected, before, {c, d});
        } else {
            checkWrites(name, s, expected, before, {c});
        }
        if (s != StatusOk) return;
        const RefField& f = sa.field->reference;
        Coeffs q{0};
        Coeffs r{0};
        // With a zero divisor, possible here for Mod, the reference stays at {0}, since divide()
        // could not invert a leading zero.
        if (!isZero(sb.c)) divide(f, sa.c, sb.c, q, r);
        const State rNow = read(op == kDiv ? d : c);
        FUZZ_CHECK(normalised(rNow.c) == r, "%s: remainder of degree %d, reference degree %d", name, rNow.degree,
                   static_cast<int>(r.size()) - 1);
        FUZZ_CHECK(rNow.gf == (op == kDiv ? sd.gf : sc.gf), "%s: the remainder's field changed", name);
        // Does not apply to a constant divisor, where the zero remainder has degree 0 too.
        if (dB > 0) FUZZ_CHECK(degreeOf(rNow.c) < dB, "%s: deg r not below deg b", name);
        if (op == kDiv) {
            const State qNow = read(c);
            FUZZ_CHECK(normalised(qNow.c) == q, "%s: quotient of degree %d, reference degree %d", name, qNow.degree,
                       static_cast<int>(q.size()) - 1);
            FUZZ_CHECK(qNow.gf == sc.gf, "%s: the quotient's field changed", name);
            // Uses the library's own quotient and remainder, which ties the two together
            // independently of divide().
            FUZZ_CHECK(sum(product(f, qNow.c, sb.c), rNow.c) == normalised(sa.c), "%s: a != q b + r", name);
        }
        return;
    }
    case kGcd: {
        Status expected = argumentStatus({a, b, c});
        if (expected == StatusOk && (!sameOrApart(c, a) || !sameOrApart(c, b))) return;
        State sa{}, sb{}, sc{};
        if (expected == StatusOk) {
            sa = state(a), sb = state(b), sc = state(c);
            // Three limits give StatusCapacity: the smaller stored degree must fit in c, neither
            // true degree may exceed 255, and if one operand is zero the gcd is the other one,
            // whose true degree must then fit.
            const int nA = degreeOf(sa.c);
            const int nB = degreeOf(sb.c);
            const int capacity = slots_[c].capacity;
            if (!inField(sa, *sa.field) || !inField(sb, *sa.field)) {
                expected = StatusOutOfRange;
            } else if (std::min(sa.degree, sb.degree) >= capacity || nA > 255 || nB > 255 ||
                       (isZero(sa.c) && nB >= capacity) || (isZero(sb.c) && nA >= capacity)) {
                expected = StatusCapacity;
            }
        }
        const Status s = zevsPolyGFGCD_8u(argument(a), argument(b), argument(c));
        checkWrites(name, s, expected, before, {c});
        // With operands from different fields there is no common arithmetic to compare with, so
        // the status and the writes are all that is checked.
        if (s != StatusOk || sa.field != sb.field) return;
        const RefField& f = sa.field->reference;
        const State g = read(c);
        const Coeffs reference = gcd(f, sa.c, sb.c);
        FUZZ_CHECK(monic(f, g.c) == reference, "GCD of degree %d, reference degree %d", g.degree,
                   static_cast<int>(reference.size()) - 1);
        // A common divisor of the right degree is a greatest one. A zero g would mean that both
        // operands are zero, and divide() could not take it as divisor.
        if (!isZero(g.c)) {
            Coeffs q;
            Coeffs r;
            divide(f, sa.c, g.c, q, r);
            FUZZ_CHECK(isZero(r), "GCD does not divide the first operand");
            divide(f, sb.c, g.c, q, r);
            FUZZ_CHECK(isZero(r), "GCD does not divide the second operand");
        }
        return;
    }
    case kRoots: {
        const bool nullValues = in_.below(16) == 0;
        const bool nullCount = in_.below(16) == 0;
        Status expected = nullValues || nullCount ? StatusNullPointer : argumentStatus({a});
        State sa{};
        std::size_t room = 1;
        if (argumentStatus({a}) == StatusOk) {
            sa = state(a);
            // At most as many roots as the degree, and at most one for each non-zero element. The
            // buffer has just this size, which is 0 for a constant.
            room = static_cast<std::size_t>(std::min<int>(sa.degree, static_cast<int>(sa.field->reference.order) - 1));
            if (expected == StatusOk && !inField(sa, *sa.field)) expected = StatusOutOfRange;
        }
        Block values(room, 0xEE);
        int count = -7;
        const std::vector<std::uint8_t> valuesBefore = values.snapshot();
        const Status s =
            zevsPolyGFRoots_8u(argument(a), nullValues ? nullptr : values.data(), nullCount ? nullptr : &count);
        checkWrites(name, s, expected, before, {});
        if (s != StatusOk) {
            FUZZ_CHECK(count == -7 && values.equals(valuesBefore), "refused Roots wrote its results");
            return;
        }
        const RefField& f = sa.field->reference;
        Coeffs roots;
        // Zero is not tried, so this lists the non-zero roots in ascending order, the order the
        // library must follow. The bound by the stored degree matters for the zero polynomial:
        // stored as {0, 0, 0} it vanishes everywhere, but the list ends after two entries.
        for (unsigned x = 1; x < f.order && static_cast<int>(roots.size()) < sa.degree; ++x) {
            const auto candidate = static_cast<std::uint8_t>(x);
            if (f.evaluate(sa.c.data(), sa.degree, candidate) == 0) roots.push_back(candidate);
        }
        FUZZ_CHECK(count == static_cast<int>(roots.size()) && std::equal(roots.begin(), roots.end(), values.data()),
                   "Roots: %d found, reference %zu", count, roots.size());
        for (std::uint8_t x : roots) {
            std::uint8_t v = 0xEE;
            FUZZ_CHECK(zevsPolyGFValue_8u(argument(a), x, &v) == StatusOk && v == 0, "Value at root %u: %u", x, v);
        }
        return;
    }
    case kCopy: {
        Status expected = argumentStatus({a, c});
        if (expected == StatusOk && !sameOrApart(c, a)) return;
        State sa{};
        if (expected == StatusOk) {
            sa = state(a);
            // Here the true degree decides, so a source with leading zeros fits into a smaller
            // destination.
            if (degreeOf(sa.c) >= slots_[c].capacity) expected = StatusCapacity;
        }
        const Status s = zevsPolyGFCopy_8u(argument(a), argument(c));
        checkWrites(name, s, expected, before, {c});
        // The copy takes over the field of its source, where the other operations leave the
        // destination's field alone.
        if (s == StatusOk) checkResult(name, c, normalised(sa.c), sa.gf);
        return;
    }
    case kSetDegree: {
        // Raising the stored degree clears the new coefficients.
        const int degree = static_cast<int>(in_.below(320)) - 8;
        Status expected = argumentStatus({a});
        State sa{};
        if (expected == StatusOk) {
            sa = state(a);
            if (degree < 0 || degree >= slots_[a].capacity) expected = StatusBadArgument;
        }
        const Status s = zevsPolyGFSetDegree_8u(degree, argument(a));
        checkWrites(name, s, expected, before, {a});
        if (s != StatusOk) return;
        Coeffs result = sa.c;
        // Lowering the degree cuts coefficients off, raising it adds zeros. The result is not
        // normalised, because the stored degree must be exactly the one asked for.
        result.resize(static_cast<std::size_t>(degree) + 1, 0);
        checkResult(name, a, result, sa.gf);
        return;
    }
    // Not drawn, since the draw stays below it; it is listed so that the switch names every
    // enumerator.
    case kOperationCount:
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Harness harness(in);
    // An input whose layout does not fit ends here without an operation.
    if (harness.setUp()) harness.run();
    return 0;
}

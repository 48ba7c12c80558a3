// zevDI for C++20: fields, elements, polynomials, Reed-Solomon codes and the
// interleaved codec, as values that own their contexts.
//
// Header-only, over libzevdi (zevdi.h) and libzevdi_codec (zevdi_codec.h);
// link both (CMake: zevdi::zevdi and zevdi::codec).
//
// Ownership.  A context cannot move in memory, and what is built on a field
// points at it.  Each handle here therefore holds its contexts in heap blocks
// behind a shared pointer to an immutable object: a copy is cheap and shares
// the object, a move leaves the source empty, and a code keeps alive the field
// it was built on (and an interleaver its code) whatever happens to the
// caller's own handles.  Fields, codes and interleavers are read-only once
// built, so copies may be used from any number of threads at once.  Poly is a
// value: a copy is a copy of its coefficients.
//
// Errors.  Every failure is a StatusCode, which converts to std::error_code
// in statusCategory(), whose messages are zevcStatusText.  Factories return
// Result<T>, a value or an error; operations return a std::error_code or a
// result type with one.  Nothing throws unless asked to: Result::value() on
// an error, element division and inverse() by zero, polynomial / and % by
// zero, operators on operands of different fields, and polynomial operators
// whose result block cannot be allocated throw std::system_error (or abort
// when exceptions are disabled); each has a form that returns its error
// instead (checkedDivide, checkedInverse, divmod).  Allocating the handles
// themselves throws std::bad_alloc, as the standard library does; the
// factories report a context block not obtained as StatusCode::noMemory.
//
// A moved-from handle is empty: get() is null, and it may only be assigned,
// destroyed or asked get().
//
// Nothing allocates while encoding or decoding.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "zevdi.h"
#include "zevdi_codec.h"

namespace zevdi {

// ---- Statuses -----------------------------------------------------------

// Every status of zevdi.h and zevdi_codec.h.
enum class StatusCode : std::int32_t {
    ok = StatusOk,
    noMemory = StatusNoMemory,
    badArgument = StatusBadArgument,
    decodeFailure = StatusDecodeFailure,
    outOfRange = StatusOutOfRange,
    nullPointer = StatusNullPointer,
    divideByZero = StatusDivideByZero,
    capacity = StatusCapacity,
    contextMismatch = StatusContextMismatch,
    negativeShift = StatusNegativeShift,
    stripeDamaged = StatusStripeDamaged
};

inline std::error_code make_error_code(StatusCode status) noexcept;

}  // namespace zevdi

template <>
struct std::is_error_code_enum<zevdi::StatusCode> : std::true_type {};

namespace zevdi {

namespace detail {

class StatusCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "zevdi"; }
    std::string message(int value) const override { return zevcStatusText(static_cast<::Status>(value)); }
    std::error_condition default_error_condition(int value) const noexcept override {
        switch (value) {
        case StatusNoMemory:
            return std::errc::not_enough_memory;
        case StatusBadArgument:
        case StatusOutOfRange:
        case StatusNullPointer:
        case StatusContextMismatch:
        case StatusNegativeShift:
            return std::errc::invalid_argument;
        default:
            return {value, *this};
        }
    }
};

}  // namespace detail

inline const std::error_category& statusCategory() noexcept {
    static const detail::StatusCategory category;
    return category;
}

inline std::error_code make_error_code(StatusCode status) noexcept {
    return {static_cast<int>(status), statusCategory()};
}

// A status of the C interfaces as an error code; StatusOk is the empty one.
inline std::error_code toErrorCode(::Status status) noexcept {
    return make_error_code(static_cast<StatusCode>(status));
}

// Throws std::system_error for an error (aborts without exceptions).
[[noreturn]] inline void raise(std::error_code error) {
#if defined(__cpp_exceptions)
    throw std::system_error(error);
#else
    (void)error;
    std::abort();
#endif
}

inline void throwIfError(std::error_code error) {
    if (error) raise(error);
}

// A value, or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(std::error_code error) : error_(error) {}
    Result(StatusCode status) : error_(make_error_code(status)) {}

    explicit operator bool() const noexcept { return value_.has_value(); }
    bool hasValue() const noexcept { return value_.has_value(); }
    std::error_code error() const noexcept { return error_; }

    // The value; throws (see raise) on an error.
    T& value() & { return check(), *value_; }
    const T& value() const& { return check(), *value_; }
    T&& value() && { return check(), std::move(*value_); }

    // The value, which must be there.
    T& operator*() & noexcept { return *value_; }
    const T& operator*() const& noexcept { return *value_; }
    T&& operator*() && noexcept { return std::move(*value_); }
    T* operator->() noexcept { return &*value_; }
    const T* operator->() const noexcept { return &*value_; }

private:
    void check() const {
        if (!value_) raise(error_ ? error_ : make_error_code(StatusCode::nullPointer));
    }

    std::optional<T> value_;
    std::error_code error_ = make_error_code(StatusCode::ok);
};

enum class Algorithm { bm = RSAlgorithmBM, euclid = RSAlgorithmEuclid };

namespace detail {

struct FreeBlock {
    void operator()(void* block) const noexcept { std::free(block); }
};

template <class T>
using Block = std::unique_ptr<T, FreeBlock>;

// A block of the size a size query reports, or noMemory.
template <class T>
Block<T> allocateBlock(int size) {
    return Block<T>(static_cast<T*>(std::malloc(static_cast<std::size_t>(size))));
}

inline int toInt(std::size_t size) noexcept {
    constexpr int most = std::numeric_limits<int>::max();
    return size > static_cast<std::size_t>(most) ? most : static_cast<int>(size);
}

// For operations whose arguments the handles have already made valid.
inline void require(::Status status) {
    if (status != StatusOk) raise(toErrorCode(status));
}

// Only these two are passed on: any other value is no RSAlgorithm.
inline bool knownAlgorithm(Algorithm algorithm) noexcept {
    return algorithm == Algorithm::bm || algorithm == Algorithm::euclid;
}

// The most work a decoder of length at most 255 asks for: 6n - 5k + 5.
inline constexpr std::size_t maxWorkBuffer = 6 * 255;

}  // namespace detail

// ---- Fields and elements ------------------------------------------------

class Element;

// GF(2^m), 1 <= m <= 8, from its field polynomial: bit i of the mask is the
// coefficient of x^i, e.g. 0x11D for x^8 + x^4 + x^3 + x^2 + 1.
class Field {
public:
    static Result<Field> make(int m, unsigned int polynomial) {
        int size = 0;
        if (::Status s = zevsGFGetSize_8u(m, &size)) return toErrorCode(s);
        if ((polynomial >> m) != 1u) return StatusCode::badArgument;
        std::array<std::uint8_t, 9> coefficients{};
        for (std::size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = (polynomial >> i) & 1u;
        auto block = detail::allocateBlock<GFState_8u>(size);
        if (!block) return StatusCode::noMemory;
        if (::Status s = zevsGFInit_8u(m, coefficients.data(), block.get())) return toErrorCode(s);
        return Field(std::shared_ptr<const GFState_8u>(block.release(), detail::FreeBlock{}), m, polynomial);
    }

    int m() const noexcept { return m_; }
    unsigned int polynomial() const noexcept { return polynomial_; }
    int order() const noexcept { return 1 << m_; }
    const GFState_8u* get() const noexcept { return state_.get(); }

    // The element of the given value, or outOfRange for one not below the order.
    Result<Element> element(unsigned int value) const;
    Element zero() const;
    Element one() const;
    // The primitive element g, and g^power for any power.
    Element alpha() const;
    Element exp(int power) const;

    // The same field: the same m and polynomial.
    friend bool operator==(const Field& a, const Field& b) noexcept {
        return a.state_ == b.state_ || (a.m_ == b.m_ && a.polynomial_ == b.polynomial_);
    }

private:
    friend class Code;
    Field(std::shared_ptr<const GFState_8u> state, int m, unsigned int polynomial)
        : state_(std::move(state)), m_(m), polynomial_(polynomial) {}

    std::shared_ptr<const GFState_8u> state_;
    int m_ = 0;
    unsigned int polynomial_ = 0;
};

// An element of a field, which it keeps alive.
class Element {
public:
    const Field& field() const noexcept { return field_; }
    std::uint8_t value() const noexcept { return value_; }
    explicit operator std::uint8_t() const noexcept { return value_; }
    bool isZero() const noexcept { return value_ == 0; }

    friend Element operator+(const Element& a, const Element& b) {
        return a.combine(b, zevsGFAdd_8u);
    }
    friend Element operator-(const Element& a, const Element& b) {
        return a.combine(b, zevsGFSub_8u);
    }
    friend Element operator*(const Element& a, const Element& b) {
        return a.combine(b, zevsGFMul_8u);
    }
    // Throws divideByZero for b = 0; checkedDivide does not.
    friend Element operator/(const Element& a, const Element& b) { return a.checkedDivide(b).value(); }
    Element operator-() const { return *this; }
    Element& operator+=(const Element& b) { return *this = *this + b; }
    Element& operator-=(const Element& b) { return *this = *this - b; }
    Element& operator*=(const Element& b) { return *this = *this * b; }
    Element& operator/=(const Element& b) { return *this = *this / b; }

    friend bool operator==(const Element& a, const Element& b) noexcept {
        return a.value_ == b.value_ && a.field_ == b.field_;
    }

    Result<Element> checkedDivide(const Element& b) const {
        if (!(field_ == b.field_)) return StatusCode::contextMismatch;
        std::uint8_t r = 0;
        if (::Status s = zevsGFDiv_8u(value_, b.value_, &r, field_.get())) return toErrorCode(s);
        return Element(field_, r);
    }
    Result<Element> checkedInverse() const {
        std::uint8_t r = 0;
        if (::Status s = zevsGFInv_8u(value_, &r, field_.get())) return toErrorCode(s);
        return Element(field_, r);
    }
    // 1 / a; throws divideByZero for 0.
    Element inverse() const { return checkedInverse().value(); }
    // a^power for any power, 0^power = 0.
    Element pow(int power) const {
        std::uint8_t r = 0;
        zevsGFPow_8u(value_, power, &r, field_.get());
        return Element(field_, r);
    }
    // The discrete logarithm to the base g, in 0..order - 2; badArgument for 0.
    Result<int> log() const {
        std::uint8_t r = 0;
        if (::Status s = zevsGFLogAlpha_8u(value_, &r, field_.get())) return toErrorCode(s);
        return int{r};
    }

private:
    friend class Field;
    Element(Field field, std::uint8_t value) : field_(std::move(field)), value_(value) {}

    template <class Operation>
    Element combine(const Element& b, Operation operation) const {
        if (!(field_ == b.field_)) raise(make_error_code(StatusCode::contextMismatch));
        std::uint8_t r = 0;
        operation(value_, b.value_, &r, field_.get());
        return Element(field_, r);
    }

    Field field_;
    std::uint8_t value_ = 0;
};

inline Element pow(const Element& a, int power) { return a.pow(power); }

inline Result<Element> Field::element(unsigned int value) const {
    if (value >= static_cast<unsigned int>(order())) return StatusCode::outOfRange;
    return Element(*this, static_cast<std::uint8_t>(value));
}
inline Element Field::zero() const { return Element(*this, 0); }
inline Element Field::one() const { return Element(*this, 1); }
inline Element Field::alpha() const { return exp(1); }
inline Element Field::exp(int power) const {
    const int period = order() - 1;
    const int reduced = ((power % period) + period) % period;
    std::uint8_t r = 0;
    zevsGFExpAlpha_8u(static_cast<std::uint8_t>(reduced), &r, get());
    return Element(*this, r);
}

// ---- Polynomials --------------------------------------------------------

// A polynomial over a field, always normalised (the zero polynomial has
// degree 0).  Coefficients are stored lowest power first.
class Poly {
public:
    // From coefficients c[0], c[1], ... (c[i] of x^i); none gives zero.
    static Result<Poly> make(const Field& field, std::span<const std::uint8_t> coefficients) {
        const int degree = coefficients.empty() ? 0 : detail::toInt(coefficients.size() - 1);
        auto poly = allocate(field, degree);
        if (!poly) return poly.error();
        if (!coefficients.empty()) {
            if (::Status s = zevsPolyGFSetCoeffs_8u(coefficients.data(), degree, poly->get()))
                return toErrorCode(s);
            zevsPolyGFCopy_8u(poly->get(), poly->get());
        }
        return poly;
    }
    static Result<Poly> make(const Field& field, std::initializer_list<std::uint8_t> coefficients) {
        return make(field, std::span<const std::uint8_t>(coefficients.begin(), coefficients.size()));
    }

    Poly(const Poly& other) : Poly(other.copyOf()) {}
    Poly(Poly&&) noexcept = default;
    Poly& operator=(const Poly& other) {
        if (this != &other) *this = other.copyOf();
        return *this;
    }
    Poly& operator=(Poly&&) noexcept = default;
    ~Poly() = default;

    const Field& field() const noexcept { return field_; }
    int degree() const noexcept {
        int degree = 0;
        zevsPolyGFGetRef_8u(nullptr, &degree, nullptr, get());
        return degree;
    }
    // c[0..degree].
    std::span<const std::uint8_t> coefficients() const noexcept {
        std::uint8_t* c = nullptr;
        int degree = 0;
        zevsPolyGFGetRef_8u(&c, &degree, nullptr, get());
        return {c, static_cast<std::size_t>(degree) + 1};
    }
    Element coefficient(int power) const {
        const auto c = coefficients();
        const auto i = static_cast<std::size_t>(power);
        return *field_.element(power >= 0 && i < c.size() ? c[i] : 0u);
    }
    bool isZero() const noexcept { return degree() == 0 && coefficients()[0] == 0; }

    // p(x).
    Element operator()(const Element& x) const {
        requireSameField(x.field());
        std::uint8_t r = 0;
        zevsPolyGFValue_8u(get(), x.value(), &r);
        return *field_.element(r);
    }

    friend Poly operator+(const Poly& a, const Poly& b) {
        a.requireSameField(b.field_);
        Poly r = allocate(a.field_, std::max(a.degree(), b.degree())).value();
        detail::require(zevsPolyGFAdd_8u(a.get(), b.get(), r.get()));
        return r;
    }
    friend Poly operator-(const Poly& a, const Poly& b) { return a + b; }
    friend Poly operator*(const Poly& a, const Poly& b) {
        a.requireSameField(b.field_);
        Poly r = allocate(a.field_, a.degree() + b.degree()).value();
        detail::require(zevsPolyGFMul_8u(a.get(), b.get(), r.get()));
        return r;
    }
    friend Poly operator*(const Element& c, const Poly& p) { return constant(c) * p; }
    friend Poly operator*(const Poly& p, const Element& c) { return p * constant(c); }
    // Quotient and remainder; throw divideByZero for b = 0 (divmod does not).
    friend Poly operator/(const Poly& a, const Poly& b) { return divmod(a, b).value().first; }
    friend Poly operator%(const Poly& a, const Poly& b) { return divmod(a, b).value().second; }
    Poly& operator+=(const Poly& b) { return *this = *this + b; }
    Poly& operator-=(const Poly& b) { return *this = *this - b; }
    Poly& operator*=(const Poly& b) { return *this = *this * b; }

    friend bool operator==(const Poly& a, const Poly& b) noexcept {
        const auto ca = a.coefficients();
        const auto cb = b.coefficients();
        return a.field_ == b.field_ && std::equal(ca.begin(), ca.end(), cb.begin(), cb.end());
    }

    // a = q * b + r with deg r < deg b; divideByZero for b = 0.
    friend Result<std::pair<Poly, Poly>> divmod(const Poly& a, const Poly& b) {
        if (!(a.field_ == b.field_)) return StatusCode::contextMismatch;
        auto q = allocate(a.field_, std::max(a.degree() - b.degree(), 0));
        if (!q) return q.error();
        auto r = allocate(a.field_, b.degree());
        if (!r) return r.error();
        if (::Status s = zevsPolyGFDiv_8u(a.get(), b.get(), q->get(), r->get())) return toErrorCode(s);
        zevsPolyGFCopy_8u(q->get(), q->get());
        zevsPolyGFCopy_8u(r->get(), r->get());
        return std::pair<Poly, Poly>(std::move(*q), std::move(*r));
    }

    // A greatest common divisor, not made monic.
    friend Poly gcd(const Poly& a, const Poly& b) {
        a.requireSameField(b.field_);
        Poly r = allocate(a.field_, std::max(a.degree(), b.degree())).value();
        detail::require(zevsPolyGFGCD_8u(a.get(), b.get(), r.get()));
        return r;
    }

    Poly derivative() const {
        Poly r = allocate(field_, std::max(degree() - 1, 0)).value();
        detail::require(zevsPolyGFDerive_8u(get(), r.get()));
        return r;
    }

    // The distinct non-zero roots, in increasing order of their values.
    std::vector<Element> roots() const {
        std::array<std::uint8_t, 255> values{};
        int count = 0;
        detail::require(zevsPolyGFRoots_8u(get(), values.data(), &count));
        std::vector<Element> roots;
        roots.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) roots.push_back(*field_.element(values[static_cast<std::size_t>(i)]));
        return roots;
    }

    PolyGF_8u* get() noexcept { return block_.get(); }
    const PolyGF_8u* get() const noexcept { return block_.get(); }

private:
    Poly(Field field, detail::Block<PolyGF_8u> block) : field_(std::move(field)), block_(std::move(block)) {}

    // The zero polynomial with room for maxDegree.
    static Result<Poly> allocate(const Field& field, int maxDegree) {
        int size = 0;
        if (::Status s = zevsPolyGFGetSize_8u(maxDegree, &size)) return toErrorCode(s);
        auto block = detail::allocateBlock<PolyGF_8u>(size);
        if (!block) return StatusCode::noMemory;
        if (::Status s = zevsPolyGFInit_8u(field.get(), maxDegree, block.get())) return toErrorCode(s);
        return Poly(field, std::move(block));
    }

    static Poly constant(const Element& c) {
        const std::uint8_t value = c.value();
        return make(c.field(), std::span<const std::uint8_t>(&value, 1)).value();
    }

    Poly copyOf() const {
        Poly r = allocate(field_, degree()).value();
        detail::require(zevsPolyGFCopy_8u(get(), r.get()));
        return r;
    }

    void requireSameField(const Field& other) const {
        if (!(field_ == other)) raise(make_error_code(StatusCode::contextMismatch));
    }

    Field field_;
    detail::Block<PolyGF_8u> block_;
};

// ---- Decode results -----------------------------------------------------

// What a decoding did: its status, and on success the symbols it changed.
// An erased symbol that was already right is not counted.
class DecodeResult {
public:
    DecodeResult() noexcept { report_.size = sizeof report_; }

    explicit operator bool() const noexcept { return !error_; }
    bool ok() const noexcept { return !error_; }
    std::error_code error() const noexcept { return error_; }
    StatusCode status() const noexcept { return static_cast<StatusCode>(error_.value()); }

    // Symbols changed, in all and by kind.
    int count() const noexcept { return report_.errorCount + report_.erasureCount; }
    int errorCount() const noexcept { return report_.errorCount; }
    int erasureCount() const noexcept { return report_.erasureCount; }
    // Positions in the word, ascending: every changed symbol, the errors (not
    // erased) and the erasures.
    std::span<const int> positions() const noexcept { return {positions_.data(), static_cast<std::size_t>(count())}; }
    std::span<const int> errors() const noexcept {
        return {report_.errorPositions, static_cast<std::size_t>(report_.errorCount)};
    }
    std::span<const int> erasures() const noexcept {
        return {report_.erasurePositions, static_cast<std::size_t>(report_.erasureCount)};
    }

    // The report of the companion's decoder, or none after a failure.
    static DecodeResult fromReport(::Status status, const RSDecodeReport& report) noexcept {
        DecodeResult r;
        r.error_ = toErrorCode(status);
        if (status == StatusOk) {
            r.report_ = report;
            std::merge(r.errors().begin(), r.errors().end(), r.erasures().begin(), r.erasures().end(),
                       r.positions_.begin());
        }
        return r;
    }
    // The difference between a received and a decoded word, whose erasures
    // the decoder has accepted when the status is StatusOk.
    static DecodeResult fromDifference(::Status status, std::span<const std::uint8_t> received,
                                       std::span<const std::uint8_t> decoded,
                                       std::span<const int> erasures) noexcept {
        if (status != StatusOk) return failure(static_cast<StatusCode>(status));
        RSDecodeReport report{};
        report.size = sizeof report;
        std::array<bool, 255> erased{};
        for (int e : erasures) erased[static_cast<std::size_t>(e)] = true;
        for (std::size_t i = 0; i < received.size(); ++i) {
            if (received[i] == decoded[i]) continue;
            if (erased[i])
                report.erasurePositions[report.erasureCount++] = static_cast<int>(i);
            else
                report.errorPositions[report.errorCount++] = static_cast<int>(i);
        }
        return fromReport(status, report);
    }
    static DecodeResult failure(StatusCode status) noexcept {
        DecodeResult r;
        r.error_ = make_error_code(status);
        return r;
    }

private:
    std::error_code error_ = make_error_code(StatusCode::ok);
    RSDecodeReport report_{};
    std::array<int, 255> positions_{};
};

// ---- Codes --------------------------------------------------------------

// An (n, k) Reed-Solomon code over GF(2^m): n <= 2^m - 1 (shorter codes are
// shortened), generator roots h^(firstRoot + i), h = g^spacing, and for
// CCSDS (m = 8) the dual-basis byte representation.  n and k have no
// default; designated initialisers read well:
//     Code::make({.n = 204, .k = 188})
struct CodeParams {
    int m = 8;
    unsigned int fieldPolynomial = 0x11D;
    int n = 0;
    int k = 0;
    int firstRoot = 0;
    int spacing = 1;
    bool dualBasis = false;
};

// A word is k data symbols followed by n - k parity symbols; positions index
// it.  Decoding succeeds only with a codeword of this (shortened) code within
// the radius 2 * errors + erasures <= n - k, and leaves the word as received
// otherwise.
class Code {
public:
    static Result<Code> make(const CodeParams& params) {
        const RSCodeParams c{params.m,       params.fieldPolynomial, params.n, params.k, params.firstRoot,
                             params.spacing, params.dualBasis ? static_cast<unsigned int>(RSCodeDualBasis) : 0u};
        RSCode_8u* code = nullptr;
        if (::Status s = zevcRSCodeCreate_8u(&c, &code)) return toErrorCode(s);
        std::unique_ptr<RSCode_8u, Destroy> owned(code);
        return Code(std::make_shared<Impl>(params, std::move(owned)));
    }

    const CodeParams& params() const noexcept { return impl_->params; }
    int n() const noexcept { return impl_->params.n; }
    int k() const noexcept { return impl_->params.k; }
    int parityLength() const noexcept { return n() - k(); }
    const RSCode_8u* get() const noexcept { return impl_ ? impl_->code.get() : nullptr; }

    // The code's field, which keeps the code alive.
    Field field() const {
        const GFState_8u* gf = nullptr;
        zevcRSCodeGetField_8u(get(), &gf);
        return Field(std::shared_ptr<const GFState_8u>(impl_, gf), impl_->params.m, impl_->params.fieldPolynomial);
    }

    // Writes the parity of word[0..k) into word[k..n).
    std::error_code encode(std::span<std::uint8_t> word) const noexcept {
        if (word.size() != size(n())) return StatusCode::badArgument;
        return encode(word.first(size(k())), word.subspan(size(k())));
    }
    std::error_code encode(std::span<const std::uint8_t> data, std::span<std::uint8_t> parity) const noexcept {
        if (data.size() != size(k()) || parity.size() != size(parityLength())) return StatusCode::badArgument;
        return toErrorCode(zevcRSEncode_8u(get(), data.data(), parity.data()));
    }

    // Corrects the word in place; erasures are positions in it.
    DecodeResult decode(std::span<std::uint8_t> word, std::span<const int> erasures = {},
                        Algorithm algorithm = Algorithm::bm) const noexcept {
        if (word.size() != size(n())) return DecodeResult::failure(StatusCode::badArgument);
        return decode(word.first(size(k())), word.subspan(size(k())), erasures, algorithm);
    }
    DecodeResult decode(std::span<std::uint8_t> data, std::span<std::uint8_t> parity,
                        std::span<const int> erasures = {}, Algorithm algorithm = Algorithm::bm) const noexcept {
        if (data.size() != size(k()) || parity.size() != size(parityLength()) || !detail::knownAlgorithm(algorithm))
            return DecodeResult::failure(StatusCode::badArgument);
        RSDecodeReport report{};
        report.size = sizeof report;
        const ::Status s = zevcRSDecode_8u(get(), static_cast<RSAlgorithm>(algorithm), data.data(), parity.data(),
                                           erasures.data(), detail::toInt(erasures.size()), &report);
        return DecodeResult::fromReport(s, report);
    }

    // Whether the word is a codeword; a word the code refuses (wrong length,
    // symbols not in the field) is not.
    bool isCodeword(std::span<const std::uint8_t> word) const noexcept {
        return word.size() == size(n()) && isCodeword(word.first(size(k())), word.subspan(size(k())));
    }
    bool isCodeword(std::span<const std::uint8_t> data, std::span<const std::uint8_t> parity) const noexcept {
        int is = 0;
        return data.size() == size(k()) && parity.size() == size(parityLength()) &&
               zevcRSIsCodeword_8u(get(), data.data(), parity.data(), &is) == StatusOk && is == 1;
    }

private:
    struct Destroy {
        void operator()(RSCode_8u* code) const noexcept { zevcRSCodeDestroy_8u(code); }
    };
    struct Impl {
        Impl(const CodeParams& p, std::unique_ptr<RSCode_8u, Destroy> c) : params(p), code(std::move(c)) {}
        CodeParams params;
        std::unique_ptr<RSCode_8u, Destroy> code;
    };
    explicit Code(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    static std::size_t size(int length) noexcept { return static_cast<std::size_t>(length); }

    std::shared_ptr<const Impl> impl_;
};

// The full-length code of the core, n = 2^m - 1 with consecutive roots
// g^(firstRoot + i), built on a field of the caller's, which it keeps alive.
class PrimitiveCode {
public:
    static Result<PrimitiveCode> make(const Field& field, int k, int firstRoot = 0) {
        const int n = field.order() - 1;
        if (firstRoot < 0 || firstRoot >= n) return StatusCode::badArgument;
        const std::uint8_t root = field.exp(firstRoot).value();
        int encodeSize = 0;
        int decodeSize = 0;
        if (::Status s = zevsRSEncodeGetSize_8u(n, k, &encodeSize)) return toErrorCode(s);
        if (::Status s = zevsRSDecodeGetSize_8u(n, k, &decodeSize)) return toErrorCode(s);
        auto encoder = detail::allocateBlock<RSEncodeState_8u>(encodeSize);
        auto decoder = detail::allocateBlock<RSDecodeState_8u>(decodeSize);
        if (!encoder || !decoder) return StatusCode::noMemory;
        if (::Status s = zevsRSEncodeInit_8u(n, k, field.get(), root, encoder.get())) return toErrorCode(s);
        if (::Status s = zevsRSDecodeInit_8u(n, k, field.get(), root, decoder.get())) return toErrorCode(s);
        return PrimitiveCode(std::make_shared<Impl>(field, n, k, std::move(encoder), std::move(decoder)));
    }

    const Field& field() const noexcept { return impl_->field; }
    int n() const noexcept { return impl_->n; }
    int k() const noexcept { return impl_->k; }
    const RSEncodeState_8u* encoder() const noexcept { return impl_ ? impl_->encoder.get() : nullptr; }
    const RSDecodeState_8u* decoder() const noexcept { return impl_ ? impl_->decoder.get() : nullptr; }

    // Writes the parity of word[0..k) into word[k..n).
    std::error_code encode(std::span<std::uint8_t> word) const noexcept {
        if (word.size() != static_cast<std::size_t>(n())) return StatusCode::badArgument;
        std::array<std::uint8_t, detail::maxWorkBuffer> work;
        return toErrorCode(zevsRSEncode_8u(word.data(), word.data(), encoder(), work.data()));
    }

    // Corrects the n-symbol word in place; erasures are positions in it.
    DecodeResult decode(std::span<std::uint8_t> word, std::span<const int> erasures = {},
                        Algorithm algorithm = Algorithm::bm) const noexcept {
        if (word.size() != static_cast<std::size_t>(n()) || !detail::knownAlgorithm(algorithm))
            return DecodeResult::failure(StatusCode::badArgument);
        std::array<std::uint8_t, 255> received;
        std::copy(word.begin(), word.end(), received.begin());
        std::array<std::uint8_t, detail::maxWorkBuffer> work;
        const auto decodeWith = algorithm == Algorithm::bm ? zevsRSDecodeBM_8u : zevsRSDecodeEE_8u;
        const ::Status s =
            decodeWith(erasures.data(), detail::toInt(erasures.size()), word.data(), decoder(), work.data());
        return DecodeResult::fromDifference(s, std::span(received).first(word.size()), word, erasures);
    }

private:
    struct Impl {
        Impl(Field f, int n_, int k_, detail::Block<RSEncodeState_8u> e, detail::Block<RSDecodeState_8u> d)
            : field(std::move(f)), n(n_), k(k_), encoder(std::move(e)), decoder(std::move(d)) {}
        Field field;
        int n;
        int k;
        detail::Block<RSEncodeState_8u> encoder;
        detail::Block<RSDecodeState_8u> decoder;
    };
    explicit PrimitiveCode(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

    std::shared_ptr<const Impl> impl_;
};

// ---- Interleaved codec (m = 8) -----------------------------------------

// What decoding a stripe (or a buffer of stripes) did.  ok: every codeword is
// now a codeword; stripeDamaged: the failed ones are as received.
struct StripeResult {
    std::error_code error = make_error_code(StatusCode::ok);
    int codewords = 0;
    int correctedCodewords = 0;
    int failedCodewords = 0;
    std::int64_t correctedSymbols = 0;

    explicit operator bool() const noexcept { return !error; }
    bool ok() const noexcept { return !error; }
};

// Stripes of depth D over a code with m = 8: up to D * k data bytes, data
// byte i being symbol i / D of codeword i mod D, and D * (n - k) parity bytes
// in their own buffer.  A burst of up to D * floor((n - k) / 2) bytes is
// corrected.  The interleaver keeps its code alive.
class Interleaver {
public:
    static Result<Interleaver> make(const Code& code, int depth) {
        RSInterleaver_8u* interleaver = nullptr;
        if (::Status s = zevcInterleaverCreate_8u(code.get(), depth, &interleaver)) return toErrorCode(s);
        std::unique_ptr<RSInterleaver_8u, Destroy> owned(interleaver);
        auto impl = std::make_shared<Impl>(code, depth, std::move(owned));
        zevcInterleaverGetGeometry_8u(interleaver, &impl->stripeData, &impl->stripeParity);
        return Interleaver(std::move(impl));
    }

    const Code& code() const noexcept { return impl_->code; }
    int depth() const noexcept { return impl_->depth; }
    // Bytes of a full stripe's data, and of every stripe's parity.
    int stripeData() const noexcept { return impl_->stripeData; }
    int stripeParity() const noexcept { return impl_->stripeParity; }
    const RSInterleaver_8u* get() const noexcept { return impl_ ? impl_->interleaver.get() : nullptr; }

    // One stripe: 1..stripeData() data bytes, stripeParity() parity bytes.
    std::error_code encode(std::span<const std::uint8_t> data, std::span<std::uint8_t> parity) const noexcept {
        if (parity.size() != static_cast<std::size_t>(stripeParity())) return StatusCode::badArgument;
        return toErrorCode(zevcStripeEncode_8u(get(), data.data(), detail::toInt(data.size()), parity.data()));
    }
    // Known-bad ranges address the stripe's data bytes followed by its parity.
    StripeResult decode(std::span<std::uint8_t> data, std::span<std::uint8_t> parity,
                        std::span<const ByteRange> bad = {}, Algorithm algorithm = Algorithm::bm) const noexcept {
        StripeResult result;
        if (parity.size() != static_cast<std::size_t>(stripeParity()) || !detail::knownAlgorithm(algorithm)) {
            result.error = StatusCode::badArgument;
            return result;
        }
        RSStripeReport report{};
        report.size = sizeof report;
        const ::Status s = zevcStripeDecode_8u(get(), static_cast<RSAlgorithm>(algorithm), data.data(),
                                               detail::toInt(data.size()), parity.data(), bad.data(),
                                               detail::toInt(bad.size()), &report);
        result.error = toErrorCode(s);
        if (s == StatusOk || s == StatusStripeDamaged) {
            result.codewords = report.codewords;
            result.correctedCodewords = report.correctedCodewords;
            result.failedCodewords = report.failedCodewords;
            result.correctedSymbols = report.correctedSymbols;
        }
        return result;
    }

    // A whole buffer as consecutive stripes of stripeData() bytes, the last
    // one partial, with stripeParity() parity bytes each.
    std::size_t stripes(std::size_t dataLength) const noexcept {
        const auto full = static_cast<std::size_t>(stripeData());
        return (dataLength + full - 1) / full;
    }
    std::size_t parityLength(std::size_t dataLength) const noexcept {
        return stripes(dataLength) * static_cast<std::size_t>(stripeParity());
    }
    std::error_code encodeBuffer(std::span<const std::uint8_t> data, std::span<std::uint8_t> parity) const noexcept {
        if (data.empty() || parity.size() != parityLength(data.size())) return StatusCode::badArgument;
        for (std::size_t i = 0; i < stripes(data.size()); ++i)
            if (auto e = encode(stripeOf(data, i), stripeParityOf(parity, i))) return e;
        return StatusCode::ok;
    }
    // Stops at the first refused stripe; damaged stripes do not stop it.
    StripeResult decodeBuffer(std::span<std::uint8_t> data, std::span<std::uint8_t> parity,
                              Algorithm algorithm = Algorithm::bm) const noexcept {
        StripeResult total;
        if (data.empty() || parity.size() != parityLength(data.size())) {
            total.error = StatusCode::badArgument;
            return total;
        }
        for (std::size_t i = 0; i < stripes(data.size()); ++i) {
            const StripeResult r = decode(stripeOf(data, i), stripeParityOf(parity, i), {}, algorithm);
            if (r.error && r.error != StatusCode::stripeDamaged) return r;
            if (r.error) total.error = r.error;
            total.codewords += r.codewords;
            total.correctedCodewords += r.correctedCodewords;
            total.failedCodewords += r.failedCodewords;
            total.correctedSymbols += r.correctedSymbols;
        }
        return total;
    }

private:
    struct Destroy {
        void operator()(RSInterleaver_8u* interleaver) const noexcept { zevcInterleaverDestroy_8u(interleaver); }
    };
    struct Impl {
        Impl(Code c, int d, std::unique_ptr<RSInterleaver_8u, Destroy> i)
            : code(std::move(c)), depth(d), interleaver(std::move(i)) {}
        Code code;
        int depth;
        std::unique_ptr<RSInterleaver_8u, Destroy> interleaver;
        int stripeData = 0;
        int stripeParity = 0;
    };
    explicit Interleaver(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

    template <class Byte>
    std::span<Byte> stripeOf(std::span<Byte> data, std::size_t i) const noexcept {
        const auto full = static_cast<std::size_t>(stripeData());
        return data.subspan(i * full, std::min(full, data.size() - i * full));
    }
    std::span<std::uint8_t> stripeParityOf(std::span<std::uint8_t> parity, std::size_t i) const noexcept {
        const auto each = static_cast<std::size_t>(stripeParity());
        return parity.subspan(i * each, each);
    }

    std::shared_ptr<const Impl> impl_;
};

}  // namespace zevdi

// SPDX-License-Identifier: MIT
// zevDI for C++20: fields, elements, polynomials, Reed-Solomon codes, the
// interleaved codec and shard codes, as values that own their contexts.
//
// Header-only, over libzevdi (zevdi.h) and libzevdi_codec (zevdi_codec.h).
// With CMake, link zevdi::cpp, which brings both libraries and C++20:
//     find_package(zevdi 7 REQUIRED COMPONENTS cpp)
//     target_link_libraries(app PRIVATE zevdi::cpp)
// Otherwise: pkg-config --cflags --libs zevdi_codec, and -std=c++20.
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
// Errors.  Every failure is an Error: a StatusCode, which converts to
// std::error_code in statusCategory() (whose messages are zevcStatusText),
// and a text that says what was wrong, for example
// "decode: parity has 31 bytes, the code needs 32".  Factories return
// Result<T>, a value or an Error; operations return an Error or a result type
// holding one, and the compiler warns when any of them is dropped.  Nothing
// throws unless asked to: Result::value() on an error, element division and
// inverse() by zero, polynomial / and % by zero, operators on operands of
// different fields, and polynomial operators whose result block cannot be
// allocated throw std::system_error carrying the code and the text (or abort
// when exceptions are disabled); each has a form that returns its error
// instead (checkedDivide, checkedInverse, divmod).  Allocating the handles
// themselves throws std::bad_alloc, as the standard library does; the
// factories report a context block not obtained as StatusCode::noMemory.
//
// Buffers.  Symbols are bytes: any contiguous range of std::uint8_t,
// unsigned char, char or std::byte is taken (std::vector, std::array,
// std::string, std::span, ...).  Erasures and bad ranges may be written as
// initializer lists: code.decode(word, {3, 7}).
//
// Empty handles.  A default-constructed or moved-from Field, Code,
// PrimitiveCode, Interleaver, Shards or ShardPlan is empty: get() is null, its sizes (m(), n(),
// k(), depth(), ...) are 0, and every operation returns an Error of
// StatusCode::nullPointer that says so, e.g. "decode: the code is empty
// (moved from)".  The Elements of an empty field (zero(), one(), alpha(),
// exp()) raise that error.  Assigning a handle makes it whole again.
//
// Nothing allocates while encoding or decoding (but Shards::reconstruct,
// which makes its plan in the call), and refusing a call does not allocate
// either: an Error keeps its text in a fixed buffer.
#pragma once

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "zevdi.hpp needs C++20 (std::span)"
#else

#include <algorithm>
#include <array>
#include <cassert>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "zevdi.h"
#include "zevdi_codec.h"

namespace zevdi {

// ---- Statuses and errors ------------------------------------------------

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
    stripeDamaged = StatusStripeDamaged,
    notRecoverable = StatusNotRecoverable,
    tooFewShards = StatusTooFewShards,
    planMismatch = StatusPlanMismatch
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
    std::string message(int value) const override { return zevcStatusText(value); }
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
[[nodiscard]] inline std::error_code toErrorCode(::Status status) noexcept {
    return make_error_code(static_cast<StatusCode>(status));
}

// A status with the text that says what was wrong.  Converts to (and
// compares with) std::error_code and StatusCode; without a text of its own,
// text() is the status's.
class [[nodiscard]] Error {
public:
    Error() noexcept = default;
    Error(std::error_code code) noexcept : code_(code) {}
    Error(StatusCode status) noexcept : code_(make_error_code(status)) {}
#if defined(__GNUC__)
    [[gnu::format(printf, 3, 4)]]
#endif
    Error(::Status status, const char* format, ...) noexcept : code_(toErrorCode(status)) {
        std::va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(text_.data(), text_.size(), format, arguments);
        va_end(arguments);
    }

    explicit operator bool() const noexcept { return static_cast<bool>(code_); }
    std::error_code code() const noexcept { return code_; }
    operator std::error_code() const noexcept { return code_; }
    StatusCode status() const noexcept { return static_cast<StatusCode>(code_.value()); }
    int value() const noexcept { return code_.value(); }
    const std::error_category& category() const noexcept { return code_.category(); }

    // What was wrong: the text given, else the status's own.
    const char* text() const noexcept {
        if (text_[0] != '\0') return text_.data();
        return code_.category() == statusCategory() ? zevcStatusText(code_.value()) : "";
    }
    std::string message() const { return text_[0] != '\0' ? std::string(text_.data()) : code_.message(); }
    bool hasText() const noexcept { return text_[0] != '\0'; }

    friend bool operator==(const Error& a, const Error& b) noexcept { return a.code_ == b.code_; }
    friend bool operator==(const Error& a, const std::error_code& b) noexcept { return a.code_ == b; }
    friend bool operator==(const Error& a, StatusCode b) noexcept { return a.code_ == make_error_code(b); }
    friend bool operator==(const Error& a, const std::error_condition& b) noexcept { return a.code_ == b; }

private:
    std::error_code code_ = make_error_code(StatusCode::ok);
    std::array<char, 160> text_{};
};

// Throws std::system_error for an error, its text first (aborts without
// exceptions).
[[noreturn]] inline void raise(const Error& error) {
#if defined(__cpp_exceptions)
    if (error.hasText()) throw std::system_error(error.code(), error.text());
    throw std::system_error(error.code());
#else
    (void)error;
    std::abort();
#endif
}

inline void throwIfError(const Error& error) {
    if (error) raise(error);
}

namespace detail {

// The check behind dereferencing a Result: in a debug build, one without a
// value stops here with the error it holds.
inline void assertHasValue(bool hasValue, const Error& error) noexcept {
#ifndef NDEBUG
    if (!hasValue)
        std::fprintf(stderr, "zevdi: a Result holding an error was dereferenced (%s); check it first or call value()\n",
                     error.text());
    assert(hasValue && "a zevdi::Result holding an error was dereferenced");
#else
    (void)hasValue;
    (void)error;
#endif
}

}  // namespace detail

// A value, or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Error error) : error_(error) {}
    Result(std::error_code error) : error_(error) {}
    Result(StatusCode status) : error_(status) {}

    explicit operator bool() const noexcept { return value_.has_value(); }
    bool hasValue() const noexcept { return value_.has_value(); }
    const Error& error() const noexcept { return error_; }

    // The value; throws (see raise) on an error.
    T& value() & { return check(), *value_; }
    const T& value() const& { return check(), *value_; }
    T&& value() && { return check(), std::move(*value_); }

    // The value, which must be there (asserted in debug builds).
    T& operator*() & noexcept { return detail::assertHasValue(hasValue(), error_), *value_; }
    const T& operator*() const& noexcept { return detail::assertHasValue(hasValue(), error_), *value_; }
    T&& operator*() && noexcept { return detail::assertHasValue(hasValue(), error_), std::move(*value_); }
    T* operator->() noexcept { return detail::assertHasValue(hasValue(), error_), &*value_; }
    const T* operator->() const noexcept { return detail::assertHasValue(hasValue(), error_), &*value_; }

private:
    void check() const {
        if (!value_) raise(error_ ? error_ : Error(StatusCode::nullPointer));
    }

    std::optional<T> value_;
    Error error_;
};

enum class Algorithm { bm = RSAlgorithmBM, euclid = RSAlgorithmEuclid };

// A known-bad run of bytes: offset and length.
using ByteRange = ::ByteRange;

// ---- Arguments ----------------------------------------------------------

namespace detail {

template <class T>
concept ByteType = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, unsigned char> ||
                   std::is_same_v<T, char> || std::is_same_v<T, std::byte>;

template <class R>
concept ByteRangeOf = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                      ByteType<std::remove_cv_t<std::ranges::range_value_t<R>>>;

// Bytes of any byte type, as the symbols they are.
template <class B>
std::uint8_t* asBytes(B* bytes) noexcept {
    if constexpr (std::is_same_v<B, std::uint8_t>)
        return bytes;
    else
        return reinterpret_cast<std::uint8_t*>(bytes);
}
template <class B>
const std::uint8_t* asBytes(const B* bytes) noexcept {
    if constexpr (std::is_same_v<B, std::uint8_t>)
        return bytes;
    else
        return reinterpret_cast<const std::uint8_t*>(bytes);
}

}  // namespace detail

// Symbols the call writes: a view of any contiguous range of bytes.
class MutableBytes {
public:
    template <class R>
        requires detail::ByteRangeOf<R> &&
                 (!std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>)
    MutableBytes(R&& range) noexcept : view_(detail::asBytes(std::ranges::data(range)), std::ranges::size(range)) {}
    MutableBytes(std::uint8_t* data, std::size_t size) noexcept : view_(data, size) {}

    std::span<std::uint8_t> span() const noexcept { return view_; }
    std::uint8_t* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }
    MutableBytes first(std::size_t count) const noexcept { return {view_.data(), count}; }
    MutableBytes subspan(std::size_t offset, std::size_t count) const noexcept {
        return {view_.data() + offset, count};
    }

private:
    std::span<std::uint8_t> view_;
};

// Symbols the call reads.
class ConstBytes {
public:
    template <class R>
        requires detail::ByteRangeOf<R>
    ConstBytes(R&& range) noexcept : view_(detail::asBytes(std::ranges::data(range)), std::ranges::size(range)) {}
    ConstBytes(MutableBytes bytes) noexcept : view_(bytes.span()) {}
    ConstBytes(const std::uint8_t* data, std::size_t size) noexcept : view_(data, size) {}

    std::span<const std::uint8_t> span() const noexcept { return view_; }
    const std::uint8_t* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }
    ConstBytes first(std::size_t count) const noexcept { return {view_.data(), count}; }
    ConstBytes subspan(std::size_t offset, std::size_t count) const noexcept {
        return {view_.data() + offset, count};
    }

private:
    std::span<const std::uint8_t> view_;
};

// A read-only list: a contiguous range of T, or an initializer list, which
// lives until the end of the call it is written in.
template <class T>
class ListOf {
public:
    ListOf() noexcept = default;
    ListOf(std::initializer_list<T> list) noexcept : view_(list.begin(), list.size()) {}
    template <class R>
        requires std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                 std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<R>>, T>
    ListOf(R&& range) noexcept : view_(std::ranges::data(range), std::ranges::size(range)) {}

    std::span<const T> span() const noexcept { return view_; }
    const T* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }
    bool empty() const noexcept { return view_.empty(); }
    auto begin() const noexcept { return view_.begin(); }
    auto end() const noexcept { return view_.end(); }

private:
    std::span<const T> view_;
};

// Positions in a word.
using Positions = ListOf<int>;
// Known-bad byte ranges.
using ByteRanges = ListOf<ByteRange>;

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

// The error of an operation on an empty handle (default-constructed or moved from).
inline Error emptyHandle(const char* operation, const char* what) noexcept {
    return {StatusNullPointer, "%s: the %s is empty (moved from)", operation, what};
}

// For operations whose arguments the handles have already made valid.
inline void require(::Status status) {
    if (status != StatusOk) raise(toErrorCode(status));
}

// Only these two are passed on: any other value is no RSAlgorithm.
inline bool knownAlgorithm(Algorithm algorithm) noexcept {
    return algorithm == Algorithm::bm || algorithm == Algorithm::euclid;
}

inline Error unknownAlgorithm(const char* operation, Algorithm algorithm) noexcept {
    return {StatusBadArgument, "%s: unknown algorithm %d (Algorithm::bm or Algorithm::euclid)", operation,
            static_cast<int>(algorithm)};
}

// The most work a decoder of length at most 255 asks for: 6n - 5k + 5.
inline constexpr std::size_t maxWorkBuffer = 6 * 255;

inline int fieldDegree(unsigned int polynomial) noexcept {
    int degree = -1;
    for (; polynomial != 0; polynomial >>= 1) ++degree;
    return degree;
}

// Why a field of these parameters was refused with the given status.
inline Error describeField(::Status status, int m, unsigned int polynomial) noexcept {
    if (m < 1 || m > 8) return {status, "m = %d is not a field size (1..8)", m};
    if ((polynomial >> m) != 1u)
        return {status, "field polynomial 0x%x has degree %d, m = %d needs degree %d", polynomial,
                fieldDegree(polynomial), m, m};
    if (status == StatusBadArgument) return {status, "field polynomial 0x%x is reducible over GF(2)", polynomial};
    return toErrorCode(status);
}

// Why the erasures of a word of length n with n - k parity symbols were
// refused; an empty error when they are acceptable.
inline Error describeErasures(const char* operation, Positions erasures, int n, int parity) noexcept {
    if (erasures.size() > static_cast<std::size_t>(parity))
        return {StatusBadArgument, "%s: %zu erasures, the code corrects at most %d", operation, erasures.size(),
                parity};
    std::array<bool, 256> seen{};
    for (int position : erasures) {
        if (position < 0 || position >= n)
            return {StatusBadArgument, "%s: erasure %d is outside the word (0..%d)", operation, position, n - 1};
        if (seen[static_cast<std::size_t>(position)])
            return {StatusBadArgument, "%s: erasure %d is given twice", operation, position};
        seen[static_cast<std::size_t>(position)] = true;
    }
    return {};
}

// The first symbol not below 2^m outside the erasures, as an error.
inline Error describeSymbols(const char* operation, std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> parity, Positions erasures, int m) noexcept {
    std::array<bool, 256> erased{};
    for (int position : erasures)
        if (position >= 0 && position < 256) erased[static_cast<std::size_t>(position)] = true;
    const auto order = 1u << m;
    for (std::size_t i = 0; i < data.size() + parity.size(); ++i) {
        const unsigned symbol = i < data.size() ? data[i] : parity[i - data.size()];
        if (symbol >= order && !(i < erased.size() && erased[i]))
            return {StatusOutOfRange, "%s: symbol %u at position %zu is not in GF(%u)", operation, symbol, i, order};
    }
    return {StatusOutOfRange, "%s: a symbol is not in GF(%u)", operation, order};
}

}  // namespace detail

// ---- Fields and elements ------------------------------------------------

class Element;

// GF(2^m), 1 <= m <= 8, from its field polynomial: bit i of the mask is the
// coefficient of x^i, e.g. 0x11D for x^8 + x^4 + x^3 + x^2 + 1.
class Field {
public:
    static Result<Field> make(int m, unsigned int polynomial) {
        int size = 0;
        if (::Status s = zevsGFGetSize_8u(m, &size)) return detail::describeField(s, m, polynomial);
        if ((polynomial >> m) != 1u) return detail::describeField(StatusBadArgument, m, polynomial);
        std::array<std::uint8_t, 9> coefficients{};
        for (std::size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = (polynomial >> i) & 1u;
        auto block = detail::allocateBlock<GFState_8u>(size);
        if (!block) return StatusCode::noMemory;
        if (::Status s = zevsGFInit_8u(m, coefficients.data(), block.get()))
            return detail::describeField(s, m, polynomial);
        return Field(std::shared_ptr<const GFState_8u>(block.release(), detail::FreeBlock{}), m, polynomial);
    }

    // An empty field (see "Empty handles").
    Field() noexcept = default;

    int m() const noexcept { return state_ ? m_ : 0; }
    unsigned int polynomial() const noexcept { return state_ ? polynomial_ : 0u; }
    int order() const noexcept { return state_ ? 1 << m_ : 0; }
    const GFState_8u* get() const noexcept { return state_.get(); }

    // The element of the given value, or outOfRange for one not below the order.
    Result<Element> element(unsigned int value) const;
    // These raise nullPointer on an empty field.
    Element zero() const;
    Element one() const;
    // The primitive element g, and g^power for any power.
    Element alpha() const;
    Element exp(int power) const;

    // The same field: the same m and polynomial.
    friend bool operator==(const Field& a, const Field& b) noexcept {
        return a.state_ == b.state_ || (a.m() == b.m() && a.polynomial() == b.polynomial());
    }

private:
    friend class Code;
    Field(std::shared_ptr<const GFState_8u> state, int m, unsigned int polynomial)
        : state_(std::move(state)), m_(m), polynomial_(polynomial) {}
    // An element of this field, which must not be empty.
    Element make(std::uint8_t value, const char* operation) const;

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
        if (!(field_ == b.field_)) return differentFields(b.field_);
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

    Error differentFields(const Field& other) const noexcept {
        return {StatusContextMismatch, "elements of different fields (polynomials 0x%x and 0x%x)",
                field_.polynomial(), other.polynomial()};
    }

    template <class Operation>
    Element combine(const Element& b, Operation operation) const {
        if (!(field_ == b.field_)) raise(differentFields(b.field_));
        std::uint8_t r = 0;
        operation(value_, b.value_, &r, field_.get());
        return Element(field_, r);
    }

    Field field_;
    std::uint8_t value_ = 0;
};

inline Element pow(const Element& a, int power) { return a.pow(power); }

inline Element Field::make(std::uint8_t value, const char* operation) const {
    if (!state_) raise(detail::emptyHandle(operation, "field"));
    return Element(*this, value);
}
inline Result<Element> Field::element(unsigned int value) const {
    if (!state_) return detail::emptyHandle("element", "field");
    if (value >= static_cast<unsigned int>(order()))
        return Error(StatusOutOfRange, "element %u is not below the order %d", value, order());
    return Element(*this, static_cast<std::uint8_t>(value));
}
inline Element Field::zero() const { return make(0, "zero"); }
inline Element Field::one() const { return make(1, "one"); }
inline Element Field::alpha() const { return exp(1); }
inline Element Field::exp(int power) const {
    if (!state_) raise(detail::emptyHandle("exp", "field"));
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
class [[nodiscard]] DecodeResult {
public:
    DecodeResult() noexcept { report_.size = sizeof report_; }

    explicit operator bool() const noexcept { return !error_; }
    bool ok() const noexcept { return !error_; }
    const Error& error() const noexcept { return error_; }
    StatusCode status() const noexcept { return error_.status(); }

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
        if (status != StatusOk) return failure(toErrorCode(status));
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
    static DecodeResult failure(const Error& error) noexcept {
        DecodeResult r;
        r.error_ = error;
        return r;
    }

private:
    Error error_;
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

namespace detail {

// Why a code of these parameters was refused with the given status.
inline Error describeCode(::Status status, const CodeParams& p) noexcept {
    const bool fieldSize = p.m >= 1 && p.m <= 8;
    if (status == StatusOutOfRange) {
        if (!fieldSize && p.m > 8 && p.n == 0 && p.k == 0)
            return {status, "m = %d is not a field size (1..8); for a code of length %d write Code::make(%d, %u)", p.m,
                    p.m, p.m, p.fieldPolynomial};
        if (!fieldSize) return {status, "m = %d is not a field size (1..8)", p.m};
        const int longest = (1 << p.m) - 1;
        if (p.n < 2 || p.n > longest)
            return {status, "n = %d is outside 2..%d, the lengths of a code over GF(%d)", p.n, longest, longest + 1};
        if (p.k >= p.n) return {status, "k = %d must be below n = %d", p.k, p.n};
        if (p.k < 1) return {status, "k = %d is outside 1..%d", p.k, p.n - 1};
    }
    if (status == StatusBadArgument && fieldSize) {
        const int period = (1 << p.m) - 1;
        if ((p.fieldPolynomial >> p.m) != 1u) return describeField(status, p.m, p.fieldPolynomial);
        if (p.firstRoot < 0 || p.firstRoot >= period)
            return {status, "firstRoot = %d is outside 0..%d", p.firstRoot, period - 1};
        if (p.spacing < 1 || p.spacing >= period)
            return {status, "spacing = %d is outside 1..%d", p.spacing, period - 1};
        if (std::gcd(p.spacing, period) != 1)
            return {status, "spacing = %d is not prime to 2^%d - 1 = %d", p.spacing, p.m, period};
        if (p.dualBasis && p.m != 8) return {status, "dualBasis needs m = 8 (here m = %d)", p.m};
        return describeField(status, p.m, p.fieldPolynomial);
    }
    return toErrorCode(status);
}

}  // namespace detail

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
        if (::Status s = zevcRSCodeCreate_8u(&c, &code)) return detail::describeCode(s, params);
        std::unique_ptr<RSCode_8u, Destroy> owned(code);
        return Code(std::make_shared<Impl>(params, std::move(owned)));
    }
    // The (n, k) code over GF(2^8) with field polynomial 0x11D and first root 0.
    static Result<Code> make(int n, int k) {
        CodeParams params;
        params.n = n;
        params.k = k;
        return make(params);
    }

    // An empty code (see "Empty handles").
    Code() noexcept = default;

    // An empty code's are all zero.
    const CodeParams& params() const noexcept { return impl_ ? impl_->params : noParams; }
    int m() const noexcept { return params().m; }
    int n() const noexcept { return params().n; }
    int k() const noexcept { return params().k; }
    int parityLength() const noexcept { return n() - k(); }
    const RSCode_8u* get() const noexcept { return impl_ ? impl_->code.get() : nullptr; }

    // The code's field, which keeps the code alive; an empty code's is empty.
    Field field() const {
        if (!impl_) return {};
        const GFState_8u* gf = nullptr;
        zevcRSCodeGetField_8u(get(), &gf);
        return Field(std::shared_ptr<const GFState_8u>(impl_, gf), impl_->params.m, impl_->params.fieldPolynomial);
    }

    // Writes the parity of word[0..k) into word[k..n).
    Error encode(MutableBytes word) const noexcept {
        if (!impl_) return detail::emptyHandle("encode", "code");
        if (word.size() != size(n())) return wrongWord("encode", word.size());
        return encode(word.first(size(k())), word.subspan(size(k()), size(parityLength())));
    }
    // The parity of 1..k data symbols: fewer than k make a word of the code
    // shortened further, data.size() + n - k symbols long.
    Error encode(ConstBytes data, MutableBytes parity) const noexcept {
        if (Error e = checkParts("encode", data.size(), parity.size())) return e;
        const ::Status s = zevcRSEncodeShort_8u(get(), data.data(), detail::toInt(data.size()), parity.data());
        if (s == StatusOutOfRange) return detail::describeSymbols("encode", data.span(), {}, {}, m());
        if (s == StatusBadArgument) return {s, "encode: data and parity overlap"};
        return toErrorCode(s);
    }

    // Corrects the word in place; erasures are positions in it.  With data
    // and parity apart, the data may be 1..k symbols, as for encode.
    DecodeResult decode(MutableBytes word, Positions erasures = {}, Algorithm algorithm = Algorithm::bm) const noexcept {
        if (!impl_) return DecodeResult::failure(detail::emptyHandle("decode", "code"));
        if (word.size() != size(n())) return DecodeResult::failure(wrongWord("decode", word.size()));
        return decode(word.first(size(k())), word.subspan(size(k()), size(parityLength())), erasures, algorithm);
    }
    DecodeResult decode(MutableBytes data, MutableBytes parity, Positions erasures = {},
                        Algorithm algorithm = Algorithm::bm) const noexcept {
        if (Error e = checkParts("decode", data.size(), parity.size())) return DecodeResult::failure(e);
        if (!detail::knownAlgorithm(algorithm))
            return DecodeResult::failure(detail::unknownAlgorithm("decode", algorithm));
        RSDecodeReport report{};
        report.size = sizeof report;
        const ::Status s =
            zevcRSDecodeShort_8u(get(), static_cast<RSAlgorithm>(algorithm), data.data(), detail::toInt(data.size()),
                                 parity.data(), erasures.data(), detail::toInt(erasures.size()), &report);
        if (s == StatusBadArgument) {
            const int length = detail::toInt(data.size() + parity.size());
            if (Error e = detail::describeErasures("decode", erasures, length, parityLength()))
                return DecodeResult::failure(e);
            return DecodeResult::failure({s, "decode: data and parity overlap"});
        }
        if (s == StatusOutOfRange)
            return DecodeResult::failure(detail::describeSymbols("decode", data.span(), parity.span(), erasures, m()));
        return DecodeResult::fromReport(s, report);
    }

    // Whether the word is a codeword; a word the code refuses (wrong length,
    // symbols not in the field, an empty code) is not.
    bool isCodeword(ConstBytes word) const noexcept {
        return word.size() == size(n()) &&
               isCodeword(word.first(size(k())), word.subspan(size(k()), size(parityLength())));
    }
    bool isCodeword(ConstBytes data, ConstBytes parity) const noexcept {
        int is = 0;
        return impl_ && data.size() == size(k()) && parity.size() == size(parityLength()) &&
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
    static constexpr CodeParams noParams{0, 0, 0, 0, 0, 0, false};

    Error wrongWord(const char* operation, std::size_t given) const noexcept {
        return {StatusBadArgument, "%s: word has %zu bytes, the code needs %d", operation, given, n()};
    }
    Error checkParts(const char* operation, std::size_t data, std::size_t parity) const noexcept {
        if (!impl_) return detail::emptyHandle(operation, "code");
        if (data < 1 || data > size(k()))
            return {StatusOutOfRange, "%s: data has %zu bytes, the code takes 1..%d", operation, data, k()};
        if (parity != size(parityLength()))
            return {StatusBadArgument, "%s: parity has %zu bytes, the code needs %d", operation, parity,
                    parityLength()};
        return {};
    }

    std::shared_ptr<const Impl> impl_;
};

// The full-length code of the core, n = 2^m - 1 with consecutive roots
// g^(firstRoot + i), built on a field of the caller's, which it keeps alive.
class PrimitiveCode {
public:
    static Result<PrimitiveCode> make(const Field& field, int k, int firstRoot = 0) {
        const int n = field.order() - 1;
        if (firstRoot < 0 || firstRoot >= n)
            return Error(StatusBadArgument, "firstRoot = %d is outside 0..%d", firstRoot, n - 1);
        const std::uint8_t root = field.exp(firstRoot).value();
        int encodeSize = 0;
        int decodeSize = 0;
        if (::Status s = zevsRSEncodeGetSize_8u(n, k, &encodeSize)) return describe(s, n, k);
        if (::Status s = zevsRSDecodeGetSize_8u(n, k, &decodeSize)) return describe(s, n, k);
        auto encoder = detail::allocateBlock<RSEncodeState_8u>(encodeSize);
        auto decoder = detail::allocateBlock<RSDecodeState_8u>(decodeSize);
        if (!encoder || !decoder) return StatusCode::noMemory;
        if (::Status s = zevsRSEncodeInit_8u(n, k, field.get(), root, encoder.get())) return describe(s, n, k);
        if (::Status s = zevsRSDecodeInit_8u(n, k, field.get(), root, decoder.get())) return describe(s, n, k);
        return PrimitiveCode(std::make_shared<Impl>(field, n, k, std::move(encoder), std::move(decoder)));
    }

    // An empty code (see "Empty handles").
    PrimitiveCode() noexcept = default;

    // An empty code's field is empty, and its n and k are 0.
    const Field& field() const noexcept { return impl_ ? impl_->field : noField; }
    int n() const noexcept { return impl_ ? impl_->n : 0; }
    int k() const noexcept { return impl_ ? impl_->k : 0; }
    const RSEncodeState_8u* encoder() const noexcept { return impl_ ? impl_->encoder.get() : nullptr; }
    const RSDecodeState_8u* decoder() const noexcept { return impl_ ? impl_->decoder.get() : nullptr; }

    // Writes the parity of word[0..k) into word[k..n).
    Error encode(MutableBytes word) const noexcept {
        if (!impl_) return detail::emptyHandle("encode", "code");
        if (word.size() != static_cast<std::size_t>(n())) return wrongWord("encode", word.size());
        std::array<std::uint8_t, detail::maxWorkBuffer> work;
        const ::Status s = zevsRSEncode_8u(word.data(), word.data(), encoder(), work.data());
        if (s == StatusOutOfRange) return detail::describeSymbols("encode", word.first(size(k())).span(), {}, {}, m());
        return toErrorCode(s);
    }

    // Corrects the n-symbol word in place; erasures are positions in it.
    DecodeResult decode(MutableBytes word, Positions erasures = {}, Algorithm algorithm = Algorithm::bm) const noexcept {
        if (!impl_) return DecodeResult::failure(detail::emptyHandle("decode", "code"));
        if (word.size() != static_cast<std::size_t>(n())) return DecodeResult::failure(wrongWord("decode", word.size()));
        if (!detail::knownAlgorithm(algorithm))
            return DecodeResult::failure(detail::unknownAlgorithm("decode", algorithm));
        std::array<std::uint8_t, 255> received;
        std::copy(word.data(), word.data() + word.size(), received.begin());
        std::array<std::uint8_t, detail::maxWorkBuffer> work;
        const auto decodeWith = algorithm == Algorithm::bm ? zevsRSDecodeBM_8u : zevsRSDecodeEE_8u;
        const ::Status s =
            decodeWith(erasures.data(), detail::toInt(erasures.size()), word.data(), decoder(), work.data());
        if (s == StatusBadArgument || s == StatusOutOfRange) {
            if (Error e = detail::describeErasures("decode", erasures, n(), n() - k()))
                return DecodeResult::failure(e);
            if (s == StatusOutOfRange)
                return DecodeResult::failure(detail::describeSymbols("decode", word.span(), {}, erasures, m()));
        }
        return DecodeResult::fromDifference(s, std::span(received).first(word.size()), word.span(),
                                            erasures.span());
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
    static inline const Field noField{};
    static std::size_t size(int length) noexcept { return static_cast<std::size_t>(length); }
    int m() const noexcept { return impl_->field.m(); }

    static Error describe(::Status status, int n, int k) noexcept {
        if (status == StatusOutOfRange && (k < 1 || k >= n))
            return {status, "k = %d is outside 1..%d for a code of length %d", k, n - 1, n};
        return toErrorCode(status);
    }
    Error wrongWord(const char* operation, std::size_t given) const noexcept {
        return {StatusBadArgument, "%s: word has %zu bytes, the code needs %d", operation, given, n()};
    }

    std::shared_ptr<const Impl> impl_;
};

// ---- Interleaved codec (m = 8) -----------------------------------------

// What decoding a stripe (or a buffer of stripes) did.  ok: every codeword is
// now a codeword; stripeDamaged: the failed ones are as received.
struct [[nodiscard]] StripeResult {
    Error error;
    int stripes = 0;
    int damagedStripes = 0;
    int codewords = 0;
    int correctedCodewords = 0;
    int failedCodewords = 0;
    std::int64_t correctedSymbols = 0;

    explicit operator bool() const noexcept { return !error; }
    bool ok() const noexcept { return !error; }

    // Adds the report of one stripe.
    void add(::Status status, const RSStripeReport& report) noexcept {
        ++stripes;
        if (status == StatusStripeDamaged) {
            ++damagedStripes;
            error = StatusCode::stripeDamaged;
        }
        codewords += report.codewords;
        correctedCodewords += report.correctedCodewords;
        failedCodewords += report.failedCodewords;
        correctedSymbols += report.correctedSymbols;
    }
};

namespace detail {

// The known-bad ranges of one stripe, in its data-then-parity addressing,
// taken from ranges of the whole data and parity buffers.  There is room for
// `capacity` separate ranges; when it is full, overlapping and adjacent ones
// are merged to make room.
class StripeRanges {
public:
    static constexpr std::size_t capacity = 256;

    // Adds the parts of the ranges within [start, end) of their buffer, the
    // byte at start going to `shift`; false when they do not fit.
    bool add(std::span<const ByteRange> ranges, std::int64_t start, std::int64_t end, std::int64_t shift) noexcept {
        for (const ByteRange& range : ranges) {
            const std::int64_t low = std::max<std::int64_t>(range.offset, start);
            const std::int64_t high = std::min<std::int64_t>(std::int64_t{range.offset} + range.length, end);
            if (low >= high) continue;
            if (count_ == capacity && !merge()) return false;
            ranges_[count_++] = ByteRange{static_cast<int>(low - start + shift), static_cast<int>(high - low)};
        }
        return true;
    }
    std::span<const ByteRange> get() const noexcept { return {ranges_.data(), count_}; }
    void clear() noexcept { count_ = 0; }

private:
    // Merges overlapping and adjacent ranges; false when no two could be.
    bool merge() noexcept {
        const auto end = ranges_.begin() + static_cast<std::ptrdiff_t>(count_);
        std::sort(ranges_.begin(), end, [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
        std::size_t last = 0;
        for (std::size_t i = 1; i < count_; ++i) {
            ByteRange& kept = ranges_[last];
            const ByteRange& next = ranges_[i];
            if (next.offset <= kept.offset + kept.length)
                kept.length = std::max(kept.length, next.offset + next.length - kept.offset);
            else
                ranges_[++last] = next;
        }
        const bool merged = last + 1 < count_;
        count_ = last + 1;
        return merged;
    }

    std::array<ByteRange, capacity> ranges_{};
    std::size_t count_ = 0;
};

struct StripeGeometry {
    std::size_t data = 0;    // bytes of a full stripe's data
    std::size_t parity = 0;  // bytes of every stripe's parity

    std::size_t stripes(std::size_t dataLength) const noexcept { return (dataLength + data - 1) / data; }
    std::size_t dataOf(std::size_t dataLength, std::size_t stripe) const noexcept {
        return std::min(data, dataLength - stripe * data);
    }
};

inline StripeGeometry geometryOf(const RSInterleaver_8u* interleaver) noexcept {
    int data = 0;
    int parity = 0;
    zevcInterleaverGetGeometry_8u(interleaver, &data, &parity);
    return {static_cast<std::size_t>(data), static_cast<std::size_t>(parity)};
}

inline Error checkRanges(const char* operation, const char* name, std::span<const ByteRange> ranges) noexcept {
    for (std::size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].offset < 0 || ranges[i].length < 0)
            return {StatusBadArgument, "%s: %s range %zu (offset %d, length %d) is negative", operation, name, i,
                    ranges[i].offset, ranges[i].length};
    return {};
}

// Checks a whole buffer and its parity against the geometry.
inline Error checkBuffer(const char* operation, StripeGeometry geometry, std::size_t data,
                         std::size_t parity) noexcept {
    if (data == 0) return {StatusOutOfRange, "%s: the data is empty", operation};
    const std::size_t stripes = geometry.stripes(data);
    if (parity != stripes * geometry.parity)
        return {StatusBadArgument, "%s: parity has %zu bytes, %zu stripes need %zu", operation, parity, stripes,
                stripes * geometry.parity};
    return {};
}

// Writes the parity of every stripe of a whole buffer.
inline Error encodeStripes(const RSInterleaver_8u* interleaver, std::span<const std::uint8_t> data,
                           std::span<std::uint8_t> parity) noexcept {
    const StripeGeometry geometry = geometryOf(interleaver);
    if (Error e = checkBuffer("encodeBuffer", geometry, data.size(), parity.size())) return e;
    for (std::size_t i = 0; i < geometry.stripes(data.size()); ++i) {
        const ::Status s = zevcStripeEncode_8u(interleaver, data.data() + i * geometry.data,
                                               static_cast<int>(geometry.dataOf(data.size(), i)),
                                               parity.data() + i * geometry.parity);
        if (s == StatusBadArgument) return {s, "encodeBuffer: data and parity overlap"};
        if (s != StatusOk) return toErrorCode(s);
    }
    return {};
}

// Corrects a whole buffer stripe by stripe; the known-bad ranges of the data
// and of the parity buffer, in their own offsets, become erasures of the
// stripes they fall in.  onStripe(stripe, status, report) sees each stripe's
// outcome, StatusOk or StatusStripeDamaged.  A refused call writes nothing.
template <class OnStripe>
Error decodeStripes(const RSInterleaver_8u* interleaver, Algorithm algorithm, std::span<std::uint8_t> data,
                    std::span<std::uint8_t> parity, std::span<const ByteRange> badData,
                    std::span<const ByteRange> badParity, OnStripe onStripe) noexcept {
    const char* const operation = "decodeBuffer";
    const StripeGeometry geometry = geometryOf(interleaver);
    if (Error e = checkBuffer(operation, geometry, data.size(), parity.size())) return e;
    if (!knownAlgorithm(algorithm)) return unknownAlgorithm(operation, algorithm);
    if (Error e = checkRanges(operation, "data", badData)) return e;
    if (Error e = checkRanges(operation, "parity", badParity)) return e;
    const std::size_t stripes = geometry.stripes(data.size());
    StripeRanges ranges;
    const auto gather = [&](std::size_t i) {
        const auto start = static_cast<std::int64_t>(i * geometry.data);
        const auto length = static_cast<std::int64_t>(geometry.dataOf(data.size(), i));
        const auto parityStart = static_cast<std::int64_t>(i * geometry.parity);
        ranges.clear();
        return ranges.add(badData, start, start + length, 0) &&
               ranges.add(badParity, parityStart, parityStart + static_cast<std::int64_t>(geometry.parity), length);
    };
    // Only a call given more ranges than fit can find a stripe with too many.
    if (badData.size() + badParity.size() > StripeRanges::capacity)
        for (std::size_t i = 0; i < stripes; ++i)
            if (!gather(i))
                return {StatusBadArgument, "%s: stripe %zu has more than %zu separate bad ranges", operation, i,
                        StripeRanges::capacity};
    for (std::size_t i = 0; i < stripes; ++i) {
        gather(i);
        RSStripeReport report{};
        report.size = sizeof report;
        const ::Status s = zevcStripeDecode_8u(
            interleaver, static_cast<RSAlgorithm>(algorithm), data.data() + i * geometry.data,
            static_cast<int>(geometry.dataOf(data.size(), i)), parity.data() + i * geometry.parity,
            ranges.get().data(), static_cast<int>(ranges.get().size()), &report);
        if (s == StatusBadArgument) return {s, "%s: data and parity overlap", operation};
        if (s != StatusOk && s != StatusStripeDamaged) return toErrorCode(s);
        onStripe(i, s, report);
    }
    return {};
}

}  // namespace detail

// Stripes of depth D over a code with m = 8: up to D * k data bytes, data
// byte i being symbol i / D of codeword i mod D, and D * (n - k) parity bytes
// in their own buffer.  A burst of up to D * floor((n - k) / 2) bytes is
// corrected, and of up to D * (n - k) bytes when it is given as bad.  The
// interleaver keeps its code alive.
class Interleaver {
public:
    static Result<Interleaver> make(const Code& code, int depth) {
        RSInterleaver_8u* interleaver = nullptr;
        if (::Status s = zevcInterleaverCreate_8u(code.get(), depth, &interleaver)) {
            if (s == StatusOutOfRange) return Error(s, "depth = %d is outside 1..%d", depth, 1 << 22);
            if (s == StatusBadArgument)
                return Error(s, "an interleaver needs a code over GF(2^8), not over GF(2^%d)", code.m());
            if (s == StatusNullPointer) return Error(s, "the code is empty (moved from)");
            return toErrorCode(s);
        }
        std::unique_ptr<RSInterleaver_8u, Destroy> owned(interleaver);
        auto impl = std::make_shared<Impl>(code, depth, std::move(owned));
        impl->geometry = detail::geometryOf(interleaver);
        return Interleaver(std::move(impl));
    }

    // An empty interleaver (see "Empty handles").
    Interleaver() noexcept = default;

    // An empty interleaver's code is empty, and its sizes are 0.
    const Code& code() const noexcept { return impl_ ? impl_->code : noCode; }
    int depth() const noexcept { return impl_ ? impl_->depth : 0; }
    // Bytes of a full stripe's data, and of every stripe's parity.
    int stripeData() const noexcept { return static_cast<int>(geometry().data); }
    int stripeParity() const noexcept { return static_cast<int>(geometry().parity); }
    const RSInterleaver_8u* get() const noexcept { return impl_ ? impl_->interleaver.get() : nullptr; }

    // One stripe: 1..stripeData() data bytes, stripeParity() parity bytes.
    Error encode(ConstBytes data, MutableBytes parity) const noexcept {
        if (Error e = checkStripe("encode", data.size(), parity.size())) return e;
        const ::Status s = zevcStripeEncode_8u(get(), data.data(), detail::toInt(data.size()), parity.data());
        if (s == StatusBadArgument) return {s, "encode: data and parity overlap"};
        return toErrorCode(s);
    }
    // Known-bad ranges address the stripe's data bytes followed by its parity.
    StripeResult decode(MutableBytes data, MutableBytes parity, ByteRanges bad = {},
                        Algorithm algorithm = Algorithm::bm) const noexcept {
        StripeResult result;
        result.error = checkStripe("decode", data.size(), parity.size());
        if (!result.error && !detail::knownAlgorithm(algorithm))
            result.error = detail::unknownAlgorithm("decode", algorithm);
        if (!result.error) result.error = detail::checkRanges("decode", "bad", bad.span());
        if (result.error) return result;
        RSStripeReport report{};
        report.size = sizeof report;
        const ::Status s = zevcStripeDecode_8u(get(), static_cast<RSAlgorithm>(algorithm), data.data(),
                                               detail::toInt(data.size()), parity.data(), bad.data(),
                                               detail::toInt(bad.size()), &report);
        if (s == StatusOk || s == StatusStripeDamaged)
            result.add(s, report);
        else if (s == StatusBadArgument)
            result.error = Error(s, "decode: data and parity overlap");
        else
            result.error = toErrorCode(s);
        return result;
    }

    // A whole buffer as consecutive stripes of stripeData() bytes, the last
    // one partial, with stripeParity() parity bytes each.
    std::size_t stripes(std::size_t dataLength) const noexcept {
        return impl_ ? impl_->geometry.stripes(dataLength) : 0;
    }
    std::size_t parityLength(std::size_t dataLength) const noexcept {
        return stripes(dataLength) * geometry().parity;
    }
    Error encodeBuffer(ConstBytes data, MutableBytes parity) const noexcept {
        if (!impl_) return detail::emptyHandle("encodeBuffer", "interleaver");
        return detail::encodeStripes(get(), data.span(), parity.span());
    }
    // Corrects every stripe; damaged stripes do not stop it.  The known-bad
    // ranges of the data and of the parity are given in those buffers' own
    // offsets (up to 256 separate ones may fall in one stripe).
    StripeResult decodeBuffer(MutableBytes data, MutableBytes parity, ByteRanges badData = {},
                              ByteRanges badParity = {}, Algorithm algorithm = Algorithm::bm) const noexcept {
        if (!impl_) return StripeResult{detail::emptyHandle("decodeBuffer", "interleaver")};
        StripeResult total;
        const Error refused = detail::decodeStripes(
            get(), algorithm, data.span(), parity.span(), badData.span(), badParity.span(),
            [&total](std::size_t, ::Status s, const RSStripeReport& report) { total.add(s, report); });
        if (refused) return StripeResult{refused};
        return total;
    }
    StripeResult decodeBuffer(MutableBytes data, MutableBytes parity, Algorithm algorithm) const noexcept {
        return decodeBuffer(data, parity, {}, {}, algorithm);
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
        detail::StripeGeometry geometry;
    };
    explicit Interleaver(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    static inline const Code noCode{};

    detail::StripeGeometry geometry() const noexcept { return impl_ ? impl_->geometry : detail::StripeGeometry{}; }

    Error checkStripe(const char* operation, std::size_t data, std::size_t parity) const noexcept {
        if (!impl_) return detail::emptyHandle(operation, "interleaver");
        if (parity != impl_->geometry.parity)
            return {StatusBadArgument, "%s: parity has %zu bytes, a stripe needs %zu", operation, parity,
                    impl_->geometry.parity};
        if (data < 1 || data > impl_->geometry.data)
            return {StatusOutOfRange, "%s: %zu data bytes, a stripe holds 1..%zu", operation, data,
                    impl_->geometry.data};
        return {};
    }

    std::shared_ptr<const Impl> impl_;
};


// ---- Shard codes (GF(2^8) over 0x11D) ---------------------------------

// The matrices of zevdi_codec.h's shard codes: whose parity they reproduce.
enum class ShardMatrix {
    // ISA-L's gf_gen_rs_matrix: not every set of k shards of it is
    // independent when m >= 5 (reconstruct says notRecoverable).
    isalVandermonde = RSShardMatrixIsalVandermonde,
    // ISA-L's gf_gen_cauchy1_matrix.
    isalCauchy = RSShardMatrixIsalCauchy,
    // klauspost/reedsolomon's default and Backblaze's.
    systematicVandermonde = RSShardMatrixSystematicVandermonde,
    // The generator-polynomial code of a Code (the stripes' code).
    rsCode = RSShardMatrixRSCode,
    // The caller's own m x k coefficients.
    custom = RSShardMatrixCustom
};

namespace detail {

// A list of shards: a sized range whose elements are contiguous byte ranges
// (std::vector<std::vector<std::uint8_t>>, std::array<std::span<std::byte>, 4>, ...).
template <class R>
concept ShardList = std::ranges::sized_range<R> && std::ranges::input_range<R> &&
                    ByteRangeOf<std::ranges::range_reference_t<R>>;

// One whose shards may be written.
template <class R>
concept MutableShardList =
    ShardList<R> && !std::is_const_v<std::remove_reference_t<
                        std::ranges::range_reference_t<std::ranges::range_reference_t<R>>>>;

inline constexpr std::size_t maxShards = 256;

// A 64-bit length as a size, which it is where std::size_t has 64 bits.
template <class Length>
    requires std::is_same_v<Length, std::uint64_t>
std::size_t toSize(Length length) noexcept {
    if constexpr (std::is_same_v<std::size_t, Length>)
        return length;
    else
        return static_cast<std::size_t>(length);
}

// The addresses of a list's shards, and their common length.
template <class Byte>
struct ShardPointers {
    std::array<Byte*, maxShards> at{};
    std::uint64_t length = 0;
};

// Gathers `expected` shards of one length from the list; those not `used`
// are neither checked nor pointed at (they stay null).  `first` numbers the
// list's first shard in the messages.
template <class Byte, class R>
Error gatherShards(const char* operation, const char* what, R&& list, std::size_t expected,
                   ShardPointers<Byte>& pointers, std::span<const bool> used = {}, std::size_t first = 0) noexcept {
    const std::size_t given = std::ranges::size(list);
    if (given != expected)
        return {StatusBadArgument, "%s: %zu %sshards, the code has %zu", operation, given, what, expected};
    std::size_t i = 0;
    std::size_t lengthOf = expected;
    for (auto&& shard : list) {
        if (used.empty() || used[i]) {
            const std::uint64_t size = std::ranges::size(shard);
            if (lengthOf == expected) {
                if (size == 0) return {StatusOutOfRange, "%s: shard %zu is empty", operation, first + i};
                pointers.length = size;
                lengthOf = i;
            } else if (size != pointers.length) {
                return {StatusBadArgument, "%s: shard %zu has %" PRIu64 " bytes, shard %zu has %" PRIu64, operation,
                        first + i, size, first + lengthOf, pointers.length};
            }
            pointers.at[i] = asBytes(std::ranges::data(shard));
        }
        ++i;
    }
    if (lengthOf == expected) return {StatusBadArgument, "%s: no shard is given", operation};
    return {};
}

inline Error shardLengthsDiffer(const char* operation, std::uint64_t a, std::uint64_t b) noexcept {
    return {StatusBadArgument, "%s: the data shards have %" PRIu64 " bytes, the parity shards %" PRIu64, operation,
            a, b};
}

// A list of shard indices below `total`, each once, as marks.
inline Error markShards(const char* operation, const char* what, Positions indices, int total,
                        std::array<bool, maxShards>& marks) noexcept {
    for (int index : indices) {
        if (index < 0 || index >= total)
            return {StatusOutOfRange, "%s: %s shard %d is outside 0..%d", operation, what, index, total - 1};
        if (marks[static_cast<std::size_t>(index)])
            return {StatusBadArgument, "%s: %s shard %d is given twice", operation, what, index};
        marks[static_cast<std::size_t>(index)] = true;
    }
    return {};
}

// The present and wanted shards of a pattern of missing ones, checked.
struct ShardPattern {
    std::array<bool, maxShards> missing{};
    std::array<bool, maxShards> wanted{};
    std::array<int, maxShards> present{};
    std::array<int, maxShards> wantedList{};
    int presentCount = 0;
    int wantedCount = 0;

    // The shards the call reads or writes.
    std::array<bool, maxShards> used() const noexcept {
        std::array<bool, maxShards> marks{};
        for (std::size_t i = 0; i < maxShards; ++i) marks[i] = !missing[i] || wanted[i];
        return marks;
    }
};

// Wanted: the missing shards to rebuild, all of them when none is named.
inline Error describePattern(const char* operation, Positions missing, Positions wanted, int k, int m,
                             ShardPattern& pattern) noexcept {
    const int total = k + m;
    if (Error e = markShards(operation, "missing", missing, total, pattern.missing)) return e;
    if (missing.empty()) return {StatusBadArgument, "%s: no shard is missing", operation};
    if (missing.size() > static_cast<std::size_t>(m))
        return {StatusTooFewShards, "%s: %zu shards are missing, the code rebuilds at most %d", operation,
                missing.size(), m};
    if (Error e = markShards(operation, "wanted", wanted, total, pattern.wanted)) return e;
    for (int index : wanted)
        if (!pattern.missing[static_cast<std::size_t>(index)])
            return {StatusBadArgument, "%s: wanted shard %d is not missing", operation, index};
    if (wanted.empty())
        for (int index : missing) pattern.wanted[static_cast<std::size_t>(index)] = true;
    for (int i = 0; i < total; ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (!pattern.missing[at]) pattern.present[static_cast<std::size_t>(pattern.presentCount++)] = i;
        if (pattern.wanted[at]) pattern.wantedList[static_cast<std::size_t>(pattern.wantedCount++)] = i;
    }
    return {};
}

// The texts of the statuses a shard call may end with.
inline Error describeShardStatus(const char* operation, ::Status status) noexcept {
    switch (status) {
    case StatusOk:
        return {};
    case StatusBadArgument:
        return {status, "%s: an output shard overlaps another shard of the call", operation};
    case StatusNotRecoverable:
        return {status, "%s: the present shards do not determine the missing ones (this matrix has dependent sets "
                        "of k shards)", operation};
    case StatusPlanMismatch:
        return {status, "%s: the plan was made for another shard code", operation};
    default:
        return toErrorCode(status);
    }
}

}  // namespace detail

class ShardPlan;

// k data shards protected by m parity shards, separate buffers of one
// common length, as storage systems keep them: parity shard i is, byte by
// byte, the sum over j of c_ij times data shard j in GF(2^8) over 0x11D.
// Shards are numbered 0..k - 1 for data, k..k + m - 1 for parity.  Any list
// of byte ranges holds them (see detail::ShardList); any length of at least
// one byte, any alignment.  Read-only once built; copies share one object.
// Nothing allocates in encode, encodePart, update, verify or a plan's
// reconstruct; reconstruct with the pattern given in the call allocates its
// work block, which a ShardPlan made once does not.
//
//     auto shards = zevdi::Shards::make(10, 4).value();
//     shards.encode(data, parity);                    // 10 buffers in, 4 filled
//     shards.reconstruct(all, {2, 11});               // shards 2 and 11 rebuilt
class Shards {
public:
    // An empty shard code (see "Empty handles").
    Shards() noexcept = default;

    // k + m <= 256 shards with one of the standard matrices.
    static Result<Shards> make(int dataShards, int parityShards,
                               ShardMatrix matrix = ShardMatrix::systematicVandermonde) {
        if (matrix == ShardMatrix::rsCode || matrix == ShardMatrix::custom)
            return Error(StatusBadArgument, "Shards::make: ShardMatrix::%s takes its %s",
                         matrix == ShardMatrix::rsCode ? "rsCode" : "custom",
                         matrix == ShardMatrix::rsCode ? "Code: Shards::make(code)"
                                                       : "coefficients: Shards::make(k, m, c)");
        RSShardParams params{dataShards, parityShards, static_cast<RSShardMatrix>(matrix), nullptr, nullptr};
        return build(params);
    }
    // The shard code of a Code over GF(2^8), 0x11D, not in the dual basis:
    // k = code.k(), m = code.n() - code.k(); its parity is the code's.
    static Result<Shards> make(const Code& code) {
        if (!code.get()) return detail::emptyHandle("Shards::make", "code");
        RSShardParams params{code.k(), code.parityLength(), RSShardMatrixRSCode, code.get(), nullptr};
        return build(params);
    }
    // The caller's m x k coefficients, c_ij at [k i + j].
    static Result<Shards> make(int dataShards, int parityShards, ConstBytes coefficients) {
        const auto needed = static_cast<std::size_t>(std::max(dataShards, 0)) *
                            static_cast<std::size_t>(std::max(parityShards, 0));
        if (coefficients.size() != needed && dataShards >= 1 && parityShards >= 1)
            return Error(StatusBadArgument, "Shards::make: %zu coefficients, %d x %d shards need %zu",
                         coefficients.size(), parityShards, dataShards, needed);
        RSShardParams params{dataShards, parityShards, RSShardMatrixCustom, nullptr, coefficients.data()};
        return build(params);
    }

    int dataShards() const noexcept { return impl_ ? impl_->k : 0; }
    int parityShards() const noexcept { return impl_ ? impl_->m : 0; }
    int totalShards() const noexcept { return dataShards() + parityShards(); }
    ShardMatrix matrix() const noexcept { return impl_ ? impl_->matrix : ShardMatrix::custom; }
    const RSShardCode_8u* get() const noexcept { return impl_ ? impl_->code.get() : nullptr; }

    // The m x k coefficients, c_ij at [k i + j]; none for an empty code.
    std::vector<std::uint8_t> coefficients() const {
        std::vector<std::uint8_t> matrix(static_cast<std::size_t>(dataShards()) *
                                         static_cast<std::size_t>(parityShards()));
        if (impl_) detail::require(zevcShardCodeGetMatrix_8u(get(), matrix.data(), detail::toInt(matrix.size())));
        return matrix;
    }

    // Fills the m parity shards from the k data shards.
    template <detail::ShardList Data, detail::MutableShardList Parity>
    Error encode(Data&& data, Parity&& parity) const noexcept {
        const char* const operation = "encode";
        if (!impl_) return detail::emptyHandle(operation, "shard code");
        detail::ShardPointers<const std::uint8_t> in;
        detail::ShardPointers<std::uint8_t> out;
        if (Error e = detail::gatherShards(operation, "data ", data, size(impl_->k), in)) return e;
        if (Error e = detail::gatherShards(operation, "parity ", parity, size(impl_->m), out, {}, size(impl_->k)))
            return e;
        if (in.length != out.length) return detail::shardLengthsDiffer(operation, in.length, out.length);
        return detail::describeShardStatus(operation,
                                           zevcShardEncode_8u(get(), in.at.data(), out.at.data(), in.length));
    }

    // Encoding by parts: adds data shard `index`'s share into the parity
    // (zeroed first); the parts of all k data shards, in any order, give
    // encode's parity.
    template <detail::MutableShardList Parity>
    Error encodePart(int index, ConstBytes data, Parity&& parity) const noexcept {
        const char* const operation = "encodePart";
        detail::ShardPointers<std::uint8_t> out;
        if (Error e = gatherForDataShard(operation, index, parity, out)) return e;
        if (data.size() != out.length) return detail::shardLengthsDiffer(operation, data.size(), out.length);
        return detail::describeShardStatus(
            operation, zevcShardEncodePart_8u(get(), index, data.data(), out.at.data(), out.length));
    }

    // The parity brought up to date for new contents of data shard `index`,
    // from its old and new bytes.
    template <detail::MutableShardList Parity>
    Error update(int index, ConstBytes oldData, ConstBytes newData, Parity&& parity) const noexcept {
        const char* const operation = "update";
        detail::ShardPointers<std::uint8_t> out;
        if (Error e = gatherForDataShard(operation, index, parity, out)) return e;
        if (oldData.size() != out.length || newData.size() != out.length)
            return {StatusBadArgument, "update: old and new data have %zu and %zu bytes, the parity shards %" PRIu64,
                    oldData.size(), newData.size(), out.length};
        return detail::describeShardStatus(operation, zevcShardUpdate_8u(get(), index, oldData.data(), newData.data(),
                                                                         out.at.data(), out.length));
    }

    // Whether the parity is the encoding of the data: all k + m shards, data first.
    template <detail::ShardList All>
    Result<bool> verify(All&& shards) const noexcept {
        const char* const operation = "verify";
        if (!impl_) return detail::emptyHandle(operation, "shard code");
        detail::ShardPointers<const std::uint8_t> in;
        if (Error e = detail::gatherShards(operation, "", shards, size(impl_->k + impl_->m), in)) return e;
        int consistent = 0;
        if (Error e = detail::describeShardStatus(
                operation, zevcShardVerify_8u(get(), in.at.data(), in.length, &consistent)))
            return e;
        return consistent == 1;
    }

    // Rebuilds the missing shards of all k + m, data first, from the others:
    // every missing one, or those of `wanted` only.  The missing shards'
    // buffers are written, not read; a missing shard not wanted may be empty.
    template <detail::MutableShardList All>
    Error reconstruct(All&& shards, Positions missing, Positions wanted = {}) const noexcept {
        const char* const operation = "reconstruct";
        if (!impl_) return detail::emptyHandle(operation, "shard code");
        detail::ShardPattern pattern;
        if (Error e = detail::describePattern(operation, missing, wanted, impl_->k, impl_->m, pattern)) return e;
        detail::ShardPointers<std::uint8_t> all;
        const auto used = pattern.used();
        if (Error e = detail::gatherShards(operation, "", shards, size(impl_->k + impl_->m), all,
                                           std::span<const bool>(used.data(), size(impl_->k + impl_->m))))
            return e;
        int bufferSize = 0;
        detail::require(zevcShardReconstructGetBufferSize_8u(get(), &bufferSize));
        const auto work = detail::allocateBlock<std::uint8_t>(bufferSize);
        if (!work) return StatusCode::noMemory;
        return detail::describeShardStatus(
            operation, zevcShardReconstruct_8u(get(), pattern.present.data(), pattern.presentCount,
                                               pattern.wantedList.data(), pattern.wantedCount, all.at.data(),
                                               all.length, work.get(), bufferSize));
    }

    // A plan for one pattern of missing shards (and of wanted ones, all the
    // missing when none is named), to apply to any number of shard sets.
    Result<ShardPlan> plan(Positions missing, Positions wanted = {}) const;

    // Data cut into k shards of ceil(length / k) bytes (at least 1), the last
    // padded with zeros, and the data's length, which join takes back.
    struct Split {
        std::vector<std::vector<std::uint8_t>> shards;
        std::uint64_t length = 0;
    };
    static Result<Split> split(ConstBytes data, int dataShards) {
        if (dataShards < 1 || dataShards > 255)
            return Error(StatusOutOfRange, "split: %d data shards, a shard code has 1..255", dataShards);
        const std::size_t k = size(dataShards);
        const std::size_t shardLength = std::max<std::size_t>(1, (data.size() + k - 1) / k);
        Split result{std::vector<std::vector<std::uint8_t>>(k, std::vector<std::uint8_t>(shardLength)), data.size()};
        for (std::size_t i = 0, at = 0; i < k && at < data.size(); ++i, at += shardLength) {
            const std::size_t count = std::min(shardLength, data.size() - at);
            std::copy_n(data.data() + at, count, result.shards[i].begin());
        }
        return result;
    }
    // The first `length` bytes of the data shards, in order.
    template <detail::ShardList Data>
    static Result<std::vector<std::uint8_t>> join(Data&& shards, std::uint64_t length) {
        std::uint64_t held = 0;
        for (auto&& shard : shards) held += std::ranges::size(shard);
        if (held < length)
            return Error(StatusOutOfRange, "join: the shards hold %" PRIu64 " bytes, not %" PRIu64,
                         held, length);
        std::vector<std::uint8_t> data;
        data.reserve(detail::toSize(length));
        for (auto&& shard : shards) {
            const auto bytes = detail::asBytes(std::ranges::data(shard));
            const auto count = detail::toSize(std::min<std::uint64_t>(std::ranges::size(shard), length - data.size()));
            data.insert(data.end(), bytes, bytes + count);
        }
        return data;
    }

private:
    friend class ShardPlan;
    struct Impl {
        detail::Block<RSShardCode_8u> code;
        int k = 0;
        int m = 0;
        ShardMatrix matrix = ShardMatrix::custom;
    };
    explicit Shards(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    static std::size_t size(int count) noexcept { return static_cast<std::size_t>(count); }

    static Result<Shards> build(const RSShardParams& params) {
        int blockSize = 0;
        if (::Status s = zevcShardCodeGetSize_8u(&params, &blockSize)) return describe(s, params);
        auto block = detail::allocateBlock<RSShardCode_8u>(blockSize);
        if (!block) return StatusCode::noMemory;
        if (::Status s = zevcShardCodeInit_8u(&params, block.get())) return describe(s, params);
        auto impl = std::make_shared<Impl>();
        impl->code = std::move(block);
        impl->k = params.dataShards;
        impl->m = params.parityShards;
        impl->matrix = static_cast<ShardMatrix>(params.matrix);
        return Shards(std::move(impl));
    }

    static Error describe(::Status status, const RSShardParams& p) noexcept {
        if (status == StatusOutOfRange)
            return {status, "Shards::make: %d + %d shards; k and m must be at least 1 and k + m at most 256",
                    p.dataShards, p.parityShards};
        if (status == StatusBadArgument && p.matrix == RSShardMatrixRSCode)
            return {status, "Shards::make: the code must be over GF(2^8) with polynomial 0x11D, not in the dual basis"};
        if (status == StatusBadArgument)
            return {status, "Shards::make: unknown matrix %d", static_cast<int>(p.matrix)};
        return toErrorCode(status);
    }

    // The parity a call for data shard `index` adds into, checked.
    template <class Parity>
    Error gatherForDataShard(const char* operation, int index, Parity&& parity,
                             detail::ShardPointers<std::uint8_t>& out) const noexcept {
        if (!impl_) return detail::emptyHandle(operation, "shard code");
        if (index < 0 || index >= impl_->k)
            return {StatusOutOfRange, "%s: data shard %d is outside 0..%d", operation, index, impl_->k - 1};
        return detail::gatherShards(operation, "parity ", parity, size(impl_->m), out, {}, size(impl_->k));
    }

    std::shared_ptr<const Impl> impl_;
};

// A shard code's decode plan for one pattern of missing and wanted shards,
// made once and applied to any number of shard sets of any length, from any
// number of threads.  It keeps its code alive.
class ShardPlan {
public:
    // An empty plan (see "Empty handles").
    ShardPlan() noexcept = default;

    const Shards& shards() const noexcept { return impl_ ? impl_->shards : noShards; }
    // The shards rebuilt, ascending.
    std::span<const int> wanted() const noexcept {
        return impl_ ? std::span<const int>(impl_->pattern.wantedList.data(), Shards::size(impl_->pattern.wantedCount))
                     : std::span<const int>();
    }
    const RSShardPlan_8u* get() const noexcept { return impl_ ? impl_->plan.get() : nullptr; }

    // Rebuilds the wanted shards of all k + m, data first; the missing ones
    // not wanted may be empty.
    template <detail::MutableShardList All>
    Error reconstruct(All&& all) const noexcept {
        const char* const operation = "reconstruct";
        if (!impl_) return detail::emptyHandle(operation, "plan");
        const int total = impl_->shards.totalShards();
        detail::ShardPointers<std::uint8_t> pointers;
        const auto used = impl_->pattern.used();
        if (Error e = detail::gatherShards(operation, "", all, Shards::size(total), pointers,
                                           std::span<const bool>(used.data(), Shards::size(total))))
            return e;
        const ::Status s =
            zevcShardReconstructByPlan_8u(impl_->shards.get(), get(), pointers.at.data(), pointers.length);
        return detail::describeShardStatus(operation, s);
    }

private:
    friend class Shards;
    struct Impl {
        Shards shards;
        detail::ShardPattern pattern;
        detail::Block<RSShardPlan_8u> plan;
    };
    explicit ShardPlan(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    static inline const Shards noShards{};

    std::shared_ptr<const Impl> impl_;
};

inline Result<ShardPlan> Shards::plan(Positions missing, Positions wanted) const {
    const char* const operation = "plan";
    if (!impl_) return detail::emptyHandle(operation, "shard code");
    auto impl = std::make_shared<ShardPlan::Impl>();
    if (Error e = detail::describePattern(operation, missing, wanted, impl_->k, impl_->m, impl->pattern)) return e;
    int blockSize = 0;
    detail::require(zevcShardPlanGetSize_8u(get(), &blockSize));
    impl->plan = detail::allocateBlock<RSShardPlan_8u>(blockSize);
    if (!impl->plan) return StatusCode::noMemory;
    const auto& pattern = impl->pattern;
    if (Error e = detail::describeShardStatus(
            operation, zevcShardPlanInit_8u(get(), pattern.present.data(), pattern.presentCount,
                                            pattern.wantedList.data(), pattern.wantedCount, impl->plan.get())))
        return e;
    impl->shards = *this;
    return ShardPlan(std::move(impl));
}

}  // namespace zevdi

#endif

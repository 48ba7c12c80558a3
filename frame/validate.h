/* SPDX-License-Identifier: MIT */
// Argument validation shared by every entry point.
//
// Each helper answers StatusOk (zero) or the status of the failed test, so an
// entry point reads as a sequence of
//     if (Status s = requireX(...)) return s;
// in the library's one order: null pointers, tags, ranges, capacities, values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zevdi.h"

namespace zevdi {

template <class... Pointers>
constexpr Status requireNonNull(const Pointers*... pointers) {
    return ((pointers != nullptr) && ...) ? StatusOk : StatusNullPointer;
}

// Every context begins with its 32-bit tag; it is read as bytes so that any
// block, initialised or not, of any kind, can be asked.
inline std::uint32_t contextTag(const void* context) {
    std::uint32_t tag;
    std::memcpy(&tag, context, sizeof tag);
    return tag;
}

template <class... Contexts>
Status requireTag(std::uint32_t expected, const Contexts*... contexts) {
    return ((contextTag(contexts) == expected) && ...) ? StatusOk : StatusContextMismatch;
}

// The byte ranges [a, a + aBytes) and [b, b + bBytes) share no byte.
inline bool disjoint(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
    const auto ua = reinterpret_cast<std::uintptr_t>(a);
    const auto ub = reinterpret_cast<std::uintptr_t>(b);
    return ua + aBytes <= ub || ub + bBytes <= ua;
}

constexpr Status require(bool condition, Status failure) {
    return condition ? StatusOk : failure;
}

}  // namespace zevdi

// SPDX-License-Identifier: MIT
// zevdi.hpp alone, every class template instantiated in full, so that the
// strict warnings see all of its code.
#include "zevdi.hpp"

#include <array>
#include <span>
#include <string>
#include <vector>

// An explicit instantiation compiles every member of the class, also those that no call reaches;
// ordinary use would compile just the members it names. The value types range from handles and
// elements to a pair, a vector, bool and int.
template class zevdi::Result<zevdi::Field>;
template class zevdi::Result<zevdi::Element>;
template class zevdi::Result<zevdi::Poly>;
template class zevdi::Result<std::pair<zevdi::Poly, zevdi::Poly>>;
template class zevdi::Result<zevdi::Code>;
template class zevdi::Result<zevdi::PrimitiveCode>;
template class zevdi::Result<zevdi::Interleaver>;
template class zevdi::Result<zevdi::Shards>;
template class zevdi::Result<zevdi::ShardPlan>;
template class zevdi::Result<zevdi::Shards::Split>;
template class zevdi::Result<std::vector<std::uint8_t>>;
template class zevdi::Result<bool>;
template class zevdi::Result<int>;
template class zevdi::ListOf<int>;
template class zevdi::ListOf<zevdi::ByteRange>;
// These constructors are templates themselves, which instantiating a class leaves out, so each is
// named with a container type.
template zevdi::MutableBytes::MutableBytes(std::string&) noexcept;
template zevdi::MutableBytes::MutableBytes(std::vector<std::uint8_t>&) noexcept;
template zevdi::ConstBytes::ConstBytes(const std::vector<std::byte>&) noexcept;
template zevdi::ConstBytes::ConstBytes(const std::vector<std::uint8_t>&) noexcept;

// The shard calls over the lists a caller has: vectors of vectors, arrays of spans.
using ShardVectors = std::vector<std::vector<std::uint8_t>>;
using ShardSpans = std::array<std::span<std::byte>, 4>;
// The template arguments are deduced from the parameter types: here a const list for the data and
// a writable one for the parity, in the next line writable arrays of spans for both. The noexcept
// has to agree with the header's declaration.
template zevdi::Error zevdi::Shards::encode(const ShardVectors&, ShardVectors&) const noexcept;
template zevdi::Error zevdi::Shards::encode(ShardSpans&, ShardSpans&) const noexcept;
template zevdi::Error zevdi::Shards::encodePart(int, zevdi::ConstBytes, ShardVectors&) const noexcept;
template zevdi::Error zevdi::Shards::update(int, zevdi::ConstBytes, zevdi::ConstBytes, ShardSpans&) const noexcept;
template zevdi::Result<bool> zevdi::Shards::verify(const ShardVectors&) const noexcept;
template zevdi::Error zevdi::Shards::reconstruct(ShardVectors&, zevdi::Positions, zevdi::Positions) const noexcept;
template zevdi::Error zevdi::ShardPlan::reconstruct(ShardSpans&) const noexcept;
// join returns a newly built vector, and its second argument is the length of the data without
// padding.
template zevdi::Result<std::vector<std::uint8_t>> zevdi::Shards::join(const ShardVectors&, std::uint64_t);

// SPDX-License-Identifier: MIT
// zevdi.hpp alone, every class template instantiated in full, so that the
// strict warnings see all of its code.
#include "zevdi.hpp"

#include <string>
#include <vector>

template class zevdi::Result<zevdi::Field>;
template class zevdi::Result<zevdi::Element>;
template class zevdi::Result<zevdi::Poly>;
template class zevdi::Result<std::pair<zevdi::Poly, zevdi::Poly>>;
template class zevdi::Result<zevdi::Code>;
template class zevdi::Result<zevdi::PrimitiveCode>;
template class zevdi::Result<zevdi::Interleaver>;
template class zevdi::Result<int>;
template class zevdi::ListOf<int>;
template class zevdi::ListOf<zevdi::ByteRange>;
template zevdi::MutableBytes::MutableBytes(std::string&) noexcept;
template zevdi::MutableBytes::MutableBytes(std::vector<std::uint8_t>&) noexcept;
template zevdi::ConstBytes::ConstBytes(const std::vector<std::byte>&) noexcept;
template zevdi::ConstBytes::ConstBytes(const std::vector<std::uint8_t>&) noexcept;

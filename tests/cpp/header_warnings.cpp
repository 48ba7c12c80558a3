// zevdi.hpp alone, every class template instantiated in full, so that the
// strict warnings see all of its code.
#include "zevdi.hpp"

template class zevdi::Result<zevdi::Field>;
template class zevdi::Result<zevdi::Element>;
template class zevdi::Result<zevdi::Poly>;
template class zevdi::Result<std::pair<zevdi::Poly, zevdi::Poly>>;
template class zevdi::Result<zevdi::Code>;
template class zevdi::Result<zevdi::PrimitiveCode>;
template class zevdi::Result<zevdi::Interleaver>;
template class zevdi::Result<int>;
template std::span<std::uint8_t> zevdi::Interleaver::stripeOf(std::span<std::uint8_t>, std::size_t) const noexcept;
template std::span<const std::uint8_t> zevdi::Interleaver::stripeOf(std::span<const std::uint8_t>,
                                                                    std::size_t) const noexcept;

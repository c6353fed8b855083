#pragma once

#include "protocol/ProtocolEnums.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace quillsway {

// A set of cases of one small enumeration with raw values, as a plain value: copying it never
// allocates, so it can ride on every posted input event.
template <typename E>
class EnumSet {
public:
    static constexpr std::size_t caseCount = RawValues<E>::texts.size();
    static_assert(caseCount <= 32);

    constexpr EnumSet() = default;
    constexpr EnumSet(std::initializer_list<E> members) {
        for (const E member : members) insert(member);
    }

    constexpr bool contains(E member) const { return (bits_ & bit(member)) != 0; }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr std::size_t size() const { return static_cast<std::size_t>(std::popcount(bits_)); }
    constexpr void insert(E member) { bits_ |= bit(member); }
    constexpr void erase(E member) { bits_ &= ~bit(member); }
    constexpr void clear() { bits_ = 0; }

    friend constexpr bool operator==(EnumSet, EnumSet) = default;

private:
    static constexpr std::uint32_t bit(E member) { return std::uint32_t{1} << static_cast<unsigned>(member); }

    std::uint32_t bits_ = 0;
};

} // namespace quillsway

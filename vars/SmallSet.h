/*
 * Stores a set of enumeration values as the bits of one 32-bit word, so membership, inclusion and
 * exclusion are single mask operations and equality compares the words.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace torvi {

// A set of the values of a small enumeration: element n is bit n.
template <typename Enum>
class TSmallSet {
public:
    constexpr TSmallSet() = default;
    constexpr TSmallSet(std::initializer_list<Enum> items) {
        for (Enum e : items)
            Include(e);
    }

    constexpr bool Contains(Enum e) const { return (fBits & Bit(e)) != 0; }
    constexpr void Include(Enum e) { fBits = static_cast<std::uint32_t>(fBits | Bit(e)); }
    constexpr void Exclude(Enum e) { fBits = static_cast<std::uint32_t>(fBits & ~Bit(e)); }
    constexpr bool Empty() const { return fBits == 0; }
    constexpr std::uint32_t Bits() const { return fBits; }

    constexpr bool operator==(const TSmallSet&) const = default;

private:
    // Enumerator e maps to 1 << e, so only values 0 to 31 fit; including value 3 makes Bits()
    // return 8.
    static constexpr std::uint32_t Bit(Enum e) { return std::uint32_t{1} << static_cast<unsigned>(e); }
    std::uint32_t fBits = 0;
};

} // namespace torvi

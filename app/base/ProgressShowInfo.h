#pragma once

// The parts of a controller that a step of a transfer handles, as the progress dialog shows them: the
// kernel, the program, and the three classes of variables (piData names the data step as a whole).

#include <cstdint>
#include <initializer_list>

namespace torvi {

enum TProgressInfo : std::uint8_t { piKernel, piProgram, piDataOther, piDataRetentive, piDataEE, piData };

// A set of TProgressInfo (bit 1 << value).
class TProgressShowInfo {
public:
    TProgressShowInfo() = default;
    TProgressShowInfo(std::initializer_list<TProgressInfo> parts) {
        for (const TProgressInfo part : parts) {
            Include(part);
        }
    }
    bool Contains(TProgressInfo part) const { return (fBits & Bit(part)) != 0; }
    void Include(TProgressInfo part) { fBits = static_cast<std::uint8_t>(fBits | Bit(part)); }
    bool Empty() const { return fBits == 0; }
    std::uint8_t Bits() const { return fBits; }
    bool operator==(const TProgressShowInfo&) const = default;

private:
    static std::uint8_t Bit(TProgressInfo part) { return static_cast<std::uint8_t>(1U << part); }
    std::uint8_t fBits = 0;
};

} // namespace torvi

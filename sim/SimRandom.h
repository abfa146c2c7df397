#pragma once

// Reproducible made-up numbers (xorshift), so that a plant is the same on every run.

#include <cstdint>
#include <vector>

namespace torvi::sim {

class SimRandom {
public:
    explicit SimRandom(std::uint32_t Seed) : fState(Seed * 2654435761u + 0x6D2B79F5u) {
        if (fState == 0)
            fState = 1;
    }
    std::uint32_t Next() {
        fState ^= fState << 13;
        fState ^= fState >> 17;
        fState ^= fState << 5;
        return fState;
    }
    // 0 .. N - 1 (0 for N below 1).
    int Below(int N) { return N <= 0 ? 0 : static_cast<int>(Next() % static_cast<std::uint32_t>(N)); }
    bool Percent(int P) { return Below(100) < P; }
    void Fill(std::vector<std::uint8_t>& B, std::size_t From, std::size_t To) {
        for (std::size_t i = From; i < To && i < B.size(); ++i)
            B[i] = static_cast<std::uint8_t>(Next() >> 11);
    }

private:
    std::uint32_t fState;
};

} // namespace torvi::sim

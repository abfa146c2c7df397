#pragma once

// Measuring the memory a step of a test takes. A test program that links torvi_memory_measure counts every
// allocation (its global operator new and delete are replaced), so a test can ask for the peak of a step
// and bound it: an allocation that would go beyond the bound fails with std::bad_alloc, and a step without
// bounds then fails quickly instead of exhausting the machine.

#include <cstddef>

namespace torvi::test {

// Counts from construction: Peak() is the most memory taken at any moment beyond what was taken at the
// start. Allocations that would take more than `limit` beyond the start fail.
class MemoryMeasure {
public:
    explicit MemoryMeasure(std::size_t limit);
    ~MemoryMeasure();
    MemoryMeasure(const MemoryMeasure&) = delete;
    MemoryMeasure& operator=(const MemoryMeasure&) = delete;

    std::size_t Peak() const;

private:
    std::size_t fStart;
};

} // namespace torvi::test

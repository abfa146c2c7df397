/*
 * Replaces the global operator new and delete so that every allocation through them is counted.
 * The usable size that malloc grants is added to a running total and subtracted again at free, a
 * peak tracks the highest total, and an allocation that would lift the total above the limit
 * fails. MemoryMeasure sets the start, the peak and the limit from the current total.
 */
#include "MemoryMeasure.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::size_t> gCurrent{0};
std::atomic<std::size_t> gPeak{0};
std::atomic<std::size_t> gLimit{std::numeric_limits<std::size_t>::max()};

void* CountedAlloc(std::size_t n) noexcept {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        return nullptr;
    // The usable size is counted rather than n because CountedFree can learn only that size from
    // the pointer, so the two sides stay balanced.
    const std::size_t size = malloc_usable_size(p);
    const std::size_t now = gCurrent.fetch_add(size) + size;
    if (now > gLimit.load()) {
        gCurrent.fetch_sub(size);
        std::free(p);
        return nullptr;
    }
    std::size_t peak = gPeak.load();
    // Raises the peak unless another thread has already raised it past now; a failed exchange
    // reloads peak and tries again.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void CountedFree(void* p) noexcept {
    if (p == nullptr)
        return;
    gCurrent.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(std::size_t n) {
    if (void* p = CountedAlloc(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = CountedAlloc(n))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return CountedAlloc(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return CountedAlloc(n);
}
void operator delete(void* p) noexcept {
    CountedFree(p);
}
void operator delete[](void* p) noexcept {
    CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    CountedFree(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    CountedFree(p);
}

namespace torvi::test {

MemoryMeasure::MemoryMeasure(std::size_t limit) : fStart(gCurrent.load()) {
    gPeak.store(fStart);
    gLimit.store(fStart + limit);
}

MemoryMeasure::~MemoryMeasure() {
    // Lifts the limit, so allocations after the measure cannot fail on its account.
    gLimit.store(std::numeric_limits<std::size_t>::max());
}

std::size_t MemoryMeasure::Peak() const {
    return gPeak.load() - fStart;
}

} // namespace torvi::test

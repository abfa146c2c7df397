#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace torvi {

// An ordered list of objects that either owns them (frees them when cleared or destroyed, from the last
// to the first) or only borrows them from another list (never frees them). Which of the two is fixed at
// construction, so a borrowing list cannot free what it does not own.
template <typename T>
class TObjectList {
public:
    explicit TObjectList(bool ownsItems) : fOwnsItems(ownsItems) {}
    ~TObjectList() { Clear(); }
    TObjectList(const TObjectList&) = delete;
    TObjectList& operator=(const TObjectList&) = delete;

    bool OwnsItems() const { return fOwnsItems; }
    std::int32_t Count() const { return static_cast<std::int32_t>(FItems.size()); }

    // Appends an item and returns its index; an owning list takes ownership.
    std::int32_t Add(T* AItem) {
        FItems.push_back(AItem);
        ++fVersion;
        return Count() - 1;
    }
    // Appends an item to an owning list.
    std::int32_t Add(std::unique_ptr<T> AItem) {
        if (!fOwnsItems)
            throw std::logic_error("A borrowing list cannot take ownership of an item");
        // Room first (growing geometrically), so that a failed allocation cannot leak the item.
        if (FItems.size() == FItems.capacity())
            FItems.reserve(std::max<std::size_t>(16, FItems.capacity() * 2));
        return Add(AItem.release());
    }
    // The item at the index, or nullptr outside the list.
    T* GetItem(std::int32_t AIndex) const {
        if (AIndex < 0 || AIndex >= Count())
            return nullptr;
        return FItems[static_cast<std::size_t>(AIndex)];
    }
    std::int32_t IndexOf(const T* AItem) const {
        auto it = std::find(FItems.begin(), FItems.end(), AItem);
        return it == FItems.end() ? -1 : static_cast<std::int32_t>(it - FItems.begin());
    }
    // Takes the first occurrence out without freeing it; the former index, or -1.
    std::int32_t Remove(const T* AItem) {
        std::int32_t index = IndexOf(AItem);
        if (index >= 0) {
            FItems.erase(FItems.begin() + index);
            ++fVersion;
        }
        return index;
    }
    // Frees every item (owning list), from the last to the first, and empties the list.
    void Clear() {
        if (fOwnsItems)
            for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
                delete *it;
        FItems.clear();
        ++fVersion;
    }

    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }

protected:
    // Empties the list without freeing anything.
    void Release() {
        FItems.clear();
        ++fVersion;
    }
    // Changes with every change of the list's content, for indexes kept beside it.
    std::uint64_t Version() const { return fVersion; }
    void Reserve(std::size_t count) { FItems.reserve(count); }

private:
    std::vector<T*> FItems;
    bool fOwnsItems;
    std::uint64_t fVersion = 0;
};

} // namespace torvi

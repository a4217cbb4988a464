// A fixed number of items, each made on its first use and then kept (never
// freed) for the life of the process: the schema's per-entry values, slot
// tables, content models and constraint lists, which a call builds only for
// what it reads. Reads of a made item go through an atomic pointer without a
// lock; only making takes the mutex, so concurrent first users wait for the
// one maker.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "error.hpp"

namespace schema {

template <class T>
class OnceEach {
public:
    explicit OnceEach(size_t size)
        : size_(size), items_(std::make_unique<std::atomic<const T*>[]>(size)) {}

    size_t size() const { return size_; }

    // Item `i`, made by `make()` (which returns an owning pointer to a new
    // item) if no call made it before.
    template <class Make>
    const T& get(size_t i, Make&& make) {
        if (i >= size_) panic("schema item past its table");
        std::atomic<const T*>& slot = items_[i];
        if (const T* item = slot.load(std::memory_order_acquire)) return *item;
        std::lock_guard lock(making_);
        const T* item = slot.load(std::memory_order_relaxed);
        if (!item) {
            item = make();
            slot.store(item, std::memory_order_release);
        }
        return *item;
    }

private:
    size_t size_;
    std::unique_ptr<std::atomic<const T*>[]> items_;
    std::mutex making_;
};

}  // namespace schema

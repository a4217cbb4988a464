// Backing for the large buffers a parse fills front to back (the kept input,
// the node and attribute arrays): a hint to use huge pages, so that filling
// them takes one fault per 2 MiB instead of one per 4 KiB page.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace xml {

inline constexpr size_t kHugePage = size_t{2} << 20;

// Only a hint, for the whole huge pages inside [data, data + bytes): a
// kernel without transparent huge pages ignores or refuses it.
inline void prefer_huge_pages(const void* data, size_t bytes) {
    auto begin = reinterpret_cast<uintptr_t>(data);
    uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    // Aligning the address keeps the pointer's provenance: step from `data`.
    if (last > first)
        madvise(const_cast<char*>(static_cast<const char*>(data)) + (first - begin), last - first,
                MADV_HUGEPAGE);
}

}  // namespace xml

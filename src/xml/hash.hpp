// A keyed hash for the texts of one document (names, prefixes, in-scope
// list keys). The key is drawn once per process, so an input cannot be
// crafted to pile its names into one bucket of the tree's hash tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

// The per-process key (never zero).
uint64_t hash_key();

namespace detail {

inline uint64_t mix(uint64_t a, uint64_t b) {
    __uint128_t product = static_cast<__uint128_t>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

}  // namespace detail

// Eight bytes at a time, each word folded in through a keyed 128-bit
// multiply; `salt` separates hashes of different kinds of key.
inline uint64_t hash_text(std::string_view text, uint64_t salt = 0) {
    const uint64_t key = hash_key();
    uint64_t h = key ^ (text.size() * 0x9E3779B97F4A7C15ull) ^ salt;
    const char* p = text.data();
    size_t n = text.size();
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = detail::mix(h ^ word, key ^ 0xA0761D6478BD642Full);
        p += 8;
        n -= 8;
    }
    if (n) {
        // The last one to seven bytes in at most two loads (overlapping ones
        // from four bytes on); with the length already in `h`, distinct
        // tails give distinct words.
        uint64_t word;
        if (n >= 4) {
            uint32_t low, high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + n - 4, 4);
            word = low | static_cast<uint64_t>(high) << 32;
        } else {
            const auto* b = reinterpret_cast<const unsigned char*>(p);
            word =
                b[0] | static_cast<uint64_t>(b[n / 2]) << 8 | static_cast<uint64_t>(b[n - 1]) << 16;
        }
        h = detail::mix(h ^ word, key ^ 0xE7037ED1A0B428DBull);
    }
    return detail::mix(h, 0x8EBC6AF09C88C6E3ull ^ key);
}

// For std::unordered_map / set over texts (heterogeneous lookup).
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return static_cast<size_t>(hash_text(text)); }
    size_t operator()(const std::string& text) const {
        return static_cast<size_t>(hash_text(text));
    }
};

// A name's parts hashed in order; each part's length enters its hash, so
// ("ab", "c") and ("a", "bc") differ.
inline uint64_t hash_parts(std::string_view a, std::string_view b, std::string_view c = {}) {
    return hash_text(c, hash_text(b, hash_text(a, 0x5851F42D4C957F2Dull)));
}

// An open-addressing index of small ids whose keys live elsewhere (a name
// table, a tag's text): the caller hashes a key (hash_text) and says whether
// an id holds it. No node and no key copy per entry, which is what makes
// inputs with hundreds of thousands of distinct names cost linear time.
// Slots are two to four times the entries; clear() gives back room that
// far exceeds what the index held, so one huge tag does not make every
// later clear() wipe a huge table.
class FlatIndex {
public:
    // The id whose key has `hash` and is accepted by same(id), if any.
    template <class Same>
    std::optional<uint32_t> find(uint64_t hash, Same&& same) const {
        if (slots_.empty()) return std::nullopt;
        const size_t mask = slots_.size() - 1;
        const auto tag = static_cast<uint32_t>(hash);
        for (size_t i = tag & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.id == kFree) return std::nullopt;
            if (slot.tag == tag && same(slot.id)) return slot.id;
        }
    }

    // Adds `id` (below UINT32_MAX) for a key that find() does not hold.
    void insert(uint64_t hash, uint32_t id) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        place({static_cast<uint32_t>(hash), id});
        ++used_;
    }

    void clear() {
        if (used_ == 0) return;
        if (slots_.size() > 4 * std::max<size_t>(used_, kMinSlots))
            slots_ = {};
        else
            std::fill(slots_.begin(), slots_.end(), Slot{});
        used_ = 0;
    }

    size_t size() const { return used_; }

private:
    static constexpr uint32_t kFree = UINT32_MAX;
    static constexpr size_t kMinSlots = 16;
    struct Slot {
        uint32_t tag = 0;  // the hash's low half: the home slot and a filter
        uint32_t id = kFree;
    };

    void place(Slot entry) {
        const size_t mask = slots_.size() - 1;
        size_t i = entry.tag & mask;
        while (slots_[i].id != kFree) i = (i + 1) & mask;
        slots_[i] = entry;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? kMinSlots : old.size() * 2, Slot{});
        for (const Slot& s : old)
            if (s.id != kFree) place(s);
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace xml

// A keyed hash for the texts of one document (names, prefixes, in-scope
// list keys). The key is drawn once per process, so an input cannot be
// crafted to pile its names into one bucket of the tree's hash tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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
        uint64_t word = 0;
        std::memcpy(&word, p, n);
        h = detail::mix(h ^ word, key ^ 0xE7037ED1A0B428DBull);
    }
    return detail::mix(h, 0x8EBC6AF09C88C6E3ull ^ key);
}

// For std::unordered_map / set over texts (heterogeneous lookup).
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return static_cast<size_t>(hash_text(text)); }
    size_t operator()(const std::string& text) const { return static_cast<size_t>(hash_text(text)); }
};

}  // namespace xml

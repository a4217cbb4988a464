#include "text_util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace text_util {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The continuation bytes (top bits 10) among eight bytes, summed by a
// multiplication rather than a population count the target may lack. Text
// offsets are counted over whole stories, so the counters go a word at a
// time.
size_t continuations(uint64_t word) {
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    uint64_t marked = (word & ~(word << 1) & kHigh) >> 7;
    return static_cast<size_t>((marked * kOnes) >> 56);
}

uint64_t word_at(std::string_view text, size_t i) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    return word;
}

}  // namespace

bool valid_utf8(std::string_view text) {
    return all_code_points(text, [](char32_t) { return true; });
}

size_t code_point_count(std::string_view text) {
    size_t i = 0, count = 0;
    for (; i + 8 <= text.size(); i += 8) count += 8 - continuations(word_at(text, i));
    for (; i < text.size(); ++i) count += continuation(text[i]) ? 0 : 1;
    return count;
}

size_t utf16_length(std::string_view text) {
    size_t units = 0;
    for (char c : text) {
        if (continuation(c)) continue;
        units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::optional<size_t> byte_offset(std::string_view text, size_t index) {
    size_t i = 0, seen = 0;
    // Skip whole words whose code points all come before the one wanted.
    for (; i + 8 <= text.size(); i += 8) {
        size_t leads = 8 - continuations(word_at(text, i));
        if (seen + leads > index) break;
        seen += leads;
    }
    for (; i < text.size(); ++i) {
        if (continuation(text[i])) continue;
        if (seen == index) return i;
        ++seen;
    }
    if (seen == index) return text.size();
    return std::nullopt;
}

std::optional<size_t> code_point_offset(std::string_view text, size_t offset) {
    if (offset > text.size()) return std::nullopt;
    if (offset < text.size() && continuation(text[offset])) return std::nullopt;
    return code_point_count(text.substr(0, offset));
}

}  // namespace text_util

#include "text_util/utf8.hpp"

namespace text_util {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

bool valid_utf8(std::string_view text) {
    return all_code_points(text, [](char32_t) { return true; });
}

size_t code_point_count(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += continuation(c) ? 0 : 1;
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
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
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

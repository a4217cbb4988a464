#include "text_util/chars.hpp"

#include <algorithm>

#include "text_util/utf8.hpp"

namespace text_util {

bool all_xml_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), xml_space);
}

bool xml_char(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

size_t unicode_space_at(std::string_view text, size_t i) {
    CodePoint point = decode_at(text, i);
    return point.length != 0 && unicode_space(point.value) ? point.length : 0;
}

bool all_space(std::string_view text) {
    return all_code_points(text, [](char32_t c) { return unicode_space(c); });
}

}  // namespace text_util

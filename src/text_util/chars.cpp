/*
 * Classifies characters as XML white space, XML Char or Unicode white space, and trims or splits
 * UTF-8 text around Unicode white space, decoding one code point at a time with decode_at. A
 * malformed byte is stepped over as a single byte of ordinary text, so trimming and splitting keep
 * it rather than stopping at it or dropping it.
 */
#include "text_util/chars.hpp"

#include <algorithm>

#include "text_util/utf8.hpp"

namespace text_util {

bool all_xml_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(), xml_space);
}

std::string_view trim_xml_space(std::string_view text) {
    while (!text.empty() && xml_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && xml_space(text.back())) text.remove_suffix(1);
    return text;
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
    // decode_at gives length 0 for a malformed sequence, which this also reports as 0, meaning not
    // space.
    return point.length != 0 && unicode_space(point.value) ? point.length : 0;
}

bool all_space(std::string_view text) {
    return all_code_points(text, [](char32_t c) { return unicode_space(c); });
}

namespace {

// The length of the code point at `text[i]`, 1 for a malformed byte.
size_t step(std::string_view text, size_t i) {
    size_t length = decode_at(text, i).length;
    return length == 0 ? 1 : length;
}

}  // namespace

// The first loop skips leading space. The second walks the rest and keeps in `end` the byte just
// after the last non-space code point, so trailing space is dropped without decoding backward. For
// " a b ", begin is 1 and end is 4, giving "a b".
std::string_view trim_space(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t n = unicode_space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    size_t end = begin;
    for (size_t i = begin; i < text.size();) {
        size_t n = unicode_space_at(text, i);
        if (n == 0) {
            i += step(text, i);
            end = i;
        } else {
            i += n;
        }
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_space(std::string_view text) {
    std::vector<std::string_view> list;
    // `start` is where the current stretch began; a run of spaces closes it only when it is
    // nonempty, so adjacent or leading spaces add no empty entries.
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        if (size_t n = unicode_space_at(text, i)) {
            if (i > start) list.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            i += step(text, i);
        }
    }
    // The last stretch has no following space to close it, so it is added here when it is
    // nonempty.
    if (start < text.size()) list.push_back(text.substr(start));
    return list;
}

}  // namespace text_util

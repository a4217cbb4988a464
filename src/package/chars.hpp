// Character classes of the package's text checks (content types,
// relationship types and targets, metadata text), over UTF-8 text.
#pragma once

#include <string_view>

namespace package {

// Unicode White_Space.
bool unicode_space(char32_t c);
// XML 1.0 Char.
bool xml_char(char32_t c);
// Calls `accept` for every code point of valid UTF-8 `text`, stopping at the
// first false; returns false when `accept` did (or the text is not UTF-8).
template <class F>
bool all_chars(std::string_view text, F&& accept);

// True when every character of `text` is Unicode white space.
bool all_space(std::string_view text);

template <class F>
bool all_chars(std::string_view text, F&& accept) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t value;
        size_t length;
        if (c < 0x80)
            value = c, length = 1;
        else if ((c & 0xE0) == 0xC0)
            value = c & 0x1F, length = 2;
        else if ((c & 0xF0) == 0xE0)
            value = c & 0x0F, length = 3;
        else if ((c & 0xF8) == 0xF0)
            value = c & 0x07, length = 4;
        else
            return false;
        if (text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k)
            value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (!accept(value)) return false;
        i += length;
    }
    return true;
}

}  // namespace package

// UTF-8 decoding, encoding, validation and counting: the one decoder every folder
// uses, and the conversions between byte offsets and code-point offsets that
// text positions need. Builds on nothing but the standard library.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace text_util {

// One decoded code point: its value and its length in bytes. Length 0 marks
// a malformed sequence.
struct CodePoint {
    char32_t value = 0;
    size_t length = 0;
};

// Decodes the sequence starting at `text[i]` (i < text.size()). Strict: an
// overlong form, a surrogate, a value above U+10FFFF, a stray continuation
// byte or a cut sequence is malformed. Inline: scanners call it per byte.
inline CodePoint decode_at(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    const unsigned char c = byte(0);
    if (c < 0x80) return {c, 1};
    const size_t left = text.size() - i;
    if (c >= 0xC2 && c <= 0xDF) {
        if (left < 2 || !continuation(byte(1))) return {};
        return {static_cast<char32_t>((c & 0x1Fu) << 6 | (byte(1) & 0x3Fu)), 2};
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !continuation(byte(1)) || !continuation(byte(2))) return {};
        if (c == 0xE0 && byte(1) < 0xA0) return {};  // overlong
        if (c == 0xED && byte(1) > 0x9F) return {};  // surrogate
        return {
            static_cast<char32_t>((c & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu)),
            3};
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !continuation(byte(1)) || !continuation(byte(2)) || !continuation(byte(3)))
            return {};
        if (c == 0xF0 && byte(1) < 0x90) return {};  // overlong
        if (c == 0xF4 && byte(1) > 0x8F) return {};  // above U+10FFFF
        return {static_cast<char32_t>((c & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 |
                                      (byte(2) & 0x3Fu) << 6 | (byte(3) & 0x3Fu)),
                4};
    }
    return {};
}

// Writes the UTF-8 form of `c` (a Unicode scalar value) at `out`, which has
// room for four bytes; returns its length.
inline size_t encode(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | c >> 6);
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | c >> 12);
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | c >> 18);
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// Whether `text` is well-formed UTF-8 (decode_at's rules).
bool valid_utf8(std::string_view text);

// Calls `accept` for every code point of `text`, stopping at the first
// false; false when `accept` returned false or the text is not UTF-8.
template <class F>
bool all_code_points(std::string_view text, F&& accept) {
    for (size_t i = 0; i < text.size();) {
        CodePoint point = decode_at(text, i);
        if (point.length == 0 || !accept(point.value)) return false;
        i += point.length;
    }
    return true;
}

// The calls below take valid UTF-8 (every text inside the system is).

// Code points in `text`.
size_t code_point_count(std::string_view text);
// UTF-16 code units of `text`: code points above U+FFFF count two.
size_t utf16_length(std::string_view text);
// The byte offset at which code point number `index` starts (text.size()
// for index == the count); none past the end.
std::optional<size_t> byte_offset(std::string_view text, size_t index);
// The number of code points before byte offset `offset`; none when the
// offset is past the end or inside a sequence.
std::optional<size_t> code_point_offset(std::string_view text, size_t offset);

}  // namespace text_util

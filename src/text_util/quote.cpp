#include "text_util/quote.hpp"

#include <cstdio>

#include <unicode/uchar.h>

#include "text_util/utf8.hpp"

namespace text_util {
namespace {

// The escape of a character every style writes the same way, or null.
const char* common_escape(char32_t c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\t':
            return "\\t";
        case '\r':
            return "\\r";
        case '\n':
            return "\\n";
        default:
            return nullptr;
    }
}

void append_hex(std::string& out, uint32_t value) {
    // The widest value, 0xffffffff, prints as twelve characters plus the terminating NUL, so 16
    // bytes always suffice.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", value);
    out += buffer;
}

bool unprintable(char32_t c) {
    auto u = static_cast<UChar32>(c);
    int8_t type = u_charType(u);
    // Marks are escaped whatever their printability. The plain space is exempted from the print
    // test explicitly, so it stays as itself.
    return u_iscntrl(u) || type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK ||
           type == U_COMBINING_SPACING_MARK || (c != ' ' && !u_isprint(u));
}

bool debug_escaped(char32_t c) {
    auto u = static_cast<UChar32>(c);
    // The listed general categories are always escaped, and a space separator is escaped unless it
    // is U+0020. Every other category is escaped only when it has the Grapheme_Extend property.
    switch (u_charType(u)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return c != ' ';
        default:
            return u_hasBinaryProperty(u, UCHAR_GRAPHEME_EXTEND);
    }
}

void quote_bytes(std::string& out, std::string_view text) {
    for (char byte : text) {
        auto c = static_cast<unsigned char>(byte);
        if (const char* escape = common_escape(c))
            out += escape;
        else if (c < 0x20)
            append_hex(out, c);
        else
            out += byte;
    }
}

void quote_path(std::string& out, std::string_view text) {
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

void quote_code_points(std::string& out, std::string_view text, QuoteStyle style) {
    for (size_t i = 0; i < text.size();) {
        CodePoint point = decode_at(text, i);
        if (point.length == 0) {
            append_hex(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        char32_t c = point.value;
        if (const char* escape = common_escape(c))
            out += escape;
        else if (c == 0)
            out += "\\0";
        else if (style == QuoteStyle::Printable ? unprintable(c) : debug_escaped(c))
            append_hex(out, static_cast<uint32_t>(c));
        else
            out.append(text.substr(i, point.length));
        i += point.length;
    }
}

}  // namespace

std::string quoted(std::string_view text, QuoteStyle style) {
    std::string out = "\"";
    // The Path style copies control bytes raw, so the quoted path reads back as the exact bytes.
    if (style == QuoteStyle::Bytes)
        quote_bytes(out, text);
    else if (style == QuoteStyle::Path)
        quote_path(out, text);
    else
        quote_code_points(out, text, style);
    out += '"';
    return out;
}

}  // namespace text_util

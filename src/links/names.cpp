/*
 * Checks and derives names using ICU character properties. alphabetic uses the Unicode Alphabetic
 * property and numeric any general category N. name_value refuses empty names and names with
 * whitespace, simple_identifier accepts the form a REF field takes, and bookmark_name rewrites
 * arbitrary text into a valid name.
 */
#include "links/names.hpp"

#include <unicode/uchar.h>

#include "text_util/chars.hpp"
#include "text_util/utf8.hpp"

namespace links {
namespace {

// Bookmark names Word accepts are at most this many characters.
constexpr size_t kMaxBookmarkName = 40;

bool alphanumeric(char32_t c) { return alphabetic(c) || numeric(c); }

}  // namespace

bool alphabetic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

Result<void> name_value(std::string_view name) {
    bool spaced =
        !text_util::all_code_points(name, [](char32_t c) { return !text_util::unicode_space(c); });
    if (name.empty() || spaced)
        return std::unexpected(
            Error::invalid("Bookmark name requires a nonempty string without whitespace"));
    return {};
}

bool simple_identifier(std::string_view name) {
    bool first = true;
    bool valid = text_util::all_code_points(name, [&](char32_t c) {
        // '_' is accepted in any position; otherwise the first code point must be alphabetic and
        // the later ones alphanumeric. Example: "_1a" passes and "1a" fails.
        bool ok = c == U'_' || (first ? alphabetic(c) : alphanumeric(c));
        first = false;
        return ok;
    });
    return !name.empty() && valid;
}

std::string bookmark_name(std::string_view text) {
    std::string out;
    size_t count = 0;
    auto push = [&](char32_t c) {
        char buffer[4];
        out.append(buffer, text_util::encode(c, buffer));
        ++count;
    };
    text_util::CodePoint first =
        text.empty() ? text_util::CodePoint{} : text_util::decode_at(text, 0);
    // Example: "3 Items" becomes "B3_Items". The added "B" counts toward the 40, leaving 39 for
    // the text, and empty text gives just "B".
    if (first.length == 0 || !alphabetic(first.value)) push(U'B');
    for (size_t i = 0; i < text.size() && count < kMaxBookmarkName;) {
        text_util::CodePoint point = text_util::decode_at(text, i);
        if (point.length == 0) {  // not UTF-8: never from Python, kept safe anyway
            push(U'_');
            ++i;
            continue;
        }
        push(point.value == U'_' || alphanumeric(point.value) ? point.value : U'_');
        i += point.length;
    }
    return out;
}

}  // namespace links

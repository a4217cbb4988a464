// Quoting text inside messages: the text between double quotes, with quotes,
// backslashes, line breaks, tabs and characters that would not read as
// themselves escaped. Each kind of message has its own fixed rule for what
// counts as unreadable, so the style is part of the message's text.
#pragma once

#include <string>
#include <string_view>

namespace text_util {

enum class QuoteStyle {
    // Byte by byte: other bytes below 0x20 become \u{x} (NUL too), every
    // other byte is kept. For the diagnostic text of internal faults.
    Bytes,
    // By code point: NUL becomes \0; controls, format characters, line and
    // paragraph separators, marks (Mn, Mc, Me) and unprintable characters
    // become \u{x}. For names in XML messages.
    Printable,
    // By code point: NUL becomes \0; controls, format characters,
    // surrogates, private-use and unassigned code points, line and paragraph
    // separators, space separators other than U+0020 and Grapheme_Extend
    // characters become \u{x}; a malformed byte becomes \u{byte}. For values
    // in typed-setter messages.
    Debug,
    // Byte by byte: only `"` and `\` are escaped. For file-system paths in
    // input/output errors, which must read back as the exact path.
    Path,
};

// `text` between double quotes, escaped by `style`.
std::string quoted(std::string_view text, QuoteStyle style);

}  // namespace text_util

// Turning input bytes into the one UTF-8 buffer the tokenizer scans: the
// encoding is chosen by the byte-order mark or by the UTF-16 form of a
// leading "<?" (never by the declaration), decoding is strict, and the text
// is checked for XML's legal characters in the same pass. tokenizer.hpp
// scans the result; parser.hpp builds a Document from it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace xml {

// Input bytes xml::decode accepts, and the most decoded text it produces
// before it stops (one byte more, so that an oversized text is recognised).
inline constexpr size_t kMaxInputBytes = size_t{1} << 25;  // 32 MiB
inline constexpr size_t kDecodeStop = kMaxInputBytes + 1;

inline constexpr std::string_view kUtf8 = "UTF-8";
inline constexpr std::string_view kUtf16Le = "UTF-16LE";
inline constexpr std::string_view kUtf16Be = "UTF-16BE";

// Counts that bound what a parse of a text creates: `<` bytes, `</` and
// `><` pairs, and `=` bytes.
struct MarkupCounts {
    size_t opens = 0, closes = 0, adjacent = 0, equals = 0;

    // Nodes: every node but a text run begins at a `<` not followed by `/`;
    // a text run ends before a `<` or at the end, and rarely right after a
    // `>` (only a CDATA section or a literal `>` at its end puts one there),
    // so this is an upper bound but for those, where a parse grows the
    // array instead.
    size_t nodes() const { return (opens - closes) + (opens + 1 - adjacent); }
    bool operator==(const MarkupCounts&) const = default;
};

// The counts of `text`, in one pass.
MarkupCounts markup_counts(std::string_view text);

// The decoded text and the name of the encoding it was decoded from. The
// string's terminating NUL is the scanners' end sentinel: a checked text
// holds no other NUL.
struct Decoded {
    std::string text;
    std::string_view encoding;  // kUtf8, kUtf16Le or kUtf16Be
    // The input is UTF-8 without a byte-order mark and was not copied: the
    // decoded text is the input itself (`text` stays empty).
    bool in_place = false;
    // UTF-8 input: the counts of the decoded text, gathered by the pass that
    // checked (and copied) it.
    std::optional<MarkupCounts> counts;
};

// Detects the encoding, decodes strictly and checks every character:
// "XML exceeds the 32 MiB input limit", "cannot decode input using {name}",
// "stream did not contain valid UTF-8", then the check_text refusals.
// Without `copy`, UTF-8 input without a byte-order mark is checked only (see
// Decoded::in_place); `bytes` must then end in a NUL, as a std::string does.
Result<Decoded> decode(std::string_view bytes, bool copy = true);

// check_value for a text that may not be valid UTF-8 yet, at scanning speed:
// "XML exceeds the 32 MiB limit", then "Illegal XML character" (malformed
// UTF-8 counts as illegal here; decode reports it as a decoding failure
// first).
Result<void> check_text(std::string_view text);

}  // namespace xml

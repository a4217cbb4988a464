// Word segmentation by the default word boundaries of Unicode Standard Annex
// #29 (no dictionaries): every stretch between two boundaries is one token,
// so the tokens of a text joined together give back the text. The property
// table is generated at build time from the Unicode Character Database
// (tools/generate_word_break.py).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace text_util {

// Word_Break values; the numbering is the generator's.
enum class WordBreak : uint8_t {
    Other,
    CR,
    LF,
    Newline,
    Extend,
    ZWJ,
    RegionalIndicator,
    Format,
    Katakana,
    HebrewLetter,
    ALetter,
    SingleQuote,
    DoubleQuote,
    MidNumLet,
    MidLetter,
    MidNum,
    Numeric,
    ExtendNumLet,
    WSegSpace,
};

WordBreak word_break(char32_t c);

// The byte offsets of the word boundaries of `text` (valid UTF-8) strictly
// inside it, in order; the start and the end are boundaries too.
std::vector<size_t> word_boundaries(std::string_view text);

}  // namespace text_util

// The word-level text diff inside a changed region: region texts laid out
// from consecutive paragraphs ("\n" where a paragraph is followed by a
// sibling paragraph), and their diff token by token (the default word
// boundaries of Unicode) as code-point ranges.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "xml/document.hpp"

namespace compare {

struct Opcode {
    size_t old_start = 0, old_end = 0;  // code points, end exclusive
    size_t new_start = 0, new_end = 0;
    bool equal = false;
};

Result<std::string> tokens(const xml::Document& document, std::span<const xml::NodeId> paragraphs);
std::vector<Opcode> opcodes(std::string_view old_text, std::string_view new_text);

}  // namespace compare

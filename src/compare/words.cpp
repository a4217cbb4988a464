/*
 * Builds the texts of a changed region and diffs them word by word. tokens joins the text
 * projections of the given paragraphs, adding a newline after a paragraph only when its next
 * element sibling is another w:p. opcodes cuts both texts at word boundaries, maps equal tokens to
 * equal integer codes through one shared table, diffs the two code sequences, and turns the token
 * ranges back into code-point offsets.
 */
#include "compare/words.hpp"

#include <unordered_map>

#include "compare/diff.hpp"
#include "definitions/elements.hpp"
#include "text/projection.hpp"
#include "text_util/utf8.hpp"
#include "text_util/word_break.hpp"

namespace compare {
namespace {

struct Tokens {
    std::vector<uint32_t> codes;
    std::vector<size_t> lengths;  // code points per token
};

// Codes are handed out in order of first appearance over both texts, so the
// codes (and the diff) do not depend on how the table hashes.
Tokens tokenize(std::string_view text, std::unordered_map<std::string_view, uint32_t>& codes) {
    Tokens result;
    size_t start = 0;
    auto add = [&](size_t end) {
        const std::string_view token = text.substr(start, end - start);
        // emplace leaves an existing entry alone, so a token already seen in either text keeps its
        // code; a new token gets the table's current size, so the codes run 0, 1, 2 in order.
        auto [entry, added] = codes.emplace(token, uint32_t(codes.size()));
        result.codes.push_back(entry->second);
        result.lengths.push_back(text_util::code_point_count(token));
        start = end;
    };
    for (size_t boundary : text_util::word_boundaries(text)) add(boundary);
    // Text after the last reported boundary still becomes a final token, so every character falls
    // into some token.
    if (start < text.size()) add(text.size());
    return result;
}

}  // namespace

Result<std::string> tokens(const xml::Document& document, std::span<const xml::NodeId> paragraphs) {
    std::string text;
    for (xml::NodeId p : paragraphs) {
        text::Projection projection = TRY(text::paragraph(document, p, false, false));
        text += projection.text;
        TRY(document.check(p));
        auto parent = document.parent(p);
        if (!parent) return std::unexpected(Error::invalid("Expected a contained block"));
        TRY(document.check(*parent));
        for (auto next = document.next_sibling(p); next; next = document.next_sibling(*next)) {
            if (document.kind(*next) != xml::NodeKind::Element) continue;
            // Only the first element sibling decides; non-element siblings are skipped, and any
            // other element, such as a table, adds no newline.
            if (text::is(document, *next, "p")) text += '\n';
            break;
        }
    }
    return text;
}

std::vector<Opcode> opcodes(std::string_view old_text, std::string_view new_text) {
    // Both texts share one table, so the same word in old and new gets the same code; the keys are
    // views into the two input strings.
    std::unordered_map<std::string_view, uint32_t> codes;
    const Tokens a = tokenize(old_text, codes);
    const Tokens b = tokenize(new_text, codes);
    std::vector<Opcode> result;
    // Offsets are running totals, so each opcode starts where the previous one ended. For example,
    // tokens of 3, 1 and 5 code points under one operation give [0, 9).
    size_t old_at = 0, new_at = 0;
    for (const Operation& op : diff(a.codes, b.codes)) {
        Opcode code{old_at, old_at, new_at, new_at, op.equal};
        for (size_t i = op.old_start; i < op.old_end; ++i) code.old_end += a.lengths[i];
        for (size_t j = op.new_start; j < op.new_end; ++j) code.new_end += b.lengths[j];
        old_at = code.old_end;
        new_at = code.new_end;
        result.push_back(code);
    }
    return result;
}

}  // namespace compare

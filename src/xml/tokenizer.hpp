// The streaming XML tokenizer and attribute reader. They scan one checked
// UTF-8 buffer (decode.hpp) with byte-class tables, hand out views into it
// and copy nothing; parser.hpp turns their tokens into a Document.
//
// Refusals carry the tokenizer's own texts: a kind prefix ("syntax error: ",
// "ill-formed document: ", "invalid character reference: ") and a fixed
// sentence; the attribute reader's texts have no prefix and name byte
// offsets in the tag text (0 is the first byte of the element name):
// - "attribute key must be directly followed by `=` or space": where the `=`
//   was expected, the first byte after the key and the whitespace after it
//   (the tag's length when the tag ends there);
// - "`=` must be followed by an attribute value": where the value was
//   expected, after the `=` and its whitespace (always the tag's length);
// - "attribute value must be enclosed in ...": the first byte of the value;
// - "missing closing quote ...": where the closing quote was expected, the
//   tag's length;
// - "duplicated attribute, previous declaration at position N": the first
//   byte of the repeated name, then of its first occurrence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "xml/hash.hpp"

namespace xml {

enum class TokenKind : uint8_t {
    End,          // end of input
    Start,        // text: the tag between `<` and `>`
    Empty,        // text: the tag between `<` and `/>`
    Close,        // text: the end tag's name, trailing whitespace dropped
    Text,         // text: raw character data, never empty
    CData,        // text: the section's content
    Reference,    // text: what lies between `&` and `;`
    Comment,      // text: the content between `<!--` and `-->`
    Instruction,  // text: between `<?` and `?>`
    Declaration,  // text: between `<?` and `?>`, beginning "xml"
    Doctype,      // text: after `<!DOCTYPE` up to the closing `>`
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;
    // Byte offset of the token's first byte; 0 is the first byte after a
    // leading U+FEFF, which the tokenizer skips.
    size_t position = 0;
    // Start and Empty: bytes of the element name at the front of `text`.
    size_t name_size = 0;
    // The text holds a CR and needs end-of-line normalisation.
    bool carriage_return = false;
    // Text only: the raw text holds "]]>".
    bool cdata_end = false;
    // Start and Empty: the tag's attributes were read with it and all have
    // the plain shape (see Tokenizer::attributes); otherwise the caller reads
    // them from `text` with an AttributeReader.
    bool attributes_read = false;
};

// One attribute as the reader found it.
struct RawAttribute {
    std::string_view name;   // raw qualified name
    std::string_view value;  // raw value between the quotes
    size_t position = 0;     // offset of the name in the tag text
    // Noted while reading, so callers need not scan again: the name holds
    // a quote or the value a `<` (shapes a quote-only scan reads
    // differently), and the value holds a byte normalisation changes.
    bool odd = false;
    bool normalizes = false;
};

// Tokens of one buffer in document order. Checks end-tag names against the
// open start tags and refuses "--" in comments.
class Tokenizer {
public:
    // `text` must be followed by a NUL and hold no other NUL (every checked
    // text in a std::string qualifies): the NUL is the scanners' end mark.
    // With `read_attributes`, a start tag's attributes are read in the same
    // pass that finds its end, when they all have the plain shape.
    explicit Tokenizer(std::string_view text, bool read_attributes = false);

    Result<Token> next();

    // The attributes of the last Start or Empty token whose attributes_read
    // is set, in source order. Plain shape: a name free of quotes, `<`, `>`,
    // `/` and `=`, then `=` (whitespace allowed around it), then a quoted
    // value without `<`, then whitespace or the tag's end. Repeated raw
    // names are not looked for: a caller finding two attributes of one
    // expanded name reads the tag again with an AttributeReader.
    const std::vector<RawAttribute>& attributes() const { return attributes_; }
    // Whether a value of attributes() needs normalising.
    bool attributes_normalize() const { return attributes_normalize_; }

private:
    const char* plain_tag(const char* p, size_t& name_size);
    Result<Token> markup(const char* p);
    Result<Token> bang(const char* p);
    Result<Token> instruction(const char* p);
    Result<Token> close_tag(const char* p);
    Result<Token> start_tag(const char* p);
    size_t offset(const char* p) const { return static_cast<size_t>(p - base_); }

    const char* base_;
    const char* p_;
    const char* end_;
    std::vector<std::string_view> open_;  // names of the open start tags
    bool read_attributes_;
    std::vector<RawAttribute> attributes_;
    bool attributes_normalize_ = false;
};

// Reads a tag's attributes in XML mode: each needs `=` and a quoted value,
// and a raw name may occur once per tag. The reader keeps the names it has
// seen for the duplicate check (a hash index once a tag has many, so a tag
// with a million attributes costs linear time). Reusable across tags.
class AttributeReader {
public:
    AttributeReader() = default;
    AttributeReader(std::string_view tag, size_t offset) : tag_(tag), pos_(offset) {}
    // Starts on another tag, keeping the allocated room.
    void reset(std::string_view tag, size_t offset);
    // The next attribute into `out`; false when none is left.
    Result<bool> next(RawAttribute& out);
    // Offset just past the last value read.
    size_t position() const { return pos_; }

private:
    // Names compared one by one below this count, through the index above.
    static constexpr size_t kLinearNames = 16;
    std::optional<size_t> seen(std::string_view name, uint64_t hash) const;

    std::string_view tag_;
    size_t pos_ = 0;
    std::vector<std::pair<std::string_view, size_t>> seen_;  // name, position
    FlatIndex index_;                                        // hash_text(name) -> place in seen_
};

// Normalises a raw attribute value (TAB, LF, CR and CR LF become one space;
// references are replaced and their characters left as they are). Returns
// false when the value needs no change (`out` untouched), else appends the
// normalised value to `out`. Refusals: the reference texts above, then
// "Illegal XML character" for a referenced character XML does not allow.
Result<bool> normalize_attribute(std::string_view raw, std::string& out);

// The code point of a character reference, given what follows the `#`
// ("65", "x41"); refusals carry the "invalid character reference: " texts.
Result<uint32_t> char_reference(std::string_view number);

// The character of one of the five predefined entities, or 0.
char predefined_entity(std::string_view name);

// XML's Char production for one code point.
constexpr bool legal_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void append_utf8(std::string& out, uint32_t c);

}  // namespace xml

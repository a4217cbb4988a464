// Bytes to Document: decoding (decode.hpp), tokenizing (tokenizer.hpp) and
// building the tree through the Document's builder calls, in one pass over
// one decoded buffer that the document keeps, so that texts and unchanged
// attribute values are views into it. Strict: anything the tree cannot hold
// without loss is refused with an Invalid error, and nothing survives a
// refusal.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "xml/decode.hpp"
#include "xml/document.hpp"

namespace xml {

// Decodes and parses `bytes`: "XML exceeds the input byte limit" above
// `limit` bytes of input, "XML exceeds the decoded byte limit" above `limit`
// bytes of decoded text; `depth` bounds element nesting (the message always
// names 256).
Result<Document> parse_bytes_limited(std::string_view bytes, size_t limit, size_t depth);

// The same, for input held in a shared buffer: UTF-8 input without a
// byte-order mark is parsed in place, and the document keeps a reference to
// the buffer instead of a copy.
Result<Document> parse_shared(std::shared_ptr<const std::string> bytes, size_t limit, size_t depth);

// parse_shared for input the caller keeps: copies it once, checking and
// counting it in the same pass, and sets `input` to a shared copy of the
// exact input bytes (for UTF-8 input without a byte-order mark, the buffer
// the document itself keeps). The refusals and their order are
// parse_shared's.
Result<Document> parse_copy(std::string_view bytes, size_t limit, size_t depth,
                            std::shared_ptr<const std::string>& input);

// Parses decoded UTF-8 text; `encoding` is only what the declaration's
// encoding is compared with ("UTF-8", "UTF-16LE", "UTF-16BE").
Result<Document> parse_encoded(std::string_view text, std::string_view encoding, size_t depth);

// The attributes of a tag as (raw qualified name, normalised value) pairs in
// source order. `tag` is what lies between `<` and `>` (without the `/` of
// an empty-element tag); `offset` is where the attributes start.
Result<std::vector<std::pair<std::string, std::string>>> attributes(std::string_view tag,
                                                                    size_t offset);

// CR LF, then every remaining CR, become LF.
std::string normalize_eols(std::string_view text);

// A processing instruction's target and data: "Invalid or reserved XML
// processing-instruction target", "Processing instruction contains '?>'",
// and check_value's refusals on the data.
Result<void> check_pi(std::string_view target, std::string_view data);

}  // namespace xml

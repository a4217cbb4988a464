// XML bytes: parse with the limits every tree made from bytes gets; when
// that succeeds, the tree must serialise and what it writes must parse. A
// parsed tree may hold what no writing reads back as itself (an empty CDATA
// section is an empty text node, written as nothing), so the writer's
// promise is for a written tree: after one normalising round, each writing
// reads back and writes again to the same bytes. Anything else is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "xml/parser.hpp"
#include "xml/xml.hpp"

namespace {

// Reads back what the serialiser wrote and writes that tree again; both
// steps must succeed.
std::string rewrite(std::string_view written) {
    auto tree = xml::parse_bytes_limited(written, xml::kMaxXmlBytes, xml::kMaxDepth);
    if (!tree) __builtin_trap();
    auto again = xml::Document::serialize(*tree);
    if (!again) __builtin_trap();
    return std::move(*again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = xml::parse_bytes_limited(input, xml::kMaxXmlBytes, xml::kMaxDepth);
    if (!parsed) return 0;
    auto first = xml::Document::serialize(*parsed);
    if (!first) __builtin_trap();  // a parsed tree always serialises
    const std::string normalised = rewrite(*first);
    if (rewrite(normalised) != normalised) __builtin_trap();
    return 0;
}

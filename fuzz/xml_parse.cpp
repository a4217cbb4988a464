// XML bytes: parse with the limits every tree made from bytes gets; when
// that succeeds, the serialisation must parse again and serialise to the
// same bytes (a fixed point after one round). Anything else is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/parser.hpp"
#include "xml/xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto parsed = xml::parse_bytes_limited(input, xml::kMaxXmlBytes, xml::kMaxDepth);
    if (!parsed) return 0;
    auto first = xml::Document::serialize(*parsed);
    if (!first) __builtin_trap();  // a parsed tree always serialises
    auto again = xml::parse_bytes_limited(*first, xml::kMaxXmlBytes, xml::kMaxDepth);
    if (!again) __builtin_trap();
    auto second = xml::Document::serialize(*again);
    if (!second || *second != *first) __builtin_trap();
    return 0;
}

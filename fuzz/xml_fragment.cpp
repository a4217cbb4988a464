// Fragment bytes: insert them as content of an element of a small tree
// with namespace bindings in scope; when they parse as a document, also
// attach its document element where the schema order puts it (which then
// reorders the attached subtree). Each result must serialise and parse.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/order.hpp"
#include "xml/parser.hpp"
#include "xml/xml.hpp"

namespace {

constexpr std::string_view kHost =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns=\"urn:d\">"
    "<w:body><w:p><w:r><w:t>a</w:t></w:r></w:p><w:sectPr/></w:body></w:document>";

xml::Xml host() {
    auto made = xml::Xml::create(std::string(kHost));
    if (!made) __builtin_trap();
    return *made;
}

xml::NodeId body(const xml::Xml& handle) {
    auto read = handle.read();
    if (!read) __builtin_trap();
    auto child = (*read)->first_element_child((*read)->root());
    if (!child || !*child) __builtin_trap();
    return **child;
}

void check_serialises(const xml::Xml& handle) {
    auto bytes = handle.to_bytes();
    if (!bytes) __builtin_trap();
    if (!xml::parse_bytes_limited(*bytes, xml::kMaxXmlBytes, xml::kMaxDepth)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    {
        xml::Xml handle = host();
        xml::NodeId parent = body(handle);
        (void)handle.edit([&](xml::Document& d) -> Result<std::vector<xml::NodeId>> {
            return xml::Xml::insert_fragment(d, parent, 1, input, std::nullopt);
        });
        check_serialises(handle);
    }
    auto parsed = xml::parse_bytes_limited(input, xml::kMaxXmlBytes, xml::kMaxDepth);
    if (!parsed) return 0;
    xml::Xml handle = host();
    (void)handle.attach_document(body(handle), *parsed, std::nullopt, schema::placement());
    check_serialises(handle);
    return 0;
}

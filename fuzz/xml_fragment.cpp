// Fragment bytes: insert them as the content of an element of a small tree
// with namespace bindings in scope, then serialise the result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "xml/parser.hpp"
#include "xml/xml.hpp"

namespace {

constexpr std::string_view kHost =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns=\"urn:d\">"
    "<w:body><w:p><w:r><w:t>a</w:t></w:r></w:p></w:body></w:document>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto host = xml::Xml::create(std::string(kHost));
    if (!host) __builtin_trap();
    auto inserted = host->edit([&](xml::Document& d) -> Result<std::vector<xml::NodeId>> {
        auto body = TRY(d.first_element_child(d.root()));
        if (!body) panic("host without a body");
        return xml::Xml::insert_fragment(d, *body, 1, input, std::nullopt);
    });
    auto bytes = host->to_bytes();
    if (!bytes) __builtin_trap();  // whether the insert succeeded or not
    if (inserted) {
        auto again = xml::parse_bytes_limited(*bytes, xml::kMaxXmlBytes, xml::kMaxDepth);
        if (!again) __builtin_trap();
    }
    return 0;
}

// Styles: the w:style definitions of the styles part, listed, looked up by
// id, found by display name, added, and applied to a paragraph, run or
// table. A Style names one w:style element by node id in the styles part's
// shared tree; it never copies it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/xml.hpp"

namespace definitions {

inline constexpr std::string_view kStylesClass = "StyleDefinitionsPart";

struct Style {
    package::Package package;
    xml::Xml xml;
    xml::NodeId node = 0;

    // w:styleId; none when absent.
    Result<std::optional<std::string>> id() const;
    // w:type; "paragraph" when absent.
    Result<std::string> kind() const;
    // The w:val of the unique w:name child; none without one.
    Result<std::optional<std::string>> name() const;
    // Makes the element `id` of `target` (a part of the style's package)
    // refer to this style.
    Result<void> apply(const xml::Xml& target, xml::NodeId id) const;
};

// (target element, properties element, reference element) of a kind.
struct StyleTarget {
    std::string_view element;
    std::string_view properties;
    std::string_view reference;
};
Result<StyleTarget> style_target(std::string_view kind);

// The unique w:style child of the root with that w:styleId: Missing (the
// id), Invalid "Multiple style IDs".
Result<xml::NodeId> style_lookup(const xml::Document& document, std::string_view style_id);

Result<Style> style_add(const package::Package& package, std::string_view style_id,
                        std::optional<std::string_view> display_name, std::string_view kind,
                        std::optional<std::string_view> based_on,
                        std::span<const std::string_view> paragraph,
                        std::span<const std::string_view> run);
Result<Style> style_get(const package::Package& package, std::string_view style_id);
Result<std::optional<Style>> style_find(const package::Package& package,
                                        std::string_view display_name,
                                        std::optional<std::string_view> kind);
Result<std::vector<Style>> style_items(const package::Package& package);

}  // namespace definitions

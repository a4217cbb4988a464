// Core properties: the package-level part (reached by the package
// relationship of the core-properties type, not through the part catalogue)
// whose document element holds title, author, dates and the like, one
// element per property. Properties names the sixteen known properties,
// finds or creates the part and reads, writes, lists and removes single
// properties. `find` and `child_names` are shared with the settings
// (settings.hpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace properties {

inline constexpr std::string_view kCoreType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view kCoreContentType =
    "application/vnd.openxmlformats-package.core-properties+xml";
inline constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// The prefix ("dc", "dcterms" or "cp") of a known property; Missing
// "Unknown core property {}" for any other name.
Result<std::string_view> core_prefix(std::string_view name);

// A childless element `prefix:local` whose scope binds only `prefix` (the
// prefix's URI from the schema data, or no namespace when it has none).
xml::Element element(std::string_view prefix, std::string_view local);

// The one element child of the document element named (uri, local); Invalid
// "Multiple {} values" when there are several; Stale for a dead root.
Result<std::optional<xml::NodeId>> find(const xml::Document& document, std::string_view uri,
                                        std::string_view local);

// The names `name_of` gives the children of the document element of
// `handle`'s tree, in document order, skipping children it gives none; empty
// without a tree; Stale for a dead root.
Result<std::vector<std::string>> child_names(
    const std::optional<xml::Xml>& handle,
    const std::function<std::optional<std::string_view>(const xml::Document&, xml::NodeId)>&
        name_of);

class Properties {
public:
    explicit Properties(package::Package package) : package_(std::move(package)) {}

    // The core-properties part's shared tree, created when missing and
    // `create` is set; none otherwise.
    static Result<std::optional<xml::Xml>> xml(const package::Package& package, bool create);

    Result<std::string> get(std::string_view name) const;
    Result<void> set(std::string_view name, std::string_view value) const;
    Result<std::vector<std::string>> keys() const;
    Result<void> remove(std::string_view name) const;

private:
    package::Package package_;
};

}  // namespace properties

// The hyperlinks of one story and the rules of their relationships. A
// hyperlink points to a bookmark (w:anchor) or to an external target
// through a relationship of the part that holds the story (r:id). One
// relationship serves every hyperlink of a part with the same external
// target; retargeting rewrites it in place when its hyperlink was the only
// user, and a relationship nobody uses any more is released.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "text/story.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace links {

using xml::NodeId;

inline constexpr std::string_view kHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr std::string_view kStrictHyperlinkType =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/hyperlink";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A hyperlink addition checked under shared access: valid only for the
// tree revision the range was made on.
struct PreparedHyperlink {
    text::Selection selection;
    uint64_t revision = 0;
    xml::Document shell;
    std::shared_ptr<text::ProjectionCache> cache;  // the range's
};

struct Hyperlinks {
    std::optional<std::string> claimed;  // the part named at construction, as given
    text::Story story;
    package::Package package;

    // The part whose loaded tree is the story's, checked against the claim.
    Result<std::string> owner() const;
    Result<std::optional<std::string>> find_external(std::string_view source,
                                                     std::string_view target) const;
    Result<std::string> external_relationship(std::string_view source,
                                              std::string_view target) const;
    Result<std::string> external_id(std::string_view target,
                                    std::optional<std::string_view> part) const;
    // The bare w:hyperlink with its target attribute.
    Result<xml::Document> shell(std::string_view target,
                                std::optional<std::string_view> part) const;
    // Elements of the story's tree carrying an attribute whose value is `id`.
    Result<size_t> references(std::string_view id) const;
    Result<void> release(std::string_view source,
                         const std::optional<package::Relationship>& old) const;

    Result<std::vector<NodeId>> items() const;
    // The checks of add and the bare element (an external target's
    // relationship is found or added here).
    Result<PreparedHyperlink> prepare_add(const text::Range& span, std::string_view target) const;
    // The edit step of add: Stale when the tree moved since the preparation;
    // the room is checked before the first change.
    Result<NodeId> apply_add(const PreparedHyperlink& prepared) const;
    // Wraps the text of `span` in a new hyperlink; its node id.
    Result<NodeId> add(const text::Range& span, std::string_view target) const;
    Result<xml::Xml> build(std::string_view target, const std::vector<std::string_view>& children,
                           std::optional<std::string_view> part) const;
};

struct Hyperlink {
    Hyperlinks links;
    NodeId element = 0;

    Result<std::optional<package::Relationship>> relationship() const;
    Result<std::string> text() const;
    Result<std::optional<std::string>> anchor() const;
    Result<std::optional<std::string>> target() const;
    Result<void> set_target(std::string_view value) const;
    // Unwraps the hyperlink: its children take its place in the paragraph.
    Result<void> remove() const;
};

}  // namespace links

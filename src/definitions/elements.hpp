// WordprocessingML element helpers: recognising W elements (elements of the
// transitional main namespace, whatever their prefix), finding their
// children, reading and writing their attributes, building new empty
// elements and placing them in schema order. The text:: helpers only read
// (word_element only builds a value); the definitions:: helpers change the
// tree and run inside the caller's edit step. None of them locks a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace text {

using xml::NodeId;

inline constexpr std::string_view kWordNamespace =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kWord2010Namespace =
    "http://schemas.microsoft.com/office/word/2010/wordml";

// True when `node` is a live element of the main namespace named `local`.
bool is(const xml::Document& document, NodeId node, std::string_view local);
// The local name of a live W element; none for anything else.
std::optional<std::string_view> name(const xml::Document& document, NodeId node);
// The first W child named `local`; none when there is none or `parent` is dead.
std::optional<NodeId> child(const xml::Document& document, NodeId parent, std::string_view local);
// The only W child named `local`: "Multiple {} elements"; Stale for a dead parent.
Result<std::optional<NodeId>> unique_child(const xml::Document& document, NodeId parent,
                                           std::string_view local);
// Direct text children joined; "" for a dead node.
std::string text_of(const xml::Document& document, NodeId node);
// The ten zero-width marker names.
bool marker(std::string_view local);
// Succeeds when `node` is `story` or below it: "Target is outside this story".
Result<void> inside(const xml::Document& document, NodeId story, NodeId node);
// Whether `second` is the element sibling right after `first`.
Result<bool> adjacent(const xml::Document& document, NodeId first, NodeId second);

// A verdict on each element that depends on its name alone, computed at the
// first element of each interned name and remembered for the rest of a walk
// (a walk over a large tree meets few distinct names). `verdict` takes that
// first element; non-elements are false.
template <class Verdict>
class NameMemo {
public:
    NameMemo(const xml::Document& document, Verdict verdict)
        : document_(document), verdict_(std::move(verdict)) {}

    bool operator()(NodeId node) {
        if (!document_.live(node) || document_.kind(node) != xml::NodeKind::Element) return false;
        xml::NameId id = document_.name_id(node);
        if (id >= table_.size()) table_.resize(id + 1, kUnknown);
        if (table_[id] == kUnknown) table_[id] = verdict_(node) ? kYes : kNo;
        return table_[id] == kYes;
    }

private:
    static constexpr uint8_t kUnknown = 0, kNo = 1, kYes = 2;
    const xml::Document& document_;
    Verdict verdict_;
    std::vector<uint8_t> table_;
};

// Calls `visit` for every element of the subtree of `root` (a live node),
// `root` first, in document order; no list and no stack are built, so a
// walk over a large tree touches each node once.
template <class Visit>
void walk_elements(const xml::Document& document, NodeId root, Visit&& visit) {
    NodeId n = root;
    while (true) {
        bool element = document.kind(n) == xml::NodeKind::Element;
        if (element) visit(n);
        std::optional<NodeId> next = element ? document.first_child(n) : std::nullopt;
        // Up to the nearest ancestor below `root` that has a next sibling.
        for (NodeId at = n; !next && at != root;) {
            next = document.next_sibling(at);
            if (next) break;
            std::optional<NodeId> up = document.parent(at);
            if (!up) return;
            at = *up;
        }
        if (!next) return;
        n = *next;
    }
}

// A NameMemo true for W elements named `local`.
inline auto word_named(const xml::Document& document, std::string_view local) {
    return NameMemo(document,
                    [&document, local](NodeId node) { return is(document, node, local); });
}

// A standalone empty w:`local` with the bindings "", xml and w.
xml::Element word_element(std::string_view local);

}  // namespace text

namespace definitions {

using xml::NodeId;

Result<std::vector<NodeId>> children(const xml::Document& document, NodeId parent,
                                     std::string_view local);
std::optional<std::string_view> word_attribute(const xml::Document& document, NodeId node,
                                               std::string_view local);

// Appends a new empty w:`local` as the last child of `parent`.
Result<NodeId> append(xml::Document& document, NodeId parent, std::string_view local);
// append, then its w:val. Everything that can fail is checked before the
// element is added, so a refusal leaves the tree as it was.
Result<NodeId> append_value(xml::Document& document, NodeId parent, std::string_view local,
                            std::string_view value);
// Sets w:`local` unless the element already carries exactly `value`.
Result<void> set_word_attribute(xml::Document& document, NodeId node, std::string_view local,
                                std::string_view value);
// The unique W child named `local`, or a new one at its schema place.
Result<NodeId> ensure(xml::Document& document, NodeId parent, std::string_view local);
// ensure, then its w:val set unless already equal.
Result<NodeId> set_value(xml::Document& document, NodeId parent, std::string_view local,
                         std::string_view value);
// The shared tree of the declared part of `class_name` related from the main
// document part, created when `create` is set; none when there is none.
Result<std::optional<xml::Xml>> part_xml(const package::Package& package,
                                         std::string_view class_name, bool create);

}  // namespace definitions

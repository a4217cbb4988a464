// The Document's builder calls and low-level mutators, for the units of this
// folder only: the parser builds through them, fragment insertion and the
// Xml handle splice and clear with them, and the tree's own units share the
// helpers below. They skip the checks of the named operations (depth,
// capacity, names, namespace context), so nothing outside src/xml includes
// this header; other code edits through the named operations of
// document.hpp inside Xml::edit.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xml/document.hpp"

namespace xml {

struct DocumentInternals {
    // ---- builder calls (parser) ----
    static const char* keep(Document& d, std::string&& buffer) { return d.keep(std::move(buffer)); }
    static void keep_shared(Document& d, std::shared_ptr<const std::string> buffer) {
        d.keep_shared(std::move(buffer));
    }
    static Str store(Document& d, std::string_view text) { return d.store(text); }
    static Str borrowed(std::string_view text) { return Document::borrowed(text); }
    static Result<ScopeId> scope_with_checked(Document& d, ScopeId base,
                                              std::span<const Binding> declarations) {
        return d.scope_with_checked(base, declarations);
    }
    static Result<NameId> resolve_name(Document& d, ScopeId scope, std::string_view qname,
                                       bool attribute) {
        return d.resolve_name(scope, qname, attribute);
    }
    static Result<NodeId> add_element(Document& d, std::optional<NodeId> parent, NameId name,
                                      ScopeId scope, std::span<const StoredAttribute> attributes) {
        return d.add_element(parent, name, scope, attributes);
    }
    static Result<NodeId> add_text(Document& d, std::optional<NodeId> parent, Str text) {
        return d.add_text(parent, text);
    }
    // add_element and add_text for the parser's hot loop, inlined: the
    // caller has refused the slot limit already, `parent` (kNone: none) is
    // live, and the element's attributes are the last `attribute_count`
    // entries of attribute_pool().
    static constexpr uint32_t kNone = Document::kNil;
    static std::vector<StoredAttribute>& attribute_pool(Document& d) { return d.attributes_; }
    static NodeId append_element(Document& d, uint32_t parent, NameId name, ScopeId scope,
                                 size_t attribute_count) {
        Document::Slot& s = append(d, parent);
        s.kind = NodeKind::Element;
        s.name = name;
        s.scope = scope;
        d.retain_scope(scope);
        s.attr_first = static_cast<uint32_t>(d.attributes_.size() - attribute_count);
        s.attr_count = static_cast<uint32_t>(attribute_count);
        return static_cast<NodeId>(d.slots_.size() - 1);
    }
    static NodeId append_text(Document& d, uint32_t parent, Str text) {
        Document::Slot& s = append(d, parent);
        s.kind = NodeKind::Text;
        s.text = text;
        return static_cast<NodeId>(d.slots_.size() - 1);
    }
    static Result<NodeId> add_comment(Document& d, std::optional<NodeId> parent, Str text) {
        return d.add_comment(parent, text);
    }
    static Result<NodeId> add_pi(Document& d, std::optional<NodeId> parent, Str target, Str data) {
        return d.add_pi(parent, target, data);
    }
    static void set_declaration(Document& d, std::optional<Declaration> declaration) {
        d.set_declaration(std::move(declaration));
    }
    static void reserve(Document& d, size_t slots, size_t attributes) {
        d.reserve(slots, attributes);
    }
    static Result<void> set_root(Document& d) { return d.set_root(); }

    // ---- low-level mutators (fragments, the Xml handle) ----
    static void detach(Document& d, NodeId id) { d.detach(id); }
    static Result<NodeId> import(Document& d, const Document& source, NodeId id,
                                 std::optional<NodeId> parent) {
        return d.import(source, id, parent);
    }
    static void relink_before(Document& d, NodeId id, std::optional<NodeId> parent,
                              std::optional<NodeId> anchor) {
        d.relink_before(id, parent, anchor);
    }
    static Document with_dead_slots(size_t dead, uint64_t mutations) {
        return Document::with_dead_slots(dead, mutations);
    }
    static void clear_nodes(Document& d) { d.clear_nodes(); }

private:
    // new_slot and link_last without the checks.
    static Document::Slot& append(Document& d, uint32_t parent) {
        const auto id = static_cast<uint32_t>(d.slots_.size());
        Document::Slot& s = d.slots_.emplace_back();
        s.live = true;
        s.parent = parent;
        uint32_t& first = parent == Document::kNil ? d.top_first_ : d.slots_[parent].first;
        uint32_t& last = parent == Document::kNil ? d.top_last_ : d.slots_[parent].last;
        uint32_t& count = parent == Document::kNil ? d.top_count_ : d.slots_[parent].count;
        s.prev = last;
        if (last != Document::kNil)
            d.slots_[last].next = id;
        else
            first = id;
        last = id;
        ++count;
        d.touch();
        return s;
    }
};

// Helpers shared by the tree's own units (scopes.cpp).
// Bytes of every prefix and URI of `list`.
size_t bindings_bytes(const Bindings& list);
// The interning key of `list`, written into `key`.
void append_key(std::string& key, const Bindings& list);

}  // namespace xml

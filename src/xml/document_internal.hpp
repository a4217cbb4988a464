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
};

// Helpers shared by the tree's own units (scopes.cpp).
// Bytes of every prefix and URI of `list`.
size_t bindings_bytes(const Bindings& list);
// The interning key of `list`, written into `key`.
void append_key(std::string& key, const Bindings& list);

}  // namespace xml

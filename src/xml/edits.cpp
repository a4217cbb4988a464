// Edits: the named operations that change one document (attributes,
// namespaces, names, text, copy and move). Each checks what can fail before
// its first change, so a refused call leaves the tree as it was.
#include "text_util/chars.hpp"
#include "xml/document_internal.hpp"
#include "xml/parser.hpp"

namespace xml {

// ---------------------------------------------------------------- attributes, namespaces

Result<void> Document::set_attribute(NodeId id, std::string_view uri, std::string_view local,
                                     std::string_view value,
                                     std::optional<std::string_view> prefix) {
    TRY(check_value(value));
    if (escaped_size(value, true) > kMaxAttributeBytes)
        return std::unexpected(Error::invalid("XML attribute exceeds the 1 MiB limit"));
    TRY(check_element(id));
    auto n = static_cast<uint32_t>(id);
    std::optional<Name> name;
    // With no prefix asked for, an attribute that already has this uri and local name keeps its
    // stored name, prefix included, so setting a new value never changes which prefix it is
    // written with.
    if (!prefix) {
        for (const auto& a : attributes(id)) {
            auto an = name_of(a.name);
            if (an.uri == uri && an.local == local) {
                name = Name{std::string(an.uri), std::string(an.local), std::string(an.prefix)};
                break;
            }
        }
    }
    // Otherwise the name is worked out from the element's in-scope namespace list.
    if (!name) name = TRY(edit_name(namespaces(id), uri, local, prefix, true));
    // A prefixed name must have its prefix bound on this element. The element's own bindings are
    // copied and the prefix is bound in the copy. The size comparison tells rescope whether bind
    // added an entry or found one already there. A conflicting binding is refused here, before
    // anything changes.
    if (!name->prefix.empty()) {
        Bindings own = scope_bindings(slots_[n].scope);
        size_t before = own.size();
        TRY(xml::bind(own, name->prefix, uri));
        TRY(rescope(n, &own, own.size() > before));
    }
    // From here on nothing can refuse, so the tree changes only once the whole call is known to
    // succeed.
    touch();
    NameId name_id = intern(name->uri, name->local, name->prefix);
    Str stored = store(value);
    // The first attribute that matches is overwritten in place, so attribute order is kept. A new
    // attribute goes at the end.
    std::vector<StoredAttribute> list(attributes(id).begin(), attributes(id).end());
    bool replaced = false;
    for (auto& a : list) {
        auto an = name_of(a.name);
        if (an.uri == uri && an.local == local) {
            a = {name_id, stored};
            replaced = true;
            break;
        }
    }
    if (!replaced) list.push_back({name_id, stored});
    set_attributes(n, list);
    return {};
}

// Every attribute with this uri and local name is dropped. No match is not an error: the list is
// still rewritten and the document still touched.
Result<void> Document::remove_attribute(NodeId id, std::string_view uri, std::string_view local) {
    TRY(check_element(id));
    touch();
    std::vector<StoredAttribute> list;
    for (const auto& a : attributes(id)) {
        auto an = name_of(a.name);
        if (!(an.uri == uri && an.local == local)) list.push_back(a);
    }
    set_attributes(static_cast<uint32_t>(id), list);
    return {};
}

Result<std::string> Document::ensure_namespace(NodeId id, std::string_view uri,
                                               std::string_view preferred) {
    TRY(check_element(id));
    auto list = namespaces(id);
    // Bindings with an empty prefix are skipped, so the default namespace is never returned as the
    // prefix.
    for (const auto& b : list)
        if (!b.prefix.empty() && b.uri == uri) return b.prefix;
    // An empty preference falls back to "ns". When ns and ns1 are already bound where id stands,
    // the candidates run ns, ns1, ns2, and ns2 is returned.
    std::string base(preferred.empty() ? std::string_view("ns") : preferred);
    std::string candidate = base;
    // Indexed: a list holding ns, ns1, ... ns20000 costs one lookup per
    // candidate, not a scan.
    ScopeId scope = scope_id(id);
    for (uint64_t number = 1; scope_find(scope, candidate); ++number)
        candidate = base + std::to_string(number);
    // The new binding is declared on the document element root_, although the free-name search
    // looked at the scope of id.
    TRY(declare_namespace(root_, candidate, uri));
    return candidate;
}

Result<std::string> Document::set_attribute_ns(NodeId id, std::string_view uri,
                                               std::string_view local, std::string_view value,
                                               std::string_view preferred) {
    // The local name and value are checked before ensure_namespace can declare anything, so these
    // two refusals leave the tree unchanged.
    TRY(check_local(local));
    TRY(check_value(value));
    std::string prefix = TRY(ensure_namespace(id, uri, preferred));
    // The prefix is passed explicitly, so set_attribute resolves the name through edit_name
    // instead of keeping an existing attribute's prefix.
    TRY(set_attribute(id, uri, local, value, std::string_view(prefix)));
    return prefix;
}

Result<void> Document::declare_namespace(NodeId id, std::string_view prefix, std::string_view uri) {
    TRY(check_binding(prefix, uri));
    TRY(check_element(id));
    auto n = static_cast<uint32_t>(id);
    // Rebinding a prefix already used by the element's own name, or by one of its attributes, to a
    // different uri would change what that name means, so it is refused.
    const Error conflict = Error::invalid("Namespace binding conflicts with an existing name");
    auto own_name = name(id);
    // For the element's name, the empty prefix counts too: a default-namespace declaration
    // conflicts with an unprefixed name in another uri.
    if (own_name.prefix == prefix && own_name.uri != uri) return std::unexpected(conflict);
    for (const auto& a : attributes(id)) {
        auto an = name_of(a.name);
        // Unprefixed attributes are skipped, because the default namespace does not apply to them.
        if (!an.prefix.empty() && an.prefix == prefix && an.uri != uri)
            return std::unexpected(conflict);
    }
    // The binding is made the same way as in set_attribute: copy the element's own list, bind,
    // rescope, and only then touch.
    Bindings own = scope_bindings(slots_[n].scope);
    size_t before = own.size();
    TRY(xml::bind(own, prefix, uri));
    TRY(rescope(n, &own, own.size() > before));
    touch();
    return {};
}

Result<void> Document::rename(NodeId id, std::string_view uri, std::string_view local,
                              std::optional<std::string_view> prefix) {
    TRY(check_element(id));
    auto n = static_cast<uint32_t>(id);
    // Unlike set_attribute, the prefix is bound even when it is empty, so an unprefixed rename
    // binds the default namespace to uri on this element.
    Name name = TRY(edit_name(namespaces(id), uri, local, prefix, false));
    Bindings own = scope_bindings(slots_[n].scope);
    size_t before = own.size();
    TRY(xml::bind(own, name.prefix, uri));
    TRY(rescope(n, &own, own.size() > before));
    touch();
    // Only the name id changes; attributes and children stay as they are.
    slots_[n].name = intern(name.uri, name.local, name.prefix);
    return {};
}

// ---------------------------------------------------------------- copy, move

Result<NodeId> Document::import_at(const Document& source, NodeId id, NodeId parent, size_t index) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(Error::invalid(kNoChildrenMessage));
    // The index may equal the child count; that means append.
    if (index > slots_[parent].count) return std::unexpected(Error::index(kIndexMessage));
    size_t depth_of_parent = TRY(depth(parent));
    // The copy is sized from the source at the parent's depth, so a copy that would end up deeper
    // than kMaxDepth is refused before capacity is checked.
    size_t size = TRY(source.subtree_size(id, depth_of_parent));
    TRY(capacity(size));
    const Bindings parent_list = scope_bindings(slots_[parent].scope);
    // The copies' final lists are checked against the namespace-context
    // limit before anything is added.
    if (&source != this) {
        ScopePlan plan =
            plan_scopes(source, static_cast<uint32_t>(id), &parent_list, nullptr, true);
        TRY(check_plan(plan));
    }
    // import appends the copy as the parent's last child; relink then moves it into place. With 3
    // children and index 1, the count becomes 4 and 1 < 3, so the copy moves to position 1. With
    // index 3 it already stands last.
    NodeId copy = TRY(import(source, id, parent));
    if (index < slots_[parent].count - 1) relink(copy, parent, index);
    // Only an element copy gets the plan that fits its scopes under the new parent; text, comments
    // and processing instructions have no scope.
    if (slots_[copy].kind == NodeKind::Element) {
        ScopePlan plan =
            plan_scopes(*this, static_cast<uint32_t>(copy), &parent_list, nullptr, true);
        commit_plan(plan);
    }
    return copy;
}

// The same checks as in import_at run here first, so a bad call fails before the snapshot is
// built.
Result<NodeId> Document::copy(NodeId id, NodeId parent, size_t index) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(Error::invalid(kNoChildrenMessage));
    if (index > slots_[parent].count) return std::unexpected(Error::index(kIndexMessage));
    size_t depth_of_parent = TRY(depth(parent));
    size_t size = TRY(subtree_size(id, depth_of_parent));
    TRY(capacity(size));
    // The snapshot is a separate document whose node 0 is the copied node, so import_at treats it
    // as a foreign source and checks its plan.
    Document scratch = TRY(subtree(id));
    return import_at(scratch, 0, parent, index);
}

Result<void> Document::move_node(NodeId id, NodeId parent, size_t index) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(Error::invalid(kNoChildrenMessage));
    if (index > slots_[parent].count) return std::unexpected(Error::index(kIndexMessage));
    // Walking up from the new parent refuses a stale ancestor and any move that would put the node
    // inside itself and so form a cycle.
    for (std::optional<NodeId> a = parent; a; a = opt(slots_[*a].parent)) {
        if (!live(*a)) return std::unexpected(stale());
        if (*a == id)
            return std::unexpected(
                Error::invalid("Cannot move a node into itself or its descendant"));
    }
    size_t depth_of_parent = TRY(depth(parent));
    // Only the refusal matters here: the moved subtree must still fit under kMaxDepth at its new
    // depth.
    TRY(subtree_size(id, depth_of_parent));
    auto [old_parent, old_index] = TRY(position(id));
    auto n = static_cast<uint32_t>(id);
    std::optional<ScopePlan> plan;
    // The scope plan for the new parent is made and checked while the node is still in its old
    // place; it is committed only after the relink.
    if (slots_[n].kind == NodeKind::Element) {
        const Bindings parent_list = scope_bindings(slots_[parent].scope);
        plan = plan_scopes(*this, n, &parent_list, nullptr, true);
        TRY(check_plan(*plan));
    }
    size_t at = index;
    // The index counts positions before the node is taken out. For a later slot under the same
    // parent it drops by one: moving A from A B C D to index 3 unlinks to B C D, then links at 2,
    // before D, giving B C A D.
    if (old_parent == std::optional<NodeId>(parent) && old_index < index) --at;
    unlink(n);
    link_at(n, static_cast<uint32_t>(parent), at);
    touch();
    if (plan) commit_plan(*plan);
    return {};
}

// ---------------------------------------------------------------- text

Result<void> Document::set_text(NodeId id, std::string_view text) {
    TRY(check_value(text));
    TRY(check(id));
    auto n = static_cast<uint32_t>(id);
    switch (slots_[n].kind) {
        case NodeKind::Element: {
            // Only text children may be replaced; any element, comment or processing instruction
            // among the children refuses the call before any change.
            for (uint32_t c = slots_[n].first; c != kNil; c = slots_[c].next)
                if (slots_[c].kind != NodeKind::Text)
                    return std::unexpected(Error::invalid(
                        "set_text requires text-only content; mixed content is not replaced"));
            uint32_t first = slots_[n].first;
            // Setting empty text on an element with no children changes nothing, but it still
            // counts as an edit.
            if (first == kNil && text.empty()) {
                touch();
                return {};
            }
            if (first == kNil) {
                TRY(add_text(id, store(text)));
                return {};
            }
            touch();
            // Keep the first child (and its id) unless the text is empty.
            uint32_t keep = text.empty() ? kNil : first;
            uint32_t c = first;
            while (c != kNil) {
                // The next link is read before unlink clears it.
                uint32_t next = slots_[c].next;
                if (c != keep) {
                    unlink(c);
                    drop_subtree(c);
                }
                c = next;
            }
            if (keep != kNil) slots_[keep].text = store(text);
            return {};
        }
        case NodeKind::Text:
            // Text at the top level is allowed only when it is all XML whitespace.
            if (slots_[n].parent == kNil && !text_util::all_xml_space(text))
                return std::unexpected(
                    Error::invalid("Character data outside the document element"));
            touch();
            slots_[n].text = store(text);
            return {};
        case NodeKind::Comment:
            TRY(check_comment(text));
            touch();
            // Comment text is checked first, then stored with its line endings normalized.
            slots_[n].text = store(normalize_eols(text));
            return {};
        case NodeKind::ProcessingInstruction:
            return std::unexpected(
                Error::invalid("Use replace_node to replace a processing instruction"));
    }
    // Reached only when the kind matches none of the cases above.
    return {};
}

}  // namespace xml

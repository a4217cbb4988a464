// Linking: the intrusive sibling lists, new slots, and the structural
// operations over whole subtrees (insert, remove, copy between documents,
// walks). Every walk is iterative: the input controls the depth.
#include <algorithm>
#include <unordered_map>

#include "xml/document_internal.hpp"

namespace xml {

// ---------------------------------------------------------------- links

void Document::link_last(uint32_t id, uint32_t parent) {
    // The first, last and count references point either at the top-level list (when parent is
    // kNil) or at the parent's slot, so one code path serves both. The node is placed at the tail;
    // on an empty list it also becomes the head.
    auto& s = slots_[id];
    s.parent = parent;
    s.next = kNil;
    uint32_t& first = parent == kNil ? top_first_ : slots_[parent].first;
    uint32_t& last = parent == kNil ? top_last_ : slots_[parent].last;
    uint32_t& count = parent == kNil ? top_count_ : slots_[parent].count;
    s.prev = last;
    if (last != kNil)
        slots_[last].next = id;
    else
        first = id;
    last = id;
    ++count;
}

void Document::link_at(uint32_t id, uint32_t parent, size_t index) {
    // An index at or past the count appends. Otherwise the walk finds the node now at that index
    // and links before it: with 3 children and index 1, that is the second child.
    if (index >= (parent == kNil ? top_count_ : slots_[parent].count)) {
        link_last(id, parent);
        return;
    }
    uint32_t at = parent == kNil ? top_first_ : slots_[parent].first;
    for (size_t i = 0; i < index; ++i) at = slots_[at].next;
    link_before(id, parent, at);
}

// at must already be a child of parent. The tail never changes, because the new node always has a
// successor.
void Document::link_before(uint32_t id, uint32_t parent, uint32_t at) {
    uint32_t& first = parent == kNil ? top_first_ : slots_[parent].first;
    uint32_t& count = parent == kNil ? top_count_ : slots_[parent].count;
    auto& s = slots_[id];
    s.parent = parent;
    s.next = at;
    s.prev = slots_[at].prev;
    if (s.prev != kNil)
        slots_[s.prev].next = id;
    else
        first = id;
    slots_[at].prev = id;
    ++count;
}

// The node's neighbours are joined, and the head or tail moves when the node stood at an end. The
// node's own links and parent are cleared so it can be linked again.
void Document::unlink(uint32_t id) {
    auto& s = slots_[id];
    uint32_t parent = s.parent;
    uint32_t& first = parent == kNil ? top_first_ : slots_[parent].first;
    uint32_t& last = parent == kNil ? top_last_ : slots_[parent].last;
    uint32_t& count = parent == kNil ? top_count_ : slots_[parent].count;
    if (s.prev != kNil)
        slots_[s.prev].next = s.next;
    else
        first = s.next;
    if (s.next != kNil)
        slots_[s.next].prev = s.prev;
    else
        last = s.prev;
    s.prev = s.next = kNil;
    s.parent = kNil;
    --count;
}

void Document::relink(NodeId id, std::optional<NodeId> parent, size_t index) {
    unlink(static_cast<uint32_t>(id));
    // The index counts positions after the node itself has been taken out.
    link_at(static_cast<uint32_t>(id), parent ? static_cast<uint32_t>(*parent) : kNil, index);
    touch();
}

void Document::relink_before(NodeId id, std::optional<NodeId> parent,
                             std::optional<NodeId> anchor) {
    auto n = static_cast<uint32_t>(id);
    unlink(n);
    touch();
    uint32_t p = parent ? static_cast<uint32_t>(*parent) : kNil;
    // Without an anchor the node goes last.
    if (!anchor) {
        link_last(n, p);
        return;
    }
    link_before(n, p, static_cast<uint32_t>(*anchor));
}

Result<void> Document::reorder_children(NodeId parent, std::span<const NodeId> order) {
    TRY(check(parent));
    const uint32_t p = static_cast<uint32_t>(parent);
    // With the count equal, every id a live child of parent and no repeats, the list is a
    // permutation of the children.
    if (order.size() != slots_[p].count)
        return std::unexpected(Error::invalid("The new order must list every child once"));
    // Each listed id must be a distinct child of `parent` (a sorted copy
    // finds repeats in the list's own size, not the document's).
    for (NodeId id : order)
        if (!live(id) || slots_[id].parent != p)
            return std::unexpected(Error::invalid("The new order must list every child once"));
    std::vector<NodeId> sorted(order.begin(), order.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return std::unexpected(Error::invalid("The new order must list every child once"));
    // Moving each child to the end in the new order rebuilds the list in
    // linear time.
    for (NodeId id : order) {
        unlink(static_cast<uint32_t>(id));
        link_last(static_cast<uint32_t>(id), p);
    }
    touch();
    return {};
}

std::optional<NodeId> Document::child_at(std::optional<NodeId> parent, size_t index) const {
    uint32_t c = parent ? slots_[*parent].first : top_first_;
    // An index at or past the end stops the walk at kNil.
    for (size_t i = 0; i < index && c != kNil; ++i) c = slots_[c].next;
    return opt(c);
}

Result<uint32_t> Document::new_slot(std::optional<NodeId> parent) {
    // Ids are positions in slots_. A new slot is always appended, and both refusals come before
    // slots_ grows.
    if (slots_.size() >= kMaxSlots) return std::unexpected(Error::invalid(kSlotLimitMessage));
    if (parent && !live(*parent)) return std::unexpected(stale());
    auto id = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
    slots_.back().live = true;
    link_last(id, parent ? static_cast<uint32_t>(*parent) : kNil);
    touch();
    return id;
}

// ---------------------------------------------------------------- structure

Document Document::from_element(Element element) {
    // The single element is slot 0, so it becomes the root. The mutation count restarts at zero.
    Document d;
    expect_ok(d.add(std::nullopt, NewNode::of(std::move(element))), "from_element");
    d.root_ = 0;
    d.mutations_ = 0;
    return d;
}

Result<NodeId> Document::add(std::optional<NodeId> parent, NewNode node) {
    if (slots_.size() >= kMaxSlots) return std::unexpected(Error::invalid(kSlotLimitMessage));
    if (parent && !live(*parent)) return std::unexpected(stale());
    // Text, comments and processing instructions take their own paths. An element gets its name
    // and attribute names interned and its namespace list turned into a scope.
    switch (node.kind) {
        case NodeKind::Text:
            return add_text(parent, store(node.text));
        case NodeKind::Comment:
            return add_comment(parent, store(node.text));
        case NodeKind::ProcessingInstruction:
            return add_pi(parent, store(node.target), store(node.text));
        case NodeKind::Element:
            break;
    }
    auto& e = node.element;
    NameId name = intern(e.name.uri, e.name.local, e.name.prefix);
    std::vector<StoredAttribute> attributes;
    attributes.reserve(e.attributes.size());
    for (const auto& a : e.attributes)
        attributes.push_back({intern(a.name.uri, a.name.local, a.name.prefix), store(a.value)});
    ScopeId scope = intern_scope(std::move(e.namespaces));
    return add_element(parent, name, scope, attributes);
}

Result<NodeId> Document::insert_kind(NodeId parent, size_t index, NewNode node) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(Error::invalid(kNoChildrenMessage));
    if (index > slots_[parent].count) return std::unexpected(Error::index(kIndexMessage));
    NodeId id = TRY(add(parent, std::move(node)));
    // The new node is appended last, so it is moved only when the index asks for an earlier
    // position.
    if (index < slots_[parent].count - 1) relink(id, parent, index);
    return id;
}

Result<std::pair<std::optional<NodeId>, size_t>> Document::position(NodeId id) const {
    TRY(check(id));
    uint32_t parent = slots_[id].parent;
    if (parent != kNil) {
        if (!live(parent)) return std::unexpected(stale());
        if (slots_[parent].kind != NodeKind::Element)
            return std::unexpected(Error::invalid(kNoChildrenMessage));
    }
    size_t index = 0;
    // The index is found by counting back along prev links, so it costs time in proportion to the
    // position.
    for (uint32_t c = slots_[id].prev; c != kNil; c = slots_[c].prev) ++index;
    return std::pair{opt(parent), index};
}

Result<void> Document::remove(NodeId id) {
    // The document element cannot be removed. position then refuses a stale node or a parent that
    // is not a live element, before the unlink.
    if (id == root_) return std::unexpected(Error::invalid("Cannot delete the document element"));
    TRY(position(id));
    unlink(static_cast<uint32_t>(id));
    touch();
    drop_subtree(id);
    return {};
}

// No checks and no guard for the root; callers such as insert_fragment validate first.
void Document::detach(NodeId id) {
    unlink(static_cast<uint32_t>(id));
    touch();
    drop_subtree(id);
}

void Document::drop_subtree(NodeId id) {
    std::vector<uint32_t> stack{static_cast<uint32_t>(id)};
    while (!stack.empty()) {
        uint32_t n = stack.back();
        stack.pop_back();
        // Ids that are out of range or already dead are skipped.
        if (n >= slots_.size() || !slots_[n].live) continue;
        auto& s = slots_[n];
        // Children are pushed before the slot is reset, because the reset clears first.
        for (uint32_t c = s.first; c != kNil; c = slots_[c].next) stack.push_back(c);
        if (s.kind == NodeKind::Element) {
            // The element's attributes are only counted as dead here, and its scope is released.
            dead_attributes_ += s.attr_count;
            release_scope(s.scope);
        }
        // A default Slot is not live, so the id stays dead and is not reused.
        s = Slot{};
        touch();
    }
    maybe_compact();
}

Result<size_t> Document::subtree_size(NodeId id, size_t depth) const {
    std::vector<std::pair<NodeId, size_t>> stack{{id, depth}};
    size_t count = 0;
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        if (!live(n)) return std::unexpected(stale());
        // Only elements add a level. Under a parent at depth 2, an element child is at 3 and its
        // element child at 4, while a text child of the first stays at 3.
        size_t own = slots_[n].kind == NodeKind::Element ? d + 1 : d;
        if (own > kMaxDepth) return std::unexpected(Error::invalid(kDepthMessage));
        for (uint32_t c = slots_[n].first; c != kNil; c = slots_[c].next)
            stack.emplace_back(c, own);
        ++count;
    }
    return count;
}

Result<void> Document::capacity(size_t added) const {
    // Testing added on its own first means slots_.size() + added cannot wrap around.
    if (added > kMaxSlots || slots_.size() + added > kMaxSlots)
        return std::unexpected(Error::invalid(kSlotLimitMessage));
    return {};
}

Result<size_t> Document::depth(NodeId id) const {
    size_t depth = 0;
    // The result counts the element nodes on the chain from id up to the top, id included.
    for (std::optional<NodeId> n = id; n; n = opt(slots_[*n].parent)) {
        if (!live(*n)) return std::unexpected(stale());
        if (slots_[*n].kind == NodeKind::Element) ++depth;
    }
    return depth;
}

Result<NodeId> Document::import(const Document& source, NodeId id, std::optional<NodeId> parent) {
    if (&source == this) {
        // Copying within one document reads from a snapshot, so the copy
        // never walks into itself.
        Document copy = TRY(subtree(id));
        return import_from(copy, 0, parent);
    }
    return import_from(source, id, parent);
}

Result<NodeId> Document::import_from(const Document& source, NodeId id,
                                     std::optional<NodeId> parent) {
    if (!source.live(id)) return std::unexpected(stale());
    // These maps let each distinct source name and scope be interned only once per copy.
    std::unordered_map<NameId, NameId> names;
    std::unordered_map<ScopeId, ScopeId> scopes;
    auto map_name = [&](NameId n) {
        auto [it, fresh] = names.try_emplace(n, 0);
        if (fresh) {
            auto v = source.name_of(n);
            it->second = intern(v.uri, v.local, v.prefix);
        }
        return it->second;
    };
    std::vector<StoredAttribute> attributes;
    std::optional<NodeId> first;
    std::vector<std::pair<uint32_t, std::optional<NodeId>>> stack{
        {static_cast<uint32_t>(id), parent}};
    std::vector<uint32_t> reversed;
    while (!stack.empty()) {
        auto [s, p] = stack.back();
        stack.pop_back();
        if (!source.live(s)) return std::unexpected(stale());
        const auto& slot = source.slots_[s];
        NodeId copy = 0;
        switch (slot.kind) {
            case NodeKind::Text:
                copy = TRY(add_text(p, store(slot.text.view())));
                break;
            case NodeKind::Comment:
                copy = TRY(add_comment(p, store(slot.text.view())));
                break;
            case NodeKind::ProcessingInstruction:
                copy = TRY(add_pi(p, store(slot.target.view()), store(slot.text.view())));
                break;
            case NodeKind::Element: {
                attributes.clear();
                for (const auto& a : source.attributes(s))
                    attributes.push_back({map_name(a.name), store(a.value.view())});
                auto [it, fresh] = scopes.try_emplace(slot.scope, 0);
                if (fresh) it->second = intern_scope(source.scope_bindings(slot.scope));
                copy = TRY(add_element(p, map_name(slot.name), it->second, attributes));
                break;
            }
        }
        // Nodes are copied in preorder, so the first copy made is the copy of id itself, and that
        // is what is returned.
        if (!first) first = copy;
        reversed.clear();
        for (uint32_t c = slot.first; c != kNil; c = source.slots_[c].next) reversed.push_back(c);
        // Children are pushed in reverse so they pop in document order, and each is appended after
        // its earlier siblings.
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
            stack.emplace_back(*it, copy);
    }
    return *first;
}

Result<Document> Document::subtree(NodeId id) const {
    TRY(check(id));
    Document d;
    TRY(d.import_from(*this, id, std::nullopt));
    // The copied node is the document's first slot, so it is made the root.
    d.root_ = 0;
    return d;
}

Result<std::vector<NodeId>> Document::descendants(NodeId id) const {
    TRY(check(id));
    std::vector<NodeId> out;
    std::vector<uint32_t> stack{static_cast<uint32_t>(id)};
    while (!stack.empty()) {
        uint32_t n = stack.back();
        stack.pop_back();
        const auto& s = slots_[n];
        // Only elements are returned, in document order with id first; a non-element id gives an
        // empty list.
        if (s.kind != NodeKind::Element) continue;
        out.push_back(n);
        // Pushing from last to first makes the first child pop first.
        for (uint32_t c = s.last; c != kNil; c = slots_[c].prev) stack.push_back(c);
    }
    return out;
}

std::vector<NodeId> Document::element_ids() const {
    if (!live(root_)) return {};
    return expect_ok(descendants(root_), "element_ids");
}

Result<std::vector<NodeId>> Document::element_children(NodeId id) const {
    TRY(check(id));
    std::vector<NodeId> out;
    for (uint32_t c = slots_[id].first; c != kNil; c = slots_[c].next)
        if (slots_[c].kind == NodeKind::Element) out.push_back(c);
    return out;
}

Result<std::optional<NodeId>> Document::first_element_child(NodeId id) const {
    TRY(check(id));
    for (uint32_t c = slots_[id].first; c != kNil; c = slots_[c].next)
        if (slots_[c].kind == NodeKind::Element) return std::optional<NodeId>(c);
    return std::optional<NodeId>();
}

Result<std::optional<NodeId>> Document::last_element_child(NodeId id) const {
    TRY(check(id));
    for (uint32_t c = slots_[id].last; c != kNil; c = slots_[c].prev)
        if (slots_[c].kind == NodeKind::Element) return std::optional<NodeId>(c);
    return std::optional<NodeId>();
}

Document Document::with_dead_slots(size_t dead, uint64_t mutations) {
    Document d;
    // Default slots are dead, so new ids start at `dead`; replace uses this to keep numbering past
    // the old tree's ids.
    d.slots_.resize(dead);
    d.mutations_ = mutations;
    return d;
}

void Document::clear_nodes() {
    // Each live element's scope is released before the slots are discarded.
    for (uint32_t id = 0; id < slots_.size(); ++id)
        if (slots_[id].live && slots_[id].kind == NodeKind::Element)
            release_scope(slots_[id].scope);
    slots_.clear();
    slots_.shrink_to_fit();
    top_first_ = top_last_ = kNil;
    top_count_ = 0;
    attributes_.clear();
    dead_attributes_ = 0;
}

}  // namespace xml

// In-scope namespace lists: interning and reference counting of the shared
// immutable lists, and the plan-check-commit propagation of bindings through
// a subtree, so that the namespace-context limit is checked before a change.
#include <unordered_set>

#include "xml/document_internal.hpp"

namespace xml {

size_t bindings_bytes(const Bindings& list) {
    size_t total = 0;
    for (const auto& b : list) total += b.prefix.size() + b.uri.size();
    return total;
}

void append_key(std::string& key, const Bindings& list) {
    key.clear();
    for (const auto& b : list) {
        key += b.prefix;
        key.push_back('\0');
        key += b.uri;
        key.push_back('\0');
    }
}

ScopeId Document::intern_scope(Bindings bindings) {
    std::string key;
    append_key(key, bindings);
    if (auto it = scope_index_.find(key); it != scope_index_.end()) return it->second;
    Scope scope;
    scope.bytes = bindings_bytes(bindings);
    scope.index = prefix_index(bindings);
    scope.bindings = std::move(bindings);
    scope.key = key;
    ScopeId id;
    if (!free_scopes_.empty()) {
        id = free_scopes_.back();
        free_scopes_.pop_back();
        scopes_[id] = std::move(scope);
    } else {
        id = static_cast<ScopeId>(scopes_.size());
        scopes_.push_back(std::move(scope));
    }
    scope_index_.emplace(std::move(key), id);
    return id;
}

void Document::retain_scope(ScopeId scope) {
    if (scopes_[scope].refs++ == 0) namespace_bytes_ += scopes_[scope].bytes;
}

void Document::release_scope(ScopeId scope) {
    auto& s = scopes_[scope];
    if (s.refs == 0) panic("namespace scope released more often than retained");
    if (--s.refs == 0) {
        namespace_bytes_ -= s.bytes;
        scope_index_.erase(s.key);
        s = Scope{};
        free_scopes_.push_back(scope);
    }
}

void Document::set_scope(uint32_t id, ScopeId scope) {
    ScopeId old = slots_[id].scope;
    if (old == scope) return;
    retain_scope(scope);
    slots_[id].scope = scope;
    release_scope(old);
}

Result<ScopeId> Document::scope_with(ScopeId base, std::span<const Binding> declarations) {
    if (declarations.empty()) return base;
    // Binding never fails once its pair is checked, so checking every pair
    // first gives the same first error as binding them one by one.
    for (const auto& d : declarations) TRY(check_binding(d.prefix, d.uri));
    // A namespace redeclared as it already stands (common on many elements
    // of one document) leaves the list as it is: no copy.
    const Bindings& from = scopes_[base].bindings;
    bool changes = false;
    for (const auto& d : declarations) {
        std::optional<size_t> at = scope_find(base, d.prefix);
        if (!at || from[*at].uri != d.uri) {
            changes = true;
            break;
        }
    }
    if (!changes) return base;
    Bindings list = from;
    // Prefixes new to `base` are appended; a later declaration of one of
    // them replaces it where it was appended.
    FlatIndex appended;  // hash_text(prefix) -> position in `list`
    for (const auto& d : declarations) {
        std::optional<size_t> at = scope_find(base, d.prefix);
        uint64_t hash = 0;
        if (!at) {
            hash = hash_text(d.prefix);
            at = appended.find(hash, [&](uint32_t i) { return list[i].prefix == d.prefix; });
        }
        if (at) {
            list[*at].uri = d.uri;
        } else {
            appended.insert(hash, static_cast<uint32_t>(list.size()));
            list.push_back(d);
        }
    }
    ScopeId id = intern_scope(std::move(list));
    if (scopes_[id].refs == 0 && namespace_bytes_ + scopes_[id].bytes > kMaxNamespaceContext)
        return std::unexpected(Error::invalid(kNamespaceContextMessage));
    return id;
}

// ---------------------------------------------------------------- namespaces

namespace {

// `own` completed with the pairs of `parent` whose prefix it lacks;
// `own_index` is the prefix index of `own`.
Bindings merged(std::span<const Binding> own, std::span<const uint32_t> own_index,
                std::span<const Binding> parent, bool& changed) {
    Bindings out(own.begin(), own.end());
    changed = false;
    for (const auto& b : parent)
        if (!find_prefix(own, own_index, b.prefix)) {
            out.push_back(b);
            changed = true;
        }
    return out;
}

}  // namespace

Document::ScopePlan Document::plan_scopes(const Document& source, uint32_t id,
                                          const Bindings* parent_list, const Bindings* own,
                                          bool propagate) const {
    ScopePlan plan;
    const bool in_place = &source == this;
    std::string key;
    auto list_of = [&](ScopeRef ref) -> const Bindings& {
        return ref & kPendingBit ? plan.pending[ref & ~kPendingBit] : scopes_[ref].bindings;
    };
    std::unordered_set<ScopeId> revived;  // existing lists no live element holds yet
    auto ref_for = [&](Bindings&& list) -> ScopeRef {
        append_key(key, list);
        if (auto it = scope_index_.find(key); it != scope_index_.end()) {
            if (scopes_[it->second].refs == 0 && revived.insert(it->second).second)
                plan.added_bytes += scopes_[it->second].bytes;
            return it->second;
        }
        if (auto it = plan.pending_index.find(key); it != plan.pending_index.end())
            return it->second;
        ScopeRef ref = kPendingBit | static_cast<ScopeRef>(plan.pending.size());
        plan.added_bytes += bindings_bytes(list);
        plan.pending.push_back(std::move(list));
        plan.pending_index.emplace(key, ref);
        return ref;
    };

    const auto& start = source.slots_[id];
    if (start.kind != NodeKind::Element) return plan;
    ScopeRef first;
    bool changed = true;
    if (own) {
        first = ref_for(Bindings(*own));
    } else if (parent_list) {
        const Scope& from = source.scopes_[start.scope];
        Bindings list = merged(from.bindings, from.index, *parent_list, changed);
        first = ref_for(std::move(list));
    } else {
        first = ref_for(Bindings(source.scopes_[start.scope].bindings));
    }
    plan.assign.emplace_back(id, first);
    if (!propagate) return plan;
    if (in_place && first == start.scope) return plan;

    std::unordered_map<uint64_t, ScopeRef> memo;
    std::vector<std::pair<uint32_t, ScopeRef>> stack;  // element, its new list
    stack.emplace_back(id, first);
    while (!stack.empty()) {
        auto [n, n_ref] = stack.back();
        stack.pop_back();
        for (uint32_t c = source.slots_[n].first; c != kNil; c = source.slots_[c].next) {
            const auto& child = source.slots_[c];
            if (child.kind != NodeKind::Element) continue;
            uint64_t memo_key = (uint64_t{child.scope} << 32) | n_ref;
            auto [it, fresh] = memo.try_emplace(memo_key, 0);
            if (fresh) {
                const Scope& from = source.scopes_[child.scope];
                Bindings list = merged(from.bindings, from.index, list_of(n_ref), changed);
                it->second = !changed && in_place ? child.scope : ref_for(std::move(list));
            }
            ScopeRef ref = it->second;
            // In place, an element whose list stays as it is keeps its
            // subtree's lists too: they already hold all of its bindings.
            if (in_place && ref == child.scope) continue;
            plan.assign.emplace_back(c, ref);
            stack.emplace_back(c, ref);
        }
    }
    return plan;
}

Result<void> Document::check_plan(const ScopePlan& plan) const {
    if (namespace_bytes_ + plan.added_bytes > kMaxNamespaceContext)
        return std::unexpected(Error::invalid(kNamespaceContextMessage));
    return {};
}

void Document::commit_plan(ScopePlan& plan) {
    std::vector<ScopeId> interned;
    interned.reserve(plan.pending.size());
    for (auto& list : plan.pending) interned.push_back(intern_scope(std::move(list)));
    std::vector<ScopeId> released;
    released.reserve(plan.assign.size());
    // Take every new reference before dropping any old one, so that a list
    // one element leaves and another takes is never freed in between.
    for (auto [node, ref] : plan.assign) {
        ScopeId scope = ref & kPendingBit ? interned[ref & ~kPendingBit] : ref;
        retain_scope(scope);
        released.push_back(slots_[node].scope);
        slots_[node].scope = scope;
    }
    for (ScopeId old : released) release_scope(old);
    touch();
}

Result<void> Document::rescope(uint32_t id, const Bindings* own, bool propagate) {
    const Bindings* parent_list = nullptr;
    uint32_t p = slots_[id].parent;
    if (p != kNil && slots_[p].kind == NodeKind::Element)
        parent_list = &scopes_[slots_[p].scope].bindings;
    ScopePlan plan = plan_scopes(*this, id, parent_list, own, propagate);
    TRY(check_plan(plan));
    commit_plan(plan);
    return {};
}

Result<void> Document::check_import_namespaces(const Document& source, NodeId id,
                                               std::optional<NodeId> parent) const {
    if (!source.live(id) || source.kind(id) != NodeKind::Element) return {};
    const Bindings* parent_list = parent ? &scopes_[slots_[*parent].scope].bindings : nullptr;
    return check_plan(plan_scopes(source, static_cast<uint32_t>(id), parent_list, nullptr, true));
}

}  // namespace xml

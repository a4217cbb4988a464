// In-scope namespace lists: interning and reference counting of the shared
// immutable lists, and the plan-check-commit propagation of bindings through
// a subtree, so that the namespace-context limit is checked before a change.
#include <algorithm>
#include <unordered_set>

#include "xml/document_internal.hpp"

namespace xml {

// Counts the characters of every prefix and URI. These sums are what namespace_bytes_ and
// plan.added_bytes hold against kMaxNamespaceContext. For example, {("w", "urn:x")} costs 1 + 5 =
// 6.
size_t bindings_bytes(const Bindings& list) {
    size_t total = 0;
    for (const auto& b : list) total += b.prefix.size() + b.uri.size();
    return total;
}

// Builds a key for the pending-list lookup in plan_scopes. A NUL follows each prefix and each URI,
// so [("a","bc")] gives "a\0bc\0" and [("ab","c")] gives "ab\0c\0", two distinct keys. The buffer
// is cleared first so one string can be reused.
void append_key(std::string& key, const Bindings& list) {
    key.clear();
    for (const auto& b : list) {
        key += b.prefix;
        key.push_back('\0');
        key += b.uri;
        key.push_back('\0');
    }
}

namespace {

// A list's content hash is the sum of its pairs' hashes, each salted with
// its position, so a delta's hash follows from its base's by the pairs it
// changes.
uint64_t pair_hash(size_t position, const Binding& b) {
    // Prefix and URI at the same position use different seeds (2i+1 and 2i+2), and the URI hash is
    // rotated 17 bits before the XOR. Swapping a pair's prefix and URI therefore changes the hash.
    uint64_t p = hash_text(b.prefix, 2 * position + 1);
    uint64_t u = hash_text(b.uri, 2 * position + 2);
    return p ^ (u << 17 | u >> 47);
}

// The size term is part of list_hash, so derive_scope can swap the old size's term for the new one
// when a delta appends prefixes.
uint64_t size_hash(size_t size) { return size * 0x9E3779B97F4A7C15ull; }

// A plain wrapping sum: derive_scope subtracts the hash of each replaced pair and adds its new
// one, without visiting the rest of the list.
uint64_t list_hash(const Bindings& list) {
    uint64_t h = size_hash(list.size());
    for (size_t i = 0; i < list.size(); ++i) h += pair_hash(i, list[i]);
    return h;
}

}  // namespace

// Hashes may collide, so each candidate is compared for real. Size is compared first because it is
// cheap; a delta's full list is rebuilt before comparing. Returns the first equal list, or
// nullopt.
std::optional<ScopeId> Document::find_scope(const Bindings& list, uint64_t hash) const {
    auto [first, last] = scope_index_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        const Scope& candidate = scopes_[it->second];
        if (candidate.size != list.size()) continue;
        if (candidate.base == kNoScope ? candidate.bindings == list
                                       : scope_bindings(it->second) == list)
            return it->second;
    }
    return std::nullopt;
}

// Pins the base so it is not freed while this delta needs it. Reuses a freed id before growing
// scopes_, and records the id under its hash.
ScopeId Document::add_scope(Scope scope) {
    uint64_t hash = scope.hash;
    if (scope.base != kNoScope) ++scopes_[scope.base].pins;
    ScopeId id;
    if (!free_scopes_.empty()) {
        id = free_scopes_.back();
        free_scopes_.pop_back();
        scopes_[id] = std::move(scope);
    } else {
        id = static_cast<ScopeId>(scopes_.size());
        scopes_.push_back(std::move(scope));
    }
    scope_index_.emplace(hash, id);
    return id;
}

// Equal lists share one id. A new list is stored whole, not as a delta. No reference is taken
// here; callers such as commit_plan retain it.
ScopeId Document::intern_scope(Bindings bindings) {
    uint64_t hash = list_hash(bindings);
    if (std::optional<ScopeId> found = find_scope(bindings, hash)) return *found;
    Scope scope;
    scope.size = static_cast<uint32_t>(bindings.size());
    scope.bytes = bindings_bytes(bindings);
    scope.hash = hash;
    scope.index = prefix_index(bindings);
    scope.bindings = std::move(bindings);
    return add_scope(std::move(scope));
}

void Document::retain_scope(ScopeId scope) {
    // Only the first reference adds the list's bytes, so namespace_bytes_ counts each held list
    // once, however many elements share it.
    if (scopes_[scope].refs++ == 0) namespace_bytes_ += scopes_[scope].bytes;
}

void Document::release_scope(ScopeId scope) {
    auto& s = scopes_[scope];
    if (s.refs == 0) panic("namespace scope released more often than retained");
    // On the last reference the bytes leave the total. The entry itself stays while a delta still
    // uses it as a base; free_scope frees it later, once its last pin goes.
    if (--s.refs == 0) {
        namespace_bytes_ -= s.bytes;
        if (s.pins == 0) free_scope(scope);
    }
}

// Frees an unused list, then each base its delta chain leaves unused (a
// loop: chains are as long as elements are deep).
void Document::free_scope(ScopeId scope) {
    // Each pass frees one list and moves to its base only if that base has just become unused.
    for (ScopeId s = scope; s != kNoScope;) {
        Scope& gone = scopes_[s];
        // Other lists may share the hash, so only this id's index entry is erased.
        auto [first, last] = scope_index_.equal_range(gone.hash);
        for (auto it = first; it != last; ++it)
            if (it->second == s) {
                scope_index_.erase(it);
                break;
            }
        // The base is read before the entry is cleared.
        ScopeId base = gone.base;
        gone = Scope{};
        free_scopes_.push_back(s);
        s = kNoScope;
        // Dropping the pin may leave the base with no pins and no references; in that case the
        // loop frees it next.
        if (base != kNoScope && --scopes_[base].pins == 0 && scopes_[base].refs == 0) s = base;
    }
}

// Walks up to the whole list at the root of the chain, then replays the deltas from the one
// nearest the root outward. For example, base [(a,1),(b,2)] with a delta holding positions [1,2]
// and pairs [(b,3),(c,4)] yields [(a,1),(b,3),(c,4)].
Bindings Document::scope_bindings(ScopeId scope) const {
    std::vector<ScopeId> chain;
    ScopeId whole = scope;
    while (scopes_[whole].base != kNoScope) {
        chain.push_back(whole);
        whole = scopes_[whole].base;
    }
    Bindings out;
    out.reserve(scopes_[scope].size);
    out = scopes_[whole].bindings;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const Scope& delta = scopes_[*it];
        for (size_t k = 0; k < delta.bindings.size(); ++k) {
            // A position inside the list keeps that prefix and only replaces its URI. Positions
            // are sorted by derive_scope, so appends arrive in order.
            if (delta.positions[k] < out.size())
                out[delta.positions[k]].uri = delta.bindings[k].uri;
            else
                out.push_back(delta.bindings[k]);
        }
    }
    return out;
}

std::optional<std::span<const Binding>> Document::scope_whole(ScopeId scope) const {
    // Only lists stored whole are offered as a span; the serializer uses this to compare short
    // lists directly.
    if (scopes_[scope].base != kNoScope) return std::nullopt;
    return std::span<const Binding>(scopes_[scope].bindings);
}

std::optional<std::span<const Binding>> Document::scope_changes(ScopeId scope, ScopeId base) const {
    // Succeeds only for a delta built directly on `base`. Its stored pairs are then exactly what
    // it changes relative to `base`.
    if (scopes_[scope].base != base || base == kNoScope) return std::nullopt;
    return std::span<const Binding>(scopes_[scope].bindings);
}

std::optional<size_t> Document::scope_find(ScopeId scope, std::string_view prefix) const {
    // Searches the nearest delta first, since it holds the newest binding. A delta's local index
    // is mapped through `positions` to the place in the complete list.
    for (ScopeId s = scope;;) {
        const Scope& list = scopes_[s];
        if (std::optional<size_t> at = find_prefix(list.bindings, list.index, prefix))
            return list.base == kNoScope ? *at : list.positions[*at];
        if (list.base == kNoScope) return std::nullopt;
        s = list.base;
    }
}

std::optional<std::string_view> Document::scope_uri(ScopeId scope, std::string_view prefix) const {
    // Same walk as scope_find, but returns the URI of the nearest binding of the prefix.
    for (ScopeId s = scope;;) {
        const Scope& list = scopes_[s];
        if (std::optional<size_t> at = find_prefix(list.bindings, list.index, prefix))
            return std::string_view(list.bindings[*at].uri);
        if (list.base == kNoScope) return std::nullopt;
        s = list.base;
    }
}

ScopeId Document::derive_scope(ScopeId base, std::span<const Binding> declarations) {
    const uint32_t base_size = scopes_[base].size;
    // The changes in declaration order: a prefix `base` binds keeps its
    // place with the new URI; a new one is appended, and a later declaration
    // of it replaces it where it was appended.
    std::vector<std::pair<uint32_t, Binding>> changes;
    // Several prefixes can share a hash, so the lambda compares the actual prefix text.
    FlatIndex changed;  // hash_text(prefix) -> place in `changes`
    uint32_t size = base_size;
    for (const auto& d : declarations) {
        const uint64_t hash = hash_text(d.prefix);
        std::optional<uint32_t> seen =
            changed.find(hash, [&](uint32_t i) { return changes[i].second.prefix == d.prefix; });
        // A prefix declared twice in one set keeps only the last URI.
        if (seen) {
            changes[*seen].second.uri = d.uri;
            continue;
        }
        // A prefix the base binds keeps its position; a new one takes the next slot. For example,
        // a base of size 3 binding a, b and c, with declarations (b,x), (d,y), (d,z), gives
        // changes [(1,(b,x)), (3,(d,z))] and size 4.
        std::optional<size_t> at = scope_find(base, d.prefix);
        changed.insert(hash, static_cast<uint32_t>(changes.size()));
        changes.emplace_back(at ? static_cast<uint32_t>(*at) : size++, d);
    }
    if (base_size <= kScannedScope) {
        // Short lists are stored whole, as Word's 35-namespace lists are: a
        // lookup stays one short scan.
        Bindings list = scope_bindings(base);
        for (auto& [position, pair] : changes) {
            if (position < list.size())
                list[position].uri = std::move(pair.uri);
            else
                list.push_back(std::move(pair));
        }
        // Interning may return an existing equal list instead of storing a copy.
        return intern_scope(std::move(list));
    }
    Scope scope;
    scope.base = base;
    scope.size = size;
    scope.bytes = scopes_[base].bytes;
    // Starts from the base's hash and bytes, swaps the size term, then adjusts for each changed
    // pair below.
    scope.hash = scopes_[base].hash - size_hash(base_size) + size_hash(size);
    // Ascending positions are needed so scope_bindings appends new prefixes in order.
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [position, pair] : changes) {
        if (position < base_size) {
            // A position inside the base list names a prefix the base binds.
            std::optional<std::string_view> bound = scope_uri(base, pair.prefix);
            if (!bound) panic("redeclared prefix missing from its base scope");
            std::string_view old = *bound;
            // A redeclaration with the same URI is left out of the delta.
            if (old == pair.uri) continue;  // redeclared as it stands
            // The prefix is unchanged, so only the URI's length changes the byte count.
            scope.hash -= pair_hash(position, Binding{pair.prefix, std::string(old)});
            scope.bytes -= old.size();
        } else {
            scope.bytes += pair.prefix.size();
        }
        scope.hash += pair_hash(position, pair);
        scope.bytes += pair.uri.size();
        scope.positions.push_back(position);
        scope.bindings.push_back(std::move(pair));
    }
    // Every declaration matched the base, so the base itself is the result.
    if (scope.bindings.empty()) return base;
    // Building the full list costs its length, so it is done only when the hash is already
    // indexed. The equal list is then reused, whether it is stored whole or as a delta.
    if (scope_index_.count(scope.hash)) {
        Bindings list = scope_bindings(base);
        for (size_t k = 0; k < scope.bindings.size(); ++k) {
            if (scope.positions[k] < list.size())
                list[scope.positions[k]].uri = scope.bindings[k].uri;
            else
                list.push_back(scope.bindings[k]);
        }
        if (std::optional<ScopeId> found = find_scope(list, scope.hash)) return *found;
    }
    // This index covers only the delta's own pairs, for scope_find and scope_uri.
    scope.index = prefix_index(scope.bindings);
    return add_scope(std::move(scope));
}

Result<ScopeId> Document::scope_with_checked(ScopeId base, std::span<const Binding> declarations) {
    if (declarations.empty()) return base;
    // A namespace redeclared as it already stands (common on many elements
    // of one document) leaves the list as it is: no copy.
    bool changes = false;
    for (const auto& d : declarations) {
        std::optional<std::string_view> uri = scope_uri(base, d.prefix);
        if (!uri || *uri != d.uri) {
            changes = true;
            break;
        }
    }
    // Every declaration matches the current binding.
    if (!changes) return base;
    ScopeId id = derive_scope(base, declarations);
    // A list already held by some element is in namespace_bytes_ already, so only an unheld one is
    // measured against the limit.
    if (scopes_[id].refs == 0 && namespace_bytes_ + scopes_[id].bytes > kMaxNamespaceContext) {
        // Nothing holds the new list yet: drop it again.
        if (scopes_[id].pins == 0) free_scope(id);
        return std::unexpected(Error::invalid(kNamespaceContextMessage));
    }
    return id;
}

// ---------------------------------------------------------------- namespaces

namespace {

// `own` completed with the pairs of `parent` whose prefix it lacks;
// `own_index` is the prefix index of `own`.
Bindings merged(std::span<const Binding> own, std::span<const uint32_t> own_index,
                std::span<const Binding> parent, bool& changed) {
    // The element's own pairs come first in their order, then the parent's missing pairs in the
    // parent's order. For example, own [(a,1)] with parent [(a,2),(b,3)] gives [(a,1),(b,3)] and
    // sets `changed`.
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
    // Nothing in this document changes here. The plan records, for each element, an existing id or
    // a pending list, plus the bytes that committing would add.
    ScopePlan plan;
    // `source` may be another document, whose ids mean nothing here; then every list is matched or
    // made anew.
    const bool in_place = &source == this;
    std::string key;
    // Complete lists of this document's deltas, made once per plan.
    std::unordered_map<ScopeId, Bindings> complete;
    // Resolves either a pending index (kPendingBit set) or one of this document's ids, rebuilding
    // each delta at most once.
    auto list_of = [&](ScopeRef ref) -> const Bindings& {
        if (ref & kPendingBit) return plan.pending[ref & ~kPendingBit];
        if (scopes_[ref].base == kNoScope) return scopes_[ref].bindings;
        auto [it, fresh] = complete.try_emplace(ref);
        if (fresh) it->second = scope_bindings(ref);
        return it->second;
    };
    std::unordered_set<ScopeId> revived;  // existing lists no live element holds yet
    // Reuses an equal existing list, or an equal pending one via its key, before adding a pending
    // list. Each reused unheld list adds its bytes once.
    auto ref_for = [&](Bindings&& list) -> ScopeRef {
        if (std::optional<ScopeId> found = find_scope(list, list_hash(list))) {
            if (scopes_[*found].refs == 0 && revived.insert(*found).second)
                plan.added_bytes += scopes_[*found].bytes;
            return *found;
        }
        append_key(key, list);
        if (auto it = plan.pending_index.find(key); it != plan.pending_index.end())
            return it->second;
        ScopeRef ref = kPendingBit | static_cast<ScopeRef>(plan.pending.size());
        plan.added_bytes += bindings_bytes(list);
        plan.pending.push_back(std::move(list));
        plan.pending_index.emplace(key, ref);
        return ref;
    };

    const auto& start = source.slots_[id];
    // A non-element has no list, so the plan is empty.
    if (start.kind != NodeKind::Element) return plan;
    ScopeRef first;
    bool changed = true;
    // Three cases: the given list replaces the element's list as is; otherwise the element's list
    // is completed from its parent's; otherwise it stays as it is.
    if (own) {
        first = ref_for(Bindings(*own));
    } else if (parent_list) {
        Bindings from = source.scope_bindings(start.scope);
        Bindings list = merged(from, prefix_index(from), *parent_list, changed);
        first = ref_for(std::move(list));
    } else {
        first = ref_for(source.scope_bindings(start.scope));
    }
    plan.assign.emplace_back(id, first);
    if (!propagate) return plan;
    // An in-place root keeping its id leaves its whole subtree unchanged.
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
            // The child's current id (high 32 bits) and its parent's new ref (low 32) decide the
            // result, so siblings sharing both are computed once.
            uint64_t memo_key = (uint64_t{child.scope} << 32) | n_ref;
            auto [it, fresh] = memo.try_emplace(memo_key, 0);
            if (fresh) {
                Bindings from = source.scope_bindings(child.scope);
                Bindings list = merged(from, prefix_index(from), list_of(n_ref), changed);
                // Only in place may an unchanged child keep its id.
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
    // Pending lists are interned in order, so interned[i] answers pending ref i.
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
    // Only an element parent contributes bindings; a top-level node gets none.
    std::optional<Bindings> parent_list;
    uint32_t p = slots_[id].parent;
    if (p != kNil && slots_[p].kind == NodeKind::Element)
        parent_list = scope_bindings(slots_[p].scope);
    ScopePlan plan = plan_scopes(*this, id, parent_list ? &*parent_list : nullptr, own, propagate);
    // Checking happens before commit_plan, so a refused change leaves every element's list as it
    // was.
    TRY(check_plan(plan));
    commit_plan(plan);
    return {};
}

Result<void> Document::check_import_namespaces(const Document& source, NodeId id,
                                               std::optional<NodeId> parent) const {
    // Dead nodes and non-elements add no namespace bytes.
    if (!source.live(id) || source.kind(id) != NodeKind::Element) return {};
    std::optional<Bindings> parent_list;
    if (parent) parent_list = scope_bindings(slots_[*parent].scope);
    // The plan is only measured and then discarded.
    return check_plan(plan_scopes(source, static_cast<uint32_t>(id),
                                  parent_list ? &*parent_list : nullptr, nullptr, true));
}

}  // namespace xml

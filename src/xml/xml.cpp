// The Xml handle's shared state, the read and edit steps, the byte cache and
// the operations that run through them.
#include "xml/xml.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include "xml/document_internal.hpp"

namespace xml {

using Internals = DocumentInternals;

// Checks run in a fixed order, so a tree that is both poisoned and stale reports the poison. A
// nullopt result lets edit() go on; edit() calls this while already holding the exclusive lock, so
// the flags cannot change before the operation runs.
std::optional<Error> Xml::edit_refusal(const XmlState& state) {
    if (state.poisoned) return Error::invalid(kPoisonedMessage);
    if (!state.live) return stale();
    if (state.read_only) return Error::invalid(kReadOnlyMessage);
    return std::nullopt;
}

// The shared lock is moved into the returned XmlRead, so it stays held until that object is
// destroyed. On a refusal the guard releases it on return.
Result<XmlRead> Xml::read() const {
    std::shared_lock guard(state_->lock);
    if (state_->poisoned) return std::unexpected(Error::invalid(kPoisonedMessage));
    if (!state_->live) return std::unexpected(stale());
    return XmlRead(std::move(guard), *state_);
}

// Pointers are sorted by state address, so handles that share one state end up next to each other
// and are locked only once. For example, trees at A=0x30, B=0x10 and A again become B, A, A, and
// held_ gets B then A. If one read fails, the reads already taken are released as `reads` is
// destroyed.
Result<XmlReads> XmlReads::lock(std::span<const Xml* const> trees) {
    std::vector<const Xml*> order(trees.begin(), trees.end());
    std::ranges::sort(order, std::less<>{}, &Xml::state_identity);
    XmlReads reads;
    reads.held_.reserve(order.size());
    for (const Xml* tree : order)
        if (reads.held_.empty() || reads.held_.back().first != tree->state_identity())
            reads.held_.emplace_back(tree->state_identity(), TRY(tree->read()));
    return reads;
}

// held_ is kept in address order by lock(), which lets a binary search find the tree. Asking for a
// tree that was not locked is treated as a fault, not as an error result.
const Document& XmlReads::document(const Xml& tree) const {
    auto found = std::ranges::lower_bound(held_, tree.state_identity(), std::less<>{},
                                          [](const auto& held) { return held.first; });
    if (found == held_.end() || found->first != tree.state_identity())
        panic("Tree read outside the locks taken for it");
    return found->second.document();
}

// Fast path: return an existing cache under the shared lock. Otherwise the shared lock is released
// and the exclusive one taken, which leaves a gap.
Result<std::shared_ptr<const std::string>> Xml::shared_bytes() const {
    {
        std::shared_lock guard(state_->lock);
        if (state_->poisoned) return std::unexpected(Error::invalid(kPoisonedMessage));
        if (!state_->live) return std::unexpected(stale());
        if (state_->cache) return state_->cache;
    }
    std::unique_lock guard(state_->lock);
    // Checked again: the state may have changed between the two holds.
    if (state_->poisoned) return std::unexpected(Error::invalid(kPoisonedMessage));
    if (!state_->live) return std::unexpected(stale());
    // Another caller may have filled the cache during that gap; if so, its bytes are reused. A
    // failed serialisation returns the error and leaves the cache empty.
    if (!state_->cache) {
        PoisonOnUnwind poison(*state_);
        state_->cache =
            std::make_shared<const std::string>(TRY(Document::serialize(state_->document)));
    }
    return state_->cache;
}

Result<std::string> Xml::to_bytes() const { return std::string(*TRY(shared_bytes())); }

// Panics on a poisoned state instead of returning an error, and does not check the live flag.
void Xml::set_read_only(bool flag) const {
    std::unique_lock guard(state_->lock);
    if (state_->poisoned) panic(kPoisonedMessage);
    state_->read_only = flag;
}

// Bypasses edit(): the node store is emptied directly, so the revision is advanced here to show
// the change to anyone watching it.
void Xml::invalidate() const {
    std::unique_lock guard(state_->lock);
    if (state_->poisoned) panic(kPoisonedMessage);
    state_->live = false;
    Internals::clear_nodes(state_->document);
    state_->cache.reset();
    ++state_->revision;
}

uint64_t Xml::revision() const {
    std::shared_lock guard(state_->lock);
    if (state_->poisoned) panic(kPoisonedMessage);
    return state_->revision;
}

// The one read lock covers both the id check and the text join, so the node cannot go stale
// between the two.
Result<std::string> Xml::text(NodeId id) const {
    XmlRead read = TRY(this->read());
    TRY(read->check(id));
    return read->joined_text(id);
}

Result<std::optional<std::string>> Xml::attribute(NodeId id, std::string_view uri,
                                                  std::string_view local) const {
    XmlRead read = TRY(this->read());
    TRY(read->check_element(id));
    // The value is a view into the document, so it is copied before the read lock is released.
    auto value = read->attribute(id, uri, local);
    if (!value) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*value));
}

Result<NodeId> Xml::copy(NodeId id, NodeId parent, size_t index) const {
    return edit([&](Document& d) { return d.copy(id, parent, index); });
}

Result<void> Xml::move_node(NodeId id, NodeId parent, size_t index) const {
    return edit([&](Document& d) { return d.move_node(id, parent, index); });
}

// The source is inspected without any lock of its own. Only the target tree is locked, by edit().
Result<NodeId> Xml::attach_document(NodeId parent, const Document& source,
                                    std::optional<size_t> index, const Placement& placement) const {
    NodeId source_root = source.root();
    if (!source.live(source_root)) return std::unexpected(stale());
    if (source.kind(source_root) != NodeKind::Element)
        return std::unexpected(Error::invalid(kNotElementMessage));
    return edit([&](Document& d) -> Result<NodeId> {
        size_t at = 0;
        if (index) {
            at = *index;
        } else {
            auto name = source.name(source_root);
            at = TRY(placement.position(d, parent, name.uri, name.local));
        }
        NodeId id = TRY(d.import_at(source, source_root, parent, at));
        // Runs even when an index was given. If it fails after the import succeeded, the error is
        // returned but the imported node stays, and edit() still advances the revision.
        TRY(placement.order(d, id));
        return id;
    });
}

}  // namespace xml

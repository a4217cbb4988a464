// The arena: node slots, string storage, the attribute pool, the builder
// calls the parser uses, and the reader calls.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "xml/document_internal.hpp"
#include "xml/pages.hpp"

namespace xml {
namespace {

// Upper bound on the size a regular chunk doubles to; `store` also gives any text longer than a
// quarter of it (16384 bytes) a chunk of its own.
constexpr size_t kChunkBytes = size_t{64} * 1024;
// The first chunk is small and each next one doubles up to kChunkBytes: a
// small document (one imported block, one compared paragraph) is common, and
// thousands of them live at once, each touching only the pages it fills.
constexpr size_t kFirstChunkBytes = 256;

}  // namespace

// The error that `check` returns for an id that is no longer live.
Error stale() { return Error::stale(kStaleMessage); }

NewNode NewNode::text_node(std::string text) {
    NewNode n;
    n.kind = NodeKind::Text;
    n.text = std::move(text);
    return n;
}
NewNode NewNode::comment(std::string text) {
    NewNode n;
    n.kind = NodeKind::Comment;
    n.text = std::move(text);
    return n;
}
// The processing-instruction data goes into `text`, the same field that text and comment nodes
// use, and the target goes into `target`.
NewNode NewNode::pi(std::string target, std::string data) {
    NewNode n;
    n.kind = NodeKind::ProcessingInstruction;
    n.target = std::move(target);
    n.text = std::move(data);
    return n;
}
NewNode NewNode::of(Element element) {
    NewNode n;
    n.kind = NodeKind::Element;
    n.element = std::move(element);
    return n;
}

Document::Document() {
    ScopeId base = intern_scope(base_namespaces());
    retain_scope(base);  // pinned
}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// The buffer moves into a shared string held by `kept_`, so the returned pointer follows the
// string's heap bytes rather than the vector, and it stays valid when `kept_` grows.
const char* Document::keep(std::string&& buffer) {
    kept_.push_back(std::make_shared<const std::string>(std::move(buffer)));
    return kept_.back()->data();
}

// Copies `text` into chunk storage and returns a view of the copy; empty text gets an empty `Str`
// and allocates nothing.
Str Document::store(std::string_view text) {
    if (text.empty()) return {};
    stored_bytes_ += text.size();
    // For example, a 20000-byte text gets an exact-size chunk, and the next small text still goes
    // after the bytes already in the current chunk.
    if (text.size() > kChunkBytes / 4) {
        // A large text gets a chunk of its own; the current chunk keeps filling.
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
        std::memcpy(chunks_.back().get(), text.data(), text.size());
        return {chunks_.back().get(), static_cast<uint32_t>(text.size())};
    }
    // The room left in the old chunk is given up. The size doubles from the last regular chunk, so
    // the sizes run 256, 512, up to 65536; a 300-byte first text starts at 256 and the loop raises
    // it to 512.
    if (text.size() > chunk_room_) {
        size_t bytes =
            chunk_bytes_ == 0 ? kFirstChunkBytes : std::min(chunk_bytes_ * 2, kChunkBytes);
        while (bytes < text.size()) bytes *= 2;
        // Not zeroed: every byte is written before it is read.
        chunks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
        chunk_base_ = chunk_cursor_ = chunks_.back().get();
        chunk_room_ = chunk_bytes_ = bytes;
    }
    char* data = chunk_cursor_;
    std::memcpy(data, text.data(), text.size());
    chunk_cursor_ += text.size();
    chunk_room_ -= text.size();
    return {data, static_cast<uint32_t>(text.size())};
}

// A list no longer than the old one is overwritten in place and its leftover entries are counted
// dead. A longer list is appended at the end of the pool, and the whole old range is counted dead.
void Document::set_attributes(uint32_t id, std::span<const StoredAttribute> attributes) {
    auto& slot = slots_[id];
    if (attributes.size() <= slot.attr_count) {
        std::copy(attributes.begin(), attributes.end(), attributes_.begin() + slot.attr_first);
        dead_attributes_ += slot.attr_count - attributes.size();
    } else {
        // The copy is needed because `attributes` may point into `attributes_`, and the insert
        // below can reallocate the pool before reading it.
        std::vector<StoredAttribute> copy(attributes.begin(),
                                          attributes.end());  // may alias the pool
        dead_attributes_ += slot.attr_count;
        slot.attr_first = static_cast<uint32_t>(attributes_.size());
        attributes_.insert(attributes_.end(), copy.begin(), copy.end());
    }
    slot.attr_count = static_cast<uint32_t>(attributes.size());
    maybe_compact();
}

// Attribute edits leave holes in the pool; rebuild it once the holes
// outweigh what is in use, so repeated edits cannot grow it without bound.
void Document::maybe_compact() {
    // Both limits must be reached: a pool of 10000 entries with 5000 dead is compacted, but a pool
    // of 6000 with 3000 dead is not.
    if (dead_attributes_ < 4096 || dead_attributes_ < attributes_.size() / 2) return;
    std::vector<StoredAttribute> pool;
    pool.reserve(attributes_.size() - dead_attributes_);
    // Slots are walked in id order, and only the ranges of live elements are copied, each getting
    // its new `attr_first`; ranges of dead slots are dropped here.
    for (auto& slot : slots_) {
        if (!slot.live || slot.kind != NodeKind::Element) continue;
        auto first = static_cast<uint32_t>(pool.size());
        pool.insert(pool.end(), attributes_.begin() + slot.attr_first,
                    attributes_.begin() + slot.attr_first + slot.attr_count);
        slot.attr_first = first;
    }
    attributes_ = std::move(pool);
    dead_attributes_ = 0;
}

// ---------------------------------------------------------------- builder

void Document::reserve_nodes(size_t added) {
    // `added` is clamped before the addition so that the sum cannot overflow. With size 990,
    // capacity 1000 and 20 added, wanted is 1010, so the call reserves 2000.
    const size_t wanted = std::min(slots_.size() + std::min(added, kMaxSlots), kMaxSlots);
    if (wanted <= slots_.capacity()) return;
    // At least double, as the vector would: a tree that takes one small batch
    // after another (an import per paragraph) would otherwise copy all of its
    // nodes into an array just big enough at every batch.
    slots_.reserve(std::min(std::max(wanted, 2 * slots_.capacity()), kMaxSlots));
}

void Document::reserve(size_t slots, size_t attributes) {
    slots_.reserve(slots < kMaxSlots ? slots : kMaxSlots);
    attributes_.reserve(attributes);
    // This runs after the reserves so that the hint covers the final buffers.
    prefer_huge_pages(slots_.data(), slots_.capacity() * sizeof(Slot));
    prefer_huge_pages(attributes_.data(), attributes_.capacity() * sizeof(StoredAttribute));
}

Result<NodeId> Document::add_element(std::optional<NodeId> parent, NameId name, ScopeId scope,
                                     std::span<const StoredAttribute> attributes) {
    // If `new_slot` fails, `TRY` returns before the scope is retained or any attribute is
    // appended.
    uint32_t id = TRY(new_slot(parent));
    auto& s = slots_[id];
    s.kind = NodeKind::Element;
    s.name = name;
    s.scope = scope;
    retain_scope(scope);
    // Each element's attributes form one contiguous range of the pool, [attr_first, attr_first +
    // attr_count).
    s.attr_first = static_cast<uint32_t>(attributes_.size());
    s.attr_count = static_cast<uint32_t>(attributes.size());
    attributes_.insert(attributes_.end(), attributes.begin(), attributes.end());
    return id;
}

Result<NodeId> Document::add_text(std::optional<NodeId> parent, Str text) {
    uint32_t id = TRY(new_slot(parent));
    slots_[id].kind = NodeKind::Text;
    // The `Str` is stored as given and not copied, so its bytes must stay valid as long as the
    // node does, as they do for bytes that come from `store` or `keep`.
    slots_[id].text = text;
    return id;
}

Result<NodeId> Document::add_comment(std::optional<NodeId> parent, Str text) {
    uint32_t id = TRY(new_slot(parent));
    slots_[id].kind = NodeKind::Comment;
    slots_[id].text = text;
    return id;
}

Result<NodeId> Document::add_pi(std::optional<NodeId> parent, Str target, Str data) {
    uint32_t id = TRY(new_slot(parent));
    slots_[id].kind = NodeKind::ProcessingInstruction;
    slots_[id].target = target;
    slots_[id].text = data;
    return id;
}

Result<void> Document::set_root() {
    std::optional<NodeId> found;
    // Walks the top-level sibling chain. Comments and PIs are skipped, and the error is the same
    // for no element as for a second one.
    for (uint32_t id = top_first_; id != kNil; id = slots_[id].next) {
        if (slots_[id].kind != NodeKind::Element) continue;
        if (found)
            return std::unexpected(Error::invalid("XML requires exactly one document element"));
        found = id;
    }
    if (!found) return std::unexpected(Error::invalid("XML requires exactly one document element"));
    root_ = *found;
    return {};
}

// ---------------------------------------------------------------- reading

Result<void> Document::check(NodeId id) const {
    if (!live(id)) return std::unexpected(stale());
    return {};
}

Result<void> Document::check_element(NodeId id) const {
    TRY(check(id));
    if (slots_[id].kind != NodeKind::Element)
        return std::unexpected(Error::invalid(kNotElementMessage));
    return {};
}

// Unlike `check`, the readers from here on do not test whether `id` is live.
std::optional<NodeId> Document::parent(NodeId id) const { return opt(slots_[id].parent); }

std::vector<NodeId> Document::children(NodeId id) const {
    std::vector<NodeId> out;
    out.reserve(slots_[id].count);
    for (uint32_t c = slots_[id].first; c != kNil; c = slots_[c].next) out.push_back(c);
    return out;
}

std::vector<NodeId> Document::top_level() const {
    std::vector<NodeId> out;
    out.reserve(top_count_);
    for (uint32_t c = top_first_; c != kNil; c = slots_[c].next) out.push_back(c);
    return out;
}

// The span points into the pool, so a later append, `set_attributes` or compaction can invalidate
// it.
std::span<const StoredAttribute> Document::attributes(NodeId id) const {
    const auto& s = slots_[id];
    if (s.kind != NodeKind::Element || s.attr_count == 0) return {};
    return {attributes_.data() + s.attr_first, s.attr_count};
}

std::optional<std::string_view> Document::attribute(NodeId id, std::string_view uri,
                                                    std::string_view local) const {
    for (const auto& a : attributes(id)) {
        const NameEntry& n = names_[a.name];
        // The match is on namespace URI and local name only, and the first match wins. The prefix
        // plays no part.
        if (n.local.view() == local && n.uri.view() == uri) return a.value.view();
    }
    return std::nullopt;
}

Element Document::element(NodeId id) const {
    Element e;
    auto n = name(id);
    e.name = {std::string(n.uri), std::string(n.local), std::string(n.prefix)};
    for (const auto& a : attributes(id)) {
        auto an = name_of(a.name);
        e.attributes.push_back(
            {{std::string(an.uri), std::string(an.local), std::string(an.prefix)},
             std::string(a.value.view())});
    }
    auto ns = namespaces(id);
    e.namespaces.assign(ns.begin(), ns.end());
    return e;
}

// For an element, only the direct Text children are joined; text inside nested elements is left
// out. For a PI the result is empty.
std::string Document::joined_text(NodeId id) const {
    const auto& s = slots_[id];
    switch (s.kind) {
        case NodeKind::Text:
        case NodeKind::Comment:
            return std::string(s.text.view());
        case NodeKind::ProcessingInstruction:
            return {};
        case NodeKind::Element:
            break;
    }
    std::string out;
    for (uint32_t c = s.first; c != kNil; c = slots_[c].next)
        if (slots_[c].kind == NodeKind::Text) out += slots_[c].text.view();
    return out;
}

}  // namespace xml

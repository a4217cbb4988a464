// Metadata parts kept parsed between edits. An edit in place changes the
// kept tree and its lookups and leaves serialising to the moment bytes are
// needed; its result is the one a fresh read of the part's current bytes,
// the same edit and Metadata::write give, since reading a serialised tree
// again gives back the same records and bytes. Whatever that reasoning does
// not cover (a size near the limit or not known, a tree without a free
// slot) takes the exact way, through a fresh read and Metadata::write.
#include "package/kept.hpp"

#include <algorithm>
#include <charconv>

#include "text_util/case.hpp"
#include "xml/document.hpp"

namespace package {
namespace {

// Removals a kept tree absorbs before it is read again: removed records
// keep their slots and text.
constexpr size_t kMinRemovedForCompaction = 1024;

// Bytes the serialiser writes for `record` appended to the root: no
// namespace declarations (the record has the root's bindings), no children.
size_t record_size(const xml::Document& doc, const NewRecord& record) {
    std::string_view prefix = doc.name(doc.root()).prefix;
    size_t size = 1 + (prefix.empty() ? 0 : prefix.size() + 1) + record.local.size() + 2;
    for (const auto& [name, value] : record.attributes)
        size += 1 + name.size() + 2 + xml::escaped_size(value, true) + 1;
    return size;
}

// "</p:Root>": an element with children closes with it; one without is
// written as "<p:Root .../>", one byte longer than its start tag.
size_t root_close_size(const xml::Document& doc) {
    xml::NameView name = doc.name(doc.root());
    return 3 + (name.prefix.empty() ? 0 : name.prefix.size() + 1) + name.local.size();
}

// N of a generated id "rIdN" (decimal, no leading zero), if `id` is one.
std::optional<size_t> generated_number(std::string_view id) {
    if (!id.starts_with("rId") || id.size() == 3 || id[3] == '0') return std::nullopt;
    size_t n = 0;
    auto [end, error] = std::from_chars(id.data() + 3, id.data() + id.size(), n);
    if (error != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<size_t> size_after(const KeptTree& kept, const TreeEdit& edit) {
    if (!kept.metadata || kept.size == KeptTree::kUnknownSize) return std::nullopt;
    const xml::Document& doc = kept.metadata->document;
    if (edit.add && !doc.capacity(1)) return std::nullopt;
    if (doc.namespace_bytes() > xml::kMaxNamespaceContext) return std::nullopt;
    xml::NodeId root = doc.root();
    size_t size = kept.size;
    xml::Bindings context = doc.namespaces(root);
    std::string record;
    for (xml::NodeId id : edit.remove) {
        record.clear();
        if (!doc.live(id) || !xml::Document::write_node(doc, record, id, context))
            return std::nullopt;
        if (record.size() > size) return std::nullopt;
        size -= record.size();
    }
    if (edit.add) size += record_size(doc, *edit.add);
    size_t before = doc.child_count(root);
    if (edit.remove.size() > before) return std::nullopt;
    size_t after = before - edit.remove.size() + (edit.add ? 1 : 0);
    size_t close = root_close_size(doc);
    if (before == 0 && after > 0) size += close - 1;
    if (before > 0 && after == 0) size -= close - 1;
    if (size > kMaxMetadataBytes) return std::nullopt;
    return size;
}

xml::NodeId apply(KeptTree& kept, const TreeEdit& edit, size_t size) {
    if (!kept.metadata) panic("kept metadata edited without its tree");
    xml::Document& doc = kept.metadata->document;
    for (xml::NodeId id : edit.remove)
        if (!doc.remove(id)) panic("kept metadata record could not be removed");
    xml::NodeId added = 0;
    if (edit.add) {
        Result<xml::NodeId> node = append_record(doc, *edit.add);
        if (!node) panic("kept metadata record could not be appended");
        added = *node;
    }
    kept.size = size;
    kept.removed += edit.remove.size();
    kept.serialized.reset();
    return added;
}

Result<std::string> serialize_kept(const KeptTree& kept) {
    if (!kept.metadata) panic("kept metadata serialised without its tree");
    std::string bytes = TRY(xml::Document::serialize(kept.metadata->document));
    if (bytes.size() != kept.size) panic("kept metadata size out of step with its tree");
    return bytes;
}

std::string target_key(std::string_view source, const Relationship& relationship) {
    if (relationship.target_mode != "Internal") return {};
    Result<std::string> resolved = resolve_target(source, relationship.target);
    return resolved ? text_util::ascii_lower(*resolved) : std::string();
}

void remember(KeptRels& rels, Relationship relationship, std::string key) {
    size_t place = rels.list.size();
    rels.positions.emplace(relationship.id, place);
    rels.list.push_back(std::move(relationship));
    if (!key.empty()) rels.by_target[key].push_back(place);
    rels.targets.push_back(std::move(key));
    const Relationship& r = rels.list.back();
    if (r.target_mode == "External") rels.by_external[r.target].push_back(place);
}

void forget(KeptRels& rels, size_t place) {
    Relationship& r = rels.list[place];
    rels.positions.erase(r.id);
    if (std::string& key = rels.targets[place]; !key.empty()) {
        auto it = rels.by_target.find(key);
        std::erase(it->second, place);
        if (it->second.empty()) rels.by_target.erase(it);
        key.clear();
    }
    if (r.target_mode == "External") {
        auto it = rels.by_external.find(r.target);
        std::erase(it->second, place);
        if (it->second.empty()) rels.by_external.erase(it);
    }
    if (std::optional<size_t> n = generated_number(r.id); n && *n < rels.next_generated)
        rels.next_generated = *n;
    r = Relationship{};
}

// ---- the kept entries of PackageData ----

Result<KeptTypes*> PackageData::kept_types(bool tree) const {
    if (types_ && (!tree || types_->kept.metadata)) return &*types_;
    // Not pending (a pending entry has its tree): `data` gives the bytes the
    // entry was read from.
    std::string bytes = TRY(data(kContentTypesName));
    types_ = TRY(read_kept_types(bytes, tree));
    return &*types_;
}

Result<KeptRels*> PackageData::kept_rels(std::string_view source, bool tree) const {
    std::string name = TRY(rels_uri(source));
    Result<std::string> stored = existing(name);
    if (!stored) return static_cast<KeptRels*>(nullptr);
    auto it = rels_.find(*stored);
    if (it != rels_.end() && (!tree || it->second.kept.metadata)) return &it->second;
    std::string bytes = TRY(data(*stored));
    KeptRels read = TRY(read_kept_rels(bytes, source, tree));
    return &rels_.insert_or_assign(std::move(*stored), std::move(read)).first->second;
}

KeptTree* PackageData::pending_kept(const std::string& stored) const {
    if (stored == kContentTypesName)
        return types_ && types_->kept.pending ? &types_->kept : nullptr;
    auto it = rels_.find(stored);
    return it != rels_.end() && it->second.kept.pending ? &it->second.kept : nullptr;
}

void PackageData::mark_pending(std::string_view name, KeptTree& kept) {
    writes_.insert_or_assign(know(name), std::string());
    kept.pending = true;
}

Result<void> PackageData::flush_kept() {
    auto take = [this](const std::string& stored, KeptTree& kept) -> Result<void> {
        if (!kept.pending) return {};
        std::string bytes =
            kept.serialized ? std::move(*kept.serialized) : TRY(serialize_kept(kept));
        kept.serialized.reset();
        writes_.insert_or_assign(stored, std::move(bytes));
        kept.pending = false;
        return {};
    };
    if (types_) TRY(take(std::string(kContentTypesName), types_->kept));
    for (auto& [stored, rels] : rels_) TRY(take(stored, rels.kept));
    return {};
}

void PackageData::compact_types() {
    if (!types_) return;
    KeptTree& kept = types_->kept;
    if (kept.removed < kMinRemovedForCompaction || kept.removed < types_->count) return;
    Result<std::string> bytes = serialize_kept(kept);
    if (!bytes) return;
    Result<KeptTypes> next = read_kept_types(*bytes, true);
    if (!next) return;
    next->kept.pending = kept.pending;
    if (kept.pending) next->kept.serialized = std::move(*bytes);
    types_ = std::move(*next);
}

void PackageData::compact_rels(const std::string& stored, std::string_view source) {
    auto it = rels_.find(stored);
    if (it == rels_.end()) return;
    KeptTree& kept = it->second.kept;
    if (kept.removed < kMinRemovedForCompaction || kept.removed < it->second.positions.size())
        return;
    Result<std::string> bytes = serialize_kept(kept);
    if (!bytes) return;
    Result<KeptRels> next = read_kept_rels(*bytes, source, true);
    if (!next) return;
    next->kept.pending = kept.pending;
    if (kept.pending) next->kept.serialized = std::move(*bytes);
    it->second = std::move(*next);
}

}  // namespace package

// Content types and relationship parts: reading and validating them, and
// rewriting them record by record.
#include <deque>
#include <unordered_set>

#include "package/kept.hpp"
#include "package/package.hpp"
#include "package/record_scan.hpp"
#include "text_util/case.hpp"
#include "text_util/chars.hpp"
#include "text_util/utf8.hpp"
#include "xml/hash.hpp"
#include "xml/parser.hpp"

namespace package {
namespace {

// Text inside metadata must be white space only.
Result<void> check_children(const xml::Document& doc, xml::NodeId parent, bool records) {
    // Walks the direct children of `parent` only: text must be white space, an element is refused
    // unless `records` is true, and comments, processing instructions and other node kinds pass.
    for (std::optional<xml::NodeId> child = doc.first_child(parent); child;
         child = doc.next_sibling(*child)) {
        switch (doc.kind(*child)) {
            case xml::NodeKind::Text:
                if (!text_util::all_space(doc.text(*child)))
                    return std::unexpected(Error::invalid("Unexpected text in OPC metadata"));
                break;
            case xml::NodeKind::Element:
                if (!records)
                    return std::unexpected(
                        Error::invalid("OPC metadata records cannot contain elements"));
                break;
            default:
                break;
        }
    }
    return {};
}

// A content type needs a '/' somewhere and may contain no XML-invalid character, no Unicode space,
// no C0 control (up to 0x1F) and no DEL or C1 control (0x7F to 0x9F). So "text/plain" passes,
// while "text plain" (no slash), "text/ plain" (a space) and the empty string fail.
bool valid_content_type(std::string_view text) {
    if (text.find('/') == std::string_view::npos) return false;
    return text_util::all_code_points(text, [](char32_t c) {
        return text_util::xml_char(c) && !text_util::unicode_space(c) && !(c <= 0x1F) &&
               !(c >= 0x7F && c <= 0x9F);
    });
}

}  // namespace

// Only unqualified attributes match: an attribute with a namespace URI and the same local name is
// skipped. The first match wins, and the result is a view of the attribute's stored value.
std::optional<std::string_view> plain_attribute(const xml::Document& doc, xml::NodeId id,
                                                std::string_view local) {
    for (const xml::StoredAttribute& attribute : doc.attributes(id)) {
        xml::NameView name = doc.name_of(attribute.name);
        if (name.uri.empty() && name.local == local) return attribute.value.view();
    }
    return std::nullopt;
}

Result<Metadata> Metadata::read(std::string_view bytes, MetadataKind kind) {
    // Parsing is bounded by kMaxMetadataBytes and kMetadataDepth, so an oversized or too deeply
    // nested part fails here, before the root name is checked.
    Metadata metadata{TRY(xml::parse_bytes_limited(bytes, kMaxMetadataBytes, kMetadataDepth))};
    const xml::Document& doc = metadata.document;
    xml::NodeId root = doc.root();
    xml::NameView root_name = doc.name(root);
    bool types = kind == MetadataKind::ContentTypes;
    std::string_view expected_uri = types ? kContentTypesNamespace : kRelationshipsNamespace;
    std::string_view expected_local = types ? "Types" : "Relationships";
    if (root_name.uri != expected_uri || root_name.local != expected_local)
        return std::unexpected(Error::invalid("Invalid OPC metadata root"));
    // Records in the root's namespace must be one of the known kinds and may hold only white-space
    // text and non-element nodes, so the records that writing and validation see are always flat.
    for (std::optional<xml::NodeId> child = doc.first_child(root); child;
         child = doc.next_sibling(*child)) {
        switch (doc.kind(*child)) {
            case xml::NodeKind::Text:
                if (!text_util::all_space(doc.text(*child)))
                    return std::unexpected(Error::invalid("Unexpected text in OPC metadata"));
                break;
            case xml::NodeKind::Element: {
                xml::NameView name = doc.name(*child);
                if (name.uri != root_name.uri) break;  // extension elements stay as they are
                bool known = types ? (name.local == "Default" || name.local == "Override")
                                   : name.local == "Relationship";
                if (!known) {
                    std::string message = "Unsupported OPC metadata element: ";
                    message.append(name.local);
                    return std::unexpected(Error::invalid(std::move(message)));
                }
                TRY(check_children(doc, *child, false));
                break;
            }
            default:
                break;
        }
    }
    return metadata;
}

// Records are direct element children that share the root's namespace URI, in document order.
// Extension elements from other namespaces are left out here, so they are never validated, removed
// or counted.
std::vector<xml::NodeId> Metadata::records() const {
    std::vector<xml::NodeId> out;
    xml::NodeId root = document.root();
    std::string_view uri = document.name(root).uri;
    for (std::optional<xml::NodeId> child = document.first_child(root); child;
         child = document.next_sibling(*child))
        if (document.kind(*child) == xml::NodeKind::Element && document.name(*child).uri == uri)
            out.push_back(*child);
    return out;
}

// Rvalue-qualified, so the tree is consumed. Removals run before the append, so the new record
// always ends up as the root's last child. The size limit is checked on the serialised result,
// after the edit.
Result<std::string> Metadata::write(std::span<const xml::NodeId> remove,
                                    std::optional<NewRecord> add) && {
    for (xml::NodeId id : remove) TRY(document.remove(id));
    if (add) TRY(append_record(document, *add));
    std::string bytes = TRY(xml::Document::serialize(document));
    if (bytes.size() > kMaxMetadataBytes)
        return std::unexpected(Error::invalid("OPC metadata exceeds the 8 MiB limit"));
    return bytes;
}

Result<xml::NodeId> append_record(xml::Document& document, const NewRecord& record) {
    xml::NodeId root = document.root();
    xml::NameView root_name = document.name(root);
    // The new element takes the root's namespace URI and prefix, so it is written as "<p:Local"
    // with the root's prefix. Its attributes are unqualified.
    xml::Element element;
    element.name = {std::string(root_name.uri), record.local, std::string(root_name.prefix)};
    for (const auto& [name, value] : record.attributes)
        element.attributes.push_back({{"", name, ""}, value});
    // Copying the root's bindings onto the element puts them already in scope, which is why
    // record_size counts no namespace declarations for an appended record.
    xml::Bindings scope = document.namespaces(root);
    element.namespaces.assign(scope.begin(), scope.end());
    return document.add(root, xml::NewNode::of(std::move(element)));
}

Result<std::string> required(const xml::Document& document, xml::NodeId record,
                             std::string_view attribute) {
    std::optional<std::string_view> value = plain_attribute(document, record, attribute);
    // An empty value is treated like a missing one. For example, an Override without PartName
    // gives the message "Missing PartName on OPC Override".
    if (!value || value->empty()) {
        std::string message = "Missing ";
        message.append(attribute);
        message.append(" on OPC ");
        message.append(document.name(record).local);
        return std::unexpected(Error::invalid(std::move(message)));
    }
    return std::string(*value);
}

namespace {

// The content-types part as PackageData::types validates it.
Result<Metadata> validated_types(std::string_view bytes) {
    // Each record is keyed by PartName for an Override and by Extension otherwise. An Override's
    // key must also pass part_uri, and ContentType is only required to be present and non-empty.
    Metadata metadata = TRY(Metadata::read(bytes, MetadataKind::ContentTypes));
    const xml::Document& doc = metadata.document;
    std::unordered_set<std::string> seen;
    for (xml::NodeId record : metadata.records()) {
        std::string_view local = doc.name(record).local;
        bool is_override = local == "Override";
        std::string key = TRY(required(doc, record, is_override ? "PartName" : "Extension"));
        if (is_override) TRY(part_uri(key));
        // The duplicate key is the local name, a NUL and the lowercased key. A Default "xml" and
        // an Override "/xml" never collide, but Defaults "XML" and "xml" do.
        std::string pair(local);
        pair.push_back('\0');
        pair.append(text_util::ascii_lower(key));
        if (!seen.insert(std::move(pair)).second)
            return std::unexpected(Error::invalid("Duplicate content-type record"));
        TRY(required(doc, record, "ContentType"));
    }
    return metadata;
}

// The records of a content-types part that the scan reads whole and that
// passes every check of validated_types; none otherwise. One map entry per
// record, keyed as the checks key them, so a repeated key is a refusal.
std::optional<ContentTypes> scanned_types(const std::string& bytes) {
    // Reads without building a tree. Any refusal returns none rather than an error, so the caller
    // reads the part again with validated_types, which then reports the precise error.
    RecordScan scan(bytes, MetadataKind::ContentTypes);
    ContentTypes types;
    RecordView record;
    while (scan.next(record)) {
        bool is_override = record.local == "Override";
        std::optional<std::string_view> key =
            record.required(is_override ? "PartName" : "Extension");
        if (!key || (is_override && !part_uri(*key))) return std::nullopt;
        std::optional<std::string_view> type = record.required("ContentType");
        if (!type) return std::nullopt;
        // Keeping Overrides and Defaults in separate maps keyed by the lowercased key refuses
        // exactly the repeats that the local-name-plus-key set of validated_types refuses.
        auto& records = is_override ? types.overrides : types.defaults;
        if (!records.emplace(text_util::ascii_lower(*key), std::string(*type)).second)
            return std::nullopt;
    }
    // A record stream that stopped early is refused even when every record read so far was valid.
    if (!scan.complete()) return std::nullopt;
    return types;
}

// One relationship as the scan reads it; the views live as long as the
// visit.
struct RelationshipView {
    std::string_view id, type, target, target_mode;
    xml::NodeId node = 0;
};

// The ids of one relationship part: open addressing over views, so a part
// with many relationships costs no allocation per id.
class IdSet {
public:
    // False when `id` (not empty) is in the set already.
    bool insert(std::string_view id) {
        // Keeps at most half the slots used, so probing always reaches an empty slot. The first
        // insert grows the empty table to 64 slots. With 32 ids stored, the 33rd insert gives 33 *
        // 2 = 66 > 64, so the table grows to 128 first.
        if ((used_ + 1) * 2 > slots_.size()) grow();
        auto tag = static_cast<uint32_t>(xml::hash_text(id));
        // The slot count is 64 times a power of two, so masking with size - 1 takes the hash
        // modulo the table size. An empty id marks a free slot, which is why empty ids cannot be
        // stored.
        size_t mask = slots_.size() - 1;
        for (size_t i = tag & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.id.empty()) {
                slot = {id, tag};
                ++used_;
                return true;
            }
            // The 32-bit tag is compared first, so the full string comparison runs only on a
            // likely match. Probing is linear.
            if (slot.tag == tag && slot.id == id) return false;
        }
    }

private:
    struct Slot {
        std::string_view id;
        uint32_t tag = 0;
    };

    void grow() {
        // Reinserts by the stored tag, so no id is hashed again and no duplicate check is needed,
        // since the old entries were already distinct.
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot{});
        size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.id.empty()) continue;
            size_t i = slot.tag & mask;
            while (!slots_[i].id.empty()) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    static constexpr size_t kInitialSlots = 64;
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Hands every relationship of `source` in a relationship part to `visit`,
// when the scan reads the part whole and it passes every check of
// read_relationships; false otherwise (and `visit` may have seen some of
// them), for the caller to read the part with read_relationships.
template <class Visit>
bool scan_relationships(const std::string& bytes, std::string_view source, Visit&& visit) {
    RecordScan scan(bytes, MetadataKind::Relationships);
    // Ids are views into `bytes`, or copies when normalising changed them.
    IdSet ids;
    // A deque, because emplace_back never moves existing elements, so views handed out earlier
    // stay valid. A vector could reallocate and leave the views stored in `ids` dangling.
    std::deque<std::string> normalized;
    std::string_view whole = bytes;
    auto lasting = [&](std::string_view value) {
        // A view that lies inside `bytes` is kept as it is. Only a value the scan produced
        // elsewhere, such as a normalised copy, is stored in `normalized`.
        if (value.data() >= whole.data() &&
            value.data() + value.size() <= whole.data() + whole.size())
            return value;
        return std::string_view(normalized.emplace_back(value));
    };
    RecordView record;
    while (scan.next(record)) {
        RelationshipView r;
        r.node = record.node;
        // The checks run in the same order as read_relationships: Id, repeat, TargetMode, Target,
        // resolution of Internal targets, then Type. Only Id is made lasting, because only Id must
        // outlive the visit, inside `ids`.
        std::optional<std::string_view> id = record.required("Id");
        if (!id) return false;
        r.id = lasting(*id);
        if (!ids.insert(r.id)) return false;
        std::optional<std::string_view> mode = record.attribute("TargetMode");
        if (mode && *mode != "Internal" && *mode != "External") return false;
        // A missing TargetMode counts as Internal, so the target must resolve against `source`.
        r.target_mode = mode ? *mode : std::string_view("Internal");
        std::optional<std::string_view> target = record.required("Target");
        if (!target) return false;
        r.target = *target;
        if (r.target_mode == "Internal" && !resolve_target(source, r.target)) return false;
        std::optional<std::string_view> type = record.required("Type");
        if (!type) return false;
        r.type = *type;
        visit(r);
    }
    return scan.complete();
}

// A source's relationship part read into a tree, with every check.
Result<Relationships> read_relationships(std::string_view bytes, std::string_view source) {
    // The same rules as the scan, with errors: Id repeats are found by exact, case-sensitive
    // comparison. Each relationship keeps its node so rewrite_rels can remove it by id.
    Relationships out{TRY(Metadata::read(bytes, MetadataKind::Relationships)), {}};
    const xml::Document& doc = out.metadata.document;
    std::unordered_set<std::string> ids;
    for (xml::NodeId record : out.metadata.records()) {
        Relationship relationship;
        relationship.node = record;
        relationship.id = TRY(required(doc, record, "Id"));
        if (!ids.insert(relationship.id).second)
            return std::unexpected(
                Error::invalid("Duplicate relationship Id within one source part"));
        std::optional<std::string_view> mode = plain_attribute(doc, record, "TargetMode");
        if (mode && *mode != "Internal" && *mode != "External")
            return std::unexpected(Error::invalid("Invalid relationship TargetMode"));
        relationship.target_mode = mode ? std::string(*mode) : std::string("Internal");
        relationship.target = TRY(required(doc, record, "Target"));
        if (relationship.target_mode == "Internal")
            TRY(resolve_target(source, relationship.target));
        relationship.type = TRY(required(doc, record, "Type"));
        out.list.push_back(std::move(relationship));
    }
    return out;
}

}  // namespace

// Reads and validates the stored bytes again on every call. Nothing is kept.
Result<Metadata> PackageData::types() const {
    std::string bytes = TRY(data(kContentTypesName));
    return validated_types(bytes);
}

Result<ContentTypes> PackageData::content_types() const {
    // Uses the kept lookups without requiring a tree, so a part read by the scan is enough. The
    // caller gets a copy of the maps.
    const KeptTypes* types = TRY(kept_types(false));
    return types->records;
}

// validated_types checked that every record carries its key and ContentType
// and that no key repeats (ignoring ASCII case), so one map entry per record
// gives the same answers as a walk over the records in document order.
Result<KeptTypes> read_kept_types(const std::string& bytes, bool tree) {
    KeptTypes out;
    // Without a tree the cheap scan is tried first. When it refuses, the full parse below either
    // succeeds with the same records or returns validated_types' error.
    if (!tree) {
        if (std::optional<ContentTypes> scanned = scanned_types(bytes)) {
            out.records = std::move(*scanned);
            return out;
        }
    }
    Metadata metadata = TRY(validated_types(bytes));
    const xml::Document& doc = metadata.document;
    for (xml::NodeId record : metadata.records()) {
        std::string_view local = doc.name(record).local;
        bool is_override = local == "Override";
        if (!is_override && local != "Default") continue;
        // Keys are lowercased, so override_nodes and the maps are looked up by ASCII-lowercased
        // part name or extension. `count` counts the Default and Override records read.
        std::string key = text_util::ascii_lower(
            TRY(required(doc, record, is_override ? "PartName" : "Extension")));
        std::string type = TRY(required(doc, record, "ContentType"));
        if (is_override) out.override_nodes.emplace(key, record);
        (is_override ? out.records.overrides : out.records.defaults)
            .emplace(std::move(key), std::move(type));
        ++out.count;
    }
    if (tree) {
        // The kept size is the length of this tree's own serialisation, not bytes.size(), because
        // size_after does its arithmetic from what serialising the tree gives. If serialising
        // fails, kUnknownSize makes every later edit take the exact way.
        Result<std::string> serialized = xml::Document::serialize(metadata.document);
        out.kept.size = serialized ? serialized->size() : KeptTree::kUnknownSize;
        out.kept.metadata = std::move(metadata);
    }
    return out;
}

Result<KeptRels> read_kept_rels(const std::string& bytes, std::string_view source, bool tree) {
    KeptRels out;
    // remember gives places in document order, so place N is the Nth record, and it indexes each
    // relationship by lowercased resolved target and by external target.
    auto index = [&out, source](std::vector<Relationship> list) {
        for (Relationship& r : list) {
            std::string key = target_key(source, r);
            remember(out, std::move(r), std::move(key));
        }
    };
    if (!tree) {
        std::vector<Relationship> list;
        // The views live only for the visit, so each field is copied into the owned Relationship.
        bool scanned = scan_relationships(bytes, source, [&](const RelationshipView& r) {
            list.push_back({std::string(r.id), std::string(r.type), std::string(r.target),
                            std::string(r.target_mode), r.node});
        });
        if (scanned) {
            index(std::move(list));
            return out;
        }
    }
    Relationships read = TRY(read_relationships(bytes, source));
    index(std::move(read.list));
    // As for content types, the size is that of the parsed tree's serialisation, and kUnknownSize
    // on failure turns later in-place edits away.
    if (tree) {
        Result<std::string> serialized = xml::Document::serialize(read.metadata.document);
        out.kept.size = serialized ? serialized->size() : KeptTree::kUnknownSize;
        out.kept.metadata = std::move(read.metadata);
    }
    return out;
}

Result<std::pair<std::string, KeptTypes>> rewrite_types(const std::string& bytes,
                                                        std::span<const std::string> keys,
                                                        const NewRecord* add) {
    // Keys are matched against override_nodes, so they must be lowercased. A key without an
    // Override is ignored and removes nothing.
    KeptTypes scratch = TRY(read_kept_types(bytes, true));
    std::vector<xml::NodeId> remove;
    for (const std::string& key : keys)
        if (auto it = scratch.override_nodes.find(key); it != scratch.override_nodes.end())
            remove.push_back(it->second);
    std::optional<NewRecord> record;
    if (add) record = *add;
    if (!scratch.kept.metadata) panic("metadata read without its tree");
    std::string out = TRY(std::move(*scratch.kept.metadata).write(remove, std::move(record)));
    // The written bytes are read again with a tree, so the returned state, including its kept
    // size, matches the new bytes exactly.
    KeptTypes next = TRY(read_kept_types(out, true));
    return std::pair{std::move(out), std::move(next)};
}

Result<std::pair<std::string, KeptRels>> rewrite_rels(const std::string& bytes,
                                                      std::string_view source,
                                                      std::span<const std::string> ids,
                                                      const NewRecord* add) {
    KeptRels scratch = TRY(read_kept_rels(bytes, source, true));
    std::vector<xml::NodeId> remove;
    // Ids are matched exactly through positions. An id that is absent removes nothing.
    for (const std::string& id : ids)
        if (auto it = scratch.positions.find(id); it != scratch.positions.end())
            remove.push_back(scratch.list[it->second].node);
    std::optional<NewRecord> record;
    if (add) record = *add;
    if (!scratch.kept.metadata) panic("metadata read without its tree");
    std::string out = TRY(std::move(*scratch.kept.metadata).write(remove, std::move(record)));
    KeptRels next = TRY(read_kept_rels(out, source, true));
    return std::pair{std::move(out), std::move(next)};
}

bool ContentTypes::names_signature() const {
    // True when any content type, in the Overrides or the Defaults, contains "digital-signature"
    // as a substring.
    auto marked = [](const auto& map) {
        for (const auto& [key, type] : map)
            if (type.find("digital-signature") != std::string::npos) return true;
        return false;
    };
    return marked(overrides) || marked(defaults);
}

Result<std::string> PackageData::rels_bytes(std::string_view source) const {
    std::string name = TRY(rels_uri(source));
    // A source without a relationship part reads as an empty Relationships root, so callers get an
    // empty list instead of an error.
    if (auto stored = existing(name)) return data(*stored);
    return std::string(kEmptyRelationships);
}

Result<Relationships> PackageData::rels(std::string_view source) const {
    std::string bytes = TRY(rels_bytes(source));
    return read_relationships(bytes, source);
}

Result<std::vector<Relationship>> PackageData::relationship_list(std::string_view source) const {
    const KeptRels* kept = TRY(kept_rels(source, false));
    std::vector<Relationship> list;
    // No stored part gives an empty list. Entries dropped by forget keep their place with an empty
    // id and are skipped, while positions.size() counts only the live ones.
    if (!kept) return list;
    list.reserve(kept->positions.size());
    for (const Relationship& r : kept->list)
        if (!r.id.empty()) list.push_back(r);
    return list;
}

Result<bool> PackageData::check_relationships(std::string_view source) const {
    std::string bytes = TRY(rels_bytes(source));
    bool signature = false;
    auto note = [&](const RelationshipView& r) {
        if (r.type.find(kSignatureRelationshipMarker) != std::string_view::npos) signature = true;
    };
    // Validates the part as well as answering: a scan refusal falls through to the full read,
    // which returns the precise error or the answer.
    if (scan_relationships(bytes, source, note)) return signature;
    Relationships read = TRY(read_relationships(bytes, source));
    // The scan may have set `signature` from records it visited before refusing, so the flag is
    // reset before the full read decides it.
    signature = false;
    for (const Relationship& r : read.list)
        if (r.type.find(kSignatureRelationshipMarker) != std::string::npos) signature = true;
    return signature;
}

Result<void> PackageData::set_type(std::string_view name, std::string_view content_type) {
    if (!valid_content_type(content_type))
        return std::unexpected(Error::invalid("Invalid content type"));
    KeptTypes* types = TRY(kept_types(true));
    // Part names compare ASCII-lowercased, so setting "/A.xml" replaces an Override for "/a.xml".
    // The new record keeps the given spelling and is appended last.
    std::string key = text_util::ascii_lower(name);
    NewRecord record{"Override",
                     {{"PartName", std::string(name)}, {"ContentType", std::string(content_type)}}};
    TreeEdit edit{{}, &record};
    if (auto it = types->override_nodes.find(key); it != types->override_nodes.end())
        edit.remove.push_back(it->second);
    // size_after refuses, among other cases, when the tree's size is unknown, the tree has no free
    // slot or the result would pass the metadata limit. Those cases fall to the exact rewrite
    // below.
    if (std::optional<size_t> size = size_after(types->kept, edit)) {
        xml::NodeId node = apply(types->kept, edit, *size);
        // One record is added and any replaced one removed. With 10 records, replacing an existing
        // Override leaves 10, and a new part name gives 11.
        types->count = types->count - edit.remove.size() + 1;
        types->override_nodes.insert_or_assign(key, node);
        types->records.overrides.insert_or_assign(std::move(key), std::string(content_type));
        // Serialising is deferred: the entry becomes pending, and its bytes are produced when
        // flush_kept runs.
        mark_pending(kContentTypesName, types->kept);
        compact_types();
        return {};
    }
    std::string bytes = TRY(data(kContentTypesName));
    auto [out, next] = TRY(rewrite_types(bytes, {&key, 1}, &record));
    // The exact way stores the rewritten bytes at once and replaces the kept state with their
    // fresh reading, which is not pending.
    put(kContentTypesName, std::move(out));
    types_ = std::move(next);
    return {};
}

}  // namespace package

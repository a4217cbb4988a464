// The OPC package: the state of one opened DOCX (PackageData) behind one
// mutex in a shared handle (Package), the part handle (Part), the metadata
// parts (content types and relationships, read and rewritten as Metadata,
// never as shared trees), opening, the part store, relationship editing, part
// edits and writing. Builds on the ZIP container (zip.hpp), the archive
// checks (archive.hpp), part names (part_name.hpp) and the XML tree and
// handle (xml/).
//
// Lock order: the package mutex, then a tree's lock. Every PackageData
// operation runs with the package mutex held by its caller.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "package/part_name.hpp"
#include "package/zip.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace package {

inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kRelationshipsContentType =
    "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr std::string_view kMainContentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
inline constexpr std::string_view kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr std::string_view kStrictOfficeDocumentType =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
// A relationship type holding this marks a signed package.
inline constexpr std::string_view kSignatureRelationshipMarker = "/digital-signature/";
inline constexpr std::string_view kSignedMessage =
    "Signed packages are read-only; only unchanged pass-through saving is supported";

// Metadata parts are parsed with this input limit and element depth.
inline constexpr size_t kMaxMetadataBytes = 8388608;  // 8 MiB
inline constexpr size_t kMetadataDepth = 129;
// Largest part a caller may add or write.
inline constexpr uint64_t kMaxPartBytes = 268435456;  // 256 MiB
// Largest archive the writer produces.
inline constexpr uint64_t kMaxOutput = 536870912;  // 512 MiB

enum class MetadataKind { ContentTypes, Relationships };

// A new record for Metadata::write: local name and attributes in order.
struct NewRecord {
    std::string local;
    std::vector<std::pair<std::string, std::string>> attributes;
};

// One parsed metadata part, kept whole (white space, comments, foreign
// elements) so that a rewrite changes only the records it touches.
struct Metadata {
    xml::Document document;

    static Result<Metadata> read(std::string_view bytes, MetadataKind kind);
    // Element children of the root in the root's namespace, in order.
    std::vector<xml::NodeId> records() const;
    // Removes `remove`, appends `add`, serialises (8 MiB at most).
    Result<std::string> write(std::span<const xml::NodeId> remove, std::optional<NewRecord> add) &&;
};

// The value of a record's attribute (no namespace), which must be present
// and non-empty: "Missing {} on OPC {}".
Result<std::string> required(const xml::Document& document, xml::NodeId record,
                             std::string_view attribute);

// The first attribute without namespace named `local`, if any.
std::optional<std::string_view> plain_attribute(const xml::Document& document, xml::NodeId record,
                                                std::string_view local);

// The records of one read of the content-types part, so that the content
// types of many parts cost one parse instead of one parse each.
struct ContentTypes {
    std::unordered_map<std::string, std::string> overrides;  // ASCII-lower part name -> type
    std::unordered_map<std::string, std::string> defaults;   // ASCII-lower extension -> type

    // The content type of the part stored as `stored`: its Override, else the
    // Default of the text after its last ".", else "No content type for OPC
    // part {}".
    Result<std::string> of(std::string_view stored) const;
    // True when a record's ContentType contains "digital-signature".
    bool names_signature() const;
};

struct Relationship {
    std::string id;
    std::string type;
    std::string target;       // as written
    std::string target_mode;  // "Internal" or "External"
    xml::NodeId node = 0;
};

struct Relationships {
    Metadata metadata;
    std::vector<Relationship> list;
};

// A metadata part kept parsed while the package is open, so that each edit
// of it costs its own records instead of a parse and a serialisation of the
// whole part. Reads keep only the lookups; the tree is read on the first
// edit. While `pending`, the part's entry in `writes` is a placeholder: the
// tree holds the current content, serialised only when bytes are needed.
struct KeptTree {
    std::optional<Metadata> metadata;
    // Bytes of the tree's serialisation, kept exact through edits;
    // kUnknownSize when it could not be serialised when read.
    size_t size = 0;
    static constexpr size_t kUnknownSize = SIZE_MAX;
    size_t removed = 0;  // records removed since the tree was read
    bool pending = false;
    std::optional<std::string> serialized;  // the bytes, once asked for while pending
};

struct KeptTypes {
    KeptTree kept;
    ContentTypes records;
    // With the tree: the record of each Override, by ASCII-lower PartName.
    std::unordered_map<std::string, xml::NodeId> override_nodes;
    size_t count = 0;  // records in the tree
};

struct KeptRels {
    KeptTree kept;
    // In record order; a removed relationship keeps its place with an empty
    // id until the list is read again.
    std::vector<Relationship> list;
    std::unordered_map<std::string, size_t> positions;  // id -> place in `list`
    // Per place, the ASCII-lower part name an internal relationship resolves
    // to (empty for an external one, one that does not resolve and a removed
    // one); and the places of each such name, in record order.
    std::vector<std::string> targets;
    std::unordered_map<std::string, std::vector<size_t>> by_target;
    // The places of the external relationships of each target (as written),
    // in record order.
    std::unordered_map<std::string, std::vector<size_t>> by_external;
    // Every generated id "rId1" up to this number less one is taken.
    size_t next_generated = 1;
};

// A loaded part: the one shared tree and the revision whose bytes `writes`
// already holds.
struct LoadedXml {
    xml::Xml handle;
    uint64_t revision = 0;
};

// The state of one package. Stored names are part names as they first
// became known; every lookup ignores ASCII case.
class PackageData {
public:
    static Result<PackageData> open(std::string_view input);

    // The stored name of the main document part.
    const std::string& main() const { return main_; }
    // The input archive, which holds the exact input bytes.
    const zip::Archive& archive() const { return archive_; }
    // Whether the package carries a digital signature (it is then read-only).
    bool is_signed() const { return is_signed_; }
    // Whether the part stored as `stored` still reads as its archive entry:
    // never written, removed or loaded as a tree since opening.
    bool as_read(const std::string& stored) const {
        return !writes_.contains(stored) && !xml_.contains(stored);
    }
    // The stored name of the loaded part whose tree `handle` shares.
    std::optional<std::string> owner(const xml::Xml& handle) const;

    // A value of type T that a layer above keeps with this package
    // (default-constructed on first use); the package layer never reads it.
    // Each T is one layer's own record, so layers cannot collide.
    template <class T>
    T& attached() {
        std::any& slot = attached_[std::type_index(typeid(T))];
        if (!slot.has_value()) slot.emplace<T>();
        return std::any_cast<T&>(slot);
    }

    // ---- part store ----
    Result<std::string> existing(std::string_view name) const;
    std::vector<std::string> part_names() const;
    Result<std::string> data(std::string_view name) const;
    Result<xml::Xml> load_xml(std::string_view name);
    void put(std::string_view name, std::optional<std::string> bytes);
    Result<void> flush();
    void invalidate(const std::string& stored);
    uint64_t generation(const std::string& stored) const;

    // ---- metadata ----
    Result<Metadata> types() const;
    // With the tree, for rewriting; the read-only calls below scan the part
    // instead, with the same checks and messages.
    Result<Relationships> rels(std::string_view source) const;
    // The relationships of rels(), without the tree.
    Result<std::vector<Relationship>> relationship_list(std::string_view source) const;
    // Every check of rels(); true when a relationship's type names a digital
    // signature.
    Result<bool> check_relationships(std::string_view source) const;
    Result<void> set_type(std::string_view name, std::string_view content_type);

    // ---- part edits ----
    static Result<void> ordinary(bool is_signed, std::string_view name);
    Result<std::string> content_type(std::string_view name) const;
    // The current content-types records, validated as types() does.
    Result<ContentTypes> content_types() const;
    Result<void> set_content_type(std::string_view name, std::string_view content_type);
    Result<void> add_part(std::string_view name, std::string_view content_type,
                          std::string_view bytes);
    Result<void> replace_part(std::string_view name, std::string_view bytes);
    Result<void> remove_part(std::string_view name);

    // ---- relationships ----
    Result<std::vector<Relationship>> relationships(std::string_view source) const;
    // Single lookups without copying the list: the relationship with `id`
    // (none without one), and the external relationships to `target`, in
    // record order.
    Result<std::optional<Relationship>> relationship(std::string_view source,
                                                     std::string_view id) const;
    Result<std::vector<Relationship>> external_relationships(std::string_view source,
                                                             std::string_view target) const;
    Result<std::string> relationship_target(std::string_view source, std::string_view target) const;
    Result<std::optional<std::string>> relationship_part(std::string_view source,
                                                         std::string_view id) const;
    Result<std::string> relationship_id(std::string_view source, std::string_view part) const;
    Result<std::string> add_relationship(std::string_view source, std::string_view type,
                                         std::string_view target, std::string_view target_mode,
                                         std::optional<std::string_view> id);
    Result<void> remove_relationship(std::string_view source, std::string_view id);
    // Every check add_relationship makes, the writing of the new relationship
    // part included, except that the internal target need not exist yet: a
    // caller that adds a part together with its relationship checks first, so
    // a refused relationship leaves no part behind. Changes nothing.
    Result<void> check_relationship(std::string_view source, std::string_view type,
                                    std::string_view target, std::string_view target_mode) const;

    // ---- writing ----
    // The package's bytes: the input buffer itself when nothing changed.
    Result<zip::Buffer> output();

private:
    std::string main_;
    zip::Archive archive_;
    std::map<std::string, std::string> names_;                  // lower-cased -> stored
    std::map<std::string, std::optional<std::string>> writes_;  // none: removed
    std::map<std::string, LoadedXml> xml_;
    std::map<std::string, uint64_t> generations_;
    bool is_signed_ = false;
    std::unordered_map<std::type_index, std::any> attached_;

    // A relationship that passed every check, with its relationship part's
    // new bytes.
    struct NewRelationship {
        std::string id;
        std::string rels_name;
        NewRecord record;
        bool fresh = false;  // the relationship part does not exist yet
        // Made in place: the kept relationships to append to (`created` for
        // a fresh part) and the part's size after the edit.
        KeptRels* kept = nullptr;
        std::optional<KeptRels> created;
        std::string target_key;  // as KeptRels::targets holds it
        size_t size = 0;
        // Made the exact way: the part's new bytes and their reading.
        std::optional<std::string> bytes;
        std::optional<KeptRels> next;
    };
    Result<NewRelationship> prepare_relationship(std::string_view source, std::string_view type,
                                                 std::string_view target,
                                                 std::string_view target_mode,
                                                 std::optional<std::string_view> id,
                                                 bool target_present) const;
    Result<std::string> source_name(std::string_view source) const;
    Result<std::string> read_entry(const std::string& stored) const;
    // Archive entries (by index) that were read once with their recorded
    // size and CRC-32: the archive never changes, so writing the package
    // again need not inflate them to verify them.
    mutable std::vector<bool> verified_;
    // The current bytes of a source's relationship part, or the empty
    // relationships document when it has none.
    Result<std::string> rels_bytes(std::string_view source) const;

    // The stored name for `name`: the one known already, or `name`, which
    // becomes known. Every insertion into `names` after opening goes here.
    const std::string& know(std::string_view name);
    // The keys of `names` that name relationship parts, so that part removal
    // visits those without walking every name.
    std::set<std::string> rels_keys_;

    // ---- kept metadata (kept.cpp) ----
    // The content types and the relationship parts (by stored name) as read
    // or edited since; `put` of such a part drops its entry.
    mutable std::optional<KeptTypes> types_;
    mutable std::map<std::string, KeptRels> rels_;
    // The kept content types, read if need be; with the tree when `tree`.
    Result<KeptTypes*> kept_types(bool tree) const;
    // The kept relationships of `source` (a checked source name); null when
    // it has no relationship part.
    Result<KeptRels*> kept_rels(std::string_view source, bool tree) const;
    // The kept entry of a metadata part whose tree holds newer content than
    // `writes`, if any.
    KeptTree* pending_kept(const std::string& stored) const;
    // Records an edit made in place in a kept tree: `writes` gets a
    // placeholder for the part.
    void mark_pending(std::string_view name, KeptTree& kept);
    // Takes every pending kept tree's bytes into `writes`.
    Result<void> flush_kept();
    // Reads a kept tree again once removals have left it mostly dead slots
    // (best effort: the tree stays as it is when that fails).
    void compact_types();
    void compact_rels(const std::string& stored, std::string_view source);
};

struct PackageState {
    std::mutex mutex;
    bool poisoned = false;  // an internal fault escaped while the mutex was held
    PackageData data;
};

// Exclusive access to a package's state; marks the state poisoned when an
// exception (an internal fault) unwinds through it.
class Locked {
public:
    explicit Locked(std::shared_ptr<PackageState> state)
        : state_(std::move(state)), lock_(state_->mutex), exceptions_(std::uncaught_exceptions()) {}
    Locked(Locked&&) noexcept = default;
    ~Locked();
    PackageData& operator*() const { return state_->data; }
    PackageData* operator->() const { return &state_->data; }

private:
    std::shared_ptr<PackageState> state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

class Package {
public:
    static Result<Package> from_bytes(std::string_view input);
    Result<Locked> lock() const;

    Result<std::string> resolve_part(std::string_view name) const;
    Result<xml::Xml> xml(std::string_view name) const;
    // The tree of the main document part.
    Result<xml::Xml> main_xml() const;
    Result<struct Part> part(std::string_view name) const;
    Result<std::string> owner(const xml::Xml& handle) const;
    Result<std::string> main_part() const;
    Result<std::string> relationship_target(std::string_view source, std::string_view target) const;
    Result<void> remove_relationship(std::string_view source, std::string_view id) const;
    Result<zip::Buffer> to_bytes() const;

    bool same_state(const Package& other) const { return state_ == other.state_; }
    // The shared state's address: a global order for locking two packages.
    const PackageState* state_identity() const { return state_.get(); }

private:
    std::shared_ptr<PackageState> state_;
};

struct Part {
    std::string uri;
    Package package;
    uint64_t generation = 0;

    // Locks the package; Stale "Package part was removed or replaced" when
    // the part changed since this handle was made.
    Result<Locked> check() const;
};

// The minimal new document's bytes.
Result<std::string> new_package_bytes();

// Writes `bytes` to `path` through a temporary file in the same directory,
// replacing any file there in one step.
Result<void> save_file(const std::string& path, std::string_view bytes);

}  // namespace package

// The XML tree: an arena of node slots addressed by ids that are never
// reused, with interned names, shared in-scope namespace lists and strings in
// per-document storage. Parsing (parser.hpp) builds a Document through the
// builder calls that document_internal.hpp opens to this folder only;
// serialisation (serializer.cpp) reads it through the reader calls; xml.hpp
// guards one Document behind a reader-writer lock. The implementation is
// split by concern: names.cpp (names and name tables), arena.cpp (slots,
// strings, builder and reader calls), links.cpp (sibling lists and subtree
// operations), scopes.cpp (in-scope namespace lists), edits.cpp (the named
// edits).
//
// Storage, chosen for parse and serialise speed:
// - Slots live in one vector; children form an intrusive doubly linked
//   sibling list, so no node owns a heap allocation of its own.
// - Names are interned per document (NameId); elements and attributes keep
//   the small id.
// - Texts, comments, PI data and attribute values are views (Str) into
//   storage the document owns: its string arena, or a buffer handed over with
//   keep() (the parser keeps its decoded input and points into it).
// - In-scope namespace lists are immutable, interned per document (ScopeId)
//   by content and shared: an element that declares nothing has its
//   parent's list. A parsed element that changes a few pairs of a long list
//   keeps only its changes over that list (a delta; the chain is at most as
//   long as the element is deep), so memory follows the declarations in the
//   input, not declarations times elements. The namespace-context total
//   counts each distinct live list once, at its complete size.
//
// A Document has no lock; see xml.hpp for who may touch it when.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.hpp"
#include "xml/hash.hpp"

namespace xml {

using NodeId = uint64_t;
using NameId = uint32_t;
using ScopeId = uint32_t;

// Slots per document, live and dead together; removal never frees room.
inline constexpr size_t kMaxSlots = 1'000'000;
// Element depth: the document element is at depth 1.
inline constexpr size_t kMaxDepth = 256;
// Bytes of every prefix and URI of every distinct live in-scope list.
inline constexpr size_t kMaxNamespaceContext = size_t{1} << 26;  // 64 MiB
// Any text value, and whole inputs and outputs.
inline constexpr size_t kMaxValueBytes = size_t{1} << 25;  // 32 MiB
// One attribute value or namespace URI, escaped as an attribute value.
inline constexpr size_t kMaxAttributeBytes = size_t{1} << 20;  // 1 MiB
// In-scope lists up to this length are searched by a scan (Word writes
// about 35 bindings, and the scan is what ordinary documents pay); longer
// ones get a prefix index, so hostile lists cost constant time per lookup.
inline constexpr size_t kScannedScope = 48;

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Messages shared by several operations.
inline constexpr std::string_view kStaleMessage = "XML node or document is no longer live";
inline constexpr std::string_view kSlotLimitMessage =
    "XML exceeds the one-million allocated-node limit";
inline constexpr std::string_view kDepthMessage = "XML exceeds the depth limit of 256";
inline constexpr std::string_view kNamespaceContextMessage =
    "XML exceeds the 64 MiB namespace-context limit";
inline constexpr std::string_view kNotElementMessage = "Expected an XML element";
inline constexpr std::string_view kNoChildrenMessage = "Only elements have child content";
inline constexpr std::string_view kIndexMessage = "XML content index out of range";

Error stale();

enum class NodeKind : uint8_t { Element, Text, Comment, ProcessingInstruction };

// A text held by a document: a view into storage the document owns. Valid
// until the document is destroyed or compacts its strings (only edits do).
struct Str {
    const char* data = nullptr;
    uint32_t size = 0;
    std::string_view view() const { return {data, size}; }
};

// prefix:local, or local alone when the prefix is "".
std::string qualified(std::string_view prefix, std::string_view local);
// Appends qualified(prefix, local) to `out`.
void append_qualified(std::string& out, std::string_view prefix, std::string_view local);

// An expanded name as a value ("" for no URI / no prefix).
struct Name {
    std::string uri;
    std::string local;
    std::string prefix;

    // prefix:local, or local alone when the prefix is "".
    std::string lexical() const;
    bool operator==(const Name&) const = default;
};

// A name as stored in a document's name table; valid for the document's
// life (entries never move).
struct NameView {
    std::string_view uri;
    std::string_view local;
    std::string_view prefix;
};

// One pair of an in-scope list; prefix "" is the default namespace.
struct Binding {
    std::string prefix;
    std::string uri;
    bool operator==(const Binding&) const = default;
};
using Bindings = std::vector<Binding>;

// An attribute as a value.
struct Attribute {
    Name name;
    std::string value;
};

// An attribute as stored.
struct StoredAttribute {
    NameId name;
    Str value;
};

// An element as a value: what from_element and add() take over. Copying it
// copies every text, attribute and binding.
struct Element {
    Name name;
    std::vector<Attribute> attributes;
    Bindings namespaces;  // the complete in-scope list
};

// The content of a new node, for add() and insert_kind().
struct NewNode {
    NodeKind kind = NodeKind::Text;
    Element element;     // Element
    std::string text;    // Text, Comment; PI data
    std::string target;  // PI
    static NewNode text_node(std::string text);
    static NewNode comment(std::string text);
    static NewNode pi(std::string target, std::string data);
    static NewNode of(Element element);
};

// The XML declaration of a parsed input; the serialiser always writes
// version 1.0 and encoding UTF-8.
struct Declaration {
    std::optional<std::string> standalone;  // "yes", "no" or none
};

// --- Names and values (free functions) ---

// XML Name (colon allowed) or NCName.
bool valid_name(std::string_view text, bool colon);
// "Invalid XML local name {}" with the text quoted.
Result<void> check_local(std::string_view text);
// "XML exceeds the 32 MiB limit"; "Illegal XML character". Assumes valid
// UTF-8 (every text reaching the tree is).
Result<void> check_value(std::string_view text);
// ("", "") and ("xml", XML namespace).
Bindings base_namespaces();
Result<void> check_binding(std::string_view prefix, std::string_view uri);
// check_binding, then replace the prefix's URI in place or append the pair.
Result<void> bind(Bindings& list, std::string_view prefix, std::string_view uri);
// The URI bound to `prefix` in `list`, if any.
std::optional<std::string_view> namespace_of(std::span<const Binding> list,
                                             std::string_view prefix);
// A prefix index of `list`: an open-addressing table of positions + 1 (0
// for an empty entry), at most four entries per binding. Empty for lists of
// kScannedScope bindings or fewer.
std::vector<uint32_t> prefix_index(std::span<const Binding> list);
// The position of `prefix` in `list`, through `index` (prefix_index of the
// same list) when it is not empty, else by a scan.
std::optional<size_t> find_prefix(std::span<const Binding> list, std::span<const uint32_t> index,
                                  std::string_view prefix);
// A comment's text: check_value, then "Invalid XML comment" for "--" or a
// final "-".
Result<void> check_comment(std::string_view text);
// Bytes of `text` escaped as text (attribute = false) or as an attribute
// value, without building it.
size_t escaped_size(std::string_view text, bool attribute);
// The text with markup characters replaced by references. Implemented with
// the serialiser (serializer.cpp).
std::string escaped(std::string_view text, bool attribute);
// Appends escaped(text, attribute) to `out`.
void append_escaped(std::string& out, std::string_view text, bool attribute);
// Appends the namespace declarations that an element with the in-scope list
// `list` writes under a parent whose list is `context` (each pair that
// `context` lacks or binds otherwise), as the serialiser writes them.
void append_declarations(std::string& out, std::span<const Binding> list,
                         std::span<const Binding> context);
// "{uri}local", the braced form of a name in gap keys and lookup keys.
std::string braced(std::string_view uri, std::string_view local);
// Resolves a qualified name against an in-scope list: "Invalid XML local
// name {}", "Invalid XML qualified name", "Unbound XML prefix {}".
Result<Name> resolve(std::string_view qname, std::span<const Binding> list, bool attribute);
// Validates a new element or attribute name against the in-scope list of the
// element that will carry it (no change is made).
Result<Name> edit_name(std::span<const Binding> list, std::string_view uri, std::string_view local,
                       std::optional<std::string_view> prefix, bool attribute);

// --- The tree ---

class Document {
public:
    // An empty detached document: no slots, no top level, root 0.
    Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // A document holding only `element` as slot 0, its root.
    static Document from_element(Element element);

    // The base bindings' list, shared by every top-level element.
    static constexpr ScopeId kBaseScope = 0;

    // ---- reader calls (serialiser, Xml) ----

    size_t slot_count() const { return slots_.size(); }
    bool live(NodeId id) const { return id < slots_.size() && slots_[id].live; }
    // Stale unless `id` is live.
    Result<void> check(NodeId id) const;
    // Stale unless live; "Expected an XML element" unless an element.
    Result<void> check_element(NodeId id) const;

    // The calls below require a live id.
    NodeKind kind(NodeId id) const { return slots_[id].kind; }
    std::optional<NodeId> parent(NodeId id) const;
    size_t child_count(NodeId id) const { return slots_[id].count; }
    std::optional<NodeId> first_child(NodeId id) const { return opt(slots_[id].first); }
    std::optional<NodeId> last_child(NodeId id) const { return opt(slots_[id].last); }
    std::optional<NodeId> next_sibling(NodeId id) const { return opt(slots_[id].next); }
    std::optional<NodeId> previous_sibling(NodeId id) const { return opt(slots_[id].prev); }
    std::vector<NodeId> children(NodeId id) const;
    // Text and comment text, PI data.
    std::string_view text(NodeId id) const { return slots_[id].text.view(); }
    std::string_view target(NodeId id) const { return slots_[id].target.view(); }
    // Element calls.
    NameId name_id(NodeId id) const { return slots_[id].name; }
    NameView name(NodeId id) const { return name_of(slots_[id].name); }
    std::span<const StoredAttribute> attributes(NodeId id) const;
    ScopeId scope_id(NodeId id) const { return slots_[id].scope; }
    // The element's complete in-scope list (a copy: lists may be deltas).
    Bindings namespaces(NodeId id) const { return scope_bindings(slots_[id].scope); }
    // The first attribute with this (uri, local), if any.
    std::optional<std::string_view> attribute(NodeId id, std::string_view uri,
                                              std::string_view local) const;

    NameView name_of(NameId name) const;
    // The complete list `scope`, in order.
    Bindings scope_bindings(ScopeId scope) const;
    // Bindings of the list `scope`, when it is stored whole: a view without a
    // copy. None for a delta.
    std::optional<std::span<const Binding>> scope_whole(ScopeId scope) const;
    // The pairs by which `scope` differs from `base`, in list order, when it
    // is stored as a delta over exactly `base` (each pair binds a prefix
    // `base` lacks or binds to another URI); none otherwise.
    std::optional<std::span<const Binding>> scope_changes(ScopeId scope, ScopeId base) const;
    // The position of `prefix` in the list `scope`, and the URI it binds,
    // if any. Cost: one indexed or short lookup per delta of the chain.
    std::optional<size_t> scope_find(ScopeId scope, std::string_view prefix) const;
    std::optional<std::string_view> scope_uri(ScopeId scope, std::string_view prefix) const;

    size_t top_level_count() const { return top_count_; }
    std::optional<NodeId> first_top_level() const { return opt(top_first_); }
    std::vector<NodeId> top_level() const;
    const std::optional<Declaration>& declaration() const { return declaration_; }
    NodeId root() const { return root_; }
    uint64_t mutations() const { return mutations_; }
    // The namespace-context total: bytes of prefixes and URIs of every
    // distinct in-scope list held by a live element.
    size_t namespace_bytes() const { return namespace_bytes_; }

    // An element's value record (deep copy).
    Element element(NodeId id) const;
    // Direct text children joined (element), own text (text, comment), ""
    // (processing instruction).
    std::string joined_text(NodeId id) const;

    // ---- structure ----

    // Generic node creation (slot limit, Stale for a dead parent). An element
    // value's in-scope list is used as given.
    Result<NodeId> add(std::optional<NodeId> parent, NewNode node);
    Result<NodeId> insert_kind(NodeId parent, size_t index, NewNode node);
    // (parent, index among its children / in the top level).
    Result<std::pair<std::optional<NodeId>, size_t>> position(NodeId id) const;
    Result<void> remove(NodeId id);
    Result<size_t> subtree_size(NodeId id, size_t depth) const;
    Result<void> capacity(size_t added) const;
    // Room for `added` more nodes (never beyond the slot limit), so that a
    // batch of copies grows the node array once instead of doubling it,
    // with the old and new arrays both alive, several times.
    void reserve_nodes(size_t added);
    // Depth of an element: elements from the top level down to it.
    Result<size_t> depth(NodeId id) const;
    Result<Document> subtree(NodeId id) const;
    // The namespace-context limit for placing a copy of the subtree of `id`
    // of `source` under `parent` (or at top level), checked before a copy.
    Result<void> check_import_namespaces(const Document& source, NodeId id,
                                         std::optional<NodeId> parent) const;
    // Elements of the subtree of `id` in document order (Stale at the start).
    Result<std::vector<NodeId>> descendants(NodeId id) const;
    std::vector<NodeId> element_ids() const;
    Result<std::vector<NodeId>> element_children(NodeId id) const;
    Result<std::optional<NodeId>> first_element_child(NodeId id) const;
    Result<std::optional<NodeId>> last_element_child(NodeId id) const;
    // The child at `index` of `parent` (or of the top level), if any.
    std::optional<NodeId> child_at(std::optional<NodeId> parent, size_t index) const;
    // Puts the children of `parent` into the order `order` lists, which
    // must hold each of its children once (Invalid otherwise, nothing
    // changed). Linear time.
    Result<void> reorder_children(NodeId parent, std::span<const NodeId> order);

    // ---- copy, move ----

    Result<NodeId> import_at(const Document& source, NodeId id, NodeId parent, size_t index);
    Result<NodeId> copy(NodeId id, NodeId parent, size_t index);
    Result<void> move_node(NodeId id, NodeId parent, size_t index);

    // ---- names, attributes, namespaces ----

    Result<void> set_attribute(NodeId id, std::string_view uri, std::string_view local,
                               std::string_view value, std::optional<std::string_view> prefix);
    Result<void> remove_attribute(NodeId id, std::string_view uri, std::string_view local);
    Result<std::string> ensure_namespace(NodeId id, std::string_view uri,
                                         std::string_view preferred);
    Result<std::string> set_attribute_ns(NodeId id, std::string_view uri, std::string_view local,
                                         std::string_view value, std::string_view preferred);
    Result<void> declare_namespace(NodeId id, std::string_view prefix, std::string_view uri);
    Result<void> rename(NodeId id, std::string_view uri, std::string_view local,
                        std::optional<std::string_view> prefix);

    // ---- text ----

    Result<void> set_text(NodeId id, std::string_view text);

    // ---- serialisation (serializer.cpp) ----

    // The whole document as UTF-8 bytes.
    static Result<std::string> serialize(const Document& document);
    // Appends node `id` and its subtree, declaring bindings relative to
    // `context`.
    static Result<void> write_node(const Document& document, std::string& output, NodeId id,
                                   std::span<const Binding> context);

private:
    static constexpr uint32_t kNil = UINT32_MAX;
    static std::optional<NodeId> opt(uint32_t v) {
        return v == kNil ? std::nullopt : std::optional<NodeId>(v);
    }

    struct Slot {
        uint32_t parent = kNil;
        uint32_t first = kNil, last = kNil;
        uint32_t prev = kNil, next = kNil;
        uint32_t count = 0;
        NodeKind kind = NodeKind::Text;
        bool live = false;
        NameId name = 0;
        ScopeId scope = 0;
        uint32_t attr_first = 0, attr_count = 0;
        Str text;    // text, comment, PI data
        Str target;  // PI
    };

    static constexpr ScopeId kNoScope = UINT32_MAX;
    struct Scope {
        // Whole: the list. Delta: the pairs it changes over `base`, in the
        // order of their positions in the complete list.
        Bindings bindings;
        std::vector<uint32_t> positions;  // delta: each pair's position
        std::vector<uint32_t> index;      // prefix_index(bindings); lists are immutable
        ScopeId base = kNoScope;          // delta: the list it changes
        uint32_t size = 0;                // of the complete list
        size_t bytes = 0;                 // of the complete list
        uint64_t hash = 0;                // content hash of the complete list
        uint32_t refs = 0;                // live elements holding it (the base list is pinned)
        uint32_t pins = 0;                // deltas built on it
    };

    // Views into the string arena, whose chunks never move: a NameView
    // stays valid while the table grows and its entries move.
    struct NameEntry {
        Str uri, local, prefix;
    };

    // Builder calls and low-level mutators: they skip the checks of the
    // named operations, so only this folder's units reach them, through
    // DocumentInternals (document_internal.hpp).
    friend struct DocumentInternals;

    // ---- builder calls (parser) ----

    // Keeps `buffer` alive for the document's life and returns its stable
    // data pointer; Str views into it need no copy.
    const char* keep(std::string&& buffer);
    // The same for a buffer shared with its other holders (the Xml handle's
    // byte cache): no copy.
    void keep_shared(std::shared_ptr<const std::string> buffer) {
        kept_.push_back(std::move(buffer));
    }
    // A Str for `text`, copied into the document's arena.
    Str store(std::string_view text);
    // A Str for `text` without a copy: it must lie in a kept buffer or in the
    // arena.
    static Str borrowed(std::string_view text) {
        return {text.data(), static_cast<uint32_t>(text.size())};
    }

    NameId intern(std::string_view uri, std::string_view local, std::string_view prefix);
    // The list `base` with `declarations` bound in order, then the
    // namespace-context limit (the parser's message) counted over distinct
    // lists. Declaring nothing returns `base`. The caller has checked each
    // pair with check_binding (the parser checks each as it reads it).
    Result<ScopeId> scope_with_checked(ScopeId base, std::span<const Binding> declarations);
    // Resolves a qualified name in a list (xml::resolve) and interns it.
    Result<NameId> resolve_name(ScopeId scope, std::string_view qname, bool attribute);

    // Appends a new element (as last child of `parent`, or at top level).
    // Takes one reference on `scope`. "XML exceeds the one-million
    // allocated-node limit"; Stale for a dead parent.
    Result<NodeId> add_element(std::optional<NodeId> parent, NameId name, ScopeId scope,
                               std::span<const StoredAttribute> attributes);
    Result<NodeId> add_text(std::optional<NodeId> parent, Str text);
    Result<NodeId> add_comment(std::optional<NodeId> parent, Str text);
    Result<NodeId> add_pi(std::optional<NodeId> parent, Str target, Str data);
    void set_declaration(std::optional<Declaration> declaration) {
        declaration_ = std::move(declaration);
    }
    // Room for `slots` slots (never beyond the slot limit) and `attributes`
    // attributes, so that a parse of a large input neither moves these
    // arrays while they grow nor faults them in page by page.
    void reserve(size_t slots, size_t attributes);
    // The one top-level element becomes root: "XML requires exactly one
    // document element".
    Result<void> set_root();

    // ---- low-level mutators (fragments, the Xml handle) ----

    // Detaches nothing: empties the slots of the subtree (for callers that
    // have already unlinked `id`).
    void drop_subtree(NodeId id);
    // Unlinks a live node from its list and drops its subtree, the document
    // element included (for replacement; the caller sets the root again).
    void detach(NodeId id);
    // Copies the subtree of `id` of `source` as last child of `parent` (or at
    // top level); new ids in document order. Checks neither depth nor
    // capacity; the copies keep their in-scope lists as the source holds
    // them.
    Result<NodeId> import(const Document& source, NodeId id, std::optional<NodeId> parent);
    // Unlinks `id` from its list and links it at `index` of `parent`'s
    // children (or of the top level). Low-level: no checks beyond liveness,
    // advances mutations.
    void relink(NodeId id, std::optional<NodeId> parent, size_t index);
    // The same, placing `id` right before `anchor` (a child of `parent`, or
    // a top-level node), or last without one: constant time.
    void relink_before(NodeId id, std::optional<NodeId> parent, std::optional<NodeId> anchor);

    // A document with `dead` empty slots, for replacing a tree while keeping
    // its numbering; `mutations` is given.
    static Document with_dead_slots(size_t dead, uint64_t mutations);
    // Drops every node and clears the top level (invalidation).
    void clear_nodes();
    // Advances the mutation counter (any write access).
    void touch() { ++mutations_; }

    // ---- internals ----

    // import() from another document (`source` is not this one).
    Result<NodeId> import_from(const Document& source, NodeId id, std::optional<NodeId> parent);

    Result<uint32_t> new_slot(std::optional<NodeId> parent);
    void link_last(uint32_t id, uint32_t parent);
    void link_at(uint32_t id, uint32_t parent, size_t index);
    void link_before(uint32_t id, uint32_t parent, uint32_t at);  // `at` is a child of `parent`
    void unlink(uint32_t id);
    ScopeId intern_scope(Bindings bindings);
    // The interned list equal to the complete list `list` whose content hash
    // is `hash`, if any.
    std::optional<ScopeId> find_scope(const Bindings& list, uint64_t hash) const;
    ScopeId add_scope(Scope scope);
    // A delta over `base` for long lists (`declarations` checked), else a
    // whole list, interned.
    ScopeId derive_scope(ScopeId base, std::span<const Binding> declarations);
    void retain_scope(ScopeId scope);
    void release_scope(ScopeId scope);
    void free_scope(ScopeId scope);
    void set_attributes(uint32_t id, std::span<const StoredAttribute> attributes);
    void maybe_compact();

    // Namespace propagation in two phases: plan the in-scope list every
    // element of a subtree will have, check the namespace-context limit,
    // then commit. A plan names lists by ScopeRef: an existing ScopeId, or
    // kPendingBit | index into `pending` for a list not yet interned.
    using ScopeRef = uint32_t;
    static constexpr ScopeRef kPendingBit = 0x8000'0000u;
    struct ScopePlan {
        std::vector<Bindings> pending;
        std::unordered_map<std::string, ScopeRef, TextHash, std::equal_to<>> pending_index;
        std::vector<std::pair<uint32_t, ScopeRef>> assign;  // node, new list
        size_t added_bytes = 0;
    };
    // Plans the subtree of `id` in `source` (this document or another) placed
    // under an element whose list is `parent_list` (none at top level): the
    // start element takes `own` when given, every element gains its parent's
    // bindings for the prefixes it lacks. In place (`source` is this), a
    // subtree whose list does not change is passed over.
    ScopePlan plan_scopes(const Document& source, uint32_t id, const Bindings* parent_list,
                          const Bindings* own, bool propagate) const;
    Result<void> check_plan(const ScopePlan& plan) const;
    void commit_plan(ScopePlan& plan);
    // Plans, checks and commits in place for the subtree of `id`.
    Result<void> rescope(uint32_t id, const Bindings* own, bool propagate);

    std::vector<Slot> slots_;
    uint32_t top_first_ = kNil, top_last_ = kNil, top_count_ = 0;
    std::optional<Declaration> declaration_;
    NodeId root_ = 0;
    uint64_t mutations_ = 0;

    std::vector<NameEntry> names_;
    FlatIndex name_index_;  // hash_parts(uri, local, prefix) -> NameId
    std::vector<Scope> scopes_;
    std::vector<ScopeId> free_scopes_;
    std::unordered_multimap<uint64_t, ScopeId> scope_index_;  // content hash -> list
    size_t namespace_bytes_ = 0;

    std::vector<StoredAttribute> attributes_;
    size_t dead_attributes_ = 0;

    // String arena: chunks never move, so Str views stay valid.
    std::vector<std::unique_ptr<char[]>> chunks_;
    char* chunk_base_ = nullptr;  // start of the chunk that chunk_cursor_ fills
    char* chunk_cursor_ = nullptr;
    size_t chunk_room_ = 0;
    size_t chunk_bytes_ = 0;  // size of the newest chunk (they grow to a cap)
    std::vector<std::shared_ptr<const std::string>> kept_;
    size_t stored_bytes_ = 0;
};

}  // namespace xml

// The tree arena: slots, sibling links, interned names and scopes, string
// storage, and the structural and naming operations over them. Every walk is
// iterative: the input controls the depth.
#include "xml/document.hpp"

#include "xml/parser.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <unordered_set>

namespace xml {
namespace {

// Size of the shared chunks that store() fills by bumping a cursor; a text longer than a quarter
// of this (16 KiB) gets an exact-size chunk of its own instead.
constexpr size_t kChunkBytes = 64 * 1024;

Error invalid(std::string_view message) { return Error::invalid(std::string(message)); }

// Decodes one UTF-8 sequence (input is valid UTF-8); advances `i`.
char32_t next_code_point(std::string_view text, size_t& i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

// `colon` decides whether ':' may appear, so one test serves whole names and the colon-free parts
// (prefixes and local names) checked by check_local.
bool name_start(char32_t c, bool colon) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    if (c == ':') return colon;
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

// Name characters are the start characters plus digits, '-', '.', U+00B7 and the two combining
// ranges.
bool name_char(char32_t c, bool colon) {
    return name_start(c, colon) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// The bytes of prefix and URI text in a list: what one in-use scope adds to namespace_bytes_,
// which is held under kMaxNamespaceContext.
size_t bindings_bytes(const Bindings& list) {
    size_t total = 0;
    for (const auto& b : list) total += b.prefix.size() + b.uri.size();
    return total;
}

// Builds the scope-table key: each prefix and URI followed by a NUL. Checked values never hold
// NUL, so distinct lists give distinct keys; order counts, so the same pairs in another order are
// another scope. Example: [("", ""), ("a", "u")] gives "\0\0a\0u\0".
void append_key(std::string& key, const Bindings& list) {
    key.clear();
    for (const auto& b : list) {
        key += b.prefix;
        key.push_back('\0');
        key += b.uri;
        key.push_back('\0');
    }
}

}  // namespace

Error stale() { return Error::stale(std::string(kStaleMessage)); }

// ---------------------------------------------------------------- names

std::string Name::lexical() const { return prefix.empty() ? local : prefix + ":" + local; }

// An empty text fails; otherwise the first code point must be a start character and every later
// one a name character. The text must already be valid UTF-8.
bool valid_name(std::string_view text, bool colon) {
    if (text.empty()) return false;
    size_t i = 0;
    if (!name_start(next_code_point(text, i), colon)) return false;
    while (i < text.size())
        if (!name_char(next_code_point(text, i), colon)) return false;
    return true;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        char32_t c = next_code_point(text, i);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case 0:
                out += "\\0";
                continue;
            default:
                break;
        }
        int8_t type = u_charType(static_cast<UChar32>(c));
        bool escape = u_iscntrl(static_cast<UChar32>(c)) || type == U_NON_SPACING_MARK ||
                      type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
                      (c != ' ' && !u_isprint(static_cast<UChar32>(c)));
        if (escape) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
            out += buffer;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

// A local name or prefix must be a name with no colon.
Result<void> check_local(std::string_view text) {
    if (!valid_name(text, false))
        return std::unexpected(Error::invalid("Invalid XML local name " + quoted(text)));
    return {};
}

// Byte scan that rejects controls other than tab, LF and CR, surrogates, and U+FFFE/U+FFFF.
// Printable ASCII takes the fast path; for other bytes the lead byte decides how far to step, so
// the text must already be valid UTF-8 (check_text handles text that may not be).
Result<void> check_value(std::string_view text) {
    if (text.size() > kMaxValueBytes)
        return std::unexpected(invalid("XML exceeds the 32 MiB limit"));
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c >= 0x20 && c < 0x80) {
            ++p;
            continue;
        }
        if (c < 0x20) {
            if (c != 0x09 && c != 0x0A && c != 0x0D)
                return std::unexpected(invalid("Illegal XML character"));
            ++p;
            continue;
        }
        // Example: U+D800 is ED A0 80 and is refused, while U+D7FF is ED 9F BF and passes.
        if (c == 0xED && p + 1 < end && p[1] >= 0xA0)  // surrogates U+D800..U+DFFF
            return std::unexpected(invalid("Illegal XML character"));
        if (c == 0xEF && p + 2 < end && p[1] == 0xBF &&
            (p[2] == 0xBE || p[2] == 0xBF))  // U+FFFE, U+FFFF
            return std::unexpected(invalid("Illegal XML character"));
        p += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    }
    return {};
}

// The default prefix bound to the empty URI (no namespace) and the fixed xml binding; the Document
// constructor makes this list scope 0.
Bindings base_namespaces() { return {{"", ""}, {"xml", std::string(kXmlNamespace)}}; }

// Length a text takes once escaped: '&' 5 bytes, '<' and '>' 4, CR 5, and inside attributes also
// '"' 6, tab 4 and LF 5. Example: the attribute value a"b counts 1 + 6 + 1 = 8. The 1 MiB
// attribute limits are checked against this, not the raw length.
size_t escaped_size(std::string_view text, bool attribute) {
    size_t size = 0;
    for (char c : text) {
        switch (c) {
            case '&':
                size += 5;
                break;
            case '<':
            case '>':
                size += 4;
                break;
            case '\r':
                size += 5;
                break;
            case '"':
                size += attribute ? 6 : 1;
                break;
            case '\t':
                size += attribute ? 4 : 1;
                break;
            case '\n':
                size += attribute ? 5 : 1;
                break;
            default:
                size += 1;
        }
    }
    return size;
}

// Rules for one declaration: the prefix, if any, must be a colon-free name; the URI must be legal
// text that stays under 1 MiB once escaped; prefix xmlns and the xmlns URI are reserved; a
// nonempty prefix may not be bound to the empty URI; prefix xml and the xml URI go only together.
// Binding the empty prefix to the empty URI passes.
Result<void> check_binding(std::string_view prefix, std::string_view uri) {
    if (!prefix.empty()) TRY(check_local(prefix));
    TRY(check_value(uri));
    if (escaped_size(uri, true) > kMaxAttributeBytes)
        return std::unexpected(invalid("XML namespace attribute exceeds the 1 MiB limit"));
    const Error reserved = Error::invalid("Invalid reserved or empty namespace binding");
    if (prefix == "xmlns" || uri == kXmlnsNamespace) return std::unexpected(reserved);
    if (!prefix.empty() && uri.empty()) return std::unexpected(reserved);
    if ((prefix == "xml") != (uri == kXmlNamespace)) return std::unexpected(reserved);
    return {};
}

// An existing prefix keeps its position and only its URI changes; a new prefix is appended.
// Callers compare the list size before and after to learn whether a prefix was added.
Result<void> bind(Bindings& list, std::string_view prefix, std::string_view uri) {
    TRY(check_binding(prefix, uri));
    for (auto& b : list)
        if (b.prefix == prefix) {
            b.uri = uri;
            return {};
        }
    list.push_back({std::string(prefix), std::string(uri)});
    return {};
}

// Linear scan; the first pair with the prefix wins.
std::optional<std::string_view> namespace_of(std::span<const Binding> list,
                                             std::string_view prefix) {
    for (const auto& b : list)
        if (b.prefix == prefix) return std::string_view(b.uri);
    return std::nullopt;
}

// A random 64-bit key drawn once per process on first call (the static's initialiser runs once
// even with concurrent callers); a zero draw is replaced by a fixed nonzero value.
uint64_t hash_key() {
    static const uint64_t key = [] {
        std::random_device device;
        uint64_t k = (uint64_t{device()} << 32) ^ device();
        return k ? k : 0x2545F4914F6CDD1Dull;
    }();
    return key;
}

// Lists up to kScannedScope get no index and are scanned. Larger ones get an open-addressing table
// of at least 64 slots and at least twice the list size, a power of two so `& mask` wraps. Entries
// store position + 1, leaving 0 for empty. Example: 100 bindings: 64 and 128 are below 200, so 256
// slots.
std::vector<uint32_t> prefix_index(std::span<const Binding> list) {
    if (list.size() <= kScannedScope) return {};
    size_t size = 64;
    while (size < list.size() * 2) size *= 2;
    std::vector<uint32_t> table(size, 0);
    const size_t mask = size - 1;
    for (size_t at = 0; at < list.size(); ++at) {
        size_t i = hash_text(list[at].prefix) & mask;
        while (table[i] != 0) i = (i + 1) & mask;
        table[i] = static_cast<uint32_t>(at + 1);
    }
    return table;
}

// With an index, probing goes forward from the prefix's hash until it finds the prefix or an empty
// slot; the table is at least half empty, so an empty slot always ends a miss.
std::optional<size_t> find_prefix(std::span<const Binding> list, std::span<const uint32_t> index,
                                  std::string_view prefix) {
    if (index.empty()) {
        for (size_t at = 0; at < list.size(); ++at)
            if (list[at].prefix == prefix) return at;
        return std::nullopt;
    }
    const size_t mask = index.size() - 1;
    for (size_t i = hash_text(prefix) & mask;; i = (i + 1) & mask) {
        uint32_t entry = index[i];
        if (entry == 0) return std::nullopt;
        if (list[entry - 1].prefix == prefix) return entry - 1;
    }
}

namespace {

// Name::resolve with the in-scope lookup supplied by the caller (a scan of a
// list, or a document's indexed scope).
template <class Lookup>
Result<NameView> resolve_with(std::string_view qname, bool attribute, Lookup&& lookup) {
    std::string_view prefix, local = qname;
    if (auto colon = qname.find(':'); colon != std::string_view::npos) {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
    }
    TRY(check_local(local));
    if (!prefix.empty()) TRY(check_local(prefix));
    if (qname.starts_with(':') || prefix == "xmlns")
        return std::unexpected(invalid("Invalid XML qualified name"));
    if (attribute && prefix.empty()) return NameView{"", local, ""};
    std::optional<std::string_view> uri = lookup(prefix);
    if (!uri) return std::unexpected(Error::invalid("Unbound XML prefix " + quoted(prefix)));
    return NameView{*uri, local, prefix};
}

}  // namespace

// The owned form of resolve_with, looking prefixes up by scanning `list`.
Result<Name> resolve(std::string_view qname, std::span<const Binding> list, bool attribute) {
    NameView name = TRY(resolve_with(
        qname, attribute, [&](std::string_view prefix) { return namespace_of(list, prefix); }));
    return Name{std::string(name.uri), std::string(name.local), std::string(name.prefix)};
}

// Chooses the prefix for a new name. An explicit nonempty prefix is taken as given; an explicit
// empty one is refused for a namespaced attribute; with none, the first in-scope prefix bound to
// `uri` is reused. The chosen prefix is then accepted if already bound to `uri`, refused if bound
// to another nonempty URI, and otherwise only checked as a new binding, which callers then add.
Result<Name> edit_name(std::span<const Binding> list, std::string_view uri, std::string_view local,
                       std::optional<std::string_view> prefix, bool attribute) {
    TRY(check_local(local));
    TRY(check_value(uri));
    // Namespace declarations are not names: the xmlns URI, and an unqualified attribute called
    // xmlns, are refused here.
    if (uri == kXmlnsNamespace || (attribute && uri.empty() && local == "xmlns"))
        return std::unexpected(invalid("Use declare_namespace for namespace declarations"));
    std::string chosen;
    if (prefix && !prefix->empty()) {
        TRY(check_local(*prefix));
        if (uri.empty())
            return std::unexpected(invalid("An unqualified name cannot have a prefix"));
        chosen = *prefix;
    } else if (prefix) {
        if (attribute && !uri.empty())
            return std::unexpected(invalid("Namespaced attributes require a nonempty prefix"));
    } else if (!uri.empty()) {
        // An unprefixed attribute has no namespace, so for attributes only a nonempty prefix bound
        // to `uri` qualifies. Example: with only ("", U) in scope, an attribute in U finds nothing
        // and fails.
        bool found = false;
        for (const auto& b : list)
            if (b.uri == uri && !(attribute && b.prefix.empty())) {
                chosen = b.prefix;
                found = true;
                break;
            }
        if (!found) return std::unexpected(invalid("New namespace requires an explicit prefix"));
    }
    if (!attribute || !chosen.empty()) {
        auto bound = namespace_of(list, chosen);
        if (bound && *bound == uri) {
            // accepted as bound
        } else if (bound && !bound->empty() && !(!attribute && uri.empty() && chosen.empty())) {
            return std::unexpected(
                invalid("Namespace binding already exists; use a fresh prefix or explicit "
                        "declare_namespace"));
        } else {
            TRY(check_binding(chosen, uri));
        }
    }
    return Name{std::string(uri), std::string(local), std::move(chosen)};
}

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
// The instruction's data is kept in `text`, as the other text-carrying kinds keep theirs.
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

// ---------------------------------------------------------------- storage

Document::Document() {
    // Scope 0 is the base list, registered under its key so intern_scope finds it; the reference
    // taken here is extra to any element's, so dropping every element that uses it does not free
    // it.
    Scope base;
    base.bindings = base_namespaces();
    base.bytes = bindings_bytes(base.bindings);
    base.refs = 1;  // pinned
    append_key(base.key, base.bindings);
    scope_index_.emplace(base.key, 0);
    namespace_bytes_ = base.bytes;
    scopes_.push_back(std::move(base));
}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

// Each buffer sits in its own heap-allocated string, so the returned pointer stays valid for the
// Document's life even when kept_ itself grows.
const char* Document::keep(std::string&& buffer) {
    kept_.push_back(std::make_unique<std::string>(std::move(buffer)));
    return kept_.back()->data();
}

// Copies a text into the arena and returns a view of the copy. The empty text gets an empty Str
// and no allocation. Chunks are never reallocated, so returned views stay valid. Example: 100
// bytes left in the current chunk and a 200-byte text: a fresh 64 KiB chunk is started and those
// 100 bytes stay unused.
Str Document::store(std::string_view text) {
    if (text.empty()) return {};
    stored_bytes_ += text.size();
    if (text.size() > kChunkBytes / 4) {
        // A large text gets a chunk of its own; the current chunk keeps filling.
        chunks_.push_back(std::make_unique<char[]>(text.size()));
        std::memcpy(chunks_.back().get(), text.data(), text.size());
        return {chunks_.back().get(), static_cast<uint32_t>(text.size())};
    }
    if (text.size() > chunk_room_) {
        chunks_.push_back(std::make_unique<char[]>(kChunkBytes));
        chunk_base_ = chunk_cursor_ = chunks_.back().get();
        chunk_room_ = kChunkBytes;
    }
    char* data = chunk_cursor_;
    std::memcpy(data, text.data(), text.size());
    chunk_cursor_ += text.size();
    chunk_room_ -= text.size();
    return {data, static_cast<uint32_t>(text.size())};
}

// Names are deduplicated by the exact (URI, local, prefix) triple, so the same name under two
// prefixes gets two ids. The index holds hashes; `same` settles collisions. New ids are positions
// in names_.
NameId Document::intern(std::string_view uri, std::string_view local, std::string_view prefix) {
    const uint64_t hash = hash_parts(uri, local, prefix);
    auto same = [&](NameId id) {
        const NameEntry& n = names_[id];
        return n.local.view() == local && n.uri.view() == uri && n.prefix.view() == prefix;
    };
    if (std::optional<NameId> found = name_index_.find(hash, same)) return *found;
    auto id = static_cast<NameId>(names_.size());
    if (id == UINT32_MAX) panic("XML name table full");  // memory runs out long before
    // Names of one namespace tend to be interned together: reuse the URI
    // text of the previous name when it is the same.
    Str stored_uri =
        !names_.empty() && names_.back().uri.view() == uri ? names_.back().uri : store(uri);
    names_.push_back({stored_uri, store(local), store(prefix)});
    name_index_.insert(hash, id);
    return id;
}

// The views point into arena chunks and stay valid for the Document's life.
NameView Document::name_of(NameId name) const {
    const NameEntry& n = names_[name];
    return {n.uri.view(), n.local.view(), n.prefix.view()};
}

// Returns the existing scope for an identical list, without touching its count; a new one starts
// at zero references, so the caller must retain it. Ids freed by release_scope are reused before
// scopes_ grows.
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

// A scope's bytes count toward namespace_bytes_ only while at least one reference holds it, so the
// limit measures lists in use rather than lists merely interned.
void Document::retain_scope(ScopeId scope) {
    if (scopes_[scope].refs++ == 0) namespace_bytes_ += scopes_[scope].bytes;
}

// On the last release the scope leaves the key table and its id goes on the free list, so
// interning the same list later builds a fresh scope. Releasing an unreferenced scope panics.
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

// Moves one element's reference from its old scope to `scope`; the early return keeps the count
// unchanged when nothing moves.
void Document::set_scope(uint32_t id, ScopeId scope) {
    ScopeId old = slots_[id].scope;
    if (old == scope) return;
    retain_scope(scope);
    slots_[id].scope = scope;
    release_scope(old);
}

// Returns `base` itself when every declaration already stands, else the interned list with the
// changes. The new scope is not retained here; the limit is checked only when that list is not yet
// in use, since a list in use is already counted. Example: base [("", ""), ("xml", X)] with
// declarations a=A then a=B gives [("", ""), ("xml", X), ("a", B)].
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
            // A prefix absent from `base` may have been appended by an earlier declaration in this
            // call; `appended` finds that position so the later one overwrites it rather than
            // adding a duplicate.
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
        return std::unexpected(invalid(kNamespaceContextMessage));
    return id;
}

// Resolves against the scope's own (possibly indexed) lookup, then interns the result, returning
// the name's id.
Result<NameId> Document::resolve_name(ScopeId scope, std::string_view qname, bool attribute) {
    const Bindings& list = scopes_[scope].bindings;
    NameView name = TRY(resolve_with(
        qname, attribute, [&](std::string_view prefix) -> std::optional<std::string_view> {
            std::optional<size_t> at = scope_find(scope, prefix);
            if (!at) return std::nullopt;
            return std::string_view(list[*at].uri);
        }));
    return intern(name.uri, name.local, name.prefix);
}

// A list no longer than the old one is written over the old range and the surplus counted dead (3
// to 2 attributes: one dead). A longer list goes to the end of the pool and the whole old range is
// dead. The copy comes first because `attributes` may point into attributes_, which the insert can
// reallocate.
void Document::set_attributes(uint32_t id, std::span<const StoredAttribute> attributes) {
    auto& slot = slots_[id];
    if (attributes.size() <= slot.attr_count) {
        std::copy(attributes.begin(), attributes.end(), attributes_.begin() + slot.attr_first);
        dead_attributes_ += slot.attr_count - attributes.size();
    } else {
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
    // Example: 10000 entries with 4000 dead stays as is (under 4096); 9000 entries with 5000 dead
    // is rebuilt to 4000. The rebuild walks slots in id order and repoints each live element's
    // range.
    if (dead_attributes_ < 4096 || dead_attributes_ < attributes_.size() / 2) return;
    std::vector<StoredAttribute> pool;
    pool.reserve(attributes_.size() - dead_attributes_);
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

// ---------------------------------------------------------------- links

void Document::link_last(uint32_t id, uint32_t parent) {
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

// An index at or past the count appends; otherwise the walk to the index-th child costs O(index)
// and the node goes before it.
void Document::link_at(uint32_t id, uint32_t parent, size_t index) {
    if (index >= (parent == kNil ? top_count_ : slots_[parent].count)) {
        link_last(id, parent);
        return;
    }
    uint32_t at = parent == kNil ? top_first_ : slots_[parent].first;
    for (size_t i = 0; i < index; ++i) at = slots_[at].next;
    link_before(id, parent, at);
}

// `at` must already be a child of `parent`; inserting before an existing node never changes the
// parent's last child.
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

// Only the links change: the slot stays live and keeps its subtree, so the caller must relink or
// drop it.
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

// The node is unlinked first, so `index` counts the sibling list without it.
void Document::relink(NodeId id, std::optional<NodeId> parent, size_t index) {
    unlink(static_cast<uint32_t>(id));
    link_at(static_cast<uint32_t>(id), parent ? static_cast<uint32_t>(*parent) : kNil, index);
    touch();
}

// With no anchor the node is appended as the last child.
void Document::relink_before(NodeId id, std::optional<NodeId> parent,
                             std::optional<NodeId> anchor) {
    auto n = static_cast<uint32_t>(id);
    unlink(n);
    touch();
    uint32_t p = parent ? static_cast<uint32_t>(*parent) : kNil;
    if (!anchor) {
        link_last(n, p);
        return;
    }
    link_before(n, p, static_cast<uint32_t>(*anchor));
}

// An index past the end walks off the list and gives nullopt.
std::optional<NodeId> Document::child_at(std::optional<NodeId> parent, size_t index) const {
    uint32_t c = parent ? slots_[*parent].first : top_first_;
    for (size_t i = 0; i < index && c != kNil; ++i) c = slots_[c].next;
    return opt(c);
}

// The limit and the parent's liveness are checked before anything changes. The new slot always
// takes the next position and is linked as the last child; slots dropped by drop_subtree stay in
// slots_ as dead entries and are not reused here.
Result<uint32_t> Document::new_slot(std::optional<NodeId> parent) {
    if (slots_.size() >= kMaxSlots) return std::unexpected(invalid(kSlotLimitMessage));
    if (parent && !live(*parent)) return std::unexpected(stale());
    auto id = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
    slots_.back().live = true;
    link_last(id, parent ? static_cast<uint32_t>(*parent) : kNil);
    touch();
    return id;
}

// ---------------------------------------------------------------- builder

Result<NodeId> Document::add_element(std::optional<NodeId> parent, NameId name, ScopeId scope,
                                     std::span<const StoredAttribute> attributes) {
    uint32_t id = TRY(new_slot(parent));
    auto& s = slots_[id];
    s.kind = NodeKind::Element;
    s.name = name;
    s.scope = scope;
    retain_scope(scope);
    s.attr_first = static_cast<uint32_t>(attributes_.size());
    s.attr_count = static_cast<uint32_t>(attributes.size());
    attributes_.insert(attributes_.end(), attributes.begin(), attributes.end());
    return id;
}

Result<NodeId> Document::add_text(std::optional<NodeId> parent, Str text) {
    uint32_t id = TRY(new_slot(parent));
    slots_[id].kind = NodeKind::Text;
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

// Extends a trailing text child (or top-level text) instead of adding a node. An empty text added
// to an existing run is a no-op; an empty text with no run to join creates an empty text node.
Result<void> Document::append_text(std::optional<NodeId> parent, std::string_view text) {
    uint32_t last = top_last_;
    if (parent) {
        if (!live(*parent)) return std::unexpected(stale());
        if (slots_[*parent].kind != NodeKind::Element)
            return std::unexpected(invalid(kNoChildrenMessage));
        last = slots_[*parent].last;
    }
    if (last != kNil && slots_[last].kind == NodeKind::Text) {
        Str& old = slots_[last].text;
        if (text.empty()) return {};
        // Only a text inside the current chunk can be its latest allocation;
        // one elsewhere (the input buffer, a large text's own chunk) merely
        // ending at the cursor's address must not be grown into it.
        bool in_current_chunk = old.data && std::less_equal<const char*>()(chunk_base_, old.data) &&
                                old.data + old.size == chunk_cursor_;
        if (in_current_chunk && text.size() <= chunk_room_) {
            // The text is the arena's latest allocation: grow it in place.
            std::memcpy(chunk_cursor_, text.data(), text.size());
            chunk_cursor_ += text.size();
            chunk_room_ -= text.size();
            old.size += static_cast<uint32_t>(text.size());
        } else {
            // Move it to a chunk of its own with room to grow, so that a run
            // of many pieces costs amortised linear time.
            size_t need = size_t{old.size} + text.size();
            // Example: a 40000-byte text outside the current chunk plus 30 bytes: need 40030,
            // chunk 80060, leaving 40030 bytes of room so later pieces grow in place.
            size_t size = std::max(kChunkBytes, need * 2);
            chunks_.push_back(std::make_unique<char[]>(size));
            char* data = chunks_.back().get();
            if (old.size) std::memcpy(data, old.data, old.size);
            std::memcpy(data + old.size, text.data(), text.size());
            chunk_base_ = data;
            chunk_cursor_ = data + need;
            chunk_room_ = size - need;
            old = {data, static_cast<uint32_t>(need)};
        }
        touch();
        return {};
    }
    TRY(add_text(parent, store(text)));
    return {};
}

// Non-element top-level nodes are skipped; zero elements or more than one both fail.
Result<void> Document::set_root() {
    std::optional<NodeId> found;
    for (uint32_t id = top_first_; id != kNil; id = slots_[id].next) {
        if (slots_[id].kind != NodeKind::Element) continue;
        if (found) return std::unexpected(invalid("XML requires exactly one document element"));
        found = id;
    }
    if (!found) return std::unexpected(invalid("XML requires exactly one document element"));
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
    if (slots_[id].kind != NodeKind::Element) return std::unexpected(invalid(kNotElementMessage));
    return {};
}

// No liveness or bounds check: callers pass an id already checked.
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

// Empty for non-elements and for elements without attributes. The span points into attributes_, so
// anything that inserts into or compacts the pool (set_attributes, add_element, drop_subtree)
// invalidates it.
std::span<const StoredAttribute> Document::attributes(NodeId id) const {
    const auto& s = slots_[id];
    if (s.kind != NodeKind::Element || s.attr_count == 0) return {};
    return {attributes_.data() + s.attr_first, s.attr_count};
}

// Matched by URI and local name only; the prefix does not take part.
std::optional<std::string_view> Document::attribute(NodeId id, std::string_view uri,
                                                    std::string_view local) const {
    for (const auto& a : attributes(id)) {
        const NameEntry& n = names_[a.name];
        if (n.local.view() == local && n.uri.view() == uri) return a.value.view();
    }
    return std::nullopt;
}

// An owned copy: every name and value is copied out of the arena, with the element's full in-scope
// bindings.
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

// For elements only the direct Text children are joined, not deeper text; comments give their own
// text and instructions give nothing.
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

// ---------------------------------------------------------------- structure

Document Document::from_element(Element element) {
    Document d;
    expect_ok(d.add(std::nullopt, NewNode::of(std::move(element))), "from_element");
    d.root_ = 0;
    d.mutations_ = 0;
    return d;
}

// For elements the name and attribute names are interned and values stored before the slot exists.
// The element's namespaces become its scope exactly as given, not merged with the parent's.
Result<NodeId> Document::add(std::optional<NodeId> parent, NewNode node) {
    if (slots_.size() >= kMaxSlots) return std::unexpected(invalid(kSlotLimitMessage));
    if (parent && !live(*parent)) return std::unexpected(stale());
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

// `index` may equal the child count to append. The node is added as the last child and moved only
// when it belongs elsewhere. Example: with 3 children, index 1 gives a count of 4 and 1 < 3, so it
// is relinked; index 3 leaves it last.
Result<NodeId> Document::insert_kind(NodeId parent, size_t index, NewNode node) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(invalid(kNoChildrenMessage));
    if (index > slots_[parent].count)
        return std::unexpected(Error::index(std::string(kIndexMessage)));
    NodeId id = TRY(add(parent, std::move(node)));
    if (index < slots_[parent].count - 1) relink(id, parent, index);
    return id;
}

// The index is found by walking previous-sibling links, so it costs O(index). A parent that is
// dead or not an element is refused.
Result<std::pair<std::optional<NodeId>, size_t>> Document::position(NodeId id) const {
    TRY(check(id));
    uint32_t parent = slots_[id].parent;
    if (parent != kNil) {
        if (!live(parent)) return std::unexpected(stale());
        if (slots_[parent].kind != NodeKind::Element)
            return std::unexpected(invalid(kNoChildrenMessage));
    }
    size_t index = 0;
    for (uint32_t c = slots_[id].prev; c != kNil; c = slots_[c].prev) ++index;
    return std::pair{opt(parent), index};
}

// The root is refused first; position() then confirms the node and its parent before anything is
// unlinked.
Result<void> Document::remove(NodeId id) {
    if (id == root_) return std::unexpected(invalid("Cannot delete the document element"));
    TRY(position(id));
    unlink(static_cast<uint32_t>(id));
    touch();
    drop_subtree(id);
    return {};
}

// Unchecked form of remove: the caller must pass a live node other than the root.
void Document::detach(NodeId id) {
    unlink(static_cast<uint32_t>(id));
    touch();
    drop_subtree(id);
}

// Iterative so input depth cannot exhaust the stack. Children are pushed before the slot is reset,
// because resetting loses its first-child link; each element releases its scope and marks its
// attribute range dead.
void Document::drop_subtree(NodeId id) {
    std::vector<uint32_t> stack{static_cast<uint32_t>(id)};
    while (!stack.empty()) {
        uint32_t n = stack.back();
        stack.pop_back();
        if (n >= slots_.size() || !slots_[n].live) continue;
        auto& s = slots_[n];
        for (uint32_t c = s.first; c != kNil; c = slots_[c].next) stack.push_back(c);
        if (s.kind == NodeKind::Element) {
            dead_attributes_ += s.attr_count;
            release_scope(s.scope);
        }
        s = Slot{};
        touch();
    }
    maybe_compact();
}

// `depth` is the depth of the future parent; each element adds one for itself. Example: parent at
// depth 3 and an element with one element child: 4 and 5, failing if either exceeds kMaxDepth.
// Dead nodes fail as stale.
Result<size_t> Document::subtree_size(NodeId id, size_t depth) const {
    std::vector<std::pair<NodeId, size_t>> stack{{id, depth}};
    size_t count = 0;
    while (!stack.empty()) {
        auto [n, d] = stack.back();
        stack.pop_back();
        if (!live(n)) return std::unexpected(stale());
        size_t own = slots_[n].kind == NodeKind::Element ? d + 1 : d;
        if (own > kMaxDepth) return std::unexpected(invalid(kDepthMessage));
        for (uint32_t c = slots_[n].first; c != kNil; c = slots_[c].next)
            stack.emplace_back(c, own);
        ++count;
    }
    return count;
}

// Testing `added` alone first keeps the sum from overflowing.
Result<void> Document::capacity(size_t added) const {
    if (added > kMaxSlots || slots_.size() + added > kMaxSlots)
        return std::unexpected(invalid(kSlotLimitMessage));
    return {};
}

// Counts the element nodes from `id` up to the top, including `id` itself.
Result<size_t> Document::depth(NodeId id) const {
    size_t depth = 0;
    for (std::optional<NodeId> n = id; n; n = opt(slots_[*n].parent)) {
        if (!live(*n)) return std::unexpected(stale());
        if (slots_[*n].kind == NodeKind::Element) ++depth;
    }
    return depth;
}

// Copies a subtree as the last child of `parent` (or at top level). A copy from this document goes
// through a separate Document first, since adding slots grows the same slots_ the walk reads and
// would invalidate `slot`. Names and scopes are mapped once per source id; scope lists are copied
// unchanged, not merged with the new parent's.
Result<NodeId> Document::import(const Document& source, NodeId id, std::optional<NodeId> parent) {
    if (&source == this) {
        Document copy = TRY(subtree(id));
        return import(copy, 0, parent);
    }
    if (!source.live(id)) return std::unexpected(stale());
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
                if (fresh) it->second = intern_scope(source.scopes_[slot.scope].bindings);
                copy = TRY(add_element(p, map_name(slot.name), it->second, attributes));
                break;
            }
        }
        if (!first) first = copy;
        reversed.clear();
        // Children are pushed in reverse so they pop in document order, and each is appended after
        // the siblings already copied, keeping their order.
        for (uint32_t c = slot.first; c != kNil; c = source.slots_[c].next) reversed.push_back(c);
        for (auto it = reversed.rbegin(); it != reversed.rend(); ++it)
            stack.emplace_back(*it, copy);
    }
    return *first;
}

// The copy is the only top-level node, slot 0, recorded as root.
Result<Document> Document::subtree(NodeId id) const {
    TRY(check(id));
    Document d;
    TRY(d.import(*this, id, std::nullopt));
    d.root_ = 0;
    return d;
}

// Only elements, in document order (children are pushed last to first); a non-element start gives
// an empty list.
Result<std::vector<NodeId>> Document::descendants(NodeId id) const {
    TRY(check(id));
    std::vector<NodeId> out;
    std::vector<uint32_t> stack{static_cast<uint32_t>(id)};
    while (!stack.empty()) {
        uint32_t n = stack.back();
        stack.pop_back();
        const auto& s = slots_[n];
        if (s.kind != NodeKind::Element) continue;
        out.push_back(n);
        for (uint32_t c = s.last; c != kNil; c = slots_[c].prev) stack.push_back(c);
    }
    return out;
}

// Empty when the root is dead, as in a document built by with_dead_slots or after clear_nodes.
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

// Holds `dead` default (not live) slots, so every id below `dead` reads as stale, and starts its
// mutation count at `mutations`.
Document Document::with_dead_slots(size_t dead, uint64_t mutations) {
    Document d;
    d.slots_.resize(dead);
    d.mutations_ = mutations;
    return d;
}

// Releases the scope reference of each live element so namespace_bytes_ falls back to what the
// remaining references hold; names, arena chunks and root_ are left as they are.
void Document::clear_nodes() {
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

// Computes, without changing anything, the list each element of `source`'s subtree under `id`
// would hold here. A ScopeRef is an existing ScopeId or, with kPendingBit, a position in
// plan.pending. added_bytes counts each new list, and each existing list no element holds yet,
// once: the growth check_plan tests and commit_plan then causes.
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
    // The start's list is `own` when given, else its current list merged with the parent's, else
    // its current list as is.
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
    // In place, an unchanged start list means every descendant already holds the right list.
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
            // The key packs the child's scope and the parent's new ref into 64 bits, so elements
            // with the same pair share one merged result.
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

// Compares the counted bytes plus what the plan would add against kMaxNamespaceContext.
Result<void> Document::check_plan(const ScopePlan& plan) const {
    if (namespace_bytes_ + plan.added_bytes > kMaxNamespaceContext)
        return std::unexpected(invalid(kNamespaceContextMessage));
    return {};
}

void Document::commit_plan(ScopePlan& plan) {
    std::vector<ScopeId> interned;
    interned.reserve(plan.pending.size());
    // Pending lists are interned in order, so position i of `interned` resolves pending ref i.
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

// Only an element parent contributes bindings; a top-level element takes `own` or keeps its
// current list.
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

// Non-elements carry no scope and are left alone.
Result<void> Document::inherit_namespaces(NodeId id) {
    TRY(check(id));
    auto n = static_cast<uint32_t>(id);
    if (slots_[n].kind != NodeKind::Element) return {};
    if (slots_[n].parent == kNil) {
        // A top-level node gains nothing itself; its descendants are handled.
        Bindings own = scopes_[slots_[n].scope].bindings;
        return rescope(n, &own, true);
    }
    return rescope(n, nullptr, true);
}

// The value and its escaped size are checked before the node. Without an explicit prefix an
// existing attribute with the same URI and local name keeps its name and prefix; otherwise
// edit_name chooses one. A prefixed name is bound in the element's own list, and descendants are
// rescoped only when that prefix is new to it.
Result<void> Document::set_attribute(NodeId id, std::string_view uri, std::string_view local,
                                     std::string_view value,
                                     std::optional<std::string_view> prefix) {
    TRY(check_value(value));
    if (escaped_size(value, true) > kMaxAttributeBytes)
        return std::unexpected(invalid("XML attribute exceeds the 1 MiB limit"));
    TRY(check_element(id));
    auto n = static_cast<uint32_t>(id);
    std::optional<Name> name;
    if (!prefix) {
        for (const auto& a : attributes(id)) {
            auto an = name_of(a.name);
            if (an.uri == uri && an.local == local) {
                name = Name{std::string(an.uri), std::string(an.local), std::string(an.prefix)};
                break;
            }
        }
    }
    if (!name) name = TRY(edit_name(namespaces(id), uri, local, prefix, true));
    if (!name->prefix.empty()) {
        Bindings own = scopes_[slots_[n].scope].bindings;
        size_t before = own.size();
        TRY(xml::bind(own, name->prefix, uri));
        TRY(rescope(n, &own, own.size() > before));
    }
    touch();
    NameId name_id = intern(name->uri, name->local, name->prefix);
    Str stored = store(value);
    // A copy, because attributes() points into the pool that set_attributes rewrites; a match by
    // URI and local name is replaced where it stands, otherwise the new attribute is appended.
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

// Rebuilds the list without the matching attribute; with no match the list is unchanged but the
// document is still touched.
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

// Returns an existing nonempty prefix bound to `uri` in the node's scope. Otherwise it tries
// `preferred` (or "ns"), then that name with 1, 2, ... appended, until a prefix is free in the
// node's scope, and declares it on the root. Example: with ns and ns1 taken, ns2.
Result<std::string> Document::ensure_namespace(NodeId id, std::string_view uri,
                                               std::string_view preferred) {
    TRY(check_element(id));
    auto list = namespaces(id);
    for (const auto& b : list)
        if (!b.prefix.empty() && b.uri == uri) return b.prefix;
    std::string base(preferred.empty() ? std::string_view("ns") : preferred);
    std::string candidate = base;
    // Indexed: a list holding ns, ns1, ... ns20000 costs one lookup per
    // candidate, not a scan.
    ScopeId scope = scope_id(id);
    for (uint64_t number = 1; scope_find(scope, candidate); ++number)
        candidate = base + std::to_string(number);
    TRY(declare_namespace(root_, candidate, uri));
    return candidate;
}

// The local name and value are checked first so that a bad value fails before ensure_namespace can
// add a declaration.
Result<std::string> Document::set_attribute_ns(NodeId id, std::string_view uri,
                                               std::string_view local, std::string_view value,
                                               std::string_view preferred) {
    TRY(check_local(local));
    TRY(check_value(value));
    std::string prefix = TRY(ensure_namespace(id, uri, preferred));
    TRY(set_attribute(id, uri, local, value, std::string_view(prefix)));
    return prefix;
}

// Refused when the element's own name or one of its prefixed attributes uses `prefix` with another
// URI. The binding goes into the element's own list, and descendants are recomputed only when the
// prefix was not yet in that list.
Result<void> Document::declare_namespace(NodeId id, std::string_view prefix, std::string_view uri) {
    TRY(check_binding(prefix, uri));
    TRY(check_element(id));
    auto n = static_cast<uint32_t>(id);
    const Error conflict = Error::invalid("Namespace binding conflicts with an existing name");
    auto own_name = name(id);
    if (own_name.prefix == prefix && own_name.uri != uri) return std::unexpected(conflict);
    for (const auto& a : attributes(id)) {
        auto an = name_of(a.name);
        if (!an.prefix.empty() && an.prefix == prefix && an.uri != uri)
            return std::unexpected(conflict);
    }
    Bindings own = scopes_[slots_[n].scope].bindings;
    size_t before = own.size();
    TRY(xml::bind(own, prefix, uri));
    TRY(rescope(n, &own, own.size() > before));
    touch();
    return {};
}

// The chosen prefix is bound in the element's own list before the name changes. Example: an
// unprefixed element in default namespace U renamed to no namespace gets prefix "", and the bind
// replaces ("", U) with ("", "").
Result<void> Document::rename(NodeId id, std::string_view uri, std::string_view local,
                              std::optional<std::string_view> prefix) {
    TRY(check_element(id));
    auto n = static_cast<uint32_t>(id);
    Name name = TRY(edit_name(namespaces(id), uri, local, prefix, false));
    Bindings own = scopes_[slots_[n].scope].bindings;
    size_t before = own.size();
    TRY(xml::bind(own, name.prefix, uri));
    TRY(rescope(n, &own, own.size() > before));
    touch();
    slots_[n].name = intern(name.uri, name.local, name.prefix);
    return {};
}

// ---------------------------------------------------------------- copy, move

Result<NodeId> Document::import_at(const Document& source, NodeId id, NodeId parent, size_t index) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(invalid(kNoChildrenMessage));
    if (index > slots_[parent].count)
        return std::unexpected(Error::index(std::string(kIndexMessage)));
    size_t depth_of_parent = TRY(depth(parent));
    size_t size = TRY(source.subtree_size(id, depth_of_parent));
    TRY(capacity(size));
    const Bindings& parent_list = scopes_[slots_[parent].scope].bindings;
    // The copies' final lists are checked against the namespace-context
    // limit before anything is added.
    if (&source != this) {
        ScopePlan plan =
            plan_scopes(source, static_cast<uint32_t>(id), &parent_list, nullptr, true);
        TRY(check_plan(plan));
    }
    NodeId copy = TRY(import(source, id, parent));
    if (index < slots_[parent].count - 1) relink(copy, parent, index);
    if (slots_[copy].kind == NodeKind::Element) {
        ScopePlan plan = plan_scopes(*this, static_cast<uint32_t>(copy),
                                     &scopes_[slots_[parent].scope].bindings, nullptr, true);
        commit_plan(plan);
    }
    return copy;
}

// Copies through a separate Document so import_at takes the path for another document, including
// its namespace-limit check; depth and size are checked on the original first.
Result<NodeId> Document::copy(NodeId id, NodeId parent, size_t index) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(invalid(kNoChildrenMessage));
    if (index > slots_[parent].count)
        return std::unexpected(Error::index(std::string(kIndexMessage)));
    size_t depth_of_parent = TRY(depth(parent));
    size_t size = TRY(subtree_size(id, depth_of_parent));
    TRY(capacity(size));
    Document scratch = TRY(subtree(id));
    return import_at(scratch, 0, parent, index);
}

Result<void> Document::move_node(NodeId id, NodeId parent, size_t index) {
    TRY(check(parent));
    if (slots_[parent].kind != NodeKind::Element)
        return std::unexpected(invalid(kNoChildrenMessage));
    if (index > slots_[parent].count)
        return std::unexpected(Error::index(std::string(kIndexMessage)));
    // Walking up from the new parent refuses a move into the node itself or its subtree and
    // confirms the chain is live.
    for (std::optional<NodeId> a = parent; a; a = opt(slots_[*a].parent)) {
        if (!live(*a)) return std::unexpected(stale());
        if (*a == id)
            return std::unexpected(invalid("Cannot move a node into itself or its descendant"));
    }
    size_t depth_of_parent = TRY(depth(parent));
    TRY(subtree_size(id, depth_of_parent));
    auto [old_parent, old_index] = TRY(position(id));
    auto n = static_cast<uint32_t>(id);
    std::optional<ScopePlan> plan;
    if (slots_[n].kind == NodeKind::Element) {
        // The plan is computed and checked before the node is unlinked, so a failure leaves the
        // tree unchanged.
        plan = plan_scopes(*this, n, &scopes_[slots_[parent].scope].bindings, nullptr, true);
        TRY(check_plan(*plan));
    }
    size_t at = index;
    // `index` counts positions before removal; unlinking an earlier sibling shifts later ones down
    // by one. Example: children [A, B, C], moving A to index 2: at = 1, giving [B, A, C].
    if (old_parent == std::optional<NodeId>(parent) && old_index < index) --at;
    unlink(n);
    link_at(n, static_cast<uint32_t>(parent), at);
    touch();
    if (plan) commit_plan(*plan);
    return {};
}

// ---------------------------------------------------------------- text

namespace {

// A comment may not contain "--", and a trailing '-' would form one with the closing "-->".
bool is_comment_text(std::string_view text) {
    return text.find("--") == std::string_view::npos && !text.ends_with('-');
}

// The four XML whitespace characters.
bool all_space(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

Result<void> check_comment(std::string_view text) {
    TRY(check_value(text));
    if (!is_comment_text(text)) return std::unexpected(invalid("Invalid XML comment"));
    return {};
}

// A dry run of the namespace limit for importing `id` from `source` under `parent`, or at top
// level when there is none; non-elements and dead ids pass.
Result<void> Document::check_import_namespaces(const Document& source, NodeId id,
                                               std::optional<NodeId> parent) const {
    if (!source.live(id) || source.kind(id) != NodeKind::Element) return {};
    const Bindings* parent_list = parent ? &scopes_[slots_[*parent].scope].bindings : nullptr;
    return check_plan(plan_scopes(source, static_cast<uint32_t>(id), parent_list, nullptr, true));
}

// An element must hold only text children. An empty element given empty text only touches; an
// empty element otherwise gains one text node; else the first child keeps its id and takes the
// text while the rest are dropped, all of them when the text is empty. Top-level text must stay
// whitespace; comments are checked and have their line endings normalised; instructions are
// refused.
Result<void> Document::set_text(NodeId id, std::string_view text) {
    TRY(check_value(text));
    TRY(check(id));
    auto n = static_cast<uint32_t>(id);
    switch (slots_[n].kind) {
        case NodeKind::Element: {
            for (uint32_t c = slots_[n].first; c != kNil; c = slots_[c].next)
                if (slots_[c].kind != NodeKind::Text)
                    return std::unexpected(invalid(
                        "set_text requires text-only content; mixed content is not replaced"));
            uint32_t first = slots_[n].first;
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
            if (slots_[n].parent == kNil && !all_space(text))
                return std::unexpected(invalid("Character data outside the document element"));
            touch();
            slots_[n].text = store(text);
            return {};
        case NodeKind::Comment:
            TRY(check_comment(text));
            touch();
            slots_[n].text = store(normalize_eols(text));
            return {};
        case NodeKind::ProcessingInstruction:
            return std::unexpected(invalid("Use replace_node to replace a processing instruction"));
    }
    return {};
}

}  // namespace xml

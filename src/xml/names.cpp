// Names and name tables: the XML name grammar, the character and binding
// checks, name resolution against an in-scope list, and each document's
// interned name table.
#include <array>
#include <random>

#include "text_util/quote.hpp"
#include "text_util/utf8.hpp"

#include "xml/document_internal.hpp"

namespace xml {
namespace {

// The colon counts as a start character only when `colon` is set, so one predicate serves both
// full qualified names and bare local parts or prefixes. Every other code point is decided by
// fixed ranges. Those ranges leave out, for example, 0xD7, 0xF7 and the whole surrogate block.
constexpr bool name_start(char32_t c, bool colon) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return true;
    if (c == ':') return colon;
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

// Adds digits, '-', '.', 0xB7 and two combining ranges to the start set. The colon is still
// governed by the flag.
constexpr bool name_char(char32_t c, bool colon) {
    return name_start(c, colon) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// ASCII bytes of names, colon aside: kNameStart may begin one, kNameChar
// continue it.
constexpr uint8_t kNameStart = 1, kNameChar = 2;
// Built at compile time. The ':' entry stays zero because valid_name decides the colon itself from
// its flag. For example, 'a' maps to 3 (both bits), '5' and '-' map to kNameChar only (2), and ' '
// maps to 0.
constexpr std::array<uint8_t, 128> kAsciiName = [] {
    std::array<uint8_t, 128> table{};
    for (char32_t c = 0; c < 128; ++c) {
        if (c == ':') continue;
        table[c] = static_cast<uint8_t>((name_start(c, false) ? kNameStart : 0) |
                                        (name_char(c, false) ? kNameChar : 0));
    }
    return table;
}();

}  // namespace

// An empty prefix writes the bare local name with no colon: ("", "a") gives "a" and ("p", "a")
// gives "p:a".
void append_qualified(std::string& out, std::string_view prefix, std::string_view local) {
    if (!prefix.empty()) out.append(prefix).push_back(':');
    out.append(local);
}

std::string qualified(std::string_view prefix, std::string_view local) {
    std::string text;
    // Reserves room for the colon even when the prefix is empty, which costs at most one spare
    // byte.
    text.reserve(prefix.size() + 1 + local.size());
    append_qualified(text, prefix, local);
    return text;
}

std::string Name::lexical() const { return qualified(prefix, local); }

// The first ASCII byte is tested against kNameStart and later ones against kNameChar. The loop
// stops at the first byte of 0x80 or above.
bool valid_name(std::string_view text, bool colon) {
    if (text.empty()) return false;
    // Names are nearly always ASCII: check those bytes without decoding.
    size_t ascii = 0;
    for (; ascii < text.size(); ++ascii) {
        auto c = static_cast<unsigned char>(text[ascii]);
        if (c >= 0x80) break;
        if (c == ':' ? !colon : !(kAsciiName[c] & (ascii == 0 ? kNameStart : kNameChar)))
            return false;
    }
    if (ascii == text.size()) return true;
    // The first character already passed as a start character, so the decoded remainder only needs
    // name_char.
    if (ascii > 0) {
        // The rest continues a name begun with valid ASCII.
        return text_util::all_code_points(text.substr(ascii),
                                          [&](char32_t c) { return name_char(c, colon); });
    }
    // When the very first byte is non-ASCII, one code point is decoded for the start test. A zero
    // length from decode_at is refused as not a name.
    text_util::CodePoint first = text_util::decode_at(text, 0);
    if (first.length == 0 || !name_start(first.value, colon)) return false;
    return text_util::all_code_points(text.substr(first.length),
                                      [&](char32_t c) { return name_char(c, colon); });
}

// Local names take no colon, so "a:b" is refused here. The error message quotes the text in
// printable form.
Result<void> check_local(std::string_view text) {
    if (!valid_name(text, false))
        return std::unexpected(Error::invalid(
            "Invalid XML local name " + text_util::quoted(text, text_util::QuoteStyle::Printable)));
    return {};
}

// Walks bytes rather than code points. ASCII and the three allowed control characters advance one
// byte. Any other lead byte skips its whole sequence by the lead's length, without looking at the
// continuation bytes.
Result<void> check_value(std::string_view text) {
    if (text.size() > kMaxValueBytes)
        return std::unexpected(Error::invalid("XML exceeds the 32 MiB limit"));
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
                return std::unexpected(Error::invalid("Illegal XML character"));
            ++p;
            continue;
        }
        // The sequence ED A0 80 through ED BF BF encodes U+D800..U+DFFF, so a second byte of 0xA0
        // or more after ED marks a surrogate.
        if (c == 0xED && p + 1 < end && p[1] >= 0xA0)  // surrogates U+D800..U+DFFF
            return std::unexpected(Error::invalid("Illegal XML character"));
        if (c == 0xEF && p + 2 < end && p[1] == 0xBF &&
            (p[2] == 0xBE || p[2] == 0xBF))  // U+FFFE, U+FFFF
            return std::unexpected(Error::invalid("Illegal XML character"));
        // A lead byte of 0xF0 or above steps 4 bytes, 0xE0 or above steps 3, and anything else
        // steps 2.
        p += c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    }
    return {};
}

// Starts with the empty prefix bound to the empty URI, which means no default namespace, and with
// "xml" bound to its fixed URI.
Bindings base_namespaces() { return {{"", ""}, {"xml", std::string(kXmlNamespace)}}; }

// Counts the bytes a text takes once escaped. '&' and '\r' take 5, '<' and '>' take 4. Inside
// attributes only, '"' takes 6, tab 4 and newline 5. For example, the attribute text a"& counts 1
// + 6 + 5 = 12.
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

Result<void> check_binding(std::string_view prefix, std::string_view uri) {
    if (!prefix.empty()) TRY(check_local(prefix));
    TRY(check_value(uri));
    // No byte escapes to more than six, so a short URI needs no count.
    if (uri.size() > kMaxAttributeBytes / 6 && escaped_size(uri, true) > kMaxAttributeBytes)
        return std::unexpected(Error::invalid("XML namespace attribute exceeds the 1 MiB limit"));
    // The xmlns prefix and the xmlns URI are never bound. A nonempty prefix cannot be bound to an
    // empty URI. "xml" and the XML URI must go together, so binding either one without the other
    // is refused. An empty prefix with an empty URI passes.
    const Error reserved = Error::invalid("Invalid reserved or empty namespace binding");
    if (prefix == "xmlns" || uri == kXmlnsNamespace) return std::unexpected(reserved);
    if (!prefix.empty() && uri.empty()) return std::unexpected(reserved);
    if ((prefix == "xml") != (uri == kXmlNamespace)) return std::unexpected(reserved);
    return {};
}

// An existing prefix has its URI replaced in place and is not appended again. The list therefore
// keeps one entry per prefix if it started that way.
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

// A linear scan returning the first match. nullopt means the prefix is unbound, which differs from
// a prefix bound to the empty URI.
std::optional<std::string_view> namespace_of(std::span<const Binding> list,
                                             std::string_view prefix) {
    for (const auto& b : list)
        if (b.prefix == prefix) return std::string_view(b.uri);
    return std::nullopt;
}

// Drawn once per process from two random_device draws. A zero result is swapped for a fixed
// constant, so the key is never zero.
uint64_t hash_key() {
    static const uint64_t key = [] {
        std::random_device device;
        uint64_t k = (uint64_t{device()} << 32) ^ device();
        return k ? k : 0x2545F4914F6CDD1Dull;
    }();
    return key;
}

// Lists of up to kScannedScope bindings get an empty index and are scanned instead. Otherwise the
// table size is a power of two, at least 64 and at least twice the list length, so it is never
// more than half full. For 100 bindings that is 256 slots. Slots hold position + 1, leaving 0 to
// mark an empty slot.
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

// The probe always reaches an empty slot because the index is at most half full. Equal prefixes
// share a start slot, so the one inserted first, at the lower position, is found first, just as
// the scan finds it.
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
    // The name is split at its first colon. "a:b:c" leaves the local part "b:c", which check_local
    // refuses, and "a:" leaves an empty local part, which is refused too.
    std::string_view prefix, local = qname;
    if (auto colon = qname.find(':'); colon != std::string_view::npos) {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
    }
    TRY(check_local(local));
    if (!prefix.empty()) TRY(check_local(prefix));
    // ":a" yields an empty prefix that skips the prefix check, so a leading colon is refused
    // explicitly.
    if (qname.starts_with(':') || prefix == "xmlns")
        return std::unexpected(Error::invalid("Invalid XML qualified name"));
    // An unprefixed attribute is in no namespace, not the default one. An unprefixed element looks
    // up "", which the base list binds.
    if (attribute && prefix.empty()) return NameView{"", local, ""};
    std::optional<std::string_view> uri = lookup(prefix);
    if (!uri)
        return std::unexpected(Error::invalid(
            "Unbound XML prefix " + text_util::quoted(prefix, text_util::QuoteStyle::Printable)));
    return NameView{*uri, local, prefix};
}

}  // namespace

Result<Name> resolve(std::string_view qname, std::span<const Binding> list, bool attribute) {
    NameView name = TRY(resolve_with(
        qname, attribute, [&](std::string_view prefix) { return namespace_of(list, prefix); }));
    return Name{std::string(name.uri), std::string(name.local), std::string(name.prefix)};
}

// Picks the prefix in three ways. An explicit nonempty prefix needs a nonempty URI. An explicit
// empty prefix is refused only for an attribute with a URI. With no prefix given, the first
// binding of the URI is used, skipping the default namespace for attributes.
Result<Name> edit_name(std::span<const Binding> list, std::string_view uri, std::string_view local,
                       std::optional<std::string_view> prefix, bool attribute) {
    TRY(check_local(local));
    TRY(check_value(uri));
    if (uri == kXmlnsNamespace || (attribute && uri.empty() && local == "xmlns"))
        return std::unexpected(Error::invalid("Use declare_namespace for namespace declarations"));
    std::string chosen;
    if (prefix && !prefix->empty()) {
        TRY(check_local(*prefix));
        if (uri.empty())
            return std::unexpected(Error::invalid("An unqualified name cannot have a prefix"));
        chosen = *prefix;
    } else if (prefix) {
        if (attribute && !uri.empty())
            return std::unexpected(
                Error::invalid("Namespaced attributes require a nonempty prefix"));
    } else if (!uri.empty()) {
        bool found = false;
        for (const auto& b : list)
            if (b.uri == uri && !(attribute && b.prefix.empty())) {
                chosen = b.prefix;
                found = true;
                break;
            }
        if (!found)
            return std::unexpected(Error::invalid("New namespace requires an explicit prefix"));
    }
    // An unprefixed attribute needs no binding. Otherwise, a prefix already bound to the same URI
    // passes. One bound elsewhere is refused, unless an element is being put back into no
    // namespace. For example, with p bound to u1, asking for p with u2 is refused, while an
    // unbound p goes through check_binding.
    if (!attribute || !chosen.empty()) {
        auto bound = namespace_of(list, chosen);
        if (bound && *bound == uri) {
            // accepted as bound
        } else if (bound && !bound->empty() && !(!attribute && uri.empty() && chosen.empty())) {
            return std::unexpected(
                Error::invalid("Namespace binding already exists; use a fresh prefix or explicit "
                               "declare_namespace"));
        } else {
            TRY(check_binding(chosen, uri));
        }
    }
    return Name{std::string(uri), std::string(local), std::move(chosen)};
}

// Equal (uri, local, prefix) triples always get the same id. A new id is the table's current size,
// so ids are dense and start at 0.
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

// Returns views into the document's stored texts. `name` must be an id this document interned.
NameView Document::name_of(NameId name) const {
    const NameEntry& n = names_[name];
    return {n.uri.view(), n.local.view(), n.prefix.view()};
}

// The same qualified name in the same scope resolves to the same URI and so interns to the same
// id.
Result<NameId> Document::resolve_name(ScopeId scope, std::string_view qname, bool attribute) {
    NameView name = TRY(resolve_with(
        qname, attribute, [&](std::string_view prefix) -> std::optional<std::string_view> {
            return scope_uri(scope, prefix);
        }));
    return intern(name.uri, name.local, name.prefix);
}

namespace {

// Refuses "--" anywhere and a trailing '-', which would otherwise join the closing delimiter to
// form "--".
bool is_comment_text(std::string_view text) {
    return text.find("--") == std::string_view::npos && !text.ends_with('-');
}

}  // namespace

// The character check runs first, so an illegal character is reported before a bad comment shape.
Result<void> check_comment(std::string_view text) {
    TRY(check_value(text));
    if (!is_comment_text(text)) return std::unexpected(Error::invalid("Invalid XML comment"));
    return {};
}

}  // namespace xml

// Document to UTF-8 bytes: no indentation, no added whitespace, no
// byte-order mark. The walk follows first-child, next-sibling and parent
// links (no recursion, whatever the depth); an element declares exactly the
// bindings of its in-scope list that its context lacks or binds otherwise.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "xml/document.hpp"

namespace xml {
namespace {

// Largest serialised document.
constexpr size_t kMaxSerializedBytes = size_t{1} << 25;  // 32 MiB
constexpr std::string_view kSerializedLimitMessage = "XML exceeds the 32 MiB serialized limit";

// Escape tables: 0 copies the byte, anything else indexes kReplacements.
constexpr std::string_view kReplacements[] = {"",      "&amp;",  "&lt;", "&gt;",
                                              "&#13;", "&quot;", "&#9;", "&#10;"};

constexpr std::array<uint8_t, 256> make_escapes(bool attribute) {
    std::array<uint8_t, 256> t{};
    t['&'] = 1;
    t['<'] = 2;
    t['>'] = 3;
    t['\r'] = 4;
    if (attribute) {
        t['"'] = 5;
        t['\t'] = 6;
        t['\n'] = 7;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kTextEscapes = make_escapes(false);
constexpr std::array<uint8_t, 256> kAttributeEscapes = make_escapes(true);

void append_escaped(std::string& out, std::string_view text,
                    const std::array<uint8_t, 256>& table) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* run = p;
        while (p < end && !table[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, static_cast<size_t>(p - run));
        if (p == end) break;
        out.append(kReplacements[table[static_cast<unsigned char>(*p)]]);
        ++p;
    }
}

// The markup around each name, built once per serialisation: "<p:l",
// "</p:l>" and " p:l=\"", kept in one arena (a document may hold a million
// names, so no string object per name).
class Lexicon {
public:
    explicit Lexicon(const Document& document) : document_(document) {}

    std::string_view open(NameId name) { return get(open_, name, "<", ""); }
    std::string_view close(NameId name) { return get(close_, name, "</", ">"); }
    std::string_view attribute(NameId name) { return get(attribute_, name, " ", "=\""); }

private:
    struct Span {
        uint32_t at = 0;
        uint32_t size = 0;  // 0: not built yet (the markup is never empty)
    };

    std::string_view get(std::vector<Span>& table, NameId name, std::string_view before,
                         std::string_view after) {
        if (name < table.size() && table[name].size != 0) [[likely]]
            return {arena_.data() + table[name].at, table[name].size};
        return build(table, name, before, after);
    }

    [[gnu::noinline]] std::string_view build(std::vector<Span>& table, NameId name,
                                             std::string_view before, std::string_view after) {
        if (name >= table.size()) table.resize(size_t{name} + 1);
        Span& span = table[name];
        {
            NameView view = document_.name_of(name);
            span.at = static_cast<uint32_t>(arena_.size());
            arena_.append(before);
            if (!view.prefix.empty()) {
                arena_.append(view.prefix);
                arena_.push_back(':');
            }
            arena_.append(view.local);
            arena_.append(after);
            span.size = static_cast<uint32_t>(arena_.size() - span.at);
        }
        return {arena_.data() + span.at, span.size};
    }

    const Document& document_;
    std::string arena_;
    std::vector<Span> open_, close_, attribute_;
};

// The pair of `context` with `prefix`, trying position `hint` first: an
// inherited list keeps its parent's pairs in their places. `index` is the
// prefix index of `context` (empty for a short one).
const Binding* lookup(std::span<const Binding> context, std::span<const uint32_t> index,
                      size_t hint, std::string_view prefix) {
    if (hint < context.size() && context[hint].prefix == prefix) return &context[hint];
    std::optional<size_t> at = find_prefix(context, index, prefix);
    return at ? &context[*at] : nullptr;
}

void append_declaration(std::string& out, const Binding& b) {
    if (b.prefix.empty()) {
        out.append(" xmlns=\"");
    } else {
        out.append(" xmlns:");
        out.append(b.prefix);
        out.append("=\"");
    }
    append_escaped(out, b.uri, kAttributeEscapes);
    out.push_back('"');
}

void append_declarations(std::string& out, std::span<const Binding> list,
                         std::span<const Binding> context,
                         std::span<const uint32_t> context_index) {
    for (size_t i = 0; i < list.size(); ++i) {
        const Binding& b = list[i];
        const Binding* seen = lookup(context, context_index, i, b.prefix);
        if (seen && seen->uri == b.uri) continue;
        append_declaration(out, b);
    }
}

// The declarations an element with a long in-scope list writes under a
// parent with another list, kept per (list, parent list): comparing two long
// lists costs their length, and many siblings may share the pair. A list
// stored as a delta over its parent's list declares exactly its changes.
class Declarations {
public:
    explicit Declarations(const Document& document) : document_(document) {}

    void append(std::string& out, NodeId element, NodeId parent) {
        ScopeId own = document_.scope_id(element);
        ScopeId up = document_.scope_id(parent);
        if (std::optional<std::span<const Binding>> changes = document_.scope_changes(own, up)) {
            for (const Binding& b : *changes) append_declaration(out, b);
            return;
        }
        std::optional<std::span<const Binding>> list = document_.scope_whole(own);
        std::optional<std::span<const Binding>> context = document_.scope_whole(up);
        if (list && context && list->size() <= kScannedScope && context->size() <= kScannedScope) {
            append_declarations(out, *list, *context, {});
            return;
        }
        uint64_t key = uint64_t{own} << 32 | up;
        auto [it, fresh] = spans_.try_emplace(key);
        if (fresh) {
            Bindings own_list = document_.scope_bindings(own);
            Bindings up_list = document_.scope_bindings(up);
            size_t at = text_.size();
            append_declarations(text_, own_list, up_list, prefix_index(up_list));
            it->second = {at, text_.size() - at};
        }
        out.append(text_, it->second.first, it->second.second);
    }

private:
    const Document& document_;
    std::unordered_map<uint64_t, std::pair<size_t, size_t>> spans_;
    std::string text_;
};

// Checked after every node: the test stays inline, the refusal does not.
[[gnu::cold, gnu::noinline]] Result<void> too_large() {
    return std::unexpected(Error::invalid(kSerializedLimitMessage));
}

// Appends node `id` and its subtree (see Document::write_node).
Result<void> write_subtree(const Document& document, std::string& out, NodeId id,
                           std::span<const Binding> context, Lexicon& names,
                           Declarations& declarations) {
    if (!document.live(id)) return std::unexpected(stale());
    const std::vector<uint32_t> context_index = prefix_index(context);
    NodeId n = id;
    for (;;) {
        // Write the start of `n`; descend into an element with children.
        if (!document.live(n)) return std::unexpected(stale());
        switch (document.kind(n)) {
            case NodeKind::Text:
                append_escaped(out, document.text(n), kTextEscapes);
                break;
            case NodeKind::Comment:
                out.append("<!--");
                out.append(document.text(n));
                out.append("-->");
                break;
            case NodeKind::ProcessingInstruction:
                out.append("<?");
                out.append(document.target(n));
                if (!document.text(n).empty()) {
                    out.push_back(' ');
                    out.append(document.text(n));
                }
                out.append("?>");
                break;
            case NodeKind::Element: {
                out.append(names.open(document.name_id(n)));
                if (n == id) {
                    append_declarations(out, document.namespaces(n), context, context_index);
                } else {
                    NodeId up = *document.parent(n);
                    if (document.scope_id(n) != document.scope_id(up))
                        declarations.append(out, n, up);
                }
                for (const StoredAttribute& a : document.attributes(n)) {
                    out.append(names.attribute(a.name));
                    append_escaped(out, a.value.view(), kAttributeEscapes);
                    out.push_back('"');
                }
                if (std::optional<NodeId> first = document.first_child(n)) {
                    out.push_back('>');
                    n = *first;
                    continue;
                }
                out.append("/>");
                break;
            }
        }
        if (out.size() > kMaxSerializedBytes) return too_large();
        // `n` is complete: move to its next sibling, closing every element
        // whose last child this was.
        for (;;) {
            if (n == id) return {};
            if (std::optional<NodeId> next = document.next_sibling(n)) {
                n = *next;
                break;
            }
            n = *document.parent(n);
            out.append(names.close(document.name_id(n)));
            if (out.size() > kMaxSerializedBytes) return too_large();
        }
    }
}

}  // namespace

std::string escaped(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, attribute ? kAttributeEscapes : kTextEscapes);
    return out;
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
    append_escaped(out, text, attribute ? kAttributeEscapes : kTextEscapes);
}

void append_declarations(std::string& out, std::span<const Binding> list,
                         std::span<const Binding> context) {
    append_declarations(out, list, context, prefix_index(context));
}

std::string braced(std::string_view uri, std::string_view local) {
    std::string text = "{";
    text.append(uri).append("}").append(local);
    return text;
}

Result<std::string> Document::serialize(const Document& document) {
    // Counted over distinct in-scope lists, as the parser counts them.
    if (document.namespace_bytes() > kMaxNamespaceContext)
        return std::unexpected(Error::invalid(kNamespaceContextMessage));
    std::string out;
    // A guess from the node count saves most of the regrowth copies.
    out.reserve(std::min(document.slot_count() * 40 + 256, kMaxSerializedBytes + 1));
    if (const auto& declaration = document.declaration()) {
        out.append("<?xml version=\"1.0\" encoding=\"UTF-8\"");
        if (declaration->standalone) {
            out.append(" standalone=\"");
            out.append(*declaration->standalone);
            out.push_back('"');
        }
        out.append("?>");
    }
    const Bindings base = base_namespaces();
    Lexicon names(document);
    Declarations declarations(document);
    for (std::optional<NodeId> n = document.first_top_level(); n; n = document.next_sibling(*n))
        TRY(write_subtree(document, out, *n, base, names, declarations));
    return out;
}

Result<void> Document::write_node(const Document& document, std::string& output, NodeId id,
                                  std::span<const Binding> context) {
    Lexicon names(document);
    Declarations declarations(document);
    return write_subtree(document, output, id, context, names, declarations);
}

}  // namespace xml

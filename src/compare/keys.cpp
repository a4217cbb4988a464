/*
 * Builds the structural keys: Keys::key walks a subtree depth first with an explicit stack of
 * frames and writes open, close and leaf items into one byte string, choosing white-space handling
 * per element from xml:space. Attributes come from attrs, sorted and optionally filtered, and
 * namespace lists from Keys::scope, which interns each sorted binding list as a dense id and
 * caches it per document while that document's mutation count is unchanged. block and props build
 * on key: paragraphs compare by projected text, property elements by their attributes plus their
 * children's walk.
 */
#include "compare/keys.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "definitions/elements.hpp"
#include "text/projection.hpp"
#include "text/runs.hpp"
#include "text_util/chars.hpp"

namespace compare {
namespace {

using xml::NodeKind;

// Order matters: mix(1, x) and mix(2, x) differ, which keeps a paragraph and a non-paragraph block
// with equal bytes apart in hash(Block).
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

// Eight bytes at a time; the same value on every run and every platform of
// one byte order, so nothing about the output depends on it anyway.
uint64_t text_hash(std::string_view text) {
    // The length goes into the seed because the last partial word is zero-padded: "ab" and "ab\0"
    // leave the same tail and differ only through the seed.
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + i, 8);
        h = (h ^ word) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    // Fewer than eight bytes are copied here; the rest of the tail stays zero.
    if (i < text.size()) std::memcpy(&tail, text.data() + i, text.size() - i);
    h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// A node that text::name gives no name for is never excluded.
bool excluded_name(const xml::Document& document, NodeId node, Excluded excluded) {
    if (excluded.size() == 0) return false;
    auto local = text::name(document, node);
    return local && std::find(excluded.begin(), excluded.end(), *local) != excluded.end();
}

// Preserve when the element's own xml:space says so; `inherited` when it has
// none.
bool own_space(const xml::Document& document, NodeId element, bool inherited) {
    // Any value other than "preserve" collapses, overriding what was inherited.
    auto space = document.attribute(element, xml::kXmlNamespace, "space");
    return space ? *space == "preserve" : inherited;
}

// The nearest ancestor with xml:space decides; leaving the elements (at the document node or a
// dead node) without finding one means collapse.
bool looked_up_space(const xml::Document& document, NodeId element) {
    for (std::optional<NodeId> at = element; at; at = document.parent(*at)) {
        if (!document.live(*at) || document.kind(*at) != NodeKind::Element) break;
        auto space = document.attribute(*at, xml::kXmlNamespace, "space");
        if (space) return *space == "preserve";
    }
    return false;
}

bool has_element_child(const xml::Document& document, NodeId element) {
    for (auto c = document.first_child(element); c; c = document.next_sibling(*c))
        if (document.kind(*c) == NodeKind::Element) return true;
    return false;
}

// Item tags of the walk.
constexpr char kOpen = 'O', kClose = 'C', kText = 'T', kComment = 'M', kPi = 'P';

// Four bytes in host byte order, so keys are comparable within one process.
void put_size(std::string& out, size_t size) {
    const auto n = static_cast<uint32_t>(size);
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// The length prefix keeps the encoding unambiguous: "a" then "bc" and "ab" then "c" write
// different bytes.
void put(std::string& out, std::string_view text) {
    put_size(out, text.size());
    out += text;
}

void put_open(std::string& out, const xml::NameView& name, const std::vector<Triple>& attributes,
              uint32_t namespaces) {
    out += kOpen;
    put(out, name.uri);
    put(out, name.local);
    put_size(out, attributes.size());
    for (const Triple& t : attributes) {
        put(out, t.uri);
        put(out, t.local);
        put(out, t.value);
    }
    put_size(out, namespaces);
}

// Elements write nothing here; the walk gives them open and close items.
void put_leaf(std::string& out, const xml::Document& document, NodeId node) {
    switch (document.kind(node)) {
        case NodeKind::Text:
            out += kText;
            put(out, document.text(node));
            break;
        case NodeKind::Comment:
            out += kComment;
            put(out, document.text(node));
            break;
        case NodeKind::ProcessingInstruction:
            out += kPi;
            put(out, document.target(node));
            put(out, document.text(node));
            break;
        case NodeKind::Element:
            break;
    }
}

}  // namespace

uint64_t hash(const Key& key) { return text_hash(key.bytes); }

uint64_t hash(const Block& block) {
    return block.paragraph ? mix(1, text_hash(block.text)) : mix(2, hash(block.key));
}

// Id 0 is the empty list, so an element with no non-empty bindings gets 0, the Properties default.
Keys::Keys() { lists_.emplace(std::string(), 0); }

uint32_t Keys::scope(const xml::Document& document, NodeId element) {
    Scopes& cache = scopes_[&document];
    // After any edit the cached scope ids may name other lists, so the whole cache for this
    // document is dropped.
    if (cache.mutations != document.mutations()) {
        cache.ids.clear();
        cache.mutations = document.mutations();
    }
    const xml::ScopeId scope_id = document.scope_id(element);
    if (auto found = cache.ids.find(scope_id); found != cache.ids.end()) return found->second;
    const xml::Bindings bindings = document.namespaces(element);
    std::vector<std::pair<std::string_view, std::string_view>> list;
    // Bindings with an empty URI are left out of the list.
    for (const xml::Binding& b : bindings)
        if (!b.uri.empty()) list.emplace_back(b.prefix, b.uri);
    std::sort(list.begin(), list.end());
    std::string serialised;
    for (const auto& [prefix, uri] : list) {
        serialised += prefix;
        serialised += '\0';
        serialised += uri;
        serialised += '\0';
    }
    // A list seen before keeps its id; a new one gets the count before insertion, so ids stay
    // dense: 0, 1, 2.
    auto [entry, added] = lists_.emplace(std::move(serialised), uint32_t(lists_.size()));
    cache.ids.emplace(scope_id, entry->second);
    return entry->second;
}

Result<std::vector<Triple>> attrs(const xml::Document& document, NodeId element, bool filter,
                                  const LinkTargets* links) {
    TRY(document.check_element(element));
    const xml::NameView name = document.name(element);
    const bool hyperlink = links && name.uri == text::kWordNamespace && name.local == "hyperlink";
    std::vector<Triple> result;
    for (const xml::StoredAttribute& a : document.attributes(element)) {
        const xml::NameView n = document.name_of(a.name);
        // With filter on, w:rsid* attributes and the w14 paraId and textId are skipped.
        if (filter &&
            ((n.uri == text::kWordNamespace && n.local.starts_with("rsid")) ||
             (n.uri == text::kWord2010Namespace && (n.local == "paraId" || n.local == "textId"))))
            continue;
        Triple t{std::string(n.uri), std::string(n.local), std::string(a.value.view())};
        // On a w:hyperlink the relationship id becomes its target when known, so one link under
        // two different ids gives equal keys.
        if (hyperlink && n.uri == kRelationshipsNamespace && n.local == "id")
            if (auto target = links->find(t.value); target != links->end())
                t.value = target->second;
        result.push_back(std::move(t));
    }
    // Sorting by URI, local name and value makes the source order of attributes irrelevant.
    std::stable_sort(result.begin(), result.end(), [](const Triple& a, const Triple& b) {
        if (a.uri != b.uri) return a.uri < b.uri;
        if (a.local != b.local) return a.local < b.local;
        return a.value < b.value;
    });
    return result;
}

Result<Key> Keys::key(const xml::Document& document, NodeId node, Excluded excluded, bool filter,
                      Space mode, const LinkTargets* links) {
    TRY(document.check(node));
    Key key;
    std::string& out = key.bytes;
    // A leaf root is one item with no close item.
    if (document.kind(node) != NodeKind::Element) {
        put_leaf(out, document, node);
        return key;
    }
    struct Frame {
        std::optional<NodeId> next;
        bool preserve;
        bool trims;  // a w element with an element child: white-space text drops
    };
    std::vector<Frame> stack;
    // A frame trims only when not preserving, in the w namespace and holding an element child.
    auto open = [&](NodeId element, bool preserve) -> Result<void> {
        const xml::NameView name = document.name(element);
        put_open(out, name, TRY(attrs(document, element, filter, links)), scope(document, element));
        const bool trims =
            !preserve && name.uri == text::kWordNamespace && has_element_child(document, element);
        stack.push_back({document.first_child(element), preserve, trims});
        return {};
    };
    // The root's own setting: LookUp searches its ancestors, the other modes read its xml:space
    // with the mode as default.
    const bool preserve = mode == Space::LookUp
                              ? looked_up_space(document, node)
                              : own_space(document, node, mode == Space::Preserve);
    TRY(open(node, preserve));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // An exhausted frame closes its element.
        if (!frame.next) {
            out += kClose;
            stack.pop_back();
            continue;
        }
        const NodeId child = *frame.next;
        // The cursor moves on before open can push, because push_back may reallocate and leave
        // `frame` dangling.
        frame.next = document.next_sibling(child);
        TRY(document.check(child));
        if (document.kind(child) == NodeKind::Element) {
            // Only the root's direct children are checked against `excluded`.
            if (stack.size() == 1 && excluded_name(document, child, excluded)) continue;
            // Read before open for the same reason: `frame` may not survive the push.
            const bool inherited = frame.preserve;
            TRY(open(child, own_space(document, child, inherited)));
            continue;
        }
        // In a trimming frame white-space-only text drops, so indentation between child elements
        // does not count.
        if (document.kind(child) == NodeKind::Text && frame.trims &&
            text_util::all_space(document.text(child)))
            continue;
        put_leaf(out, document, child);
    }
    return key;
}

Result<Block> Keys::block(const xml::Document& document, NodeId node, const LinkTargets* links) {
    TRY(document.check(node));
    if (text::is(document, node, "p")) {
        text::Projection projection = TRY(text::paragraph(document, node, false, false));
        return Block{true, std::move(projection.text), {}};
    }
    // Other blocks use the filtered key with hyperlink targets and inherited xml:space.
    return Block{false, {}, TRY(key(document, node, {}, true, Space::LookUp, links))};
}

Result<Properties> Keys::props(const xml::Document& document, NodeId node, std::string_view name,
                               Excluded excluded) {
    TRY(document.check(node));
    Properties result;
    auto element = text::child(document, node, name);
    // An absent element yields the default value, equal to an empty one: no attributes, namespaces
    // 0, no children.
    if (!element) return result;
    result.attributes = TRY(attrs(document, *element, false, nullptr));
    // The namespace list counts only with attributes, so an attribute-free element compares the
    // same under any bindings.
    if (!result.attributes.empty()) result.namespaces = scope(document, *element);
    // The element's walk less its own open and close items.
    Key k = TRY(key(document, *element, excluded, false, Space::LookUp, nullptr));
    // The head is rebuilt with the same attributes and scope the walk used (filter off, no links),
    // so it matches the walk's prefix byte for byte.
    std::string head;
    put_open(head, document.name(*element), result.attributes, scope(document, *element));
    // Dropping the head and the final close byte leaves the children's walks; an empty element
    // gives head plus 'C', hence "".
    result.children.bytes = k.bytes.substr(head.size(), k.bytes.size() - head.size() - 1);
    return result;
}

std::string attribute(const xml::Document& document, NodeId element, std::string_view local) {
    // The empty string also stands for an absent attribute, so callers cannot tell those cases
    // apart.
    if (!document.live(element) || document.kind(element) != NodeKind::Element) return {};
    auto value = document.attribute(element, text::kWordNamespace, local);
    return value ? std::string(*value) : std::string();
}

Result<xml::Document> properties_document(const xml::Document& document, NodeId node,
                                          std::string_view name, Excluded excluded) {
    TRY(document.check(node));
    auto element = text::child(document, node, name);
    // No such child gives an empty w:`name` document.
    if (!element) return xml::Document::from_element(text::word_element(name));
    std::vector<NodeId> kept;
    // Only direct children are filtered; the kept ones stay in document order.
    for (auto c = document.first_child(*element); c; c = document.next_sibling(*c))
        if (!excluded_name(document, *c, excluded)) kept.push_back(*c);
    return text::shell(document, true, *element, kept);
}

}  // namespace compare

#include "compare/keys.hpp"

#include <algorithm>
#include <optional>

#include "definitions/elements.hpp"
#include "text/projection.hpp"
#include "text/runs.hpp"
#include "text_util/chars.hpp"

namespace compare {
namespace {

using xml::NodeKind;

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

uint64_t text_hash(std::string_view text) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a: the same on every run
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

bool excluded_name(const xml::Document& document, NodeId node, Excluded excluded) {
    if (excluded.size() == 0) return false;
    auto local = text::name(document, node);
    return local && std::find(excluded.begin(), excluded.end(), *local) != excluded.end();
}

// Preserve when the element's own xml:space says so; `inherited` when it has
// none.
bool own_space(const xml::Document& document, NodeId element, bool inherited) {
    auto space = document.attribute(element, xml::kXmlNamespace, "space");
    return space ? *space == "preserve" : inherited;
}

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

}  // namespace

uint64_t hash(const Key& key) {
    uint64_t h = key.items.size();
    for (const KeyItem& item : key.items) {
        h = mix(h, static_cast<uint64_t>(item.kind));
        h = mix(h, text_hash(item.first));
        h = mix(h, text_hash(item.second));
        h = mix(h, item.namespaces);
        for (const Triple& t : item.attributes)
            h = mix(mix(mix(h, text_hash(t.uri)), text_hash(t.local)), text_hash(t.value));
    }
    return h;
}

uint64_t hash(const Block& block) {
    return block.paragraph ? mix(1, text_hash(block.text)) : mix(2, hash(block.key));
}

Error unsupported(std::string_view message) { return Error::unsupported(message); }

Keys::Keys() { lists_.emplace(std::string(), 0); }

uint32_t Keys::scope(const xml::Document& document, NodeId element) {
    const auto cached = std::make_pair(&document, document.scope_id(element));
    if (auto found = scopes_.find(cached); found != scopes_.end()) return found->second;
    const xml::Bindings bindings = document.namespaces(element);
    std::vector<std::pair<std::string_view, std::string_view>> list;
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
    auto [entry, added] = lists_.emplace(std::move(serialised), uint32_t(lists_.size()));
    scopes_.emplace(cached, entry->second);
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
        if (filter &&
            ((n.uri == text::kWordNamespace && n.local.starts_with("rsid")) ||
             (n.uri == text::kWord2010Namespace && (n.local == "paraId" || n.local == "textId"))))
            continue;
        Triple t{std::string(n.uri), std::string(n.local), std::string(a.value.view())};
        if (hyperlink && n.uri == kRelationshipsNamespace && n.local == "id")
            if (auto target = links->find(t.value); target != links->end())
                t.value = target->second;
        result.push_back(std::move(t));
    }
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
    switch (document.kind(node)) {
        case NodeKind::Text:
            key.items.push_back({KeyItem::Kind::Text, std::string(document.text(node)), {}, {}, 0});
            return key;
        case NodeKind::Comment:
            key.items.push_back(
                {KeyItem::Kind::Comment, std::string(document.text(node)), {}, {}, 0});
            return key;
        case NodeKind::ProcessingInstruction:
            key.items.push_back({KeyItem::Kind::Pi,
                                 std::string(document.target(node)),
                                 std::string(document.text(node)),
                                 {},
                                 0});
            return key;
        case NodeKind::Element:
            break;
    }
    struct Frame {
        NodeId element;
        std::optional<NodeId> next;
        bool preserve;
        bool trims;  // a w element with an element child: white-space text drops
    };
    std::vector<Frame> stack;
    auto open = [&](NodeId element, bool preserve) -> Result<void> {
        const xml::NameView name = document.name(element);
        key.items.push_back({KeyItem::Kind::Open, std::string(name.uri), std::string(name.local),
                             TRY(attrs(document, element, filter, links)),
                             scope(document, element)});
        const bool trims =
            !preserve && name.uri == text::kWordNamespace && has_element_child(document, element);
        stack.push_back({element, document.first_child(element), preserve, trims});
        return {};
    };
    const bool preserve = mode == Space::LookUp
                              ? looked_up_space(document, node)
                              : own_space(document, node, mode == Space::Preserve);
    TRY(open(node, preserve));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (!frame.next) {
            key.items.push_back({KeyItem::Kind::Close, {}, {}, {}, 0});
            stack.pop_back();
            continue;
        }
        const NodeId child = *frame.next;
        frame.next = document.next_sibling(child);
        TRY(document.check(child));
        switch (document.kind(child)) {
            case NodeKind::Element: {
                if (stack.size() == 1 && excluded_name(document, child, excluded)) break;
                const bool inherited = frame.preserve;
                TRY(open(child, own_space(document, child, inherited)));
                break;
            }
            case NodeKind::Text:
                if (frame.trims && text_util::all_space(document.text(child))) break;
                key.items.push_back(
                    {KeyItem::Kind::Text, std::string(document.text(child)), {}, {}, 0});
                break;
            case NodeKind::Comment:
                key.items.push_back(
                    {KeyItem::Kind::Comment, std::string(document.text(child)), {}, {}, 0});
                break;
            case NodeKind::ProcessingInstruction:
                key.items.push_back({KeyItem::Kind::Pi,
                                     std::string(document.target(child)),
                                     std::string(document.text(child)),
                                     {},
                                     0});
                break;
        }
    }
    return key;
}

Result<Block> Keys::block(const xml::Document& document, NodeId node, const LinkTargets* links) {
    TRY(document.check(node));
    if (text::is(document, node, "p")) {
        text::Projection projection = TRY(text::paragraph(document, node, false, false));
        return Block{true, std::move(projection.text), {}};
    }
    return Block{false, {}, TRY(key(document, node, {}, true, Space::LookUp, links))};
}

Result<Properties> Keys::props(const xml::Document& document, NodeId node, std::string_view name,
                               Excluded excluded) {
    TRY(document.check(node));
    Properties result;
    auto element = text::child(document, node, name);
    if (!element) return result;
    Key k = TRY(key(document, *element, excluded, false, Space::LookUp, nullptr));
    // The walk is open, children..., close: keep the children.
    KeyItem& head = k.items.front();
    result.attributes = std::move(head.attributes);
    if (!result.attributes.empty()) result.namespaces = head.namespaces;
    result.children.items.assign(std::make_move_iterator(k.items.begin() + 1),
                                 std::make_move_iterator(k.items.end() - 1));
    return result;
}

std::string attribute(const xml::Document& document, NodeId element, std::string_view local) {
    if (!document.live(element) || document.kind(element) != NodeKind::Element) return {};
    auto value = document.attribute(element, text::kWordNamespace, local);
    return value ? std::string(*value) : std::string();
}

Result<xml::Document> properties_document(const xml::Document& document, NodeId node,
                                          std::string_view name, Excluded excluded) {
    TRY(document.check(node));
    auto element = text::child(document, node, name);
    if (!element) return xml::Document::from_element(text::word_element(name));
    std::vector<NodeId> kept;
    for (auto c = document.first_child(*element); c; c = document.next_sibling(*c))
        if (!excluded_name(document, *c, excluded)) kept.push_back(*c);
    return text::shell(document, true, *element, kept);
}

}  // namespace compare

// Trees from bytes: making a handle, replacing a handle's whole tree, and
// inserting a fragment parsed in the namespace context of its new parent.
#include <mutex>

#include "text_util/chars.hpp"
#include "xml/document_internal.hpp"
#include "xml/parser.hpp"
#include "xml/xml.hpp"

namespace xml {

using Internals = DocumentInternals;

Result<Xml> Xml::create(std::string bytes) {
    // The input is the byte cache, and UTF-8 input is also the buffer the
    // tree points into: one copy of it, shared.
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    Document document = TRY(parse_shared(shared, kMaxXmlBytes, kMaxDepth));
    auto state = std::make_shared<XmlState>();
    state->document = std::move(document);
    state->cache = std::move(shared);
    return Xml(std::move(state));
}

Result<Xml> Xml::create_copy(std::string_view bytes) {
    std::shared_ptr<const std::string> input;
    Document document = TRY(parse_copy(bytes, kMaxXmlBytes, kMaxDepth, input));
    auto state = std::make_shared<XmlState>();
    state->document = std::move(document);
    state->cache = std::move(input);
    return Xml(std::move(state));
}

Xml Xml::from_document(Document document) {
    auto state = std::make_shared<XmlState>();
    state->document = std::move(document);
    return Xml(std::move(state));
}

Result<void> Xml::replace(std::string bytes) const {
    Document parsed = TRY(parse_bytes_limited(bytes, kMaxXmlBytes, kMaxDepth));
    std::unique_lock guard(state_->lock);
    if (auto refused = edit_refusal(*state_)) return std::unexpected(std::move(*refused));
    PoisonOnUnwind poison(*state_);
    Document& old = state_->document;
    // The new tree continues the old numbering: no id is ever reused.
    Document fresh = Internals::with_dead_slots(old.slot_count(), old.mutations() + 1);
    Internals::set_declaration(fresh, parsed.declaration());
    for (auto id = parsed.first_top_level(); id; id = parsed.next_sibling(*id))
        TRY(Internals::import(fresh, parsed, *id, std::nullopt));
    TRY(Internals::set_root(fresh));
    state_->document = std::move(fresh);
    ++state_->revision;
    state_->cache = std::make_shared<const std::string>(std::move(bytes));
    return {};
}

Result<std::vector<NodeId>> Xml::insert_fragment(Document& document, std::optional<NodeId> parent,
                                                 size_t index, std::string_view data,
                                                 std::optional<NodeId> replace) {
    Bindings context;
    if (parent) {
        TRY(document.check(*parent));
        if (document.kind(*parent) != NodeKind::Element)
            return std::unexpected(Error::invalid(kNoChildrenMessage));
        if (index > document.child_count(*parent))
            return std::unexpected(Error::index(kIndexMessage));
        auto list = document.namespaces(*parent);
        context.assign(list.begin(), list.end());
    } else {
        if (index > document.top_level_count()) return std::unexpected(Error::index(kIndexMessage));
        context = base_namespaces();
    }

    Decoded decoded = TRY(decode(data));
    // The wrapper re-declares the whole context, so prefixes the fragment
    // uses without declaring them resolve as inside the parent.
    std::string wrapper = "<fragment";
    for (const auto& b : context) {
        wrapper += b.prefix.empty() ? " xmlns=\"" : " xmlns:" + b.prefix + "=\"";
        wrapper += escaped(b.uri, true);
        wrapper += '"';
    }
    wrapper += '>';
    wrapper += decoded.text;
    wrapper += "</fragment>";
    decoded.text.clear();
    Document fragment = TRY(parse_encoded(wrapper, kUtf8, kFragmentDepth));
    wrapper.clear();
    NodeId top = fragment.root();

    size_t depth = parent ? TRY(document.depth(*parent)) : 0;
    size_t total = 0;
    std::vector<NodeId> nodes = fragment.children(top);
    for (NodeId n : nodes) total += TRY(fragment.subtree_size(n, depth));
    TRY(document.capacity(total));

    if (!parent) {
        size_t elements = 0;
        for (NodeId n : nodes)
            if (fragment.kind(n) == NodeKind::Element) ++elements;
        for (auto n = document.first_top_level(); n; n = document.next_sibling(*n))
            if (document.kind(*n) == NodeKind::Element && n != replace) ++elements;
        if (elements != 1)
            return std::unexpected(Error::invalid("XML requires exactly one document element"));
        for (NodeId n : nodes)
            if (fragment.kind(n) == NodeKind::Text && !text_util::all_xml_space(fragment.text(n)))
                return std::unexpected(
                    Error::invalid("Character data outside the document element"));
    }
    // The copies keep the complete lists they were parsed with; only the
    // namespace-context total can refuse them, before any change.
    for (NodeId n : nodes) TRY(document.check_import_namespaces(fragment, n, parent));

    // The new nodes go before the node that stands at `index` once the
    // replaced node is gone.
    std::optional<NodeId> anchor = document.child_at(parent, index);
    if (replace) {
        anchor = document.next_sibling(*replace);
        Internals::detach(document, *replace);
    }
    std::vector<NodeId> ids;
    ids.reserve(nodes.size());
    for (NodeId n : nodes) {
        NodeId id = TRY(Internals::import(document, fragment, n, parent));
        if (anchor) Internals::relink_before(document, id, parent, anchor);
        ids.push_back(id);
    }
    if (!parent) TRY(Internals::set_root(document));
    return ids;
}

}  // namespace xml

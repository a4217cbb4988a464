/*
 * Checks a tree against the embedded XSD set through libxml2, one subtree at a time. A Writer
 * walks an element of the source tree with an explicit stack and writes a text copy of it. Along
 * the way it records the source id of every element written, the extension elements it cuts out of
 * core-namespace parents as further roots, and the parents it altered by doing so. validate parses
 * each copy, pairs the copy's elements back to the recorded ids through their _private fields, and
 * runs the thread's compiled schema. Each collected error becomes an issue on its source node, or
 * a gap when it is a content-model error next to a cut. A node that is no longer live stops the
 * run with a stale error.
 */
#include "xsd/validate.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "schema/effective.hpp"
#include "schema/index.hpp"
#include "schema/report.hpp"
#include "schema/typing.hpp"
#include "text_util/chars.hpp"

namespace xsd {
namespace {

using xml::Document;
using xml::NodeId;
using xml::NodeKind;

// The projection is well-formed and bounded by the tree's own limits, so a
// large text node must not make libxml2 refuse it. The copy is only read, so
// short texts may live inside their nodes: fewer allocations to make and
// free.
constexpr int kParseOptions =
    XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_COMPACT;

// Built on the first call and then shared by every issue this file creates; the reference stays
// valid for the rest of the process.
const schema::Json& provenance() {
    static const schema::Json value = {{"source", "ECMA-376 / MS-DOCX XSD"}, {"engine", "libxml2"}};
    return value;
}

// Declares the bindings of `own` that `context` lacks or binds otherwise.
void append_declarations(std::string& out, const Document& document, xml::ScopeId context,
                         xml::ScopeId own) {
    // An element in the same scope as its nearest written ancestor has nothing new to declare, so
    // its start tag carries no declarations.
    if (context == own) return;
    xml::append_declarations(out, document.scope_bindings(own), document.scope_bindings(context));
}

// Writes one projection. `stack` holds one Frame per open element of the copy. A frame's `visit`
// list is fixed when its element opens, and `next` walks through it, so the whole subtree is
// written without recursion. `known` is handed to every effective() call this writer makes.
struct Writer {
    const Document& document;
    std::string_view target;
    const Sources& sources;
    schema::GapSet& gaps;
    Projection projection;
    schema::KnownNames known{target};

    // `scope` is the element's own scope and becomes the context for its children's declarations.
    // `core` records whether the element is in a core namespace, which decides whether an
    // extension child is cut out.
    struct Frame {
        NodeId source;
        xml::ScopeId scope;
        bool core;
        std::vector<NodeId> visit;
        size_t next = 0;
    };
    std::vector<Frame> stack;

    // Whether the attribute goes into the copy of `element`.
    bool keep_attribute(NodeId element, std::string_view element_uri, std::string_view uri,
                        std::string_view local) {
        // Markup-compatibility attributes never reach the copy, wherever they sit.
        if (uri == schema::kMarkupCompatibility) return false;
        // Unqualified attributes, attributes in the element's own namespace and attributes in a
        // core namespace are all left for the XSD set to judge.
        if (uri.empty() || uri == element_uri || sources.is_core(uri)) return true;
        // An attribute whose namespace is not available at the target, and is not ignorable at
        // this element, also stays in the copy for the XSD set to judge.
        if (!schema::namespace_available(uri, target) && !schema::ignorable(document, element, uri))
            return true;
        // Every other extension attribute is dropped and recorded as a gap under its braced name.
        gaps.emplace("xsd:extension-attribute:" + xml::braced(uri, local));
        return false;
    }

    // The children of `source` that its copy shows, in order.
    std::vector<NodeId> children_to_visit(NodeId source) {
        std::vector<NodeId> effective =
            schema::effective(document, source, target, nullptr, nullptr, &known);
        std::vector<NodeId> visit;
        // Fast path: when the effective list is exactly the direct element children, in the same
        // order, every child is visited as it stands, including text, comments and instructions.
        bool same = true;
        size_t k = 0;
        for (auto child = document.first_child(source); child;
             child = document.next_sibling(*child)) {
            visit.push_back(*child);
            if (document.kind(*child) != NodeKind::Element) continue;
            if (k >= effective.size() || effective[k] != *child) same = false;
            ++k;
        }
        if (same && k == effective.size()) return visit;
        // Group the effective children that lie deeper under the direct
        // child that holds them.
        std::unordered_map<NodeId, std::vector<NodeId>> inside;
        std::unordered_set<NodeId> direct;
        for (NodeId id : effective) {
            std::optional<NodeId> parent = document.parent(id);
            if (parent && *parent == source) {
                direct.insert(id);
                continue;
            }
            NodeId top = id;
            while (parent && *parent != source) {
                top = *parent;
                parent = document.parent(top);
            }
            inside[top].push_back(id);
        }
        // The list is rebuilt in source order. Non-elements and direct effective elements stay; an
        // element holding effective descendants is replaced by them; any other element is left
        // out.
        visit.clear();
        for (auto child = document.first_child(source); child;
             child = document.next_sibling(*child)) {
            if (document.kind(*child) != NodeKind::Element || direct.contains(*child)) {
                visit.push_back(*child);
                continue;
            }
            auto found = inside.find(*child);
            if (found != inside.end())
                visit.insert(visit.end(), found->second.begin(), found->second.end());
        }
        return visit;
    }

    // The id is pushed at the moment the start tag is written, so `ids` follows the document order
    // of elements in the text; pair_elements depends on that.
    void open_element(NodeId source, xml::ScopeId context) {
        std::string& out = projection.text;
        projection.ids.push_back(source);
        xml::NameView name = document.name(source);
        out.push_back('<');
        xml::append_qualified(out, name.prefix, name.local);
        // `context` is the scope of the nearest written ancestor, or the base scope for a root. A
        // cut-out written later as its own root therefore declares every binding it uses.
        append_declarations(out, document, context, document.scope_id(source));
        for (const xml::StoredAttribute& attribute : document.attributes(source)) {
            xml::NameView attribute_name = document.name_of(attribute.name);
            if (!keep_attribute(source, name.uri, attribute_name.uri, attribute_name.local))
                continue;
            out.push_back(' ');
            xml::append_qualified(out, attribute_name.prefix, attribute_name.local);
            out.append("=\"");
            xml::append_escaped(out, attribute.value.view(), true);
            out.push_back('"');
        }
        // The children are worked out before the start tag is closed, so the code can choose
        // between "/>" and ">".
        std::vector<NodeId> visit = children_to_visit(source);
        if (visit.empty()) {
            out.append("/>");
            return;
        }
        out.push_back('>');
        stack.push_back(
            Frame{source, document.scope_id(source), sources.is_core(name.uri), std::move(visit)});
    }

    // Each pass either closes the finished top frame or writes that frame's next child, until the
    // stack is empty.
    Result<void> run(NodeId root) {
        if (!document.live(root)) return std::unexpected(xml::stale());
        open_element(root, Document::kBaseScope);
        std::string& out = projection.text;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == frame.visit.size()) {
                out.append("</");
                xml::NameView closed = document.name(frame.source);
                xml::append_qualified(out, closed.prefix, closed.local);
                out.push_back('>');
                stack.pop_back();
                continue;
            }
            // `next` is advanced before anything is pushed, because open_element may reallocate
            // `stack`. After that call the reference `frame` must not be touched.
            NodeId child = frame.visit[frame.next++];
            if (!document.live(child)) return std::unexpected(xml::stale());
            switch (document.kind(child)) {
                case NodeKind::Text:
                    xml::append_escaped(out, document.text(child), false);
                    break;
                case NodeKind::Comment:
                    out.append("<!--").append(document.text(child)).append("-->");
                    break;
                case NodeKind::ProcessingInstruction:
                    out.append("<?").append(document.target(child));
                    if (!document.text(child).empty()) out.append(" ").append(document.text(child));
                    out.append("?>");
                    break;
                case NodeKind::Element: {
                    xml::NameView name = document.name(child);
                    // A non-core element whose namespace is available at the target, sitting
                    // directly under a core element, is not written. It becomes a further root,
                    // its parent is marked altered and a gap is recorded. Extension elements under
                    // extension parents, and those whose namespace is unavailable, are written in
                    // place.
                    if (frame.core && !sources.is_core(name.uri) &&
                        schema::namespace_available(name.uri, target)) {
                        projection.roots.push_back(child);
                        projection.altered.insert(frame.source);
                        gaps.emplace("xsd:extension-placement:" +
                                     xml::braced(name.uri, name.local));
                        break;
                    }
                    open_element(child, frame.scope);  // invalidates `frame`
                    break;
                }
            }
            // The size is checked after every step, so the text stops growing soon after it passes
            // the limit.
            if (out.size() > xml::kMaxValueBytes)
                return std::unexpected(Error::invalid("XML exceeds the 32 MiB limit"));
        }
        return {};
    }
};

// Deleter that frees the parsed copy on every return path of validate.
struct FreeDoc {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

// The first element among `node` and its following siblings.
static xmlNode* first_element(xmlNode* node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

// Walks the parsed copy in pre-order without a stack: first child, else next sibling, else climb
// to a parent and try its sibling. Example: root R with children A (holding B) and C. The walk
// goes R, A, B; B has no child or sibling, so it climbs to A and finds C. From C it climbs to R,
// which ends the walk. R, A, B and C are marked with ids 0 to 3.
Result<void> pair_elements(xmlDoc* doc, std::span<const NodeId> ids) {
    const Error mismatch =
        Error::invalid("XSD validation view does not line up with its source tree");
    xmlNode* root = xmlDocGetRootElement(doc);
    size_t k = 0;
    // Pre-order over the element tree through its own links: no stack.
    for (xmlNode* node = root; node;) {
        // More elements than ids: this fails before ids[k] could be read past the end.
        if (k == ids.size()) return std::unexpected(mismatch);
        // The mark points into `ids`, so that storage must outlive every read of the marks.
        node->_private = const_cast<NodeId*>(&ids[k]);
        ++k;
        xmlNode* next = first_element(node->children);
        // Climbing stops at the root, where a missing sibling ends the walk.
        while (!next && node != root) {
            next = first_element(node->next);
            if (!next) node = node->parent;
        }
        node = next;
    }
    // Fewer elements than ids is a mismatch too.
    if (k != ids.size()) return std::unexpected(mismatch);
    return {};
}

Result<Projection> project(const Document& document, NodeId root, std::string_view target,
                           const Sources& sources, schema::GapSet& gaps) {
    Writer writer{document, target, sources, gaps, {}};
    TRY(writer.run(root));
    return std::move(writer.projection);
}

// Validates the document element first, then every cut-out root that the projections yield.
// Undeclared roots are skipped, so the count covers only roots actually validated.
Result<size_t> validate(const Document& document, std::string_view target, schema::GapSet& gaps,
                        schema::Json& issues) {
    const std::string* failure = nullptr;
    const Sources* set = sources(&failure);
    if (!set) return std::unexpected(Error::invalid("Bundled XSD setup failed: " + *failure));
    // Held for the whole run, so that a nested run on this thread cannot use the compiled schema
    // and context while they are in use.
    Borrow borrow;
    Compiled* compiled_set = TRY(compiled(*set));

    // Cut-outs are appended in document order and taken from the back, so the last one found is
    // validated first.
    std::vector<NodeId> worklist{document.root()};
    size_t count = 0;
    while (!worklist.empty()) {
        NodeId root = worklist.back();
        worklist.pop_back();
        if (!document.live(root)) return std::unexpected(xml::stale());
        xml::NameView name = document.name(root);
        // A root with no global declaration cannot be validated; it becomes a gap and is not
        // counted.
        if (!set->declared(name.uri, name.local)) {
            gaps.emplace("xsd:no-root-declaration:" + xml::braced(name.uri, name.local));
            continue;
        }
        Projection projection = TRY(project(document, root, target, *set, gaps));
        worklist.insert(worklist.end(), projection.roots.begin(), projection.roots.end());

        // `projection` is declared before `doc`, so the parsed copy is freed first, while the
        // _private marks still point into live ids. The cast to int holds because run refuses text
        // past the byte limit.
        std::unique_ptr<xmlDoc, FreeDoc> doc(xmlReadMemory(projection.text.data(),
                                                           static_cast<int>(projection.text.size()),
                                                           nullptr, nullptr, kParseOptions));
        if (!doc)
            return std::unexpected(
                Error::invalid("Cannot parse XSD validation view: Got a Null pointer"));
        // Pairing happens before validation, so every element named in an error can be traced back
        // to its source.
        TRY(pair_elements(doc.get(), projection.ids));

        std::vector<Collected> captured;
        // Errors are collected into `captured` for this run only. The user data is cleared
        // afterwards, so the context keeps no pointer to the local vector.
        xmlSchemaSetValidStructuredErrors(compiled_set->context, capture, &captured);
        int result = xmlSchemaValidateDoc(compiled_set->context, doc.get());
        xmlSchemaSetValidStructuredErrors(compiled_set->context, capture, nullptr);
        if (result < 0)
            return std::unexpected(Error::invalid("libxml2 XSD validation failed internally"));

        for (const Collected& error : captured) {
            // Errors that name no element, or a non-element node, are charged to the root of this
            // projection.
            NodeId source = root;
            if (error.node) {
                auto* node = static_cast<const xmlNode*>(error.node);
                // Every element of the copy was paired, so its mark points
                // into `projection.ids`.
                if (node->type == XML_ELEMENT_NODE && node->_private)
                    source = *static_cast<const NodeId*>(node->_private);
            }
            if (!document.live(source)) return std::unexpected(xml::stale());
            bool content_model = false;
            for (int code : kContentModelErrors) content_model |= error.code == code;
            // A content-model error on an altered element, or on a child of one, may have been
            // caused by the cut itself. It becomes a gap keyed by the source id instead of an
            // issue.
            if (content_model && !projection.altered.empty()) {
                std::optional<NodeId> parent = document.parent(source);
                if (projection.altered.contains(source) ||
                    (parent && projection.altered.contains(*parent))) {
                    gaps.emplace("xsd:projected-content-model:" + std::to_string(source));
                    continue;
                }
            }
            // The issue code is "xsd-" followed by the libxml2 error code; the message is trimmed
            // of surrounding space.
            issues.push_back(
                schema::issue("xsd-" + std::to_string(error.code), "xsd", source, kIssueExpected,
                              std::string(text_util::trim_space(error.message)), provenance()));
        }
        ++count;
    }
    return count;
}

}  // namespace xsd

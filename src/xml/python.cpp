// The Python class Xml: one handle per object; every method reads through
// the read step or changes through the edit step. Results are collected into
// C++ values while the tree lock is held and turned into Python objects only
// after it is released.
#include "xml/python.hpp"

#include <cstring>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "py/unlocked.hpp"
#include "registry.hpp"
#include "xml/describe.hpp"
#include "xml/parser.hpp"

namespace xml::python {
namespace {

using py::checked;
using py::Ref;
using py::to_bytes;
using py::to_int;
using py::to_optional_int;
using py::to_str;

// ---------------------------------------------------------------- conversions

Result<Ref> none(Result<void> result) {
    // Lets an editing method that produces nothing hand back Python None on success, while any
    // error from the wrapped call is passed on unchanged by TRY.
    TRY(std::move(result));
    return Ref::none();
}

// ---------------------------------------------------------------- the object

PyTypeObject* g_type = nullptr;
// Only the address is kept, set by set_placement, so the service passed there must outlive every
// call of attach_xml and attach_element, the two users of placement().
const Placement* g_placement = nullptr;

const Placement& placement() {
    // Calling an attach method before set_placement is treated as a fatal setup fault: it panics
    // instead of returning an error to Python.
    if (!g_placement) panic("Xml: no placement service was set");
    return *g_placement;
}

// The reference points into the boxed Python object, so it stays valid only while `self` is alive,
// which holds for the length of each method call.
const Xml& self_handle(PyObject* self) { return py::unbox<Xml>(self); }

// An Xml argument (TypeError naming it otherwise).
Result<Xml> xml_argument(const py::Args& args, size_t i) {
    // Refuses any object that is not an instance of the Xml type, then returns a copy of its
    // handle; same_state on two such handles tells whether they share one tree.
    PyObject* object = TRY(args.instance(i, xml_type()));
    return py::unbox<Xml>(object);
}

// Runs `fn(const Document&)` under the read step and returns its result
// with the lock released.
template <class F>
auto reading(PyObject* self, F&& fn)
    -> Result<typename std::invoke_result_t<F, const Document&>::value_type> {
    // XmlRead holds the read lock for as long as it lives, so `fn` runs under the lock. The
    // returned Result is destroyed only in the caller, after the lock is gone. `fn` must return a
    // Result, because its value_type gives this function's return type.
    XmlRead read = TRY(self_handle(self).read());
    return fn(read.document());
}

// ---------------------------------------------------------------- constructor, properties

Result<Ref> construct(PyTypeObject* type, const py::Args& args) {
    // The argument must be a bytes-like object; a parse or limit failure from create_copy becomes
    // the Python exception, and no object is boxed.
    std::string_view data = TRY(args.bytes(0));
    Xml handle = TRY(Xml::create_copy(data));
    return py::box<Xml>(type, std::move(handle));
}

Result<Ref> root_getter(PyObject* self) {
    // The root id is read under the lock, and the int is built only after the lock is released.
    NodeId root = TRY(reading(self, [](const Document& d) -> Result<NodeId> { return d.root(); }));
    return to_int(root);
}

// Unlike the other readers, this takes no read step; it asks the handle directly for its revision
// count.
Result<Ref> revision_getter(PyObject* self) { return to_int(self_handle(self).revision()); }

// ---------------------------------------------------------------- reading methods

Result<Ref> same_state(PyObject* self, const py::Args& args) {
    Xml other = TRY(xml_argument(args, 0));
    // True when both handles refer to the same tree state, which is the test copy_to and move_to
    // use to choose their path.
    return Ref::boolean(self_handle(self).same_state(other));
}

Result<Ref> bytes_method(PyObject* self, const py::Args&) {
    Result<std::shared_ptr<const std::string>> data;
    {
        // The block ends before to_bytes, so the Python bytes object is built only after the
        // handle call has finished and released whatever it held.
        py::Unlocked unlocked;  // before the tree lock, back after it
        data = self_handle(self).shared_bytes();
    }
    // shared_bytes yields a shared pointer, so the buffer outlives any lock. It is copied once
    // into a Python bytes object, and an error from the block is raised only here.
    return to_bytes(*TRY(std::move(data)));
}

Result<Ref> subtree_bytes(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    Result<std::string> data;
    {
        py::Unlocked unlocked;
        // An immediately invoked lambda lets TRY return early from inside the block. Its XmlRead
        // is destroyed when the lambda returns, which is before the Unlocked scope closes.
        data = [&]() -> Result<std::string> {
            XmlRead read = TRY(self_handle(self).read());
            TRY(read->check_element(id));
            std::string out;
            // The subtree is written with the prefix xml already bound to kXmlNamespace, so
            // write_node treats that prefix as in scope rather than as undeclared.
            const Binding context[] = {{"xml", std::string(kXmlNamespace)}};
            TRY(Document::write_node(*read, out, id, context));
            return out;
        }();
    }
    return to_bytes(TRY(std::move(data)));
}

Result<Ref> check_qname(PyObject*, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    // Splits at the first colon only: for "a:b:c" check_local gets "a" and then "b:c", colon
    // included. For ":x" the first part is empty. Static method, so no tree or lock is involved.
    if (auto colon = name.find(':'); colon != std::string_view::npos) {
        TRY(check_local(name.substr(0, colon)));
        TRY(check_local(name.substr(colon + 1)));
    } else {
        TRY(check_local(name));
    }
    return Ref::none();
}

Result<Ref> document_text(PyObject* self, const py::Args&) {
    // The whole document is serialised under the read lock; only the finished string is turned
    // into a Python str.
    std::string text = TRY(reading(self, [](const Document& d) { return Document::serialize(d); }));
    return to_str(text);
}

Result<Ref> node(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string text = TRY(reading(self, [&](const Document& d) -> Result<std::string> {
        // check accepts a node of any kind, so describe may be given text, comment and other
        // non-element ids.
        TRY(d.check(id));
        return describe(d, id);
    }));
    return to_str(text);
}

Result<Ref> is_element(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    bool element = TRY(reading(self, [&](const Document& d) -> Result<bool> {
        TRY(d.check(id));
        // An invalid id raises an error rather than returning False.
        return d.kind(id) == NodeKind::Element;
    }));
    return Ref::boolean(element);
}

Result<Ref> text(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    // Goes through the handle's own text call instead of reading(), so the lock handling lives in
    // that call.
    return to_str(TRY(self_handle(self).text(id)));
}

Result<Ref> qname(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    auto name =
        TRY(reading(self, [&](const Document& d) -> Result<std::pair<std::string, std::string>> {
            // Non-element ids are refused here, unlike node and is_element. The name parts are
            // copied into owned strings so nothing refers to the tree after the lock is released.
            TRY(d.check_element(id));
            auto n = d.name(id);
            return std::pair{std::string(n.uri), std::string(n.local)};
        }));
    // Returned as the Python tuple (uri, local); either conversion failing aborts the whole
    // result.
    return py::to_pair(TRY(to_str(name.first)), TRY(to_str(name.second)));
}

Result<Ref> attribute(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view uri = TRY(args.str(1));
    std::string_view local = TRY(args.str(2));
    // An empty optional means the element has no such attribute and becomes None; an invalid id is
    // an error, not None.
    auto value = TRY(self_handle(self).attribute(id, uri, local));
    if (!value) return Ref::none();
    return to_str(*value);
}

Result<Ref> element_ids(PyObject* self, const py::Args&) {
    // Every element id of the tree, collected under one read lock, so the list reflects a single
    // state.
    auto ids = TRY(reading(
        self, [](const Document& d) -> Result<std::vector<NodeId>> { return d.element_ids(); }));
    return py::to_int_list(ids);
}

Result<Ref> document_children(PyObject* self, const py::Args&) {
    // The document's top-level nodes, which is how this differs from children(root), which starts
    // below the root element.
    auto ids = TRY(reading(
        self, [](const Document& d) -> Result<std::vector<NodeId>> { return d.top_level(); }));
    return py::to_int_list(ids);
}

Result<Ref> children(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    auto ids = TRY(reading(self, [&](const Document& d) -> Result<std::vector<NodeId>> {
        // Ids of all child nodes of any kind, in the order Document::children gives them.
        TRY(d.check(id));
        return d.children(id);
    }));
    return py::to_int_list(ids);
}

Result<Ref> child_count(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    size_t count = TRY(reading(self, [&](const Document& d) -> Result<size_t> {
        TRY(d.check(id));
        return d.child_count(id);
    }));
    return to_int(count);
}

Result<Ref> element_children(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    // No check call here: element_children itself returns a Result, which reading requires, so an
    // invalid id is refused inside that call.
    auto ids = TRY(reading(self, [&](const Document& d) { return d.element_children(id); }));
    return py::to_int_list(ids);
}

Result<Ref> parent(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    // A node that Document::parent reports without a parent gives None in Python instead of an
    // int.
    auto p = TRY(reading(self, [&](const Document& d) -> Result<std::optional<NodeId>> {
        TRY(d.check(id));
        return d.parent(id);
    }));
    return to_optional_int(p);
}

Result<Ref> position(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    // position yields an (optional parent, index) pair, returned as a tuple whose first item may
    // be None.
    auto [p, index] = TRY(reading(self, [&](const Document& d) { return d.position(id); }));
    return py::to_pair(TRY(to_optional_int(p)), TRY(to_int(index)));
}

// ---------------------------------------------------------------- editing methods

Result<Ref> set_text(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view value = TRY(args.str(1));
    // Each editing method passes a lambda to edit, which runs it on the mutable document; its
    // Result passes straight back through none.
    return none(self_handle(self).edit([&](Document& d) { return d.set_text(id, value); }));
}

Result<Ref> set_attribute(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view uri = TRY(args.str(1));
    std::string_view local = TRY(args.str(2));
    std::string_view value = TRY(args.str(3));
    // Python None gives an empty optional, so Document::set_attribute is called without a prefix.
    auto prefix = TRY(args.optional_str(4));
    return none(self_handle(self).edit(
        [&](Document& d) { return d.set_attribute(id, uri, local, value, prefix); }));
}

Result<Ref> set_attribute_ns(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view uri = TRY(args.str(1));
    std::string_view local = TRY(args.str(2));
    std::string_view value = TRY(args.str(3));
    std::string_view preferred = TRY(args.str(4));
    // Unlike set_attribute, this returns the prefix string that Document::set_attribute_ns
    // produces, so callers learn which prefix the attribute was written under.
    std::string prefix = TRY(self_handle(self).edit(
        [&](Document& d) { return d.set_attribute_ns(id, uri, local, value, preferred); }));
    return to_str(prefix);
}

Result<Ref> remove_attribute(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view uri = TRY(args.str(1));
    std::string_view local = TRY(args.str(2));
    return none(
        self_handle(self).edit([&](Document& d) { return d.remove_attribute(id, uri, local); }));
}

Result<Ref> rename(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view uri = TRY(args.str(1));
    std::string_view local = TRY(args.str(2));
    auto prefix = TRY(args.optional_str(3));
    return none(
        self_handle(self).edit([&](Document& d) { return d.rename(id, uri, local, prefix); }));
}

Result<Ref> declare_namespace(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view prefix = TRY(args.str(1));
    std::string_view uri = TRY(args.str(2));
    return none(
        self_handle(self).edit([&](Document& d) { return d.declare_namespace(id, prefix, uri); }));
}

Result<Ref> insert_xml(PyObject* self, const py::Args& args) {
    NodeId parent = TRY(args.u64(0));
    uint64_t index = TRY(args.u64(1));
    // The fragment is parsed inside the edit; nullopt as the last argument means no existing node
    // is replaced, in contrast to replace_node.
    std::string_view data = TRY(args.bytes(2));
    auto ids = TRY(self_handle(self).edit(
        [&](Document& d) { return Xml::insert_fragment(d, parent, index, data, std::nullopt); }));
    return py::to_int_list(ids);
}

Result<Ref> attach_xml(PyObject* self, const py::Args& args) {
    NodeId parent = TRY(args.u64(0));
    std::string_view data = TRY(args.bytes(1));
    auto index = TRY(args.optional_u64(2));
    // Parsed before the tree is locked.
    Document parsed = TRY(parse_bytes_limited(data, kMaxXmlBytes, kMaxDepth));
    // The placement service is passed with the parsed document; index None lets attach_document
    // decide where the new node goes under `parent`.
    NodeId id = TRY(self_handle(self).attach_document(parent, parsed, index, placement()));
    return to_int(id);
}

Result<Ref> attach_element(PyObject* self, const py::Args& args) {
    NodeId parent = TRY(args.u64(0));
    Xml source = TRY(xml_argument(args, 1));
    NodeId id = TRY(args.u64(2));
    auto index = TRY(args.optional_u64(3));
    // Copy under the source's shared lock, release it, then edit this tree:
    // never two tree locks at once, so a tree can attach its own elements.
    Document scratch = TRY([&]() -> Result<Document> {
        XmlRead read = TRY(source.read());
        return read->subtree(id);
    }());
    NodeId attached = TRY(self_handle(self).attach_document(parent, scratch, index, placement()));
    return to_int(attached);
}

Result<Ref> insert_text(PyObject* self, const py::Args& args) {
    NodeId parent = TRY(args.u64(0));
    uint64_t index = TRY(args.u64(1));
    std::string_view value = TRY(args.str(2));
    NodeId id = TRY(self_handle(self).edit([&](Document& d) -> Result<NodeId> {
        // The value is checked before insert_kind, so a refused value never becomes a node. Text
        // is stored as given, without the line-end normalisation applied to comments and
        // processing instructions.
        TRY(check_value(value));
        return d.insert_kind(parent, index, NewNode::text_node(std::string(value)));
    }));
    return to_int(id);
}

Result<Ref> insert_comment(PyObject* self, const py::Args& args) {
    NodeId parent = TRY(args.u64(0));
    uint64_t index = TRY(args.u64(1));
    std::string_view value = TRY(args.str(2));
    NodeId id = TRY(self_handle(self).edit([&](Document& d) -> Result<NodeId> {
        TRY(check_comment(value));
        // Line ends are normalised after the check: "a\r\nb\rc" is stored as "a\nb\nc", since CR
        // LF becomes LF first and the lone CR after that.
        return d.insert_kind(parent, index, NewNode::comment(normalize_eols(value)));
    }));
    return to_int(id);
}

Result<Ref> insert_pi(PyObject* self, const py::Args& args) {
    NodeId parent = TRY(args.u64(0));
    uint64_t index = TRY(args.u64(1));
    std::string_view target = TRY(args.str(2));
    std::string_view value = TRY(args.str(3));
    NodeId id = TRY(self_handle(self).edit([&](Document& d) -> Result<NodeId> {
        // check_pi refuses bad or reserved targets and data containing "?>". Only the data then
        // has its line ends normalised; the target is stored as given.
        TRY(check_pi(target, value));
        return d.insert_kind(parent, index,
                             NewNode::pi(std::string(target), normalize_eols(value)));
    }));
    return to_int(id);
}

Result<Ref> delete_node(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    // The removal and its refusals, such as an invalid id, are entirely Document::remove's.
    return none(self_handle(self).edit([&](Document& d) { return d.remove(id); }));
}

Result<Ref> replace_node(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    std::string_view data = TRY(args.bytes(1));
    auto ids = TRY(self_handle(self).edit([&](Document& d) -> Result<std::vector<NodeId>> {
        // The node's current parent and index are taken inside the same edit, so the fragment
        // lands exactly where `id` is, with `id` passed as the node insert_fragment replaces.
        auto [parent, index] = TRY(d.position(id));
        return Xml::insert_fragment(d, parent, index, data, id);
    }));
    return py::to_int_list(ids);
}

Result<Ref> copy(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    NodeId parent = TRY(args.u64(1));
    uint64_t index = TRY(args.u64(2));
    // Copies within this tree only; copy_to handles another tree.
    return to_int(TRY(self_handle(self).copy(id, parent, index)));
}

Result<Ref> copy_to(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    Xml destination = TRY(xml_argument(args, 1));
    NodeId parent = TRY(args.u64(2));
    uint64_t index = TRY(args.u64(3));
    const Xml& source = self_handle(self);
    // If the destination is this tree, the copy stays inside one call. Otherwise the subtree is
    // copied out under this tree's read lock, which is released before the destination is locked
    // for editing, so the two locks are never held together.
    if (destination.same_state(source)) return to_int(TRY(source.copy(id, parent, index)));
    Document scratch = TRY([&]() -> Result<Document> {
        XmlRead read = TRY(source.read());
        return read->subtree(id);
    }());
    NodeId copied =
        TRY(destination.edit([&](Document& d) { return d.import_at(scratch, 0, parent, index); }));
    return to_int(copied);
}

Result<Ref> move_to(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    Xml destination = TRY(xml_argument(args, 1));
    NodeId parent = TRY(args.u64(2));
    uint64_t index = TRY(args.u64(3));
    // Moving between different trees is refused with an Invalid error; only a move inside one tree
    // reaches move_node.
    if (!destination.same_state(self_handle(self)))
        return std::unexpected(Error::invalid("Cross-part movement is not supported"));
    return none(self_handle(self).move_node(id, parent, index));
}

Result<Ref> move_node(PyObject* self, const py::Args& args) {
    NodeId id = TRY(args.u64(0));
    NodeId parent = TRY(args.u64(1));
    uint64_t index = TRY(args.u64(2));
    return none(self_handle(self).move_node(id, parent, index));
}

Result<Ref> replace(PyObject* self, const py::Args& args) {
    std::string_view data = TRY(args.bytes(0));
    // The bytes are copied into an owned string, so the handle does not depend on the Python
    // object after the call.
    return none(self_handle(self).replace(std::string(data)));
}

Result<Ref> invalidate(PyObject* self, const py::Args&) {
    // Cannot fail from this layer's point of view: the result is always None.
    self_handle(self).invalidate();
    return Ref::none();
}

// ---------------------------------------------------------------- tables

constexpr py::Constructor kConstructor{
    "Xml(data)\n--\n\nA handle to one XML tree, shared by standalone views and the containing "
    "package.",
    construct};
// Read-only properties: only getters are registered, so assigning root or revision raises in
// Python.
constexpr py::Getter kRoot{"root", root_getter};
constexpr py::Getter kRevision{"revision", revision_getter};

// Appends "\n--\n\n" to each signature, the CPython convention that makes the text before it the
// method's text signature, shown by inspect and help.
#define METHOD(id, signature, body) constexpr py::Function id{signature "\n--\n\n", body};
METHOD(kSameState, "same_state($self, other)", same_state)
METHOD(kBytes, "bytes($self)", bytes_method)
METHOD(kSubtreeBytes, "subtree_bytes($self, id)", subtree_bytes)
METHOD(kCheckQname, "check_qname(name)", check_qname)
METHOD(kDocumentText, "document_text($self)", document_text)
METHOD(kNode, "node($self, id)", node)
METHOD(kIsElement, "is_element($self, id)", is_element)
METHOD(kText, "text($self, id)", text)
METHOD(kQname, "qname($self, id)", qname)
METHOD(kAttribute, "attribute($self, id, uri, local)", attribute)
METHOD(kElementIds, "element_ids($self)", element_ids)
METHOD(kDocumentChildren, "document_children($self)", document_children)
METHOD(kChildren, "children($self, id)", children)
METHOD(kChildCount, "child_count($self, id)", child_count)
METHOD(kElementChildren, "element_children($self, id)", element_children)
METHOD(kParent, "parent($self, id)", parent)
METHOD(kPosition, "position($self, id)", position)
METHOD(kSetText, "set_text($self, id, value)", set_text)
METHOD(kSetAttribute, "set_attribute($self, id, uri, local, value, prefix=None)", set_attribute)
METHOD(kSetAttributeNs, "set_attribute_ns($self, id, uri, local, value, preferred)",
       set_attribute_ns)
METHOD(kRemoveAttribute, "remove_attribute($self, id, uri, local)", remove_attribute)
METHOD(kRename, "rename($self, id, uri, local, prefix=None)", rename)
METHOD(kDeclareNamespace, "declare_namespace($self, id, prefix, uri)", declare_namespace)
METHOD(kInsertXml, "insert_xml($self, parent, index, data)", insert_xml)
METHOD(kAttachXml, "attach_xml($self, parent, data, index=None)", attach_xml)
METHOD(kAttachElement, "attach_element($self, parent, source, id, index=None)", attach_element)
METHOD(kInsertText, "insert_text($self, parent, index, value)", insert_text)
METHOD(kInsertComment, "insert_comment($self, parent, index, value)", insert_comment)
METHOD(kInsertPi, "insert_pi($self, parent, index, target, value=\"\")", insert_pi)
METHOD(kDelete, "delete($self, id)", delete_node)
METHOD(kReplaceNode, "replace_node($self, id, data)", replace_node)
METHOD(kCopy, "copy($self, id, parent, index)", copy)
METHOD(kCopyTo, "copy_to($self, id, destination, parent, index)", copy_to)
METHOD(kMoveTo, "move_to($self, id, destination, parent, index)", move_to)
METHOD(kMoveNode, "move_node($self, id, parent, index)", move_node)
METHOD(kReplace, "replace($self, data)", replace)
METHOD(kInvalidate, "invalidate($self)", invalidate)
#undef METHOD

PyMethodDef g_methods[] = {
    py::method<kSameState>(),
    py::method<kBytes>(),
    py::method<kSubtreeBytes>(),
    py::method<kCheckQname>(METH_STATIC),
    py::method<kDocumentText>(),
    py::method<kNode>(),
    py::method<kIsElement>(),
    py::method<kText>(),
    py::method<kQname>(),
    py::method<kAttribute>(),
    py::method<kElementIds>(),
    py::method<kDocumentChildren>(),
    py::method<kChildren>(),
    py::method<kChildCount>(),
    py::method<kElementChildren>(),
    py::method<kParent>(),
    py::method<kPosition>(),
    py::method<kSetText>(),
    py::method<kSetAttribute>(),
    py::method<kSetAttributeNs>(),
    py::method<kRemoveAttribute>(),
    py::method<kRename>(),
    py::method<kDeclareNamespace>(),
    py::method<kInsertXml>(),
    py::method<kAttachXml>(),
    py::method<kAttachElement>(),
    py::method<kInsertText>(),
    py::method<kInsertComment>(),
    py::method<kInsertPi>(),
    py::method<kDelete>(),
    py::method<kReplaceNode>(),
    py::method<kCopy>(),
    py::method<kCopyTo>(),
    py::method<kMoveTo>(),
    py::method<kMoveNode>(),
    py::method<kReplace>(),
    py::method<kInvalidate>(),
    {nullptr, nullptr, 0, nullptr},
};

// Terminated by an all-null entry, as CPython requires for getset tables.
PyGetSetDef g_getset[] = {
    py::getter<kRoot>(),
    py::getter<kRevision>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The class docstring is the constructor's text; the slot list ends with the {0, nullptr} entry.
PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>(kConstructor.doc)},
    py::constructor_slot<kConstructor>(),
    py::boxed_dealloc_slot<Xml>(),
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {0, nullptr},
};

// Each instance is sized to hold a boxed Xml, with no per-item storage. Default flags without
// Py_TPFLAGS_BASETYPE mean Python code cannot subclass Xml.
PyType_Spec g_spec = {"quorvel._core.Xml", sizeof(py::Boxed<Xml>), 0, Py_TPFLAGS_DEFAULT, g_slots};

}  // namespace

// Creates the type on the first call and caches it in g_type; a null result means creation failed
// with a Python error set.
PyTypeObject* xml_type() { return py::type_once(g_type, g_spec); }

Result<py::Ref> wrap(Xml handle) {
    PyTypeObject* type = xml_type();
    // A failed type creation is returned as the pending Python error instead of boxing into a null
    // type.
    if (!type) return std::unexpected(py::python_error());
    return py::box<Xml>(type, std::move(handle));
}

Result<const Xml*> argument(const py::Args& args, size_t i) {
    PyTypeObject* type = xml_type();
    if (!type) return std::unexpected(py::python_error());
    PyObject* object = TRY(args.instance(i, type));
    // The pointer refers to the handle inside the argument object, so it stays valid only while
    // that object is alive.
    return &py::unbox<Xml>(object);
}

// Only the address is stored; the service must outlive every later attach call.
void set_placement(const Placement& service) { g_placement = &service; }

PyTypeObject* class_type(const char* name) {
    // "Xml" is the only class name this module resolves; any other name gives null.
    if (std::strcmp(name, "Xml") == 0) return xml_type();
    return nullptr;
}

// This module exposes no free functions: every name gives null.
const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace xml::python

// Python functions of the schema model: element typing (element_type,
// check_element_type, child_of_type, count_elements, elements_of_type),
// reorder_children, typed attributes (typed_attribute, set_typed_attribute,
// on_off_attributes, namespace_bindings) and the facade data (facade_types,
// facade_enums). Each reads through the tree's read step (or changes
// through its edit step), collects plain C++ results while the lock is held,
// and builds Python objects only after releasing it.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "registry.hpp"
#include "schema/facade.hpp"
#include "schema/order.hpp"
#include "schema/typed.hpp"
#include "schema/typing.hpp"
#include "xml/python.hpp"

namespace schema::python {
namespace {

using py::checked;
using py::Ref;
using py::to_int;
using py::to_optional_str;
using py::to_pair;
using py::to_str;
using xml::NodeId;

// ---------------------------------------------------------------- functions

Result<Ref> element_type_body(PyObject*, const py::Args& args) {
    // Takes the handle from argument 0 and the node id from argument 1. The type is copied out of
    // the inner block, so the Python value is built by to_optional_str only after the read guard
    // has gone.
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    NodeId id = TRY(args.u64(1));
    TypeId type;
    {
        // The XmlRead guard's lifetime is the read step: it ends at the closing brace, and a
        // failed TRY inside the block returns early through the same scope.
        xml::XmlRead read = TRY(handle->read());
        type = TRY(document_type(read.document(), id));
    }
    return to_optional_str(type);
}

// `expected` may be None and is handed to check_type unchanged. A mismatch comes back as the
// Result's error; success returns None, so callers use this for its failure alone.
Result<Ref> check_element_type_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    NodeId id = TRY(args.u64(1));
    std::optional<std::string_view> expected = TRY(args.optional_str(2));
    {
        xml::XmlRead read = TRY(handle->read());
        TRY(check_type(read.document(), id, expected));
    }
    return Ref::none();
}

// Returns None when child_of_type finds no child of the wanted type, otherwise the child's id as a
// Python int.
Result<Ref> child_of_type_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    NodeId parent = TRY(args.u64(1));
    std::optional<std::string_view> wanted = TRY(args.optional_str(2));
    std::optional<NodeId> candidate;
    {
        xml::XmlRead read = TRY(handle->read());
        candidate = TRY(child_of_type(read.document(), parent, wanted));
    }
    if (!candidate) return Ref::none();
    return to_int(*candidate);
}

// Shared by count_elements and elements_of_type. With no `root` the search starts at the document
// root; with one, document.check refuses a bad id before any search. The id vector is a plain
// value, so callers convert it after the read guard is destroyed on return.
Result<std::vector<NodeId>> elements_from(const xml::Xml& handle,
                                          std::optional<std::string_view> wanted,
                                          std::optional<NodeId> root) {
    xml::XmlRead read = TRY(handle.read());
    const xml::Document& document = read.document();
    NodeId start = root.value_or(document.root());
    TRY(document.check(start));
    // The last argument is true only when no root was given. An explicit root, even the document
    // root itself, passes false.
    return elements_of_type(document, start, wanted, !root.has_value());
}

// Always searches the whole tree, and the count is the length of the same id list. It therefore
// equals len(elements_of_type(xml, type_id)) with root left as None.
Result<Ref> count_elements_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    std::optional<std::string_view> wanted = TRY(args.optional_str(1));
    std::vector<NodeId> found = TRY(elements_from(*handle, wanted, std::nullopt));
    return to_int(found.size());
}

Result<Ref> elements_of_type_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    std::optional<std::string_view> wanted = TRY(args.optional_str(1));
    std::optional<NodeId> root = TRY(args.optional_u64(2));
    std::vector<NodeId> found = TRY(elements_from(*handle, wanted, root));
    return py::to_int_list(found);
}

// The lambda captures parent, deep and strict by reference, so it relies on edit invoking it
// before this function returns. reorder's Result is what TRY checks.
Result<Ref> reorder_children_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    NodeId parent = TRY(args.u64(1));
    bool deep = TRY(args.boolean(2));
    bool strict = TRY(args.boolean(3));
    TRY(handle->edit(
        [&](xml::Document& document) { return reorder(document, parent, deep, strict); }));
    return Ref::none();
}

// ---------------------------------------------------------------- typed attributes and facade data

Result<Ref> to_pairs(const std::vector<TextPair>& pairs) {
    // Each TextPair becomes a pair built by to_pair from two fresh strs. The first conversion that
    // fails stops the list and its error propagates.
    return py::to_list(pairs, [](const TextPair& p) -> Result<Ref> {
        return to_pair(TRY(to_str(p.first)), TRY(to_str(p.second)));
    });
}

// Returns None when the attribute is not stored. Otherwise it returns the text
// read_typed_attribute gives, which rewrites boolean-typed values to "true" or "false".
Result<Ref> typed_attribute_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    NodeId id = TRY(args.u64(1));
    std::string_view type_id = TRY(args.str(2));
    std::string_view property = TRY(args.str(3));
    std::optional<std::string> value;
    {
        xml::XmlRead read = TRY(handle->read());
        // The optional<string> owns its characters, so it stays valid after the guard ends, unlike
        // a view into the tree.
        value = TRY(read_typed_attribute(read.document(), id, type_id, property));
    }
    if (!value) return Ref::none();
    return to_str(*value);
}

Result<Ref> set_typed_attribute_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    NodeId id = TRY(args.u64(1));
    std::string_view type_id = TRY(args.str(2));
    std::string_view property = TRY(args.str(3));
    std::string_view value = TRY(args.str(4));
    // The value is checked before the tree is locked or touched.
    const Json* descriptor = TRY(typed_descriptor(type_id, property));
    // Passing true makes unchecked constraints (gaps) refuse the value as well, not only outright
    // violations.
    TRY(checked_attribute(*descriptor, property, value, true));
    TRY(handle->edit([&](xml::Document& document) {
        // write_typed_attribute checks the node's type again under the edit step. A value valid
        // for the property is still refused if the node is not of type_id.
        return write_typed_attribute(document, id, type_id, *descriptor, value);
    }));
    return Ref::none();
}

// Pairs of (element qname, attribute QName) taken from the schema data. No tree is involved and no
// lock is taken.
Result<Ref> on_off_attributes_body(PyObject*, const py::Args&) {
    return to_pairs(on_off_attributes());
}

Result<Ref> namespace_bindings_body(PyObject*, const py::Args&) {
    // Builds a dict mapping prefix to uri. PyDict_SetItem does not steal references, so each key
    // and value Ref can drop its own reference at the end of its iteration. A failed insert
    // returns the pending Python error.
    Ref dict = TRY(checked(PyDict_New()));
    for (const auto& [prefix, uri] : namespace_bindings()) {
        Ref key = TRY(to_str(prefix));
        Ref value = TRY(to_str(uri));
        if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return std::unexpected(py::python_error());
    }
    return dict;
}

// One str per distinct text per call: property names, value types and
// prefixes repeat thousands of times in the facade types. The views point
// into the compact image, which outlives the call.
class FacadeTexts {
public:
    // On the first sight of a text, try_emplace inserts an entry and the str is made. Every call
    // returns Ref::borrow of the stored object, so repeated texts share one Python str.
    Result<Ref> str(std::string_view text) {
        auto [it, inserted] = made_.try_emplace(text);
        if (inserted) it->second = TRY(to_str(text));
        return Ref::borrow(it->second.get());
    }
    // Like to_pairs, but both members go through str(), so repeated attribute names and value
    // types are shared.
    Result<Ref> pairs(const std::vector<TextPair>& list) {
        return py::to_list(list, [this](const TextPair& p) -> Result<Ref> {
            return to_pair(TRY(str(p.first)), TRY(str(p.second)));
        });
    }

private:
    // The keys are views into the compact image. The Refs are held until the FacadeTexts object is
    // destroyed when facade_types returns.
    std::unordered_map<std::string_view, Ref> made_;
};

// Each type becomes a 5-tuple (type_id, prefix, class_name, is_text, attributes). Only prefix and
// the attribute pairs are shared through `texts`; type_id and class_name get a new str each time.
Result<Ref> facade_types_body(PyObject*, const py::Args&) {
    FacadeTexts texts;
    return py::to_list(facade_types(), [&texts](const FacadeType& type) -> Result<Ref> {
        Ref id = TRY(to_str(type.type_id));
        Ref prefix = TRY(texts.str(type.prefix));
        Ref class_name = TRY(to_str(type.class_name));
        Ref attributes = TRY(texts.pairs(type.attributes));
        // PyTuple_Pack takes its own references to all five items, Py_True and Py_False included,
        // so the local Refs may be released afterwards.
        return checked(PyTuple_Pack(5, id.get(), prefix.get(), class_name.get(),
                                    type.is_text ? Py_True : Py_False, attributes.get()));
    });
}

// Each enum becomes a 4-tuple (full_name, prefix, name, members) with no sharing of strs. The
// members go through to_pairs.
Result<Ref> facade_enums_body(PyObject*, const py::Args&) {
    return py::to_list(facade_enums(), [](const FacadeEnum& item) -> Result<Ref> {
        Ref full_name = TRY(to_str(item.full_name));
        Ref prefix = TRY(to_str(item.prefix));
        Ref name = TRY(to_str(item.name));
        Ref members = TRY(to_pairs(item.members));
        return checked(PyTuple_Pack(4, full_name.get(), prefix.get(), name.get(), members.get()));
    });
}

// Each docstring starts with the signature followed by "--\n\n", the form CPython reads as
// __text_signature__. Any text after it is the visible docstring.
constexpr py::Function kElementType{"element_type(xml, id)\n--\n\n", element_type_body};
constexpr py::Function kCheckElementType{"check_element_type(xml, id, expected)\n--\n\n",
                                         check_element_type_body};
constexpr py::Function kChildOfType{"child_of_type(xml, parent, type_id)\n--\n\n",
                                    child_of_type_body};
constexpr py::Function kCountElements{"count_elements(xml, type_id=None)\n--\n\n",
                                      count_elements_body};
constexpr py::Function kElementsOfType{"elements_of_type(xml, type_id=None, root=None)\n--\n\n",
                                       elements_of_type_body};
constexpr py::Function kReorderChildren{
    "reorder_children(xml, parent, deep=False, strict=True)\n--\n\n", reorder_children_body};

constexpr py::Function kTypedAttribute{"typed_attribute(xml, id, type_id, property)\n--\n\n",
                                       typed_attribute_body};
constexpr py::Function kSetTypedAttribute{
    "set_typed_attribute(xml, id, type_id, property, value)\n--\n\n", set_typed_attribute_body};
constexpr py::Function kOnOffAttributes{
    "on_off_attributes()\n--\n\nBuilder coercions come from enum values, not SDK type-name "
    "conventions.",
    on_off_attributes_body};
constexpr py::Function kNamespaceBindings{"namespace_bindings()\n--\n\n", namespace_bindings_body};
constexpr py::Function kFacadeTypes{"facade_types()\n--\n\n", facade_types_body};
constexpr py::Function kFacadeEnums{"facade_enums()\n--\n\n", facade_enums_body};

// The name lookup table that function() searches through py::find_function.
const PyMethodDef g_functions[] = {
    py::method<kElementType>(),     py::method<kCheckElementType>(),
    py::method<kChildOfType>(),     py::method<kCountElements>(),
    py::method<kElementsOfType>(),  py::method<kReorderChildren>(),
    py::method<kTypedAttribute>(),  py::method<kSetTypedAttribute>(),
    py::method<kOnOffAttributes>(), py::method<kNamespaceBindings>(),
    py::method<kFacadeTypes>(),     py::method<kFacadeEnums>(),
};

}  // namespace

// This module defines no classes, so every name yields null.
PyTypeObject* class_type(const char*) { return nullptr; }

const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace schema::python

// Python classes of this folder: Package, the shared handle of one package
// state, and Part, the handle of one part. Every method converts its
// arguments, runs one operation under the package mutex, releases the mutex
// and only then builds its Python result.
#include "registry.hpp"

#include <cstring>

#include "package/package.hpp"
#include "package/python.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "py/unlocked.hpp"
#include "xml/python.hpp"

namespace package::python {
namespace {

// Cached class objects, filled on first use by package_type and part_type through py::type_once.
// add_to reads them to tell whether a class already exists.
PyTypeObject* g_package_type = nullptr;
PyTypeObject* g_part_type = nullptr;

// Declared ahead because the boxing helpers and methods come before the type specs that define
// these functions.
PyTypeObject* package_type();
PyTypeObject* part_type();

// ---- conversions ----

using py::to_bytes;
using py::to_str;

// Each string becomes a Python str; a failed conversion ends the list with that error.
Result<py::Ref> to_list(const std::vector<std::string>& texts) {
    return py::to_list(texts, [](const std::string& text) { return to_str(text); });
}

// PyDict_SetItemString does not steal the reference, so text releases its own reference when it
// goes out of scope. A negative result turns the pending Python exception into an error.
Result<void> set_item(PyObject* dict, const char* key, std::string_view value) {
    py::Ref text = TRY(to_str(value));
    if (PyDict_SetItemString(dict, key, text.get()) < 0) return std::unexpected(py::python_error());
    return {};
}

// Each relationship becomes a dict with the string keys id, type, target and target_mode. The
// first failure stops the whole list.
Result<py::Ref> to_dicts(const std::vector<Relationship>& relationships) {
    return py::to_list(relationships, [](const Relationship& r) -> Result<py::Ref> {
        py::Ref dict = TRY(py::checked(PyDict_New()));
        TRY(set_item(dict.get(), "id", r.id));
        TRY(set_item(dict.get(), "type", r.type));
        TRY(set_item(dict.get(), "target", r.target));
        TRY(set_item(dict.get(), "target_mode", r.target_mode));
        return dict;
    });
}

Package& package_of(PyObject* self) { return py::unbox<Package>(self); }
Part& part_of(PyObject* self) { return py::unbox<Part>(self); }

// Creating the class can fail on its first call, in which case a Python exception is already set
// and is passed on as the error.
Result<py::Ref> box_package(Package package) {
    PyTypeObject* type = package_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box<Package>(type, std::move(package));
}

Result<py::Ref> box_part(Part part) {
    PyTypeObject* type = part_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box<Part>(type, std::move(part));
}

// Runs `operation(PackageData&)` under the package mutex and returns its
// result; the mutex is released before the caller converts anything.
template <class F>
auto locked(const Package& package, F&& operation)
    -> decltype(operation(std::declval<PackageData&>())) {
    // The Locked guard holds the package mutex until this function returns. A failed lock is
    // returned as the operation's own Result type, so callers handle it like any other failure.
    Locked state = TRY(package.lock());
    return operation(*state);
}

// ---- Package ----

Result<py::Ref> package_new(PyTypeObject* type, const py::Args& args) {
    // The view points into the Python bytes argument and is only read while from_bytes parses it.
    std::string_view data = TRY(args.bytes(0));
    Package package = TRY(Package::from_bytes(data));
    return py::box<Package>(type, std::move(package));
}

// A blank package goes through the same parsing path as the constructor. As a static method it has
// no type argument, so it boxes through box_package.
Result<py::Ref> package_new_document(PyObject*, const py::Args&) {
    std::string bytes = TRY(new_package_bytes());
    Package package = TRY(Package::from_bytes(bytes));
    return box_package(std::move(package));
}

Result<py::Ref> package_main_part(PyObject* self) {
    std::string main = TRY(package_of(self).main_part());
    return to_str(main);
}

Result<py::Ref> package_same_state(PyObject* self, const py::Args& args) {
    // The other argument must be a Package instance; args.instance reports anything else as an
    // error.
    PyObject* other = TRY(args.instance(0, package_type()));
    return py::Ref::boolean(package_of(self).same_state(package_of(other)));
}

Result<py::Ref> package_resolve_part(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    std::string stored = TRY(package_of(self).resolve_part(uri));
    return to_str(stored);
}

Result<py::Ref> package_part_names(PyObject* self, const py::Args&) {
    std::vector<std::string> names =
        TRY(locked(package_of(self), [](PackageData& d) -> Result<std::vector<std::string>> {
            return d.part_names();
        }));
    return to_list(names);
}

Result<py::Ref> package_part(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    Part part = TRY(package_of(self).part(uri));
    return box_part(std::move(part));
}

Result<py::Ref> package_xml(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    xml::Xml handle = TRY(package_of(self).xml(uri));
    return xml::python::wrap(std::move(handle));
}

Result<py::Ref> package_owner(PyObject* self, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    std::string owner = TRY(package_of(self).owner(*handle));
    return to_str(owner);
}

Result<py::Ref> package_read_part(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    // The part's bytes are copied into a std::string while the mutex is held; the Python bytes
    // object is built after the guard is released.
    std::string data = TRY(locked(package_of(self), [&](PackageData& d) { return d.data(uri); }));
    return to_bytes(data);
}

Result<py::Ref> package_content_type(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    std::string type =
        TRY(locked(package_of(self), [&](PackageData& d) { return d.content_type(uri); }));
    return to_str(type);
}

Result<py::Ref> package_set_content_type(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    std::string_view type = TRY(args.str(1));
    TRY(locked(package_of(self), [&](PackageData& d) { return d.set_content_type(uri, type); }));
    return py::Ref::none();
}

// The part is added under the mutex. Once the guard has ended, a fresh Part handle for the same
// uri is requested and returned.
Result<py::Ref> package_add_part(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    std::string_view type = TRY(args.str(1));
    std::string_view data = TRY(args.bytes(2));
    const Package& package = package_of(self);
    TRY(locked(package, [&](PackageData& d) { return d.add_part(uri, type, data); }));
    Part part = TRY(package.part(uri));
    return box_part(std::move(part));
}

Result<py::Ref> package_replace_part(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    std::string_view data = TRY(args.bytes(1));
    const Package& package = package_of(self);
    // As in add_part, the Part handle is requested only after the replacement and its guard have
    // ended.
    TRY(locked(package, [&](PackageData& d) { return d.replace_part(uri, data); }));
    Part part = TRY(package.part(uri));
    return box_part(std::move(part));
}

Result<py::Ref> package_remove_part(PyObject* self, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    TRY(locked(package_of(self), [&](PackageData& d) { return d.remove_part(uri); }));
    return py::Ref::none();
}

Result<py::Ref> package_relationships(PyObject* self, const py::Args& args) {
    std::string_view source = TRY(args.str(0));
    std::vector<Relationship> list =
        TRY(locked(package_of(self), [&](PackageData& d) { return d.relationships(source); }));
    return to_dicts(list);
}

Result<py::Ref> package_relationship_part(PyObject* self, const py::Args& args) {
    std::string_view source = TRY(args.str(0));
    std::string_view id = TRY(args.str(1));
    // An empty optional means the relationship has no target part, and Python receives None.
    std::optional<std::string> part = TRY(
        locked(package_of(self), [&](PackageData& d) { return d.relationship_part(source, id); }));
    if (!part) return py::Ref::none();
    return to_str(*part);
}

Result<py::Ref> package_relationship_target(PyObject* self, const py::Args& args) {
    std::string_view source = TRY(args.str(0));
    std::string_view target = TRY(args.str(1));
    std::string part = TRY(package_of(self).relationship_target(source, target));
    return to_str(part);
}

Result<py::Ref> package_add_relationship(PyObject* self, const py::Args& args) {
    std::string_view source = TRY(args.str(0));
    std::string_view type = TRY(args.str(1));
    std::string_view target = TRY(args.str(2));
    std::string_view mode = TRY(args.str(3));
    std::optional<std::string_view> id = TRY(args.optional_str(4));
    // Returns to Python the string that add_relationship gives back. The id argument may be
    // absent, in which case an empty optional is passed on.
    std::string added = TRY(locked(package_of(self), [&](PackageData& d) {
        return d.add_relationship(source, type, target, mode, id);
    }));
    return to_str(added);
}

Result<py::Ref> package_remove_relationship(PyObject* self, const py::Args& args) {
    std::string_view source = TRY(args.str(0));
    std::string_view id = TRY(args.str(1));
    TRY(package_of(self).remove_relationship(source, id));
    return py::Ref::none();
}

Result<py::Ref> package_relationship_id(PyObject* self, const py::Args& args) {
    std::string_view source = TRY(args.str(0));
    std::string_view target = TRY(args.str(1));
    std::string id = TRY(locked(package_of(self),
                                [&](PackageData& d) { return d.relationship_id(source, target); }));
    return to_str(id);
}

Result<py::Ref> package_bytes(PyObject* self, const py::Args&) {
    // Declared outside the block so the result outlives the Unlocked scope. Python objects are
    // built only after the interpreter lock is held again.
    Result<zip::Buffer> written;
    {
        // Writing may take a while: let other threads run. The interpreter
        // lock is released before the package mutex is taken and taken back
        // only after the mutex is released (the Unlocked scope ends last).
        py::Unlocked unlocked;
        written = package_of(self).to_bytes();
    }
    // The error is moved out because written is a local that is about to be destroyed.
    if (!written) return std::unexpected(std::move(written.error()));
    return to_bytes(**written);
}

Result<py::Ref> package_save(PyObject* self, const py::Args& args) {
    std::string_view path = TRY(args.path(0));
    // The path is copied into an owned string before the lambda captures it.
    std::string target(path);
    // Serializing and writing the file both happen under one hold of the mutex, and the
    // interpreter lock is held throughout.
    TRY(locked(package_of(self), [&](PackageData& d) -> Result<void> {
        zip::Buffer bytes = TRY(d.output());
        return save_file(target, *bytes);
    }));
    return py::Ref::none();
}

// The text before "--" is the signature CPython shows as __text_signature__. This doc string also
// becomes the class's tp_doc.
constexpr py::Constructor kPackageNew{
    "Package(data)\n--\n\nThe package retains every loaded XML part; cloned handles never copy "
    "document state.",
    package_new};
constexpr py::Function kNew{"new()\n--\n\n", package_new_document};
constexpr py::Getter kMainPart{"main_part", package_main_part};
constexpr py::Function kSameState{"same_state($self, other)\n--\n\n", package_same_state};
constexpr py::Function kResolvePart{"resolve_part($self, uri)\n--\n\n", package_resolve_part};
constexpr py::Function kPartNames{"part_names($self)\n--\n\n", package_part_names};
constexpr py::Function kPart{"part($self, uri)\n--\n\n", package_part};
constexpr py::Function kXml{"xml($self, uri)\n--\n\n", package_xml};
constexpr py::Function kOwner{"owner($self, xml)\n--\n\n", package_owner};
constexpr py::Function kReadPart{"read_part($self, uri)\n--\n\n", package_read_part};
constexpr py::Function kContentType{"content_type($self, uri)\n--\n\n", package_content_type};
constexpr py::Function kSetContentType{"set_content_type($self, uri, content_type)\n--\n\n",
                                       package_set_content_type};
constexpr py::Function kAddPart{"add_part($self, uri, content_type, data)\n--\n\n",
                                package_add_part};
constexpr py::Function kReplacePart{"replace_part($self, uri, data)\n--\n\n", package_replace_part};
constexpr py::Function kRemovePart{"remove_part($self, uri)\n--\n\n", package_remove_part};
constexpr py::Function kRelationships{"relationships($self, source_uri)\n--\n\n",
                                      package_relationships};
constexpr py::Function kRelationshipPart{
    "relationship_part($self, source_uri, relationship_id)\n--\n\n", package_relationship_part};
constexpr py::Function kRelationshipTarget{"relationship_target($self, source_uri, target)\n--\n\n",
                                           package_relationship_target};
constexpr py::Function kAddRelationship{
    "add_relationship($self, source_uri, relationship_type, target, target_mode=\"Internal\", "
    "relationship_id=None)\n--\n\n",
    package_add_relationship};
constexpr py::Function kRemoveRelationship{
    "remove_relationship($self, source_uri, relationship_id)\n--\n\n", package_remove_relationship};
constexpr py::Function kRelationshipId{"relationship_id($self, source_uri, target_uri)\n--\n\n",
                                       package_relationship_id};
constexpr py::Function kBytes{"bytes($self)\n--\n\n", package_bytes};
constexpr py::Function kSave{"save($self, path)\n--\n\n", package_save};

// Holds twenty-one methods, one empty entry that add_method can fill, and the end marker.
PyMethodDef g_package_methods[] = {
    py::method<kNew>(METH_STATIC),
    py::method<kSameState>(),
    py::method<kResolvePart>(),
    py::method<kPartNames>(),
    py::method<kPart>(),
    py::method<kXml>(),
    py::method<kOwner>(),
    py::method<kReadPart>(),
    py::method<kContentType>(),
    py::method<kSetContentType>(),
    py::method<kAddPart>(),
    py::method<kReplacePart>(),
    py::method<kRemovePart>(),
    py::method<kRelationships>(),
    py::method<kRelationshipPart>(),
    py::method<kRelationshipTarget>(),
    py::method<kAddRelationship>(),
    py::method<kRemoveRelationship>(),
    py::method<kRelationshipId>(),
    py::method<kBytes>(),
    py::method<kSave>(),
    // Room for set_custom_xml (add_method), then the end.
    {nullptr, nullptr, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_package_getset[] = {py::getter<kMainPart>(),
                                  {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The dealloc slot destroys the boxed Package when the Python object is freed.
PyType_Slot g_package_slots[] = {
    {Py_tp_doc, const_cast<char*>(kPackageNew.doc)},
    py::constructor_slot<kPackageNew>(),
    {Py_tp_methods, g_package_methods},
    {Py_tp_getset, g_package_getset},
    py::boxed_dealloc_slot<Package>(),
    {0, nullptr},
};

// The instance size is that of the box holding a Package, so each Python object stores its handle
// inline.
PyType_Spec g_package_spec = {"quorvel._core.Package", sizeof(py::Boxed<Package>), 0,
                              Py_TPFLAGS_DEFAULT, g_package_slots};

// The class is created on the first call and reused from g_package_type afterwards; this returns
// nullptr with an exception set if creation fails.
PyTypeObject* package_type() { return py::type_once(g_package_type, g_package_spec); }

// ---- Part ----

Result<py::Ref> part_uri_getter(PyObject* self) { return to_str(part_of(self).uri); }

// The braces end the guard before the str is built, so the mutex is never held while a Python
// object is created.
Result<py::Ref> part_content_type(PyObject* self) {
    const Part& part = part_of(self);
    std::string type;
    {
        Locked state = TRY(part.check());
        type = TRY(state->content_type(part.uri));
    }
    return to_str(type);
}

Result<py::Ref> part_xml(PyObject* self) {
    const Part& part = part_of(self);
    // An optional is used so the handle can be set inside the locked block and wrapped after the
    // lock is released.
    std::optional<xml::Xml> handle;
    {
        Locked state = TRY(part.check());
        handle = TRY(state->load_xml(part.uri));
    }
    return xml::python::wrap(std::move(*handle));
}

Result<py::Ref> part_read_bytes(PyObject* self, const py::Args&) {
    const Part& part = part_of(self);
    std::string data;
    {
        Locked state = TRY(part.check());
        data = TRY(state->data(part.uri));
    }
    return to_bytes(data);
}

// Replaces the part under the mutex, then hands back a new Part handle for the same uri instead of
// this one.
Result<py::Ref> part_replace(PyObject* self, const py::Args& args) {
    std::string_view data = TRY(args.bytes(0));
    const Part& part = part_of(self);
    {
        Locked state = TRY(part.check());
        TRY(state->replace_part(part.uri, data));
    }
    Part replaced = TRY(part.package.part(part.uri));
    return box_part(std::move(replaced));
}

constexpr py::Getter kUri{"uri", part_uri_getter};
constexpr py::Getter kPartContentType{"content_type", part_content_type};
constexpr py::Getter kPartXml{"xml", part_xml};
constexpr py::Function kReadBytes{"read_bytes($self)\n--\n\n", part_read_bytes};
constexpr py::Function kReplace{"replace($self, data)\n--\n\n", part_replace};

// Two methods, one empty entry for add_method, and the end marker.
PyMethodDef g_part_methods[] = {
    py::method<kReadBytes>(),
    py::method<kReplace>(),
    // Room for add_image (add_method), then the end.
    {nullptr, nullptr, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_part_getset[] = {
    py::getter<kUri>(),
    py::getter<kPartContentType>(),
    py::getter<kPartXml>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_part_slots[] = {
    {Py_tp_methods, g_part_methods},
    {Py_tp_getset, g_part_getset},
    py::boxed_dealloc_slot<Part>(),
    {0, nullptr},
};

PyType_Spec g_part_spec = {"quorvel._core.Part", sizeof(py::Boxed<Part>), 0, Py_TPFLAGS_DEFAULT,
                           g_part_slots};

PyTypeObject* part_type() { return py::type_once(g_part_type, g_part_spec); }

// Puts `method` in the first free place of `table`, whose last entry stays
// the end marker; true when it is there already.
template <size_t N>
bool add_to(PyMethodDef (&table)[N], PyTypeObject* created, const PyMethodDef& method) {
    // i + 1 < N keeps the last entry as the end marker. In the package table, N is 23: the first
    // added method goes at index 21, and a second, different name finds no room and gets
    // SystemError.
    for (size_t i = 0; i + 1 < N; ++i) {
        // A matching name counts as success before the created check, so running module setup a
        // second time succeeds even after the class exists.
        if (table[i].ml_name && std::strcmp(table[i].ml_name, method.ml_name) == 0) return true;
        if (table[i].ml_name) continue;
        // CPython read the table when it built the class, so a later write would never reach it.
        if (created) break;  // the class read its table when it was made
        table[i] = method;
        return true;
    }
    PyErr_Format(PyExc_SystemError, "cannot add method %s", method.ml_name);
    return false;
}

}  // namespace

// Any value other than Class::Package selects the Part table.
bool add_method(Class owner, const PyMethodDef& method) {
    return owner == Class::Package ? add_to(g_package_methods, g_package_type, method)
                                   : add_to(g_part_methods, g_part_type, method);
}

// The returned pointer refers into the box of the argument object, so it stays valid only while
// that object is alive.
Result<const Package*> argument(const py::Args& args, size_t i) {
    PyTypeObject* type = package_type();
    if (!type) return std::unexpected(py::python_error());
    PyObject* object = TRY(args.instance(i, type));
    return &package_of(object);
}

Result<py::Ref> wrap_part(Part part) { return box_part(std::move(part)); }

Result<py::Ref> wrap_package(Package package) { return box_package(std::move(package)); }
const Package& package_handle(PyObject* self) { return package_of(self); }
const Part& part_handle(PyObject* self) { return part_of(self); }

// Unknown names give nullptr without setting an exception. A known name can also give nullptr if
// creating its class fails.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "Package") == 0) return package_type();
    if (std::strcmp(name, "Part") == 0) return part_type();
    return nullptr;
}

// This returns nullptr whatever name is asked for.
const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace package::python

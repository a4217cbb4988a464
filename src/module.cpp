// The extension module quorvel._core: its definition, and the exec step that
// registers every class and function in a fixed order, then __version__.
// Each name also goes into __all__, in registration order.

#include <Python.h>

#include "py/errors.hpp"
#include "py/ref.hpp"
#include "registry.hpp"
#include "schema/order.hpp"
#include "xml/python.hpp"

namespace {

// Defined by the build from the VERSION file.
constexpr const char* kVersion = QUORVEL_VERSION;

// Classes in registration order.
constexpr const char* kClassNames[] = {
    "Xml",
    "Package",
    "Part",
    "NativeStory",
    "NativeRange",
    "Style",
    "Level",
    "NumberingInstance",
    "Table",
    "NativeComments",
    "NativeComment",
    "NativeFootnotes",
    "NativeFootnote",
    "NativeBookmarks",
    "NativeBookmark",
    "NativeHyperlinks",
    "NativeHyperlink",
    "NativeProperties",
    "NativeSettings",
};

// Module functions in registration order.
constexpr const char* kFunctionNames[] = {
    "field",           "bookmark_name",      "child_of_type",       "on_off_attributes",
    "style_items",     "style_get",          "style_find",          "style_add",
    "numbering_items", "numbering_get",      "numbering_add",       "split",
    "join_pair",       "namespace_bindings", "facade_enums",        "facade_types",
    "analyze",         "element_type",       "check_element_type",  "elements_of_type",
    "count_elements",  "reorder_children",   "typed_attribute",     "set_typed_attribute",
    "declared_part",   "add_declared_part",  "package_stories",     "validate_package",
    "revision_ids",    "revision_info",      "revision_properties", "revision_apply",
    "revisions_apply", "revisions_replace",  "revisions_format",    "compare",
    "import_content",
};
static_assert(std::size(kClassNames) == 19 && std::size(kFunctionNames) == 37);

// Areas in the order they are asked.
constexpr PyTypeObject* (*kClassLookups[])(const char*) = {
    xml::python::class_type,         package::python::class_type,
    schema::python::class_type,      package_schema::python::class_type,
    xsd::python::class_type,         text::python::class_type,
    links::python::class_type,       tables::python::class_type,
    revisions::python::class_type,   compare::python::class_type,
    definitions::python::class_type, properties::python::class_type,
    footnotes::python::class_type,   comments::python::class_type,
    importing::python::class_type,
};
constexpr const PyMethodDef* (*kFunctionLookups[])(const char*) = {
    xml::python::function,         package::python::function,
    schema::python::function,      package_schema::python::function,
    xsd::python::function,         text::python::function,
    links::python::function,       tables::python::function,
    revisions::python::function,   compare::python::function,
    definitions::python::function, properties::python::function,
    footnotes::python::function,   comments::python::function,
    importing::python::function,
};

PyTypeObject* class_type(const char* name) {
    for (auto lookup : kClassLookups) {
        if (PyTypeObject* type = lookup(name)) return type;
        if (PyErr_Occurred()) return nullptr;
    }
    PyErr_Format(PyExc_SystemError, "no class registered as %s", name);
    return nullptr;
}

const PyMethodDef* function_def(const char* name) {
    for (auto lookup : kFunctionLookups)
        if (const PyMethodDef* def = lookup(name)) return def;
    return nullptr;
}

// Appends `name` to __all__ (creating it on first use), then sets the
// attribute. Steals nothing: `value` is borrowed.
bool add_name(PyObject* module, const char* name, PyObject* value) {
    py::Ref all = py::Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        all = py::Ref::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return false;
    }
    if (!PyList_Check(all.get())) {
        PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
        return false;
    }
    py::Ref text = py::Ref::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
    return PyObject_SetAttrString(module, name, value) == 0;
}

int module_exec(PyObject* module) {
    if (!py::init_panic_type()) return -1;
    // The tree's attach methods place elements by the schema order, a layer
    // above the tree: wired here, where both are in reach.
    xml::python::set_placement(schema::placement());
    // The same for the package classes' methods that need higher layers.
    if (!package_schema::python::add_methods() || !images::python::add_methods()) return -1;
    for (const char* name : kClassNames) {
        PyTypeObject* type = class_type(name);
        if (!type || !add_name(module, name, reinterpret_cast<PyObject*>(type))) return -1;
    }
    py::Ref module_name = py::Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return -1;
    for (const char* name : kFunctionNames) {
        const PyMethodDef* def = function_def(name);
        if (!def) {
            PyErr_Format(PyExc_SystemError, "no function registered as %s", name);
            return -1;
        }
        py::Ref function = py::Ref::steal(
            PyCFunction_NewEx(const_cast<PyMethodDef*>(def), module, module_name.get()));
        if (!function || !add_name(module, name, function.get())) return -1;
    }
    py::Ref version = py::Ref::steal(PyUnicode_FromString(kVersion));
    if (!version || !add_name(module, "__version__", version.get())) return -1;
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_core",
    "",  // __doc__ is the empty string
    0,   // no per-module state
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// CPython finds the module by this name, whose double underscore C++
// reserves.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
PyMODINIT_FUNC PyInit__core() { return PyModuleDef_Init(&module_def); }

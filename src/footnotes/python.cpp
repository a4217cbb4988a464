// Python classes of this folder: NativeFootnotes, the footnotes of one
// package, and NativeFootnote, one note by node id.
#include "registry.hpp"

#include <cstring>
#include <string_view>
#include <vector>

#include "footnotes/footnotes.hpp"
#include "package/python.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "text/python.hpp"
#include "xml/python.hpp"

namespace footnotes::python {
namespace {

using py::Ref;

// Each stays null until type_once builds its type from the spec on first request.
PyTypeObject* g_footnotes_type = nullptr;
PyTypeObject* g_footnote_type = nullptr;
// Declared ahead because box_footnote needs the type before g_footnote_spec is defined.
PyTypeObject* footnote_type();

const Footnotes& footnotes_of(PyObject* self) { return py::unbox<Footnotes>(self); }
const Footnote& footnote_of(PyObject* self) { return py::unbox<Footnote>(self); }

// NativeFootnote objects are made only here. If the type cannot be built, the Python error becomes
// the result.
Result<Ref> box_footnote(Footnote note) {
    PyTypeObject* type = footnote_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box<Footnote>(type, std::move(note));
}

// ---- NativeFootnotes ----

Result<Ref> footnotes_new(PyTypeObject* type, const py::Args& args) {
    // Argument 0 must be a package object of the package layer. A wrong argument ends in that
    // function's error.
    const package::Package* package = TRY(package::python::argument(args, 0));
    return py::box<Footnotes>(type, Footnotes(*package));
}

Result<Ref> footnotes_items(PyObject* self, const py::Args&) {
    std::vector<Footnote> notes = TRY(footnotes_of(self).items());
    // Each Footnote from items() is boxed into its own NativeFootnote in the returned list.
    return py::to_list(notes, [](const Footnote& note) { return box_footnote(note); });
}

Result<Ref> footnotes_get(PyObject* self, const py::Args& args) {
    // The Python int must fit int64_t. Errors from get, such as an unknown ident, reach Python
    // unchanged.
    int64_t ident = TRY(args.i64(0));
    Footnote note = TRY(footnotes_of(self).get(ident));
    return box_footnote(std::move(note));
}

Result<Ref> footnotes_create(PyObject* self, const py::Args& args) {
    py::Args::ByteStrings blocks = TRY(args.byte_strings(0));
    Footnote note = TRY(footnotes_of(self).create(blocks.views));
    return box_footnote(std::move(note));
}

Result<Ref> footnotes_add(PyObject* self, const py::Args& args) {
    // Argument 0 is a text range and argument 1 the blocks. The note's reference mark goes after
    // the range's text.
    const text::Range* span = TRY(text::python::range_argument(args, 0));
    py::Args::ByteStrings blocks = TRY(args.byte_strings(1));
    Footnote note = TRY(footnotes_of(self).add(*span, blocks.views));
    return box_footnote(std::move(note));
}

// Docstrings begin with "signature\n--\n\n", which CPython reads as the text signature.
constexpr py::Constructor kFootnotesNew{"NativeFootnotes(package)\n--\n\n", footnotes_new};
constexpr py::Function kItems{"items($self)\n--\n\n", footnotes_items};
constexpr py::Function kGet{"get($self, ident)\n--\n\n", footnotes_get};
constexpr py::Function kCreate{
    "create($self, blocks)\n--\n\nA new note holding `blocks`, opened by an empty paragraph when "
    "the first block is not one.",
    footnotes_create};
constexpr py::Function kAdd{
    "add($self, span, blocks)\n--\n\nA new note whose reference mark follows `span`'s text.",
    footnotes_add};

PyMethodDef g_footnotes_methods[] = {
    py::method<kItems>(),           py::method<kGet>(), py::method<kCreate>(), py::method<kAdd>(),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_footnotes_slots[] = {
    {Py_tp_doc, const_cast<char*>(kFootnotesNew.doc)},
    py::constructor_slot<kFootnotesNew>(),
    {Py_tp_methods, g_footnotes_methods},
    py::boxed_dealloc_slot<Footnotes>(),
    {0, nullptr},
};

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed in Python.
PyType_Spec g_footnotes_spec = {"quorvel._core.NativeFootnotes", sizeof(py::Boxed<Footnotes>), 0,
                                Py_TPFLAGS_DEFAULT, g_footnotes_slots};

// ---- NativeFootnote ----

Result<Ref> footnote_id(PyObject* self) {
    // The id is parsed from w:id on every access, so a malformed attribute raises here, not at
    // creation.
    int64_t id = TRY(footnote_of(self).id());
    return py::checked(PyLong_FromLongLong(id));
}

// Wraps the Xml handle the Footnote holds. element_id gives the note's node in it.
Result<Ref> footnote_xml(PyObject* self) { return xml::python::wrap(footnote_of(self).xml); }

Result<Ref> footnote_text(PyObject* self) {
    std::string text = TRY(footnote_of(self).text());
    return py::to_str(text);
}

Result<Ref> footnote_element_id(PyObject* self) { return py::to_int(footnote_of(self).node); }

Result<Ref> footnote_reference(PyObject* self, const py::Args&) {
    int64_t id = TRY(footnote_of(self).id());
    // The run is built from the id alone and is not inserted anywhere. The caller places it.
    xml::Document run = TRY(reference_run(id));
    return xml::python::wrap(xml::Xml::from_document(std::move(run)));
}

Result<Ref> footnote_delete(PyObject* self, const py::Args&) {
    // remove() returns how many references it deleted, and that count is returned as a Python int.
    uint64_t count = TRY(footnote_of(self).remove());
    return py::to_int(count);
}

constexpr py::Getter kId{"id", footnote_id};
constexpr py::Getter kXml{"xml", footnote_xml};
constexpr py::Getter kText{"text", footnote_text};
constexpr py::Getter kElementId{"element_id", footnote_element_id};
constexpr py::Function kReference{
    "reference($self)\n--\n\nA detached run carrying this note's reference mark.",
    footnote_reference};
constexpr py::Function kDelete{
    "delete($self)\n--\n\nRemove the note and every run referencing it; returns the number of "
    "references removed.",
    footnote_delete};

PyMethodDef g_footnote_methods[] = {
    py::method<kReference>(),
    py::method<kDelete>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_footnote_getset[] = {
    py::getter<kId>(),
    py::getter<kXml>(),
    py::getter<kText>(),
    py::getter<kElementId>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no constructor slot: instances come from NativeFootnotes' methods through box_footnote.
PyType_Slot g_footnote_slots[] = {
    {Py_tp_methods, g_footnote_methods},
    {Py_tp_getset, g_footnote_getset},
    py::boxed_dealloc_slot<Footnote>(),
    {0, nullptr},
};

PyType_Spec g_footnote_spec = {"quorvel._core.NativeFootnote", sizeof(py::Boxed<Footnote>), 0,
                               Py_TPFLAGS_DEFAULT, g_footnote_slots};

PyTypeObject* footnote_type() { return py::type_once(g_footnote_type, g_footnote_spec); }

}  // namespace

// Names other than these two give null. Both types are built once and reused.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "NativeFootnotes") == 0)
        return py::type_once(g_footnotes_type, g_footnotes_spec);
    if (std::strcmp(name, "NativeFootnote") == 0) return footnote_type();
    return nullptr;
}

// This folder has no module-level functions, so every name gives null.
const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace footnotes::python

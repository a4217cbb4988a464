// Python class Table: the view, its static builder and the row and column
// edits. Sequences of strings are read into views of the caller's str
// objects, which stay alive for the call.
#include "registry.hpp"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "tables/table.hpp"
#include "xml/python.hpp"

namespace tables::python {
namespace {

using py::Ref;

// Holds the Table type object. It stays null until table_type first passes it to py::type_once
// along with g_table_spec.
PyTypeObject* g_table_type = nullptr;
// Declared ahead so box_table can reach the type before the slots and spec below are defined.
PyTypeObject* table_type();

// Reaches the Table stored inside a py::Boxed<Table> instance, so self must be an object of the
// Table type.
Table& table_of(PyObject* self) { return py::unbox<Table>(self); }

// Wraps a Table value in a new Python object of the Table type. If the type cannot be made, the
// pending Python error is returned instead.
Result<Ref> box_table(Table table) {
    PyTypeObject* type = table_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box(type, std::move(table));
}

// A sequence that is not a str or bytes, as a list keeping its items alive.
Result<Ref> fast(PyObject* object, const py::Args& args, size_t i, std::string_view expected) {
    // str and bytes are refused even though Python treats them as sequences, so a lone string is
    // never read as a sequence of characters. The error names argument i and the expected shape.
    if (!object || PyUnicode_Check(object) || PyBytes_Check(object) || !PySequence_Check(object))
        return std::unexpected(args.type_error(i, expected));
    // PySequence_Fast returns a new reference: the object itself for a list or tuple, a new list
    // otherwise. That reference is stolen into the Ref.
    Ref list = Ref::steal(PySequence_Fast(object, ""));
    if (!list) return std::unexpected(args.conversion_error(i));
    return list;
}

// The str items of `list` (a fast sequence) as views.
Result<std::vector<std::string_view>> strings(PyObject* list, const py::Args& args, size_t i,
                                              std::string_view expected) {
    std::vector<std::string_view> out;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(list); ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(list, k);
        // One non-str item refuses the whole sequence, reported against argument i.
        if (!PyUnicode_Check(item)) return std::unexpected(args.type_error(i, expected));
        Py_ssize_t length = 0;
        // Each view points into the UTF-8 buffer cached by its str item, so it is valid only while
        // that item lives. Callers keep `list` alive until the views are used.
        const char* data = PyUnicode_AsUTF8AndSize(item, &length);
        // A str that cannot be encoded as UTF-8, such as one holding a lone surrogate, gives a
        // conversion error.
        if (!data) return std::unexpected(args.conversion_error(i));
        out.emplace_back(data, static_cast<size_t>(length));
    }
    return out;
}

Result<Ref> table_new(PyTypeObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    uint64_t node = TRY(args.u64(1));
    return box_table(TRY(Table::open(*handle, node)));
}

Result<Ref> table_add(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    uint64_t parent = TRY(args.u64(1));
    constexpr std::string_view kValues = "a sequence of sequences of str";
    Ref rows = TRY(fast(args[2], args, 2, kValues));
    // Holds every row's fast sequence so the string views in `values` stay valid until Table::add
    // has returned.
    std::vector<Ref> kept;
    std::vector<std::vector<std::string_view>> values;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(rows.get()); ++k) {
        // Each row goes through the same checks as the outer sequence, and any failure is reported
        // against argument 2.
        Ref row = TRY(fast(PySequence_Fast_GET_ITEM(rows.get(), k), args, 2, kValues));
        values.push_back(TRY(strings(row.get(), args, 2, kValues)));
        kept.push_back(std::move(row));
    }
    Ref width_list = TRY(fast(args[3], args, 3, "a sequence of int"));
    std::vector<int64_t> widths;
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(width_list.get()); ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(width_list.get(), k);
        if (!PyLong_Check(item)) return std::unexpected(args.type_error(3, "a sequence of int"));
        long long value = PyLong_AsLongLong(item);
        // PyLong_AsLongLong returns -1 both for a real -1 and on overflow, so only a set error
        // marks failure. Zero and negative widths pass here and are refused by Table::add.
        if (value == -1 && PyErr_Occurred()) return std::unexpected(args.conversion_error(3));
        widths.push_back(value);
    }
    // None leaves the position to Table::add.
    std::optional<uint64_t> index = TRY(args.optional_u64(4));
    return box_table(TRY(Table::add(*handle, parent, values, widths, index)));
}

Result<Ref> table_xml(PyObject* self) { return xml::python::wrap(table_of(self).xml); }
Result<Ref> table_node_id(PyObject* self) { return py::to_int(table_of(self).node); }
Result<Ref> table_rows(PyObject* self) { return py::to_int_list(TRY(table_of(self).rows())); }

Result<Ref> table_cells(PyObject* self, const py::Args& args) {
    // Signed, so negative rows count from the end as in indexed.
    int64_t row = TRY(args.i64(0));
    return py::to_int_list(TRY(table_of(self).cells(row)));
}

Result<Ref> table_insert_row(PyObject* self, const py::Args& args) {
    uint64_t index = TRY(args.u64(0));
    std::optional<std::vector<std::string_view>> values;
    // Declared outside the branch so the str items behind the views stay alive through insert_row.
    Ref list;
    if (!args.is_none(1)) {
        list = TRY(fast(args[1], args, 1, "a sequence of str"));
        values = TRY(strings(list.get(), args, 1, "a sequence of str"));
    }
    return py::to_int(TRY(table_of(self).insert_row(index, values)));
}

Result<Ref> table_delete_row(PyObject* self, const py::Args& args) {
    int64_t index = TRY(args.i64(0));
    TRY(table_of(self).delete_row(index));
    return Ref::none();
}

Result<Ref> table_insert_column(PyObject* self, const py::Args& args) {
    uint64_t index = TRY(args.u64(0));
    // Returns the node ids that insert_column reports, as a list of ints.
    return py::to_int_list(TRY(table_of(self).insert_column(index)));
}

Result<Ref> table_delete_column(PyObject* self, const py::Args& args) {
    int64_t index = TRY(args.i64(0));
    TRY(table_of(self).delete_column(index));
    return Ref::none();
}

// Each docstring opens with the signature, then "--" and a blank line, which CPython reads as the
// text signature. $self marks the bound instance.
constexpr py::Constructor kTableNew{"Table(xml, node_id)\n--\n\n", table_new};
constexpr py::Function kTableAdd{"add(xml, parent, values, widths, index=None)\n--\n\n", table_add};
constexpr py::Getter kTableXml{"xml", table_xml};
constexpr py::Getter kTableNodeId{"node_id", table_node_id};
constexpr py::Getter kTableRows{"rows", table_rows};
constexpr py::Function kTableCells{"cells($self, row)\n--\n\n", table_cells};
constexpr py::Function kInsertRow{"insert_row($self, index, values=None)\n--\n\n",
                                  table_insert_row};
constexpr py::Function kDeleteRow{"delete_row($self, index)\n--\n\n", table_delete_row};
constexpr py::Function kInsertColumn{"insert_column($self, index)\n--\n\n", table_insert_column};
constexpr py::Function kDeleteColumn{"delete_column($self, index)\n--\n\n", table_delete_column};

// add is static and called on the class, while the others act on an instance. The all-null entry
// ends the table.
PyMethodDef g_table_methods[] = {
    py::method<kTableAdd>(METH_STATIC), py::method<kTableCells>(),   py::method<kInsertRow>(),
    py::method<kDeleteRow>(),           py::method<kInsertColumn>(), py::method<kDeleteColumn>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_table_getset[] = {
    py::getter<kTableXml>(),
    py::getter<kTableNodeId>(),
    py::getter<kTableRows>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The class docstring is the constructor's, and the dealloc slot destroys the boxed Table along
// with its object.
PyType_Slot g_table_slots[] = {
    {Py_tp_doc, const_cast<char*>(kTableNew.doc)},
    py::constructor_slot<kTableNew>(),
    {Py_tp_methods, g_table_methods},
    {Py_tp_getset, g_table_getset},
    py::boxed_dealloc_slot<Table>(),
    {0, nullptr},
};

// Instances are sized to hold a py::Boxed<Table>. Without Py_TPFLAGS_BASETYPE the class cannot be
// subclassed from Python.
PyType_Spec g_table_spec = {"quorvel._core.Table", sizeof(py::Boxed<Table>), 0, Py_TPFLAGS_DEFAULT,
                            g_table_slots};

PyTypeObject* table_type() { return py::type_once(g_table_type, g_table_spec); }

}  // namespace

// Only "Table" is known, and any other name yields null.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "Table") == 0) return table_type();
    return nullptr;
}

// No free functions are exported: every name yields null.
const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace tables::python

// Python function of the import: import_content. It converts the
// arguments, runs the import with the interpreter lock released and returns
// the node ids of the inserted blocks.
#include <string>
#include <vector>

#include "importing/import.hpp"
#include "package/python.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "py/unlocked.hpp"
#include "registry.hpp"
#include "xml/python.hpp"

namespace importing::python {
namespace {

using py::Ref;

// One item of `elements`: a 2-tuple of an Xml and a non-negative int.
Result<Block> block(const py::Args& args, size_t i, PyObject* item) {
    // Accepts only a 2-tuple whose first item is an Xml instance and whose second is a Python int.
    // Any other shape raises TypeError naming the function, the argument and the type of the whole
    // offending item, and returns the conversion error for argument `i`.
    constexpr const char* kExpected = "a sequence of (Xml, int) tuples";
    PyTypeObject* xml_type = xml::python::xml_type();
    // When the Xml type object cannot be obtained, the failure comes back through
    // py::python_error() instead of a type check against a null type.
    if (!xml_type) return std::unexpected(py::python_error());
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2 ||
        !PyObject_TypeCheck(PyTuple_GET_ITEM(item, 0), xml_type) ||
        !PyLong_Check(PyTuple_GET_ITEM(item, 1))) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, holding no %s",
                     args.function().c_str(), args.name(i).c_str(), kExpected,
                     Py_TYPE(item)->tp_name);
        return std::unexpected(args.conversion_error(i));
    }
    // PyLong_AsUnsignedLongLong rejects negative and over-large ints and then returns -1 cast to
    // unsigned. Only the pending error tells that case apart from a genuine 2^64-1.
    const unsigned long long node = PyLong_AsUnsignedLongLong(PyTuple_GET_ITEM(item, 1));
    if (node == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return std::unexpected(args.conversion_error(i));
    return Block{py::unbox<xml::Xml>(PyTuple_GET_ITEM(item, 0)), node};
}

Result<std::vector<Block>> blocks(const py::Args& args, size_t i) {
    PyObject* object = args[i];
    // A str is a sequence of characters and would pass PySequence_Fast, so it is refused first
    // with the same message that other non-sequences get.
    if (PyUnicode_Check(object))
        return std::unexpected(args.type_error(i, "a sequence of (Xml, int) tuples"));
    // PySequence_Fast returns a new reference to a list or tuple, which is stolen here. For a
    // non-iterable it sets an error, and the code clears that error and replaces it with a
    // TypeError about this argument.
    Ref sequence = Ref::steal(PySequence_Fast(object, ""));
    if (!sequence) {
        PyErr_Clear();
        return std::unexpected(args.type_error(i, "a sequence of (Xml, int) tuples"));
    }
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    std::vector<Block> out;
    out.reserve(static_cast<size_t>(count));
    // TRY stops at the first bad item, so a partly converted vector never reaches the import.
    for (Py_ssize_t k = 0; k < count; ++k)
        out.push_back(TRY(block(args, i, PySequence_Fast_GET_ITEM(sequence.get(), k))));
    return out;
}

Result<Ref> import_content(PyObject*, const py::Args& args) {
    const package::Package* source = TRY(package::python::argument(args, 0));
    std::vector<Block> elements = TRY(blocks(args, 1));
    const package::Package* destination = TRY(package::python::argument(args, 2));
    const xml::Xml* parent = TRY(xml::python::argument(args, 3));
    const xml::NodeId parent_id = TRY(args.u64(4));
    const std::optional<uint64_t> index = TRY(args.optional_u64(5));
    // Every argument is converted while the interpreter lock is still held. The lock is released
    // only inside this lambda, and `released` going out of scope takes it back before the result
    // is touched.
    Result<std::vector<xml::NodeId>> inserted = [&] {
        py::Unlocked released;
        return importing::import_content(*source, elements, *destination, *parent, parent_id,
                                         index);
    }();
    // An import error is raised here, after the lock has been reacquired, so it can become a
    // Python exception.
    return py::to_int_list(TRY(std::move(inserted)));
}

// The "--\n\n" after the signature line follows CPython's text-signature convention, which lets
// inspect show the parameters.
constexpr py::Function kImportContent{
    "import_content(source, elements, destination, parent, parent_id, index=None)\n--\n\n",
    import_content};

const PyMethodDef g_functions[] = {
    py::method<kImportContent>(),
};

}  // namespace

// No class is exported by this module, so every class name yields nullptr.
PyTypeObject* class_type(const char*) { return nullptr; }

// Looks up a function exported by this module by name in g_functions.
const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace importing::python

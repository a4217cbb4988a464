// Python functions of validation: analyze and validate_package. They live
// here, above the analysis and the package validation they run, because
// this is the layer that can hand both the XSD validation they end with.
// Both convert their arguments, release the interpreter lock for the whole
// run (report text included) and take it back only to build the result.
#include "registry.hpp"

#include <optional>
#include <string>
#include <utility>

#include "package/python.hpp"
#include "package_schema/validate.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "py/unlocked.hpp"
#include "schema/analysis.hpp"
#include "schema/report.hpp"
#include "xml/python.hpp"
#include "xsd/validate.hpp"

namespace xsd::python {
namespace {

using py::Ref;
using schema::Json;

// A str inside argument `i` as UTF-8; a lone surrogate raises
// (UnicodeEncodeError is a ValueError).
Result<std::string> utf8(PyObject* object, const py::Args& args, size_t i) {
    // A null result means Python has already set an exception, which is reported against argument
    // `i`. The explicit length keeps any embedded NUL characters.
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &length);
    if (!data) return std::unexpected(args.conversion_error(i));
    return std::string(data, static_cast<size_t>(length));
}

// None gives an empty map. Anything other than a dict, or any entry that is not a str key with an
// Xml value, raises a TypeError naming the expected shape. The values are handles that share the
// tree state of the Python objects.
Result<schema::Dependencies> dependencies_argument(const py::Args& args, size_t i) {
    schema::Dependencies result;
    if (args.is_none(i)) return result;
    PyObject* dict = args[i];
    if (!PyDict_Check(dict)) return std::unexpected(args.type_error(i, "a dict of str to Xml"));
    PyTypeObject* type = xml::python::xml_type();
    if (!type) return std::unexpected(py::python_error());
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyUnicode_Check(key) || !PyObject_TypeCheck(value, type))
            return std::unexpected(args.type_error(i, "a dict of str to Xml"));
        result.insert_or_assign(TRY(utf8(key, args, i)), py::unbox<xml::Xml>(value));
    }
    return result;
}

// None gives an empty optional, which reaches analyze_tree as a null pointer. An empty dict gives
// an engaged, empty map, so the two cases stay distinct.
Result<std::optional<schema::RelationshipMap>> relationships_argument(const py::Args& args,
                                                                      size_t i) {
    if (args.is_none(i)) return std::optional<schema::RelationshipMap>();
    PyObject* dict = args[i];
    if (!PyDict_Check(dict)) return std::unexpected(args.type_error(i, "a dict of str to str"));
    schema::RelationshipMap result;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        if (!PyUnicode_Check(key) || !PyUnicode_Check(value))
            return std::unexpected(args.type_error(i, "a dict of str to str"));
        result.insert_or_assign(TRY(utf8(key, args, i)), TRY(utf8(value, args, i)));
    }
    return result;
}

// Every argument is converted while the interpreter lock is held. The lambda limits the unlocked
// stretch, so the lock is taken back before to_str builds the Python string or an error is raised.
Result<Ref> analyze_body(PyObject*, const py::Args& args) {
    xml::Xml tree = *TRY(xml::python::argument(args, 0));
    std::string target(TRY(args.str(1)));
    schema::Dependencies dependencies = TRY(dependencies_argument(args, 2));
    std::optional<schema::RelationshipMap> relationships = TRY(relationships_argument(args, 3));
    bool complete = TRY(args.exact_bool(4));
    Result<std::string> text = [&]() -> Result<std::string> {
        py::Unlocked unlocked;
        Json report = TRY(schema::analyze_tree(tree, target, dependencies,
                                               relationships ? &*relationships : nullptr, complete,
                                               validate));
        return schema::to_text(report);
    }();
    if (!text) return std::unexpected(std::move(text).error());
    return py::to_str(*text);
}

// The package mutex is taken while the interpreter lock is released, so a thread waiting on it
// does not stop other Python threads. The lock returned by package->lock() is released at the end
// of the lambda, before the interpreter lock is taken back.
Result<Ref> validate_package_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string target(TRY(args.str(1)));
    Result<std::string> text = [&]() -> Result<std::string> {
        py::Unlocked unlocked;  // before the package mutex, back after it
        package::Locked data = TRY(package->lock());
        Json report = TRY(package_schema::validate(*data, target, validate));
        return schema::to_text(report);
    }();
    if (!text) return std::unexpected(std::move(text).error());
    return py::to_str(*text);
}

// The text before "\n--\n\n" is the signature that CPython exposes as the function's text
// signature.
constexpr py::Function kAnalyze{
    "analyze(xml, target=\"Microsoft365\", dependencies=None, relationships=None, "
    "complete_dependencies=False)\n--\n\n",
    analyze_body};
constexpr py::Function kValidatePackage{
    "validate_package(package, target=\"Microsoft365\")\n--\n\n", validate_package_body};

const PyMethodDef g_functions[] = {
    py::method<kAnalyze>(),
    py::method<kValidatePackage>(),
};

}  // namespace

// This module defines no classes, so every name gets null.
PyTypeObject* class_type(const char*) { return nullptr; }

// Looks the name up among the two functions in g_functions.
const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace xsd::python

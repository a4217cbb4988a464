// The Python function of the comparison, compare(original, revised, author,
// date=None). It converts the arguments, releases the interpreter lock for
// the whole comparison and wraps the new package.
#include <optional>
#include <string>

#include "compare/compare.hpp"
#include "package/python.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "py/unlocked.hpp"
#include "registry.hpp"

namespace compare::python {
namespace {

using py::Ref;

Result<Ref> compare(PyObject*, const py::Args& args) {
    const package::Package* original = TRY(package::python::argument(args, 0));
    const package::Package* revised = TRY(package::python::argument(args, 1));
    const std::string_view author = TRY(args.str(2));
    const std::optional<std::string_view> date = TRY(args.optional_str(3));
    Result<package::Package> result;
    {
        py::Unlocked released;
        result = compare_packages(*original, *revised, author, date);
    }
    return package::python::wrap_package(TRY(std::move(result)));
}

constexpr py::Function kCompare{"compare(original, revised, author, date=None)\n--\n\n", compare};

const PyMethodDef g_functions[] = {py::method<kCompare>()};

}  // namespace

PyTypeObject* class_type(const char*) { return nullptr; }

const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace compare::python

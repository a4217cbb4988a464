// Python functions of the part catalogue: declared_part, add_declared_part
// and package_stories. Each runs its catalogue operation under the package
// mutex, releases it, and only then makes the Part objects it returns.
#include "registry.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "package/python.hpp"
#include "package_schema/declared.hpp"
#include "package_schema/stories.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"

namespace package_schema::python {
namespace {

using py::checked;
using py::Ref;

Result<Ref> part_object(const package::Package& package, std::string_view name) {
    package::Part part = TRY(package.part(name));
    return package::python::wrap_part(std::move(part));
}

Result<Ref> declared_part_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view name = TRY(args.str(1));
    if (!PyBool_Check(args[2])) return std::unexpected(args.type_error(2, "bool"));
    bool create = args[2] == Py_True;
    std::optional<std::string> uri;
    {
        package::Locked data = TRY(package->lock());
        uri = TRY(declared_uri(*data, name, create));
    }
    if (!uri) return Ref::none();
    return part_object(*package, *uri);
}

Result<Ref> add_declared_part_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view name = TRY(args.str(1));
    const Json* entry = TRY(declared_class(name));
    std::string uri;
    {
        package::Locked data = TRY(package->lock());
        ElementName root = TRY(part_root(name));
        uri = TRY(create_declared(*data, data->main, *entry, root));
    }
    return part_object(*package, uri);
}

Result<Ref> package_stories_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::vector<std::pair<std::string, xml::NodeId>> stories;
    {
        package::Locked data = TRY(package->lock());
        stories = TRY(story_nodes(*data));
    }
    Ref list = TRY(checked(PyList_New(static_cast<Py_ssize_t>(stories.size()))));
    for (size_t i = 0; i < stories.size(); ++i) {
        Ref part = TRY(part_object(*package, stories[i].first));
        Ref id = TRY(checked(PyLong_FromUnsignedLongLong(stories[i].second)));
        Ref item = TRY(checked(PyTuple_Pack(2, part.get(), id.get())));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

constexpr py::Function kDeclaredPart{"declared_part(package, name, create=False)\n--\n\n", declared_part_body};
constexpr py::Function kAddDeclaredPart{"add_declared_part(package, name)\n--\n\n", add_declared_part_body};
constexpr py::Function kPackageStories{"package_stories(package)\n--\n\n", package_stories_body};

const PyMethodDef g_functions[] = {
    py::method<kDeclaredPart>(),
    py::method<kAddDeclaredPart>(),
    py::method<kPackageStories>(),
};

}  // namespace

PyTypeObject* class_type(const char*) { return nullptr; }

const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace package_schema::python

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
#include "package_schema/custom_xml.hpp"
#include "package_schema/declared.hpp"
#include "package_schema/stories.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"

namespace package_schema::python {
namespace {

using py::checked;
using py::Ref;

// Looks the stored name up in the package and wraps the part as a Python Part object; a failed
// lookup is returned as the error.
Result<Ref> part_object(const package::Package& package, std::string_view name) {
    package::Part part = TRY(package.part(name));
    return package::python::wrap_part(std::move(part));
}

Result<Ref> declared_part_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view name = TRY(args.str(1));
    bool create = TRY(args.exact_bool(2));
    std::optional<std::string> uri;
    {
        package::Locked data = TRY(package->lock());
        uri = TRY(declared_uri(*data, name, create));
    }
    // No relationship of the class's type and `create` off: the function returns Python None.
    if (!uri) return Ref::none();
    return part_object(*package, *uri);
}

Result<Ref> add_declared_part_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view name = TRY(args.str(1));
    // The class is resolved before the lock is taken, so an unknown name fails without touching
    // the package.
    PartClass entry = TRY(declared_class(name));
    std::string uri;
    {
        package::Locked data = TRY(package->lock());
        // The root is resolved before create_declared runs, so a class without an unambiguous root
        // adds no part.
        ElementName root = TRY(part_root(name));
        // The new part is attached to the package's main part.
        uri = TRY(create_declared(*data, data->main(), entry, root));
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
    // Each story becomes a pair of its Part object and its element id as a Python int.
    return py::to_list(stories,
                       [&](const std::pair<std::string, xml::NodeId>& story) -> Result<Ref> {
                           return py::to_pair(TRY(part_object(*package, story.first)),
                                              TRY(py::to_int(story.second)));
                       });
}

// Package.set_custom_xml, a method of the package layer's class that needs
// the schema data (add_methods).
Result<Ref> set_custom_xml_body(PyObject* self, const py::Args& args) {
    std::string_view item_id = TRY(args.str(0));
    std::string_view data = TRY(args.bytes(1));
    std::optional<std::string_view> schema_uri = TRY(args.optional_str(2));
    // Unlike the module functions, this one takes the package from the bound self rather than from
    // an argument.
    const package::Package& package = package::python::package_handle(self);
    std::string item;
    {
        package::Locked state = TRY(package.lock());
        item = TRY(set_custom_xml(*state, item_id, data, schema_uri));
    }
    return part_object(package, item);
}

// The text before the "--" line is the signature Python shows for the method.
constexpr py::Function kSetCustomXml{
    "set_custom_xml($self, item_id, data, schema_uri=None)\n--\n\n", set_custom_xml_body};

constexpr py::Function kDeclaredPart{"declared_part(package, name, create=False)\n--\n\n",
                                     declared_part_body};
constexpr py::Function kAddDeclaredPart{"add_declared_part(package, name)\n--\n\n",
                                        add_declared_part_body};
constexpr py::Function kPackageStories{"package_stories(package)\n--\n\n", package_stories_body};

const PyMethodDef g_functions[] = {
    py::method<kDeclaredPart>(),
    py::method<kAddDeclaredPart>(),
    py::method<kPackageStories>(),
};

}  // namespace

// This module defines no classes of its own, so every class name gives null.
PyTypeObject* class_type(const char*) { return nullptr; }

bool add_methods() {
    // set_custom_xml is attached to the package layer's Package class, not listed among the module
    // functions.
    return package::python::add_method(package::python::Class::Package,
                                       py::method<kSetCustomXml>());
}

// Finds one of the three module functions in g_functions by name.
const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace package_schema::python

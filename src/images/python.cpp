// Part.add_image: a method of the package layer's Part class that image
// insertion adds (add_methods), since it needs the stories, a layer above
// the package.
#include "registry.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "images/insert.hpp"
#include "package/python.hpp"
#include "py/entry.hpp"
#include "xml/python.hpp"

namespace images::python {
namespace {

Result<py::Ref> add_image_body(PyObject* self, const py::Args& args) {
    std::string_view data = TRY(args.bytes(0));
    std::optional<std::string_view> content_type = TRY(args.optional_str(1));
    std::optional<int64_t> width, height;
    if (!args.is_none(2)) width = TRY(args.i64(2));
    if (!args.is_none(3)) height = TRY(args.i64(3));
    std::string_view description = TRY(args.str(4));
    xml::Document drawing = TRY(add_image(package::python::part_handle(self), data, content_type,
                                          width, height, description));
    return xml::python::wrap(xml::Xml::from_document(std::move(drawing)));
}

constexpr py::Function kAddImage{
    "add_image($self, data, content_type=None, width=None, height=None, description=\"\")\n--\n\n",
    add_image_body};

}  // namespace

bool add_methods() {
    return package::python::add_method(package::python::Class::Part, py::method<kAddImage>());
}

}  // namespace images::python

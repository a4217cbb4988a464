// Part.add_image, listed by the Part class (package/python.cpp) and
// defined here with the insertion it runs.
#include <optional>
#include <string_view>
#include <utility>

#include "images/insert.hpp"
#include "package/python.hpp"
#include "xml/python.hpp"

namespace package::python {

Result<py::Ref> add_image(PyObject* self, const py::Args& args) {
    std::string_view data = TRY(args.bytes(0));
    std::optional<std::string_view> content_type = TRY(args.optional_str(1));
    std::optional<int64_t> width, height;
    if (!args.is_none(2)) width = TRY(args.i64(2));
    if (!args.is_none(3)) height = TRY(args.i64(3));
    std::string_view description = TRY(args.str(4));
    xml::Document drawing =
        TRY(images::add_image(part_handle(self), data, content_type, width, height, description));
    return xml::python::wrap(xml::Xml::from_document(std::move(drawing)));
}

}  // namespace package::python

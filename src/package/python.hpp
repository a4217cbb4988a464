// The Python face of Package and Part, for other areas whose functions take
// a Python Package or hand out Part objects (the part catalogue).
#pragma once

#include <Python.h>

#include "error.hpp"
#include "package/package.hpp"
#include "py/args.hpp"
#include "py/ref.hpp"

namespace package::python {

// Argument `i` as a Package handle (TypeError naming it otherwise); the
// handle lives as long as the call's arguments.
Result<const Package*> argument(const py::Args& args, size_t i);
// A new Python Part object holding `part`.
Result<py::Ref> wrap_part(Part part);
// A new Python Package object holding `package`.
Result<py::Ref> wrap_package(Package package);
// The handle inside a Package or Part object (`self` of their methods).
const Package& package_handle(PyObject* self);
const Part& part_handle(PyObject* self);

// Bodies of Package.set_custom_xml and Part.add_image. They need the schema
// data and the stories of higher layers, which define them (custom XML
// items in package_schema, image insertion in images); the classes here
// only list them.
Result<py::Ref> set_custom_xml(PyObject* self, const py::Args& args);
Result<py::Ref> add_image(PyObject* self, const py::Args& args);

}  // namespace package::python

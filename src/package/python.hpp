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

// The classes that layers above this one add methods to.
enum class Class { Package, Part };
// Adds `method` to `owner`, for a method that needs a layer above this one
// (Package.set_custom_xml the schema data, Part.add_image the stories): that
// layer adds it while the module executes, before the class is created, so
// the package layer never depends on it. Adding a method that is there
// already does nothing (a module may execute more than once); otherwise false
// with SystemError set when the class exists already or has no room left.
bool add_method(Class owner, const PyMethodDef& method);

}  // namespace package::python

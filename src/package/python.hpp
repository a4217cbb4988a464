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
[[nodiscard]] Result<const Package*> argument(const py::Args& args, size_t i);
// A new Python Part object holding `part`.
[[nodiscard]] Result<py::Ref> wrap_part(Part part);
// A new Python Package object holding `package`.
[[nodiscard]] Result<py::Ref> wrap_package(Package package);

}  // namespace package::python

// The Python face of the Xml handle, for other areas that hand out or accept
// Python Xml objects (a package's parts, built fields and images).
#pragma once

#include <Python.h>

#include "error.hpp"
#include "py/args.hpp"
#include "py/ref.hpp"
#include "xml/xml.hpp"

namespace xml::python {

// The Python class Xml (created on first use).
PyTypeObject* xml_type();
// A new Python Xml object holding `handle` (shares its state).
[[nodiscard]] Result<py::Ref> wrap(Xml handle);
// Argument `i` as an Xml handle (TypeError naming it otherwise); the handle
// lives as long as the call's arguments.
[[nodiscard]] Result<const Xml*> argument(const py::Args& args, size_t i);

}  // namespace xml::python

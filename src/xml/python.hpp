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
Result<py::Ref> wrap(Xml handle);
// Argument `i` as an Xml handle (TypeError naming it otherwise); the handle
// lives as long as the call's arguments.
Result<const Xml*> argument(const py::Args& args, size_t i);
// The placement service Xml.attach_xml and Xml.attach_element use (the
// schema order); the module sets it once, before registering anything.
void set_placement(const Placement& placement);

}  // namespace xml::python

// Conversion of an Error into the Python exception of its variant, and the
// module's panic exception for internal faults.
#pragma once

#include <Python.h>

#include "error.hpp"

namespace py {

// Raises the Python exception of `error` (consumes it). Always returns nullptr
// so callers can write `return py::raise(...)`.
PyObject* raise(Error&& error);

// Adds `note` to the exception being raised. When that fails (memory), the
// failure is what stays raised.
void add_note(const std::string& note);

// Takes the Python exception that is currently raised into an Error, so code
// returning Result can carry it; raise() restores that very exception object.
Error python_error();

// Raises the panic exception (a BaseException subclass, created once per
// process and not exported from the module) with `message`.
PyObject* raise_panic(const std::string& message);

// Creates the panic exception type if needed; false with an exception set on
// failure. Called by the module's exec step.
bool init_panic_type();

}  // namespace py

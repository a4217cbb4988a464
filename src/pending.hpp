// Classes and functions whose behaviour lands with a later subsystem. They
// are registered now with their final names and text signatures, so the
// module's surface is complete; calling one parses its arguments as the real
// one will and then raises NotImplementedError.
#pragma once

#include <Python.h>

namespace pending {

// The placeholder class registered as `name` (null with an exception set
// when it cannot be created).
PyTypeObject* class_type(const char* name);

// The placeholder function registered as `name`, or null if there is none.
const PyMethodDef* function(const char* name);

}  // namespace pending

// The area asked last for classes and functions that no subsystem provides
// yet. Every class and function of the module is built, so it knows none.
#include "registry.hpp"

namespace pending::python {

PyTypeObject* class_type(const char*) { return nullptr; }

const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace pending::python

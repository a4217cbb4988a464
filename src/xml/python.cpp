// Python classes and functions of this folder.
#include "registry.hpp"

namespace xml::python {

PyTypeObject* class_type(const char*) { return nullptr; }

const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace xml::python

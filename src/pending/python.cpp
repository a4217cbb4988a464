// Classes and functions whose behaviour lands with a later subsystem. They
// are registered with their final names and text signatures, so the module's
// surface is complete; calling one parses its arguments as the real one will
// and then raises NotImplementedError. Each area that builds one of them
// removes it from here.
#include "registry.hpp"

#include <cstring>
#include <string>

#include "py/entry.hpp"
#include "py/types.hpp"

namespace pending::python {
namespace {

Result<py::Ref> not_constructible(PyTypeObject* type, const py::Args&) {
    return std::unexpected(
        Error::unsupported(std::string(type->tp_name) + " is not available in this build yet"));
}

struct PendingObject {
    PyObject_HEAD
};

// Classes: qualified name, constructor docstring (null when the class has no
// constructor) and the constructor slot.
struct PendingClass {
    const char* name;
    const char* qualified;
    PyType_Slot slots[3];
    PyType_Spec spec;
    PyTypeObject* cache;
};

#define CONSTRUCTOR(id, doc) constexpr py::Constructor id{doc, not_constructible};
CONSTRUCTOR(kNativeComments, "NativeComments(package)\n--\n\n")
#undef CONSTRUCTOR

#define WITH_CONSTRUCTOR(name, record)                                                             \
    {name,                                                                                         \
     "quorvel._core." name,                                                                        \
     {{Py_tp_doc, const_cast<char*>((record).doc)}, py::constructor_slot<record>(), {0, nullptr}}, \
     {},                                                                                           \
     nullptr}
#define WITHOUT_CONSTRUCTOR(name) {name, "quorvel._core." name, {{0, nullptr}}, {}, nullptr}

PendingClass g_classes[] = {
    WITH_CONSTRUCTOR("NativeComments", kNativeComments),
    WITHOUT_CONSTRUCTOR("NativeComment"),
};
#undef WITH_CONSTRUCTOR
#undef WITHOUT_CONSTRUCTOR

}  // namespace

PyTypeObject* class_type(const char* name) {
    for (PendingClass& entry : g_classes) {
        if (std::strcmp(entry.name, name) != 0) continue;
        entry.spec = {entry.qualified, sizeof(PendingObject), 0, Py_TPFLAGS_DEFAULT, entry.slots};
        return py::type_once(entry.cache, entry.spec);
    }
    return nullptr;
}

// Every module function is built.
const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace pending::python

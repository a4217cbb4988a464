#include "py/types.hpp"

#include <cstring>

namespace py {
namespace {

bool has_slot(const PyType_Spec& spec, int slot) {
    for (const PyType_Slot* s = spec.slots; s->slot != 0; ++s)
        if (s->slot == slot) return true;
    return false;
}

const char* doc_of(const PyType_Spec& spec) {
    for (const PyType_Slot* s = spec.slots; s->slot != 0; ++s)
        if (s->slot == Py_tp_doc) return static_cast<const char*>(s->pfunc);
    return nullptr;
}

}  // namespace

PyTypeObject* type_once(PyTypeObject*& cache, PyType_Spec& spec) {
    if (cache) return cache;
    if (!has_slot(spec, Py_tp_new)) spec.flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return nullptr;
    // CPython gives a signature-only docstring an empty __doc__; the class
    // documents nothing, so it is None, as for classes without a docstring.
    const char* doc = doc_of(spec);
    if (doc) {
        const char* marker = std::strstr(doc, "\n--\n\n");
        if (marker && marker[5] == '\0') {
            if (PyObject_SetAttrString(type, "__doc__", Py_None) < 0) {
                Py_DECREF(type);
                return nullptr;
            }
        }
    }
    cache = reinterpret_cast<PyTypeObject*>(type);  // kept for the life of the process
    return cache;
}

}  // namespace py

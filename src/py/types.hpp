// Heap types: created once per process on first use and kept for its life,
// and Python objects that box one C++ value.
#pragma once

#include <Python.h>

#include <new>
#include <utility>

#include "error.hpp"
#include "py/errors.hpp"
#include "py/ref.hpp"

namespace py {

// Creates the type of `spec` the first time and returns the same type object
// afterwards (null with an exception set when creation fails). A class whose
// docstring is only a text signature gets __doc__ None; a class without a
// Py_tp_new slot cannot be instantiated.
PyTypeObject* type_once(PyTypeObject*& cache, PyType_Spec& spec);

// A Python object holding one C++ value; T is constructed in place.
template <class T>
struct Boxed {
    PyObject_HEAD T value;
};

template <class T>
void boxed_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    std::launder(&reinterpret_cast<Boxed<T>*>(self)->value)->~T();
    type->tp_free(self);
    Py_DECREF(type);  // heap type instances own a reference to their type
}

// The Py_tp_dealloc slot for a boxed type.
template <class T>
constexpr PyType_Slot boxed_dealloc_slot() {
    return {Py_tp_dealloc, reinterpret_cast<void*>(&boxed_dealloc<T>)};
}

// Makes a new instance of `type` holding `value`.
template <class T>
Result<Ref> box(PyTypeObject* type, T value) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return std::unexpected(python_error());
    new (&reinterpret_cast<Boxed<T>*>(self)->value) T(std::move(value));
    return Ref::steal(self);
}

// The value inside an object known to be of a boxed type.
template <class T>
T& unbox(PyObject* self) {
    return reinterpret_cast<Boxed<T>*>(self)->value;
}

}  // namespace py

// Owning and borrowed references to Python objects. Every reference count
// change outside this folder goes through Ref.
#pragma once

#include <Python.h>

#include <utility>

namespace py {

// An owning (strong) reference; releases it when destroyed.
class Ref {
public:
    Ref() = default;
    // Takes over a new reference (nullptr allowed).
    static Ref steal(PyObject* object) { return Ref(object); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* object) {
        Py_XINCREF(object);
        return Ref(object);
    }
    static Ref none() { return borrow(Py_None); }
    static Ref boolean(bool value) { return borrow(value ? Py_True : Py_False); }

    Ref(const Ref& other) : object_(other.object_) { Py_XINCREF(object_); }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() { return std::exchange(object_, nullptr); }

private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// A borrowed reference: documents that the holder does not own it.
using Borrowed = PyObject*;

}  // namespace py

// Argument errors with the argument's name: a failed conversion keeps its
// Python exception (type and message) and gains the note
// "while processing '<name>'".
#pragma once

#include <Python.h>

#include <string>

#include "error.hpp"
#include "py/args.hpp"
#include "py/errors.hpp"
#include "py/ref.hpp"

namespace py {

// `converted` unchanged, with the note added to its Python exception when it
// failed with one.
template <class T>
Result<T> noted(const Args& args, size_t i, Result<T> converted) {
    if (converted || converted.error().kind != error::Kind::Python) return converted;
    auto* exception = static_cast<PyObject*>(converted.error().exception.get());
    const std::string note = "while processing '" + args.name(i) + "'";
    Ref added = Ref::steal(PyObject_CallMethod(exception, "add_note", "s", note.c_str()));
    if (!added) return std::unexpected(python_error());
    return converted;
}

// A Python bool exactly: 1 and other truthy objects are refused.
inline Result<bool> exact_bool(const Args& args, size_t i) {
    if (!PyBool_Check(args[i]))
        return noted<bool>(args, i, std::unexpected(args.type_error(i, "bool")));
    return args[i] == Py_True;
}

}  // namespace py

// Entry points: every Python-callable function, method, constructor and
// property getter is declared as a constexpr record whose docstring carries
// its text signature, and is wrapped once by the templates here. The wrapper
// parses the arguments, runs the body, turns a returned Error into its
// exception and catches every C++ exception (Panic and any other as the panic
// exception, std::bad_alloc as MemoryError), so no body ever raises or
// chooses an exception class itself.
#pragma once

#include <Python.h>

#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <span>
#include <string>

#include "error.hpp"
#include "py/args.hpp"
#include "py/errors.hpp"
#include "py/ref.hpp"

namespace py {

// A module function, method or static method.
struct Function {
    const char* doc;  // "name($self, a, b=None)\n--\n\nOptional sentence."
    Result<Ref> (*body)(PyObject* self, const Args& args);
};

// A class constructor (tp_new).
struct Constructor {
    const char* doc;  // "Class(a, b)\n--\n\nSentence.", also the class docstring
    Result<Ref> (*body)(PyTypeObject* type, const Args& args);
};

// A read-only property.
struct Getter {
    const char* name;
    Result<Ref> (*body)(PyObject* self);
};

// A read-write property. The setter gets the new value, or null when the
// attribute is being deleted.
struct Property {
    const char* name;
    Result<Ref> (*get)(PyObject* self);
    Result<void> (*set)(PyObject* self, PyObject* value);
};

// Raises TypeError with `message`, for values that are not arguments (a
// property's new value).
inline Error type_error(const std::string& message) {
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return python_error();
}

// Runs `body` and converts its outcome for the interpreter.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        Result<Ref> result = body();
        if (!result) return raise(std::move(result.error()));
        return result->release();
    } catch (const error::Panic& fault) {
        return raise_panic(fault.message);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& fault) {
        // Any other exception (std::out_of_range from a library call, a
        // JSON library's own) is an internal fault too: never let it end
        // the process.
        return raise_panic(fault.what());
    } catch (...) {
        return raise_panic("unknown C++ exception");
    }
}

// The name before "(" of a docstring, as a NUL-terminated constant.
template <const auto& Record>
inline constexpr auto kNameOf = [] {
    std::array<char, 64> name{};
    for (size_t i = 0; Record.doc[i] != '\0' && Record.doc[i] != '('; ++i)
        name.at(i) = Record.doc[i];
    return name;
}();

template <const Function& F>
PyObject* call_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
    return guarded([&]() -> Result<Ref> {
        static const Signature signature(F.doc);  // parsed once per process
        PyObject* slots[kMaxParams];
        if (!parse_args(signature, args, PyVectorcall_NARGS(nargs), kwnames, slots))
            return std::unexpected(python_error());
        return F.body(self, Args(signature, slots));
    });
}

template <const Function& F>
constexpr PyMethodDef method(int extra_flags = 0) {
    return {kNameOf<F>.data(),
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_function<F>)),
            METH_FASTCALL | METH_KEYWORDS | extra_flags, F.doc};
}

template <const Constructor& C>
PyObject* call_constructor(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> Result<Ref> {
        static const Signature signature(C.doc);  // parsed once per process
        // Lay the tuple and dict out as a vectorcall would.
        Py_ssize_t nargs = PyTuple_GET_SIZE(args);
        Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
        if (nargs + nkw > static_cast<Py_ssize_t>(kMaxParams) + 1) {
            PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zd given)",
                         signature.name().c_str(), signature.params().size(), nargs + nkw);
            return std::unexpected(python_error());
        }
        PyObject* flat[kMaxParams + 1];
        for (Py_ssize_t i = 0; i < nargs; ++i) flat[i] = PyTuple_GET_ITEM(args, i);
        Ref kwnames;
        if (nkw > 0) {
            kwnames = Ref::steal(PyTuple_New(nkw));
            if (!kwnames) return std::unexpected(python_error());
            Py_ssize_t position = 0, k = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &position, &key, &value)) {
                PyTuple_SET_ITEM(kwnames.get(), k, Py_NewRef(key));
                flat[nargs + k] = value;
                ++k;
            }
        }
        PyObject* slots[kMaxParams];
        if (!parse_args(signature, flat, nargs, kwnames.get(), slots))
            return std::unexpected(python_error());
        return C.body(type, Args(signature, slots));
    });
}

template <const Constructor& C>
constexpr PyType_Slot constructor_slot() {
    return {Py_tp_new, reinterpret_cast<void*>(&call_constructor<C>)};
}

template <const Getter& G>
PyObject* call_getter(PyObject* self, void*) noexcept {
    return guarded([&] { return G.body(self); });
}

template <const Getter& G>
constexpr PyGetSetDef getter() {
    return {G.name, &call_getter<G>, nullptr, nullptr, nullptr};
}

template <const Property& P>
PyObject* call_property_get(PyObject* self, void*) noexcept {
    return guarded([&] { return P.get(self); });
}

template <const Property& P>
int call_property_set(PyObject* self, PyObject* value, void*) noexcept {
    Ref done = Ref::steal(guarded([&]() -> Result<Ref> {
        TRY(P.set(self, value));
        return Ref::none();
    }));
    return done ? 0 : -1;
}

template <const Property& P>
constexpr PyGetSetDef property() {
    return {P.name, &call_property_get<P>, &call_property_set<P>, nullptr, nullptr};
}

// The definition named `name` in an area's function table, or null.
inline const PyMethodDef* find_function(std::span<const PyMethodDef> table, const char* name) {
    for (const PyMethodDef& def : table)
        if (std::strcmp(def.ml_name, name) == 0) return &def;
    return nullptr;
}

}  // namespace py

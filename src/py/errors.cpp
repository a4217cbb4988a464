/*
 * Translates between the core's Error values and Python exceptions in both directions. raise sets
 * the interpreter's pending exception from an Error, either re-raising a carried Python exception
 * or choosing a class from the error's kind, or its OS kind for I/O errors. python_error does the
 * reverse, taking the pending exception out into an Error that owns one reference. add_note
 * decorates whatever is pending, and the panic exception class is created once and kept in a
 * module-wide pointer.
 */
#include "py/errors.hpp"

#include "py/ref.hpp"

namespace py {
namespace {

// Set by init_panic_type and never cleared, so the class is created at most once and reused by
// every raise_panic.
PyObject* g_panic_type = nullptr;

PyObject* os_exception_class(error::OsKind kind) {
    using error::OsKind;
    switch (kind) {
        case OsKind::NotFound:
            return PyExc_FileNotFoundError;
        case OsKind::PermissionDenied:
            return PyExc_PermissionError;
        case OsKind::ConnectionRefused:
            return PyExc_ConnectionRefusedError;
        case OsKind::ConnectionReset:
            return PyExc_ConnectionResetError;
        case OsKind::ConnectionAborted:
            return PyExc_ConnectionAbortedError;
        case OsKind::BrokenPipe:
            return PyExc_BrokenPipeError;
        case OsKind::AlreadyExists:
            return PyExc_FileExistsError;
        case OsKind::WouldBlock:
            return PyExc_BlockingIOError;
        case OsKind::NotADirectory:
            return PyExc_NotADirectoryError;
        case OsKind::IsADirectory:
            return PyExc_IsADirectoryError;
        case OsKind::TimedOut:
            return PyExc_TimeoutError;
        case OsKind::Interrupted:
            return PyExc_InterruptedError;
        case OsKind::OutOfMemory:
            return PyExc_MemoryError;
        case OsKind::Other:
            return PyExc_OSError;
    }
    // Reached only for a kind value outside the enumerators, which is then reported as plain
    // OSError.
    return PyExc_OSError;
}

PyObject* exception_class(const Error& error) {
    switch (error.kind) {
        case error::Kind::Invalid:
            return PyExc_ValueError;
        case error::Kind::Unsupported:
            return PyExc_NotImplementedError;
        case error::Kind::Missing:
            return PyExc_KeyError;
        case error::Kind::Stale:
            return PyExc_ReferenceError;
        case error::Kind::Index:
            return PyExc_IndexError;
        case error::Kind::Io:
            return os_exception_class(error.os.kind);
        case error::Kind::Python:
            // raise re-raises these before asking for a class, so they never take this
            // fall-through to ValueError from there.
            break;  // raised as the carried object
    }
    return PyExc_ValueError;
}

// Owns one reference to a Python exception; released with the interpreter
// lock held, since only the binding layer creates and drops these errors.
void release_exception(void* object) { Py_XDECREF(static_cast<PyObject*>(object)); }

}  // namespace

PyObject* raise(Error&& error) {
    if (error.kind == error::Kind::Python) {
        auto* exception = static_cast<PyObject*>(error.exception.get());
#if PY_VERSION_HEX >= 0x030C0000
        // The call steals a reference, so a new one is taken and the Error keeps its own until it
        // is destroyed.
        PyErr_SetRaisedException(Py_NewRef(exception));
#else
        // Before 3.12 the type and instance are set as a pair; the instance's own traceback stays
        // attached to it.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
#endif
        // The context gathered on the way out, without the ": " that joins
        // a context to a message.
        std::string_view context = error.message;
        while (context.ends_with(' ') || context.ends_with(':')) context.remove_suffix(1);
        if (!context.empty()) add_note(std::string(context));
        return nullptr;
    }
    // A single str argument: KeyError shows it quoted, OSError leaves errno
    // and strerror unset.
    Ref message = Ref::steal(PyUnicode_DecodeUTF8(
        error.message.data(), static_cast<Py_ssize_t>(error.message.size()), "replace"));
    if (!message) return nullptr;
    PyErr_SetObject(exception_class(error), message.get());
    return nullptr;
}

// Adds `note` to the exception being raised. When that fails (memory), the
// failure is what stays raised.
void add_note(const std::string& note) {
#if PY_VERSION_HEX >= 0x030C0000
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    if (!raised) return;
    Ref added = Ref::steal(PyObject_CallMethod(raised.get(), "add_note", "s", note.c_str()));
    // If add_note itself failed, the original exception is released here and only the add_note
    // failure stays pending.
    if (added) PyErr_SetRaisedException(raised.release());
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (!type) return;
    // Normalising gives an instance to call add_note on, and the traceback is moved onto it so a
    // later restore keeps it.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    Ref added =
        Ref::steal(value ? PyObject_CallMethod(value, "add_note", "s", note.c_str()) : nullptr);
    if (added || !value) {
        PyErr_Restore(type, value, traceback);
        return;
    }
    // On failure the fetched triple is dropped, so the exception from add_note remains the one
    // raised.
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
#endif
}

Error python_error() {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exception = PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Type and traceback are released only after the traceback is set on the instance, so the
    // single object kept carries all three.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    PyObject* exception = value;
#endif
    if (!exception) {
        // Callers only get here after a failing C API call; a missing exception
        // means that call broke its contract.
        exception =
            PyObject_CallFunction(PyExc_SystemError, "s", "error return without exception set");
    }
    // The deleter drops the reference when the last copy of the Error goes, and Py_XDECREF
    // tolerates a null object.
    return Error::python(std::shared_ptr<void>(exception, release_exception));
}

bool init_panic_type() {
    if (g_panic_type) return true;
    g_panic_type = PyErr_NewExceptionWithDoc(
        "quorvel._core.InternalFault", "An internal invariant of the native core was violated.",
        PyExc_BaseException, nullptr);
    return g_panic_type != nullptr;
}

PyObject* raise_panic(const std::string& message) {
    // Creates the class on first use if module setup has not; if creation fails, that failure is
    // what stays raised.
    if (!g_panic_type && !init_panic_type()) return nullptr;
    PyErr_SetString(g_panic_type, message.c_str());
    return nullptr;
}

}  // namespace py

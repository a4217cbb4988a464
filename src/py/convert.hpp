// Conversions from C++ values to new Python objects. Each returns the new
// reference, or the Python exception of a failed allocation as an Error.
// Call them only with the interpreter lock held and no tree or package lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "py/errors.hpp"
#include "py/ref.hpp"

namespace py {

// Takes a new reference from a C API call; null becomes the pending exception.
inline Result<Ref> checked(PyObject* object) {
    if (!object) return std::unexpected(python_error());
    return Ref::steal(object);
}

inline Result<Ref> to_int(uint64_t value) { return checked(PyLong_FromUnsignedLongLong(value)); }

inline Result<Ref> to_str(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

inline Result<Ref> to_bytes(std::string_view data) {
    return checked(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
}

inline Result<Ref> to_optional_int(std::optional<uint64_t> value) {
    if (!value) return Ref::none();
    return to_int(*value);
}

inline Result<Ref> to_optional_str(std::optional<std::string_view> text) {
    if (!text) return Ref::none();
    return to_str(*text);
}

inline Result<Ref> to_pair(const Ref& first, const Ref& second) {
    return checked(PyTuple_Pack(2, first.get(), second.get()));
}

// A list of `convert(item)` for every item.
template <class T, class Convert>
Result<Ref> to_list(const std::vector<T>& items, Convert&& convert) {
    Ref list = TRY(checked(PyList_New(static_cast<Py_ssize_t>(items.size()))));
    for (size_t i = 0; i < items.size(); ++i) {
        Ref item = TRY(convert(items[i]));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

// A list of ints (node ids and the like).
inline Result<Ref> to_int_list(const std::vector<uint64_t>& ids) {
    return to_list(ids, [](uint64_t id) { return to_int(id); });
}

}  // namespace py

// The one argument parser of the module. Every function, method and
// constructor declares its parameters once, in its docstring's text
// signature ("name($self, a, b=None)\n--\n\n..."); the parser reads names and
// defaults from there, so the signature users see is the one enforced.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "py/ref.hpp"

namespace py {

// Most parameters any entry point takes.
inline constexpr size_t kMaxParams = 8;

struct Param {
    std::string name;
    bool has_default = false;
    // The default object; null for "=..." (the body supplies the default).
    // Deliberately never released: signatures live in function-local statics
    // that are destroyed after the interpreter has finalised.
    PyObject* default_value = nullptr;
};

// A parsed text signature. Built once per entry point.
class Signature {
public:
    explicit Signature(const char* doc);
    const std::string& name() const { return name_; }
    const std::vector<Param>& params() const { return params_; }

private:
    std::string name_;
    std::vector<Param> params_;
};

// The arguments of one call, in signature order. A slot is null only for an
// omitted argument whose default is "...".
class Args {
public:
    Args(const Signature& signature, PyObject* const* slots)
        : signature_(signature), slots_(slots) {}

    PyObject* operator[](size_t i) const { return slots_[i]; }
    bool is_none(size_t i) const { return slots_[i] == nullptr || slots_[i] == Py_None; }
    const std::string& function() const { return signature_.name(); }
    const std::string& name(size_t i) const { return signature_.params()[i].name; }

    // Conversions; a wrong type raises TypeError naming the argument, an
    // integer out of range OverflowError with the interpreter's message.
    // Every failed conversion keeps its exception's type and message and
    // gains the note "while processing '<name>'".
    Result<uint64_t> u64(size_t i) const;
    Result<int64_t> i64(size_t i) const;
    Result<std::optional<uint64_t>> optional_u64(size_t i) const;
    Result<bool> boolean(size_t i) const;          // any object's truth
    Result<bool> exact_bool(size_t i) const;       // True or False only
    Result<std::string_view> str(size_t i) const;  // UTF-8, valid while the call runs
    Result<std::optional<std::string_view>> optional_str(size_t i) const;
    // A file-system path: a str without NUL, which the OS would read as the
    // end of the path (ValueError "embedded null byte", as open() raises).
    Result<std::string_view> path(size_t i) const;
    // A bytes object exactly; bytearray and other buffers are refused.
    Result<std::string_view> bytes(size_t i) const;
    // An instance of `type` (or a subclass).
    Result<PyObject*> instance(size_t i, PyTypeObject* type) const;
    // A sequence other than str or bytes whose items are all bytes objects;
    // `items` keeps them alive while the views are used.
    struct ByteStrings {
        Ref items;
        std::vector<std::string_view> views;
    };
    Result<ByteStrings> byte_strings(size_t i) const;

    // Raises TypeError "<fn>() argument '<name>' must be <expected>, not <type>",
    // with the note.
    [[nodiscard]] Error type_error(size_t i, std::string_view expected) const;
    // The Python exception that converting argument `i` has just raised,
    // with the note; for converters written outside this class.
    [[nodiscard]] Error conversion_error(size_t i) const;

private:
    const Signature& signature_;
    PyObject* const* slots_;
};

// Matches FASTCALL arguments to the signature into `slots` (at least
// kMaxParams long), filling defaults. Raises TypeError and returns false on a
// missing, duplicated, unknown or surplus argument.
bool parse_args(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, PyObject** slots);

}  // namespace py

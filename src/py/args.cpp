/*
 * Turns a docstring's text signature into parameter names and defaults, matches each call's
 * positional and keyword arguments to them, and converts single arguments to C++ values. A
 * Signature is parsed once per entry point. parse_args fills a caller-owned slot array from it,
 * and an Args over that same signature and array is what a body's converters read by index. Every
 * failure leaves a Python exception pending, and converters return it as an Error carrying a note
 * that names the argument.
 */
#include "py/args.hpp"

#include <charconv>
#include <cstring>

#include "py/errors.hpp"

namespace py {
namespace {

// Strips spaces only, not tabs or newlines, so `a = 1` splits cleanly into `a` and `1`.
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// The object of a default as written in a text signature. Only the forms the
// module's signatures use are known; anything else is a programming error.
PyObject* default_object(std::string_view text) {
    PyObject* object = nullptr;
    long long number = 0;
    // Parsed up front for the integer case below, which requires the whole text to be consumed:
    // `12` becomes an int, while `12.5` or `1e3` stops early and falls through to the panic.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // "..." yields no object: the parameter counts as defaulted, but its slot stays null and the
    // body decides the value.
    if (text == "...")
        return nullptr;
    else if (text == "None")
        object = Py_NewRef(Py_None);
    else if (text == "True")
        object = Py_NewRef(Py_True);
    else if (text == "False")
        object = Py_NewRef(Py_False);
    else if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
             text.back() == text.front())
        object =
            PyUnicode_FromStringAndSize(text.data() + 1, static_cast<Py_ssize_t>(text.size() - 2));
    else if (ec == std::errc() && end == text.data() + text.size())
        object = PyLong_FromLongLong(number);
    else
        panic("unsupported default in text signature: " + std::string(text));
    // A failed str or int construction is thrown as std::bad_alloc, which the entry wrapper
    // reports as MemoryError.
    if (!object) throw std::bad_alloc();
    return object;
}

// Splits a parameter list at top-level commas (defaults are simple literals,
// but a quoted string could hold a comma).
std::vector<std::string_view> split_params(std::string_view list) {
    std::vector<std::string_view> out;
    size_t start = 0;
    char quote = 0;
    // Runs one past the end with a synthetic comma so the last item is flushed by the same branch;
    // e.g. `a, b='x,y'` gives `a` and `b='x,y'`, with the quoted comma ignored.
    for (size_t i = 0; i <= list.size(); ++i) {
        char c = i < list.size() ? list[i] : ',';
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            auto item = trim(list.substr(start, i - start));
            // Empty items are dropped, so a trailing comma or an empty `()` yields no parameter.
            if (!item.empty()) out.push_back(item);
            start = i + 1;
        }
    }
    return out;
}

const char* type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

}  // namespace

// The name is everything before the first '(' and the parameter list ends at the last ')' before
// the "\n--\n" marker, so parentheses in the prose after the marker are ignored. A doc without the
// marker, or with ')' before '(', panics.
Signature::Signature(const char* doc) {
    std::string_view text(doc);
    size_t open = text.find('(');
    size_t end = text.find("\n--\n");
    size_t close = text.rfind(')', end);
    if (open == std::string_view::npos || end == std::string_view::npos ||
        close == std::string_view::npos || close < open)
        panic("malformed text signature: " + std::string(text));
    name_ = std::string(text.substr(0, open));
    for (std::string_view item : split_params(text.substr(open + 1, close - open - 1))) {
        // `$self`-style receivers and the `/` and `*` markers are skipped, so each remaining
        // parameter is accepted both by position and by keyword.
        if (item.starts_with('$') || item == "/" || item == "*") continue;
        Param param;
        size_t equals = item.find('=');
        param.name = std::string(trim(item.substr(0, equals)));
        if (equals != std::string_view::npos) {
            param.has_default = true;
            param.default_value = default_object(trim(item.substr(equals + 1)));
        }
        params_.push_back(std::move(param));
    }
    // Checked after parsing because callers hand parse_args slot arrays of exactly kMaxParams
    // entries.
    if (params_.size() > kMaxParams) panic("too many parameters in " + name_);
}

// Fills slots in three passes: positionals first; then keywords, which find their parameter by
// exact name and refuse one already filled; then defaults for whatever is still empty. E.g. for
// `f(a, b=None)` called as f(1, a=2), the keyword pass finds slot 0 taken and raises "multiple
// values".
bool parse_args(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, PyObject** slots) {
    const auto& params = signature.params();
    const size_t count = params.size();
    const char* fn = signature.name().c_str();
    if (static_cast<size_t>(nargs) > count) {
        if (count == 0)
            PyErr_Format(PyExc_TypeError, "%s() takes no arguments (%zd given)", fn, nargs);
        else
            PyErr_Format(PyExc_TypeError,
                         "%s() takes at most %zu positional argument%s (%zd given)", fn, count,
                         count == 1 ? "" : "s", nargs);
        return false;
    }
    // Clearing the slots past nargs is what lets the later passes read null as "not yet given".
    for (size_t i = 0; i < count; ++i)
        slots[i] = i < static_cast<size_t>(nargs) ? args[i] : nullptr;
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nkw > 0 && count == 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes no keyword arguments", fn);
        return false;
    }
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t length = 0;
        const char* name = PyUnicode_AsUTF8AndSize(key, &length);
        if (!name) return false;
        std::string_view key_text(name, static_cast<size_t>(length));
        size_t index = count;
        for (size_t i = 0; i < count; ++i) {
            if (params[i].name == key_text) {
                index = i;
                break;
            }
        }
        if (index == count) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fn, key);
            return false;
        }
        if (slots[index]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", fn, key);
            return false;
        }
        // In the vectorcall layout keyword values follow the positionals, so the k-th name's value
        // sits at nargs + k.
        slots[index] = args[nargs + k];
    }
    for (size_t i = 0; i < count; ++i) {
        if (slots[i]) continue;
        if (!params[i].has_default) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", fn,
                         params[i].name.c_str(), i + 1);
            return false;
        }
        slots[i] = params[i].default_value;  // null for "..."
    }
    return true;
}

Error Args::conversion_error(size_t i) const {
    // The note goes onto the exception already pending, and python_error then takes that exception
    // out of the interpreter into the returned Error.
    add_note("while processing '" + name(i) + "'");
    return python_error();
}

Error Args::type_error(size_t i, std::string_view expected) const {
    std::string message = function() + "() argument '" + name(i) + "' must be " +
                          std::string(expected) + ", not " +
                          (slots_[i] ? type_name(slots_[i]) : "nothing");
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return conversion_error(i);
}

Result<uint64_t> Args::u64(size_t i) const {
    PyObject* object = slots_[i];
    if (!object || !PyLong_Check(object)) return std::unexpected(type_error(i, "int"));
    unsigned long long value = PyLong_AsUnsignedLongLong(object);
    // All bits set is also a valid result (2**64 - 1), so only a pending exception marks failure;
    // a negative int raises OverflowError here.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return std::unexpected(conversion_error(i));
    return static_cast<uint64_t>(value);
}

Result<int64_t> Args::i64(size_t i) const {
    PyObject* object = slots_[i];
    if (!object || !PyLong_Check(object)) return std::unexpected(type_error(i, "int"));
    long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return std::unexpected(conversion_error(i));
    return static_cast<int64_t>(value);
}

Result<std::optional<uint64_t>> Args::optional_u64(size_t i) const {
    // None and an omitted "..." argument both mean no value; anything else must pass u64.
    if (is_none(i)) return std::optional<uint64_t>();
    return TRY(u64(i));
}

Result<bool> Args::boolean(size_t i) const {
    int truth = PyObject_IsTrue(slots_[i]);
    if (truth < 0) return std::unexpected(conversion_error(i));
    return truth != 0;
}

Result<bool> Args::exact_bool(size_t i) const {
    if (!slots_[i] || !PyBool_Check(slots_[i])) return std::unexpected(type_error(i, "bool"));
    return slots_[i] == Py_True;
}

Result<std::string_view> Args::str(size_t i) const {
    PyObject* object = slots_[i];
    if (!object || !PyUnicode_Check(object)) return std::unexpected(type_error(i, "str"));
    Py_ssize_t length = 0;
    // The UTF-8 buffer is cached on the str object, which is why the view lives as long as the
    // argument does.
    const char* data = PyUnicode_AsUTF8AndSize(object, &length);
    if (!data) return std::unexpected(conversion_error(i));  // a lone surrogate
    return std::string_view(data, static_cast<size_t>(length));
}

Result<std::optional<std::string_view>> Args::optional_str(size_t i) const {
    if (is_none(i)) return std::optional<std::string_view>();
    return TRY(str(i));
}

Result<std::string_view> Args::path(size_t i) const {
    std::string_view text = TRY(str(i));
    // This check returns an Invalid error, raised later as ValueError, without the argument note.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(Error::invalid("embedded null byte"));
    return text;
}

Result<std::string_view> Args::bytes(size_t i) const {
    PyObject* object = slots_[i];
    if (!object || !PyBytes_Check(object)) return std::unexpected(type_error(i, "bytes"));
    return std::string_view(PyBytes_AS_STRING(object),
                            static_cast<size_t>(PyBytes_GET_SIZE(object)));
}

Result<Args::ByteStrings> Args::byte_strings(size_t i) const {
    constexpr std::string_view kExpected = "a sequence of bytes";
    PyObject* object = slots_[i];
    // str and bytes are sequences too, of characters and ints, so they are refused before any item
    // is looked at.
    if (!object || PyUnicode_Check(object) || PyBytes_Check(object) || !PySequence_Check(object))
        return std::unexpected(type_error(i, kExpected));
    // PySequence_Fast gives a list or tuple (the object itself for those, a new list otherwise),
    // and the views point into its items.
    ByteStrings out{Ref::steal(PySequence_Fast(object, "expected a sequence")), {}};
    if (!out.items) return std::unexpected(conversion_error(i));
    Py_ssize_t count = PySequence_Fast_GET_SIZE(out.items.get());
    out.views.reserve(static_cast<size_t>(count));
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(out.items.get(), k);
        // One non-bytes item fails the whole argument with the same message, e.g. [b'a', 'b'] at
        // its second item.
        if (!PyBytes_Check(item)) return std::unexpected(type_error(i, kExpected));
        out.views.emplace_back(PyBytes_AS_STRING(item),
                               static_cast<size_t>(PyBytes_GET_SIZE(item)));
    }
    return out;
}

Result<PyObject*> Args::instance(size_t i, PyTypeObject* type) const {
    PyObject* object = slots_[i];
    if (!object || !PyObject_TypeCheck(object, type)) {
        // Only the last dotted component of the type name is shown, so a type named `pkg.mod.Name`
        // is reported as `Name`.
        const char* full = type->tp_name;
        const char* dot = std::strrchr(full, '.');
        return std::unexpected(type_error(i, dot ? dot + 1 : full));
    }
    return object;
}

}  // namespace py

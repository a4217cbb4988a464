// Python classes and functions of styles and numbering: Style with
// style_add, style_get, style_find and style_items; Level, NumberingInstance
// with numbering_add, numbering_get and numbering_items. Each function runs
// its operation, releases every lock and only then builds Python objects.
#include "registry.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/styles.hpp"
#include "package/python.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "xml/python.hpp"

namespace definitions::python {
namespace {

using py::Ref;

PyTypeObject* g_style_type = nullptr;
PyTypeObject* style_type();

// Argument `i` as byte strings: any sequence (not text) whose items are all
// bytes objects. `items` keeps the items alive while the views are used.
struct ByteStrings {
    Ref items;
    std::vector<std::string_view> views;
};

Result<ByteStrings> byte_strings(const py::Args& args, size_t i) {
    PyObject* object = args[i];
    if (PyUnicode_Check(object) || PyBytes_Check(object) || !PySequence_Check(object))
        return std::unexpected(args.type_error(i, "a sequence of bytes"));
    ByteStrings out{Ref::steal(PySequence_Fast(object, "expected a sequence")), {}};
    if (!out.items) return std::unexpected(py::python_error());
    Py_ssize_t count = PySequence_Fast_GET_SIZE(out.items.get());
    out.views.reserve(static_cast<size_t>(count));
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(out.items.get(), k);
        if (!PyBytes_Check(item)) return std::unexpected(args.type_error(i, "a sequence of bytes"));
        out.views.emplace_back(PyBytes_AS_STRING(item),
                               static_cast<size_t>(PyBytes_GET_SIZE(item)));
    }
    return out;
}

// ---- Style ----

const Style& style_of(PyObject* self) { return py::unbox<Style>(self); }

Result<Ref> box_style(Style style) {
    PyTypeObject* type = style_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box<Style>(type, std::move(style));
}

Result<Ref> style_id(PyObject* self) {
    std::optional<std::string> id = TRY(style_of(self).id());
    return py::to_optional_str(id);
}

Result<Ref> style_kind(PyObject* self) {
    std::string kind = TRY(style_of(self).kind());
    return py::to_str(kind);
}

Result<Ref> style_name(PyObject* self) {
    std::optional<std::string> name = TRY(style_of(self).name());
    return py::to_optional_str(name);
}

Result<Ref> style_apply(PyObject* self, const py::Args& args) {
    const xml::Xml* target = TRY(xml::python::argument(args, 0));
    uint64_t id = TRY(args.u64(1));
    TRY(style_of(self).apply(*target, id));
    return Ref::none();
}

constexpr py::Getter kStyleId{"id", style_id};
constexpr py::Getter kStyleKind{"kind", style_kind};
constexpr py::Getter kStyleName{"name", style_name};
constexpr py::Function kStyleApply{"apply($self, xml, id)\n--\n\n", style_apply};

PyMethodDef g_style_methods[] = {
    py::method<kStyleApply>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_style_getset[] = {
    py::getter<kStyleId>(),
    py::getter<kStyleKind>(),
    py::getter<kStyleName>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_style_slots[] = {
    {Py_tp_methods, g_style_methods},
    {Py_tp_getset, g_style_getset},
    py::boxed_dealloc_slot<Style>(),
    {0, nullptr},
};

PyType_Spec g_style_spec = {"quorvel._core.Style", sizeof(py::Boxed<Style>), 0, Py_TPFLAGS_DEFAULT,
                            g_style_slots};

PyTypeObject* style_type() { return py::type_once(g_style_type, g_style_spec); }

Result<Ref> style_list(const std::vector<Style>& styles) {
    return py::to_list(styles, [](const Style& style) { return box_style(style); });
}

Result<Ref> style_add_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view id = TRY(args.str(1));
    std::optional<std::string_view> display_name = TRY(args.optional_str(2));
    std::string_view kind = TRY(args.str(3));
    std::optional<std::string_view> based_on = TRY(args.optional_str(4));
    ByteStrings paragraph = TRY(byte_strings(args, 5));
    ByteStrings run = TRY(byte_strings(args, 6));
    Style style =
        TRY(style_add(*package, id, display_name, kind, based_on, paragraph.views, run.views));
    return box_style(std::move(style));
}

Result<Ref> style_get_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view id = TRY(args.str(1));
    Style style = TRY(style_get(*package, id));
    return box_style(std::move(style));
}

Result<Ref> style_find_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view display_name = TRY(args.str(1));
    std::optional<std::string_view> kind = TRY(args.optional_str(2));
    std::optional<Style> style = TRY(style_find(*package, display_name, kind));
    if (!style) return Ref::none();
    return box_style(std::move(*style));
}

Result<Ref> style_items_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::vector<Style> styles = TRY(style_items(*package));
    return style_list(styles);
}

constexpr py::Function kStyleAdd{
    "style_add(package, style_id, display_name, kind, based_on, paragraph, run)\n--\n\n",
    style_add_body};
constexpr py::Function kStyleGet{"style_get(package, style_id)\n--\n\n", style_get_body};
constexpr py::Function kStyleFind{"style_find(package, display_name, kind=None)\n--\n\n",
                                  style_find_body};
constexpr py::Function kStyleItems{"style_items(package)\n--\n\n", style_items_body};

const PyMethodDef g_functions[] = {
    py::method<kStyleItems>(),
    py::method<kStyleGet>(),
    py::method<kStyleFind>(),
    py::method<kStyleAdd>(),
};

}  // namespace

PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "Style") == 0) return style_type();
    return nullptr;
}

const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace definitions::python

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

#include "definitions/numbering.hpp"
#include "definitions/styles.hpp"
#include "package/python.hpp"
#include "py/borrow.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "xml/python.hpp"

namespace definitions::python {
namespace {

using py::Ref;

// Each type pointer starts null and is passed, with its spec, to py::type_once by the matching
// style_type, level_type or instance_type function.
PyTypeObject* g_style_type = nullptr;
PyTypeObject* g_level_type = nullptr;
PyTypeObject* g_instance_type = nullptr;
// Declared ahead so that box_style, box_instance and levels_argument can reach the type objects
// before their specs are defined further down.
PyTypeObject* style_type();
PyTypeObject* level_type();
PyTypeObject* instance_type();

// ---- Style ----

const Style& style_of(PyObject* self) { return py::unbox<Style>(self); }

// Takes the Style by value so callers can move it in. A null type means creating the type failed,
// and that failure is returned as the pending Python error.
Result<Ref> box_style(Style style) {
    PyTypeObject* type = style_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box<Style>(type, std::move(style));
}

// A style may have no id. to_optional_str handles the absent case here, while kind always yields a
// string.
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

// Python signature apply(xml, id). Argument 0 must be an Xml wrapper and argument 1 an unsigned
// node id in that document. The style is applied to that node, and the method returns None.
Result<Ref> style_apply(PyObject* self, const py::Args& args) {
    const xml::Xml* target = TRY(xml::python::argument(args, 0));
    uint64_t id = TRY(args.u64(1));
    TRY(style_of(self).apply(*target, id));
    return Ref::none();
}

// The docstrings use the "name(signature)\n--\n\n" form, which CPython reads as the text signature
// shown by help() and inspect.
constexpr py::Getter kStyleId{"id", style_id};
constexpr py::Getter kStyleKind{"kind", style_kind};
constexpr py::Getter kStyleName{"name", style_name};
constexpr py::Function kStyleApply{"apply($self, xml, id)\n--\n\n", style_apply};

// The all-null entry ends the table, as CPython requires for method and getset arrays.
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

// Style offers read-only getters and the apply method. The boxed_dealloc_slot entry handles the
// end of the boxed C++ Style when the object is freed.
PyType_Slot g_style_slots[] = {
    {Py_tp_methods, g_style_methods},
    {Py_tp_getset, g_style_getset},
    py::boxed_dealloc_slot<Style>(),
    {0, nullptr},
};

// The basic size is py::Boxed<Style>, so the C++ value lives inside the Python object. No
// Py_TPFLAGS_BASETYPE is set, so Python code cannot subclass it.
PyType_Spec g_style_spec = {"quorvel._core.Style", sizeof(py::Boxed<Style>), 0, Py_TPFLAGS_DEFAULT,
                            g_style_slots};

PyTypeObject* style_type() { return py::type_once(g_style_type, g_style_spec); }

// box_style takes its argument by value, so each Style in the vector is copied into its own Python
// object.
Result<Ref> style_list(const std::vector<Style>& styles) {
    return py::to_list(styles, [](const Style& style) { return box_style(style); });
}

// Arguments are read in docstring order, and the first failure stops the call. paragraph and run
// reach style_add as the .views of ByteStrings locals that live until style_add returns.
Result<Ref> style_add_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::string_view id = TRY(args.str(1));
    std::optional<std::string_view> display_name = TRY(args.optional_str(2));
    std::string_view kind = TRY(args.str(3));
    std::optional<std::string_view> based_on = TRY(args.optional_str(4));
    py::Args::ByteStrings paragraph = TRY(args.byte_strings(5));
    py::Args::ByteStrings run = TRY(args.byte_strings(6));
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

// When no style matches display_name (and kind, if given), Python receives None instead of an
// error.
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

// ---- Level ----

// A Level and the flag that keeps a setter from running while another
// thread reads or writes the same object (its fields are plain strings).
struct LevelCell {
    Level value;
    py::BorrowFlag flag;
};

LevelCell& level_of(PyObject* self) { return py::unbox<LevelCell>(self); }

// None gives an empty optional. Any other value must convert as a signed 64-bit integer.
Result<std::optional<int64_t>> optional_i64(const py::Args& args, size_t i) {
    if (args.is_none(i)) return std::optional<int64_t>();
    return std::optional<int64_t>(TRY(args.i64(i)));
}

// Level.format is set only when argument 0 is present, so its default stays "decimal". For
// example, Level(text="%1.") keeps format "decimal". The flag starts unborrowed.
Result<Ref> level_new(PyTypeObject* type, const py::Args& args) {
    Level level;
    if (args[0]) level.format = std::string(TRY(args.str(0)));
    if (auto text = TRY(args.optional_str(1))) level.text = std::string(*text);
    level.start = TRY(args.i64(2));
    level.indent = TRY(optional_i64(args, 3));
    level.hanging = TRY(args.i64(4));
    level.restart = TRY(optional_i64(args, 5));
    return py::box<LevelCell>(type, LevelCell{std::move(level), {}});
}

// A copy of a Level object's value, taken under a shared borrow.
Result<Level> level_value(PyObject* self) {
    LevelCell& cell = level_of(self);
    py::BorrowFlag::Borrow borrow = TRY(cell.flag.shared());
    return cell.value;
}

// An empty optional becomes None. py::checked turns a null result from PyLong_FromLongLong into
// the pending Python error.
Result<Ref> optional_int(const std::optional<int64_t>& value) {
    if (!value) return Ref::none();
    return py::checked(PyLong_FromLongLong(*value));
}

// Field selects, at compile time, which Level member each getter and setter template touches.
enum class Field { Format, Text, Start, Indent, Hanging, Restart };

// The names become the Python attribute names and appear in setter type errors such as
// "Level.start must be str".
constexpr const char* field_name(Field field) {
    switch (field) {
        case Field::Format:
            return "format";
        case Field::Text:
            return "text";
        case Field::Start:
            return "start";
        case Field::Indent:
            return "indent";
        case Field::Hanging:
            return "hanging";
        case Field::Restart:
            return "restart";
    }
    // Reached only for a value outside the six enumerators.
    return "";
}

// A setter's value, converted before the Level is borrowed; deleting an
// attribute is refused.
Result<std::string> set_text(PyObject* value, Field field) {
    if (!value || !PyUnicode_Check(value))
        return std::unexpected(
            py::type_error(std::string("Level.") + field_name(field) + " must be str"));
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value, &length);
    if (!data) return std::unexpected(py::python_error());
    return std::string(data, static_cast<size_t>(length));
}

// bool passes PyLong_Check because it subclasses int, so True stores 1. A value outside the long
// long range, such as 2**63, raises OverflowError through the -1 and PyErr_Occurred check.
Result<int64_t> set_int(PyObject* value, Field field) {
    if (!value || !PyLong_Check(value))
        return std::unexpected(
            py::type_error(std::string("Level.") + field_name(field) + " must be int"));
    long long out = PyLong_AsLongLong(value);
    if (out == -1 && PyErr_Occurred()) return std::unexpected(py::python_error());
    return static_cast<int64_t>(out);
}

// Format always yields a str, and Text yields a str or None. Start and Hanging always yield an
// int, while Indent and Restart may yield None.
template <Field F>
Result<Ref> level_get(PyObject* self) {
    // The field is copied under the borrow; the Python object is built after.
    LevelCell& cell = level_of(self);
    std::optional<std::string> text;
    std::optional<int64_t> number;
    {
        py::BorrowFlag::Borrow borrow = TRY(cell.flag.shared());
        const Level& level = cell.value;
        if constexpr (F == Field::Format) text = level.format;
        if constexpr (F == Field::Text) text = level.text;
        if constexpr (F == Field::Start) number = level.start;
        if constexpr (F == Field::Indent) number = level.indent;
        if constexpr (F == Field::Hanging) number = level.hanging;
        if constexpr (F == Field::Restart) number = level.restart;
    }
    if constexpr (F == Field::Format || F == Field::Text) return py::to_optional_str(text);
    return optional_int(number);
}

template <Field F>
Result<void> level_set(PyObject* self, PyObject* value) {
    // None is accepted only for Text, Indent and Restart, and it clears them. For the other fields
    // None falls through to set_text or set_int and fails. For example, lvl.start = None raises
    // "Level.start must be int".
    const bool none = value == Py_None;
    constexpr bool kText = F == Field::Format || F == Field::Text;
    constexpr bool kOptional = F == Field::Text || F == Field::Indent || F == Field::Restart;
    std::optional<std::string> text;
    std::optional<int64_t> number;
    // When an optional field gets None, text and number stay empty, and that emptiness is what
    // gets stored below.
    if (!(kOptional && none)) {
        if constexpr (kText)
            text = TRY(set_text(value, F));
        else
            number = TRY(set_int(value, F));
    }
    LevelCell& cell = level_of(self);
    // The exclusive borrow lasts until return. If a shared borrow is live, it fails and nothing is
    // written.
    py::BorrowFlag::Borrow borrow = TRY(cell.flag.exclusive());
    Level& level = cell.value;
    // Dereferencing text or number relies on the non-optional fields always having gone through
    // the conversion above.
    if constexpr (F == Field::Format) level.format = std::move(*text);
    if constexpr (F == Field::Text) level.text = std::move(text);
    if constexpr (F == Field::Start) level.start = *number;
    if constexpr (F == Field::Indent) level.indent = number;
    if constexpr (F == Field::Hanging) level.hanging = *number;
    if constexpr (F == Field::Restart) level.restart = number;
    return {};
}

// One constexpr property per Field, each named by field_name(F) at compile time and wired to that
// field's getter and setter.
template <Field F>
constexpr py::Property kLevelField{field_name(F), level_get<F>, level_set<F>};

// The constructor docstring also serves as the type's tp_doc.
constexpr py::Constructor kLevelNew{
    "Level(format=..., text=None, start=1, indent=None, hanging=360, restart=None)\n--\n\n",
    level_new};

// All six Level attributes are readable and writable.
PyGetSetDef g_level_getset[] = {
    py::property<kLevelField<Field::Format>>(),    py::property<kLevelField<Field::Text>>(),
    py::property<kLevelField<Field::Start>>(),     py::property<kLevelField<Field::Indent>>(),
    py::property<kLevelField<Field::Hanging>>(),   py::property<kLevelField<Field::Restart>>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The slot field is a non-const void*, hence the const_cast on the constexpr docstring.
PyType_Slot g_level_slots[] = {
    {Py_tp_doc, const_cast<char*>(kLevelNew.doc)},
    py::constructor_slot<kLevelNew>(),
    {Py_tp_getset, g_level_getset},
    py::boxed_dealloc_slot<LevelCell>(),
    {0, nullptr},
};

PyType_Spec g_level_spec = {"quorvel._core.Level", sizeof(py::Boxed<LevelCell>), 0,
                            Py_TPFLAGS_DEFAULT, g_level_slots};

PyTypeObject* level_type() { return py::type_once(g_level_type, g_level_spec); }

// ---- NumberingInstance ----

const NumberingInstance& instance_of(PyObject* self) { return py::unbox<NumberingInstance>(self); }

// Same pattern as box_style: a null type returns the pending Python error, otherwise the instance
// is moved into the box.
Result<Ref> box_instance(NumberingInstance instance) {
    PyTypeObject* type = instance_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box<NumberingInstance>(type, std::move(instance));
}

// The id comes from id() on each access, so any error it returns is raised from the attribute
// read.
Result<Ref> instance_id(PyObject* self) {
    int64_t id = TRY(instance_of(self).id());
    return py::checked(PyLong_FromLongLong(id));
}

// Returns the node id of the w:abstractNum the instance names, as a Python int, not a wrapped
// element.
Result<Ref> instance_definition(PyObject* self) {
    xml::NodeId id = TRY(instance_of(self).definition());
    return py::to_int(id);
}

// Wraps the instance's own Xml member.
Result<Ref> instance_xml(PyObject* self) { return xml::python::wrap(instance_of(self).xml); }

Result<Ref> instance_node_id(PyObject* self) { return py::to_int(instance_of(self).node); }

// Python signature apply(xml, id, level=0): the paragraph is node `id` of the target Xml, and
// `level` is passed unchanged to NumberingInstance::apply.
Result<Ref> instance_apply(PyObject* self, const py::Args& args) {
    const xml::Xml* target = TRY(xml::python::argument(args, 0));
    uint64_t id = TRY(args.u64(1));
    int64_t level = TRY(args.i64(2));
    TRY(instance_of(self).apply(*target, id, level));
    return Ref::none();
}

// The NumberingInstance returned by restart is boxed as a new Python object.
Result<Ref> instance_restart(PyObject* self, const py::Args& args) {
    int64_t start = TRY(args.i64(0));
    int64_t level = TRY(args.i64(1));
    NumberingInstance copy = TRY(instance_of(self).restart(start, level));
    return box_instance(std::move(copy));
}

constexpr py::Getter kInstanceId{"id", instance_id};
constexpr py::Getter kInstanceDefinition{"definition", instance_definition};
constexpr py::Getter kInstanceXml{"xml", instance_xml};
constexpr py::Getter kInstanceNodeId{"node_id", instance_node_id};
constexpr py::Function kInstanceApply{"apply($self, xml, id, level=0)\n--\n\n", instance_apply};
constexpr py::Function kInstanceRestart{"restart($self, start=1, level=0)\n--\n\n",
                                        instance_restart};

// Besides its getters, NumberingInstance has two methods: apply and restart.
PyMethodDef g_instance_methods[] = {
    py::method<kInstanceApply>(),
    py::method<kInstanceRestart>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_instance_getset[] = {
    py::getter<kInstanceId>(),
    py::getter<kInstanceDefinition>(),
    py::getter<kInstanceXml>(),
    py::getter<kInstanceNodeId>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_instance_slots[] = {
    {Py_tp_methods, g_instance_methods},
    {Py_tp_getset, g_instance_getset},
    py::boxed_dealloc_slot<NumberingInstance>(),
    {0, nullptr},
};

// As with Style, there is no Py_TPFLAGS_BASETYPE, and instances are created by the module
// functions below.
PyType_Spec g_instance_spec = {"quorvel._core.NumberingInstance",
                               sizeof(py::Boxed<NumberingInstance>), 0, Py_TPFLAGS_DEFAULT,
                               g_instance_slots};

PyTypeObject* instance_type() { return py::type_once(g_instance_type, g_instance_spec); }

// Argument `i` as Level values, copied: any sequence other than text (or
// bytes) whose items are all Level objects.
Result<std::vector<Level>> levels_argument(const py::Args& args, size_t i) {
    // str, bytes and bytearray are refused before the sequence check. They are sequences too, so
    // without this "abc" would be walked item by item.
    PyObject* object = args[i];
    PyTypeObject* type = level_type();
    if (!type) return std::unexpected(py::python_error());
    if (PyUnicode_Check(object) || PyBytes_Check(object) || PyByteArray_Check(object) ||
        !PySequence_Check(object))
        return std::unexpected(args.type_error(i, "a sequence of Level"));
    // PySequence_Fast yields a list or tuple. The items read below are borrowed and stay valid
    // while `items` holds it.
    Ref items = Ref::steal(PySequence_Fast(object, "expected a sequence"));
    if (!items) return std::unexpected(args.conversion_error(i));
    Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    std::vector<Level> out;
    out.reserve(static_cast<size_t>(count));
    // Any item that is not a Level makes the whole argument fail with the same type error; nothing
    // partial is returned.
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
        if (!PyObject_TypeCheck(item, type))
            return std::unexpected(args.type_error(i, "a sequence of Level"));
        // Each Level is copied under its shared borrow. For example, [Level(),
        // Level(format="lowerLetter")] gives two plain Level values that later attribute changes
        // cannot affect.
        out.push_back(TRY(level_value(item)));
    }
    return out;
}

// levels is fully copied before numbering_add runs, and the vector converts to the span it takes.
Result<Ref> numbering_add_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::vector<Level> levels = TRY(levels_argument(args, 1));
    NumberingInstance instance = TRY(numbering_add(*package, levels));
    return box_instance(std::move(instance));
}

// ident is read as a signed 64-bit integer. Range checks, such as against kMaxNumberingId, are
// left to numbering_get.
Result<Ref> numbering_get_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    int64_t ident = TRY(args.i64(1));
    NumberingInstance instance = TRY(numbering_get(*package, ident));
    return box_instance(std::move(instance));
}

// box_instance takes its argument by value, so each NumberingInstance is copied into its own
// Python object.
Result<Ref> numbering_items_body(PyObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    std::vector<NumberingInstance> instances = TRY(numbering_items(*package));
    return py::to_list(instances,
                       [](const NumberingInstance& instance) { return box_instance(instance); });
}

constexpr py::Function kNumberingAdd{"numbering_add(package, levels)\n--\n\n", numbering_add_body};
constexpr py::Function kNumberingGet{"numbering_get(package, ident)\n--\n\n", numbering_get_body};
constexpr py::Function kNumberingItems{"numbering_items(package)\n--\n\n", numbering_items_body};

// This table has no terminating entry; entries are looked up by name through py::find_function.
const PyMethodDef g_functions[] = {
    py::method<kStyleItems>(),   py::method<kStyleGet>(),       py::method<kStyleFind>(),
    py::method<kStyleAdd>(),     py::method<kNumberingItems>(), py::method<kNumberingGet>(),
    py::method<kNumberingAdd>(),
};

}  // namespace

// Returns nullptr for an unknown name, and also when creating a known type fails. In the latter
// case a Python error is pending.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "Style") == 0) return style_type();
    if (std::strcmp(name, "Level") == 0) return level_type();
    if (std::strcmp(name, "NumberingInstance") == 0) return instance_type();
    return nullptr;
}

// Looks up one of the seven module functions in g_functions by name.
const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace definitions::python

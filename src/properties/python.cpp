// Python classes of this folder: NativeProperties (core properties) and
// NativeSettings (flat document settings). Each holds the package handle
// alone and finds its part again on every call.
#include "registry.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "package/python.hpp"
#include "properties/core.hpp"
#include "properties/settings.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "xml/python.hpp"

namespace properties::python {
namespace {

using py::Ref;

// Type objects handed to py::type_once by class_type; null until a class is first requested.
PyTypeObject* g_properties_type = nullptr;
PyTypeObject* g_settings_type = nullptr;

// Both accessors assume `self` is the matching boxed type, which holds because each is used only
// in its own class's methods.
const Properties& properties_of(PyObject* self) { return py::unbox<Properties>(self); }
const Settings& settings_of(PyObject* self) { return py::unbox<Settings>(self); }

// Each string becomes a Python str, and the first failing conversion fails the whole list.
Result<Ref> to_str_list(const std::vector<std::string>& texts) {
    return py::to_list(texts, [](const std::string& text) { return py::to_str(text); });
}

// ---- NativeProperties ----

Result<Ref> properties_new(PyTypeObject* type, const py::Args& args) {
    // Argument 0 must be a package object. Properties is built from a copy of that package handle,
    // so no part is looked up until a method runs.
    const package::Package* package = TRY(package::python::argument(args, 0));
    return py::box<Properties>(type, Properties(*package));
}

Result<Ref> properties_get(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    // Errors from the core-properties logic, such as Missing for an unknown name or absent
    // element, pass straight back to Python.
    std::string value = TRY(properties_of(self).get(name));
    return py::to_str(value);
}

Result<Ref> properties_set(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    // Both arguments must be str. A non-str value is refused by args.str before the package is
    // touched.
    std::string_view value = TRY(args.str(1));
    TRY(properties_of(self).set(name, value));
    return Ref::none();
}

Result<Ref> properties_keys(PyObject* self, const py::Args&) {
    std::vector<std::string> keys = TRY(properties_of(self).keys());
    // Names come back in document order, filtered as Properties::keys does.
    return to_str_list(keys);
}

Result<Ref> properties_remove(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    // Removing an absent property fails rather than doing nothing.
    TRY(properties_of(self).remove(name));
    return Ref::none();
}

// Each doc string opens with "signature\n--\n\n", the form CPython reads as the text signature of
// a callable. `$self` marks the bound argument.
constexpr py::Constructor kPropertiesNew{"NativeProperties(package)\n--\n\n", properties_new};
constexpr py::Function kPropertiesGet{"get($self, name)\n--\n\n", properties_get};
constexpr py::Function kPropertiesSet{"set($self, name, value)\n--\n\n", properties_set};
constexpr py::Function kPropertiesKeys{"keys($self)\n--\n\n", properties_keys};
constexpr py::Function kPropertiesRemove{"remove($self, name)\n--\n\n", properties_remove};

// Null-terminated method table, as Python's type machinery requires.
PyMethodDef g_properties_methods[] = {
    py::method<kPropertiesGet>(),    py::method<kPropertiesSet>(),   py::method<kPropertiesKeys>(),
    py::method<kPropertiesRemove>(), {nullptr, nullptr, 0, nullptr},
};

// The class doc is the constructor's signature doc. The dealloc slot destroys the boxed Properties
// along with the object.
PyType_Slot g_properties_slots[] = {
    {Py_tp_doc, const_cast<char*>(kPropertiesNew.doc)},
    py::constructor_slot<kPropertiesNew>(),
    {Py_tp_methods, g_properties_methods},
    py::boxed_dealloc_slot<Properties>(),
    {0, nullptr},
};

// The instance size is that of the box holding a Properties. Without Py_TPFLAGS_BASETYPE, the
// class cannot be subclassed from Python.
PyType_Spec g_properties_spec = {"quorvel._core.NativeProperties", sizeof(py::Boxed<Properties>), 0,
                                 Py_TPFLAGS_DEFAULT, g_properties_slots};

// ---- NativeSettings ----

// The value of `set`: a bool (Bool), else a str (Text); anything else is a
// TypeError listing why each variant refused it.
Result<SettingValue> setting_value(const py::Args& args, size_t i) {
    PyObject* object = args[i];
    // A bool is tested first and read by identity with Py_True. An int, a None or a bytes value
    // falls through to the TypeError.
    if (PyBool_Check(object)) return SettingValue::boolean(object == Py_True);
    if (PyUnicode_Check(object)) return SettingValue::of_text(std::string(TRY(args.str(i))));
    // The message names the rejected object's type once for each variant that refused it.
    std::string type = Py_TYPE(object)->tp_name;
    std::string message =
        "failed to extract enum SettingValue ('Bool | Text')\n- variant Bool (Bool): TypeError: '" +
        type + "' object is not an instance of 'bool'\n- variant Text (Text): TypeError: '" + type +
        "' object is not an instance of 'str'";
    // The Python exception is set before the failure is returned, so the caller's error carries
    // this message and the argument position `i`.
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return std::unexpected(args.conversion_error(i));
}

Result<Ref> settings_new(PyTypeObject* type, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    // Same pattern as properties_new: the package handle is copied into a Settings value.
    return py::box<Settings>(type, Settings(*package));
}

Result<Ref> settings_get(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    SettingValue value = TRY(settings_of(self).get(name));
    // A setting decoded as a boolean comes back as a Python bool. Every other setting comes back
    // as its stored text.
    if (value.flag) return Ref::boolean(*value.flag);
    return py::to_str(value.text);
}

Result<Ref> settings_set(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    // The value is converted before any settings work, so a wrong Python type fails without
    // touching the package.
    SettingValue value = TRY(setting_value(args, 1));
    TRY(settings_of(self).set(name, value));
    return Ref::none();
}

Result<Ref> settings_keys(PyObject* self, const py::Args&) {
    // Only names of known settings are listed; see Settings::keys.
    std::vector<std::string> keys = TRY(settings_of(self).keys());
    return to_str_list(keys);
}

Result<Ref> settings_remove(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    // Removing a setting that is not present fails rather than doing nothing.
    TRY(settings_of(self).remove(name));
    return Ref::none();
}

// Reading this attribute creates the settings part when it is missing, because Settings::root
// always creates. The returned wrapper shares the part's tree.
Result<Ref> settings_root(PyObject* self) {
    xml::Xml handle = TRY(settings_of(self).root());
    return xml::python::wrap(std::move(handle));
}

constexpr py::Constructor kSettingsNew{"NativeSettings(package)\n--\n\n", settings_new};
constexpr py::Function kSettingsGet{"get($self, name)\n--\n\n", settings_get};
constexpr py::Function kSettingsSet{"set($self, name, value)\n--\n\n", settings_set};
constexpr py::Function kSettingsKeys{"keys($self)\n--\n\n", settings_keys};
constexpr py::Function kSettingsRemove{"remove($self, name)\n--\n\n", settings_remove};
// Exposed as the read-only attribute `root`, with no setter.
constexpr py::Getter kSettingsRoot{"root", settings_root};

PyMethodDef g_settings_methods[] = {
    py::method<kSettingsGet>(),    py::method<kSettingsSet>(),     py::method<kSettingsKeys>(),
    py::method<kSettingsRemove>(), {nullptr, nullptr, 0, nullptr},
};

// Null-terminated getter table.
PyGetSetDef g_settings_getset[] = {py::getter<kSettingsRoot>(),
                                   {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Like the NativeProperties slots, with the getter table added for `root`.
PyType_Slot g_settings_slots[] = {
    {Py_tp_doc, const_cast<char*>(kSettingsNew.doc)},
    py::constructor_slot<kSettingsNew>(),
    {Py_tp_methods, g_settings_methods},
    {Py_tp_getset, g_settings_getset},
    py::boxed_dealloc_slot<Settings>(),
    {0, nullptr},
};

PyType_Spec g_settings_spec = {"quorvel._core.NativeSettings", sizeof(py::Boxed<Settings>), 0,
                               Py_TPFLAGS_DEFAULT, g_settings_slots};

}  // namespace

// Matches exact class names only. For any other name it returns null without setting an exception,
// so the lookup can move on to other areas.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "NativeProperties") == 0)
        return py::type_once(g_properties_type, g_properties_spec);
    if (std::strcmp(name, "NativeSettings") == 0)
        return py::type_once(g_settings_type, g_settings_spec);
    return nullptr;
}

// This area registers no module-level functions.
const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace properties::python

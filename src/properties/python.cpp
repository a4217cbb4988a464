// Python classes of this folder: NativeProperties (core properties) and
// NativeSettings (flat document settings). Each holds the package handle
// alone and finds its part again on every call.
#include "registry.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "package/python.hpp"
#include "properties/core.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"

namespace properties::python {
namespace {

using py::Ref;

PyTypeObject* g_properties_type = nullptr;

const Properties& properties_of(PyObject* self) { return py::unbox<Properties>(self); }

Result<Ref> to_str_list(const std::vector<std::string>& texts) {
    return py::to_list(texts, [](const std::string& text) { return py::to_str(text); });
}

// ---- NativeProperties ----

Result<Ref> properties_new(PyTypeObject* type, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    return py::box<Properties>(type, Properties(*package));
}

Result<Ref> properties_get(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    std::string value = TRY(properties_of(self).get(name));
    return py::to_str(value);
}

Result<Ref> properties_set(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    std::string_view value = TRY(args.str(1));
    TRY(properties_of(self).set(name, value));
    return Ref::none();
}

Result<Ref> properties_keys(PyObject* self, const py::Args&) {
    std::vector<std::string> keys = TRY(properties_of(self).keys());
    return to_str_list(keys);
}

Result<Ref> properties_remove(PyObject* self, const py::Args& args) {
    std::string_view name = TRY(args.str(0));
    TRY(properties_of(self).remove(name));
    return Ref::none();
}

constexpr py::Constructor kPropertiesNew{"NativeProperties(package)\n--\n\n", properties_new};
constexpr py::Function kPropertiesGet{"get($self, name)\n--\n\n", properties_get};
constexpr py::Function kPropertiesSet{"set($self, name, value)\n--\n\n", properties_set};
constexpr py::Function kPropertiesKeys{"keys($self)\n--\n\n", properties_keys};
constexpr py::Function kPropertiesRemove{"remove($self, name)\n--\n\n", properties_remove};

PyMethodDef g_properties_methods[] = {
    py::method<kPropertiesGet>(),    py::method<kPropertiesSet>(),   py::method<kPropertiesKeys>(),
    py::method<kPropertiesRemove>(), {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_properties_slots[] = {
    {Py_tp_doc, const_cast<char*>(kPropertiesNew.doc)},
    py::constructor_slot<kPropertiesNew>(),
    {Py_tp_methods, g_properties_methods},
    py::boxed_dealloc_slot<Properties>(),
    {0, nullptr},
};

PyType_Spec g_properties_spec = {"quorvel._core.NativeProperties", sizeof(py::Boxed<Properties>), 0,
                                 Py_TPFLAGS_DEFAULT, g_properties_slots};

}  // namespace

PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "NativeProperties") == 0)
        return py::type_once(g_properties_type, g_properties_spec);
    return nullptr;
}

const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace properties::python

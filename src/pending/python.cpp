// Functions whose behaviour lands with a later subsystem. They are
// registered with their final names and text signatures, so the module's
// surface is complete; calling one parses its arguments as the real one will
// and then raises NotImplementedError. Each area that builds one of them
// removes it from here. Every class is built.
#include "registry.hpp"

#include <string>

#include "py/entry.hpp"

namespace pending::python {
namespace {

Result<py::Ref> not_built(PyObject*, const py::Args& args) {
    return std::unexpected(
        Error::unsupported(args.function() + "() is not available in this build yet"));
}

#define FUNCTION(id, doc) constexpr py::Function id{doc "\n--\n\n", not_built};
FUNCTION(kImportContent,
         "import_content(source, elements, destination, parent, parent_id, index=None)")
#undef FUNCTION

const PyMethodDef g_functions[] = {
    py::method<kImportContent>(),
};

}  // namespace

PyTypeObject* class_type(const char*) { return nullptr; }

const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace pending::python

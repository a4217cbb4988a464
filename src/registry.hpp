// What each area contributes to the module's registration. module.cpp asks
// the areas in turn for each name of its fixed order; the first that knows
// the name provides it. An area returns null (without an exception) for a
// name it does not know.
#pragma once

#include <Python.h>

#define QUORVEL_AREA_REGISTRY(area)                                       \
    namespace area::python {                                              \
    /* The class registered as `name`; null with an exception set when */ \
    /* creating it failed, null without one when the area lacks it. */    \
    PyTypeObject* class_type(const char* name);                           \
    const PyMethodDef* function(const char* name);                        \
    }

QUORVEL_AREA_REGISTRY(xml)
QUORVEL_AREA_REGISTRY(package)
QUORVEL_AREA_REGISTRY(schema)
QUORVEL_AREA_REGISTRY(package_schema)
QUORVEL_AREA_REGISTRY(xsd)
QUORVEL_AREA_REGISTRY(text)
QUORVEL_AREA_REGISTRY(links)
QUORVEL_AREA_REGISTRY(tables)
QUORVEL_AREA_REGISTRY(revisions)
QUORVEL_AREA_REGISTRY(definitions)
QUORVEL_AREA_REGISTRY(properties)
QUORVEL_AREA_REGISTRY(footnotes)
QUORVEL_AREA_REGISTRY(compare)
QUORVEL_AREA_REGISTRY(importing)
QUORVEL_AREA_REGISTRY(comments)

#undef QUORVEL_AREA_REGISTRY

// Methods that an area adds to a class of a lower layer, because their
// bodies need the area (see package::python::add_method); false with an
// exception set on failure. Called by the module's exec step before it
// creates the classes.
namespace package_schema::python {
bool add_methods();  // Package.set_custom_xml
}
namespace images::python {
bool add_methods();  // Part.add_image
}

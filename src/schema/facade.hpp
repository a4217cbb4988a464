// Facade data: the element types and enumerations of the schema data
// (data.hpp) in the plain shape from which the Python package builds its
// typed element and enumeration classes. Every text is a view into the
// compact schema image (image.hpp), which lives as long as the process; each
// call walks its records anew, in the key order of the schema data.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace schema {

using TextPair = std::pair<std::string_view, std::string_view>;

// One element type that is not abstract.
struct FacadeType {
    std::string_view type_id;     // "w:CT_P/w:p"
    std::string_view prefix;      // of the element's qualified name: "w"
    std::string_view class_name;  // "Paragraph"
    bool is_text = false;
    std::vector<TextPair> attributes;  // (property name, value type), in data order
};

// One enumeration.
struct FacadeEnum {
    std::string_view full_name;     // "DocumentFormat.OpenXml.Wordprocessing.JustificationValues"
    std::string_view prefix;        // of its simple type: "w"
    std::string_view name;          // "JustificationValues"
    std::vector<TextPair> members;  // (member name, value), in data order
};

// Every non-abstract type in byte order of its type id. A `types` table
// that is not an object is a broken build (panics).
std::vector<FacadeType> facade_types();

// Every enumeration in byte order of its qualified name. An `enums` table
// that is not an object is a broken build (panics).
std::vector<FacadeEnum> facade_enums();

}  // namespace schema

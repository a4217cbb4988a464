// Declared parts: the part of a class (a key of the schema data's `parts`
// table) that the main document part reaches by the class's relationship
// type, checked against the class's content type and root element, and
// created on demand with a free name, an empty root and the relationship.
// Every operation runs with the package mutex held by its caller; a part's
// tree read access is taken inside it (package first, then tree). Builds on
// the part index (part_index.hpp) and the package (package/package.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "package/package.hpp"
#include "package_schema/part_index.hpp"

namespace package_schema {

// The `parts` entry of a class; Invalid "Unknown declared part {}" when the
// schema data has none.
Result<PartClass> declared_class(std::string_view part_class);

// The stored name of the declared part of the class, creating it when
// `create` is set and the main part has no relationship of the class's type;
// none only when `create` is off and there is no such relationship. A part
// created here stays when its later structure check fails.
Result<std::optional<std::string>> declared_uri(package::PackageData& data,
                                                std::string_view part_class, bool create);

// Adds a part of the class beside `main` under the first free name (stem,
// then stem1, stem2, ... ignoring letter case) holding an empty `root`
// element, and relates `main` to it. The relationship is checked before the
// part is added, so a refused relationship leaves nothing behind.
Result<std::string> create_declared(package::PackageData& data, std::string_view main,
                                    const PartClass& entry, ElementName root);

}  // namespace package_schema

// Custom XML data items: a payload part of the caller's vocabulary with a
// small properties part naming its item id (and optionally its schema),
// related from the main document part. Setting an item replaces the payload
// of the item with the same id (compared without regard to letter case) or
// adds a new item under the first free number. Relationship types, the
// properties content type and the `ds` namespace come from the schema data.
// Runs with the package mutex held by its caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "package/package.hpp"

namespace package_schema {

// The stored name of the item part that now holds `data`.
Result<std::string> set_custom_xml(package::PackageData& data, std::string_view item_id,
                                   std::string_view bytes,
                                   std::optional<std::string_view> schema_uri);

}  // namespace package_schema

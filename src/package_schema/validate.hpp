// Package validation: the relationship graph checked against the part rules
// of the schema data, the structure and root element of every checkable
// part, the integrity of every archive entry not otherwise read, and a
// document analysis of every part it could load, merged into one package
// report. Runs with the package mutex held by its caller; changes no part
// content (the parts it parses stay among the package's loaded trees).
#pragma once

#include <string_view>

#include "error.hpp"
#include "package/package.hpp"
#include "package_schema/part_index.hpp"
#include "schema/analysis.hpp"

namespace package_schema {

inline constexpr std::string_view kStrictPrefix = "http://purl.oclc.org/ooxml/";
inline constexpr std::string_view kPayloadSizeMessage = "ZIP payload size does not match its index";

// The package report as a JSON value. `xsd` validates each analysed tree.
Result<Json> validate(package::PackageData& package, std::string_view target, schema::XsdCheck xsd);

}  // namespace package_schema

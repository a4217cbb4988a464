// Part names: the one grammar every part name satisfies, resolution of an
// internal relationship's target against its source, and the mapping between
// a source and the name of its relationship part. Pure functions of their
// text arguments; whether a part exists is the part store's question
// (package.hpp). Also the two helpers by which the package module makes its
// errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace package {

inline constexpr std::string_view kContentTypesName = "/[Content_Types].xml";
inline constexpr std::string_view kPackageRelsName = "/_rels/.rels";

// Checks that `name` is a part name (or exactly "/[Content_Types].xml").
Result<void> part_uri(std::string_view name);

// Resolves a relationship target as written against its source (a part name
// or "/"), giving the part name it denotes.
Result<std::string> resolve_target(std::string_view source, std::string_view target);

// The name of the relationship part of `source` (a part name or "/").
Result<std::string> rels_uri(std::string_view source);

// The source whose relationship part `name` is, letter case as in `name`;
// none when `name` names no relationship part.
std::optional<std::string> rels_source(std::string_view name);

// True for "/[Content_Types].xml" (exactly) and for relationship parts.
bool is_metadata(std::string_view name);

// The context the package layer puts in front of every error of the archive
// reader or writer.
inline constexpr std::string_view kZipContext = "Invalid or unsupported ZIP archive: ";
// An error of the archive reader or writer, or an input/output error.
Error zip_error(std::string_view description);

}  // namespace package

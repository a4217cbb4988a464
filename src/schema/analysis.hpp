// Document analysis: one tree checked against the schema data for one
// Office version target (types, versions, attributes, content models,
// character data, markup compatibility, semantic constraints), then handed
// to XSD validation, ending in the analysis report (report.hpp). The tree is
// only read. XSD validation sits in a higher layer and is passed in.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "schema/data.hpp"
#include "schema/semantic.hpp"
#include "xml/xml.hpp"

namespace schema {

// Validates `document` against the XSD set at `target`, appending issues and
// gaps; returns the number of roots validated.
using XsdCheck = Result<size_t> (*)(const xml::Document& document, std::string_view target,
                                    GapSet& gaps, Json& issues);

// Part reference text -> the tree it names.
using Dependencies = std::map<std::string, xml::Xml, std::less<>>;

// Read-locks `xml` and every dependency (each distinct tree once), then runs
// analyze_document.
Result<Json> analyze_tree(const xml::Xml& xml, std::string_view target,
                          const Dependencies& dependencies, const RelationshipMap* relationships,
                          bool complete_dependencies, XsdCheck xsd);

// The analysis of a tree whose lock (and its dependencies' locks) the
// caller holds.
Result<Json> analyze_document(const xml::Document& document, std::string_view target,
                              const DocumentMap& dependencies, const RelationshipMap* relationships,
                              bool complete_dependencies, XsdCheck xsd);

}  // namespace schema

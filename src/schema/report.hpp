// Issue records, coverage records and the analysis report of validation,
// and the one writer that turns a report into JSON text. Every object is a
// nlohmann object (a std::map), so keys come out in byte order at every
// level; the text is compact and writes non-ASCII characters as themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "schema/data.hpp"
#include "xml/document.hpp"

namespace schema {

inline constexpr std::string_view kSeverity = "error";

// One finding: `expected` and `actual` are taken as given, `provenance`
// is copied.
Json issue(std::string_view rule_id, std::string_view category, xml::NodeId node, Json expected,
           Json actual, const Json& provenance);
// The schema family's form: category "schema".
Json issue(Json rule_id, Json expected, Json actual, const Json& provenance, xml::NodeId node);

// What one analysis run gathers besides its issues.
struct Coverage {
    GapSet gaps;
    Json skipped_regions = Json::array();
    uint32_t schema_nodes_checked = 0;
    uint32_t semantic_checks = 0;
    size_t xsd_roots_checked = 0;
};

// The gap set as a JSON array in byte order.
Json gap_array(const GapSet& gaps);

// {"coverage", "issues", "source", "target"}.
Json analysis_report(Json issues, const Coverage& coverage, std::string_view target);

// The schema data's top-level `source`, or null.
Json schema_source();

// Compact JSON text: no white space, sorted keys, non-ASCII as itself,
// invalid UTF-8 replaced by U+FFFD.
std::string to_text(const Json& value);

}  // namespace schema

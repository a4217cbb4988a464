/*
 * Builds the JSON records of validation. Both issue overloads call record, which fills the same
 * seven keys and fixes severity to kSeverity; the schema overload fixes the category to "schema"
 * and takes the node last. analysis_report nests a coverage object next to the issues, the data's
 * source section and the target. to_text is the single place these objects become text.
 */
#include "schema/report.hpp"

#include <utility>

namespace schema {

namespace {

Json record(Json rule_id, std::string_view category, xml::NodeId node, Json expected, Json actual,
            const Json& provenance) {
    Json out = Json::object();
    out["rule_id"] = std::move(rule_id);
    out["category"] = category;
    out["severity"] = kSeverity;
    out["node"] = node;
    out["expected"] = std::move(expected);
    out["actual"] = std::move(actual);
    out["rule_provenance"] = provenance;
    return out;
}

}  // namespace

Json issue(std::string_view rule_id, std::string_view category, xml::NodeId node, Json expected,
           Json actual, const Json& provenance) {
    return record(rule_id, category, node, std::move(expected), std::move(actual), provenance);
}

Json issue(Json rule_id, Json expected, Json actual, const Json& provenance, xml::NodeId node) {
    return record(std::move(rule_id), "schema", node, std::move(expected), std::move(actual),
                  provenance);
}

Json gap_array(const GapSet& gaps) {
    Json array = Json::array();
    for (const std::string& gap : gaps) array.push_back(gap);
    return array;
}

// Reads the data's "source" section through section().
Json schema_source() { return section("source"); }

Json analysis_report(Json issues, const Coverage& coverage, std::string_view target) {
    Json record = Json::object();
    // `complete` is false in every report, whatever the gap set holds.
    record["complete"] = false;
    record["gaps"] = gap_array(coverage.gaps);
    record["schema_nodes_checked"] = coverage.schema_nodes_checked;
    record["semantic_checks"] = coverage.semantic_checks;
    record["skipped_regions"] = coverage.skipped_regions;
    record["xsd_roots_checked"] = coverage.xsd_roots_checked;
    Json report = Json::object();
    report["coverage"] = std::move(record);
    report["issues"] = std::move(issues);
    report["source"] = schema_source();
    report["target"] = target;
    return report;
}

std::string to_text(const Json& value) {
    // An indent of -1 gives compact output, and ensure_ascii false keeps non-ASCII characters as
    // they are. The replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace schema

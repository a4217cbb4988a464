#include "schema/report.hpp"

#include <utility>

namespace schema {

Json issue(std::string_view rule_id, std::string_view category, xml::NodeId node, Json expected,
           Json actual, const Json& provenance) {
    Json record = Json::object();
    record["rule_id"] = rule_id;
    record["category"] = category;
    record["severity"] = kSeverity;
    record["node"] = node;
    record["expected"] = std::move(expected);
    record["actual"] = std::move(actual);
    record["rule_provenance"] = provenance;
    return record;
}

Json issue(Json rule_id, Json expected, Json actual, const Json& provenance, xml::NodeId node) {
    Json record = Json::object();
    record["rule_id"] = std::move(rule_id);
    record["category"] = "schema";
    record["severity"] = kSeverity;
    record["node"] = node;
    record["expected"] = std::move(expected);
    record["actual"] = std::move(actual);
    record["rule_provenance"] = provenance;
    return record;
}

Json gap_array(const GapSet& gaps) {
    Json array = Json::array();
    for (const std::string& gap : gaps) array.push_back(gap);
    return array;
}

Json schema_source() {
    const Json* source = member(schema(), "source");
    return source ? *source : Json();
}

Json analysis_report(Json issues, const Coverage& coverage, std::string_view target) {
    Json record = Json::object();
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
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace schema

/*
 * Validates a package against a target in four phases that share one State. relationships_phase
 * checks each visited part's relationships against its class's permits, structure_phase loads the
 * XML parts of known classes and checks their root elements, archive_phase checks the ZIP
 * payloads, and analysis_phase runs schema::analyze_tree on every part that structure_phase kept.
 * Each phase appends issues, incomplete-dependency records and gaps. structure_phase relies on the
 * content-type failures that relationships_phase records, and analysis_phase needs the trees that
 * structure_phase stores. validate then builds the report object from the State.
 */
#include "package_schema/validate.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "package_schema/stories.hpp"
#include "schema/report.hpp"
#include "schema/targets.hpp"

namespace package_schema {
namespace {

using schema::GapSet;
using schema::member;
using schema::text_of;

// The state one validation call builds up.
struct State {
    std::string_view target;
    // The target's rank; present compares each class's Version against it, and it stays 0 when the
    // target has no rank.
    uint8_t target_rank = 0;
    Json issues = Json::array();
    Json incomplete = Json::array();
    // Parts whose content type failed a fixed-content check; structure_phase leaves them
    // unchecked.
    std::set<std::string, std::less<>> content_type_failures;
    GapSet gaps;
    // Parts whose trees structure_phase loaded, in walk order; analysis_phase analyses exactly
    // these.
    std::vector<std::string> scope;
    // The loaded tree for each part name, also searched when resolving constraint dependencies.
    std::map<std::string, xml::Xml, std::less<>> analysable;
    Json regions = Json::array();
    uint64_t schema_nodes = 0;
    uint64_t semantic_checks = 0;
    uint64_t xsd_roots = 0;
};

const Json kNull;

bool flag(const Json* object, std::string_view key) {
    const Json* value = object ? member(*object, key) : nullptr;
    // True only when the key holds boolean true; a null object, a missing key and a non-boolean
    // value all count as false.
    return value && value->is_boolean() && value->get<bool>();
}

// Whether a class object exists at the target (no Version: always).
bool present(const State& state, const Json* object) {
    if (!object) return true;
    // A Version that rank cannot place makes the class absent, and so does a Version ranked above
    // target_rank.
    std::optional<uint8_t> version = schema::rank(text_of(*object, "Version"));
    return version && *version <= state.target_rank;
}

Json class_provenance(const Entry& entry) {
    // A part without a class gives the path data/parts/None.json.
    return Json{{"path", "data/parts/" +
                             std::string(entry.part_class ? *entry.part_class : "None") + ".json"}};
}

Json package_issue(const State& state, std::string_view part_uri, std::string_view rule_id,
                   Json expected, Json actual, Json provenance) {
    Json record = Json::object();
    record["rule_id"] = rule_id;
    record["category"] = "package";
    record["severity"] = schema::kSeverity;
    // Package issues are not tied to an XML node.
    record["node"] = nullptr;
    record["part_uri"] = part_uri;
    record["target"] = state.target;
    record["expected"] = std::move(expected);
    record["actual"] = std::move(actual);
    record["rule_provenance"] = std::move(provenance);
    return record;
}

Json package_issue(const State& state, const Entry& entry, std::string_view rule_id, Json expected,
                   Json actual) {
    return package_issue(state, entry.part, rule_id, std::move(expected), std::move(actual),
                         class_provenance(entry));
}

const Json& parts_table() { return schema::section("parts"); }

// The `Children` item of the source class and the `parts` entry of the class
// a permit leads to, as the schema data holds them.
struct PermitData {
    const Json* item = nullptr;
    const Json* child = nullptr;
};

PermitData permit_data(const Json& parts, std::optional<std::string_view> part_class,
                       const Permit& permit) {
    // The child class's entry is looked up by the permit's child_class and is null when the schema
    // data lacks it.
    PermitData out{nullptr, member(parts, permit.child_class)};
    const Json* entry = member(parts, part_class.value_or(""));
    const Json* children = entry ? member(*entry, "Children") : nullptr;
    // The item is taken by the permit's stored index only when the source class has a Children
    // array long enough; otherwise it stays null and every flag read from it is false.
    if (children && children->is_array() && permit.item < children->size())
        out.item = &(*children)[permit.item];
    return out;
}

constexpr std::string_view kReferenceOpen = "document('Part:";
constexpr std::string_view kReferenceClose = "')";

// Every class reference written as document('Part:...') in a semantic
// constraint's test, gathered once per process.
const std::unordered_set<std::string_view>& part_references() {
    // Built by the first caller; the views point into the schema section's texts.
    static const std::unordered_set<std::string_view> references = [] {
        std::unordered_set<std::string_view> out;
        const Json& semantics = schema::section("semantics");
        if (!semantics.is_array()) return out;
        for (const Json& constraint : semantics) {
            std::string_view test = text_of(constraint, "Test");
            // Only the first document('Part:...') in each test is taken, and a test whose
            // reference is never closed adds nothing; for example, document('Part:../X') adds
            // ../X.
            size_t open = test.find(kReferenceOpen);
            if (open == std::string_view::npos) continue;
            size_t start = open + kReferenceOpen.size();
            size_t close = test.find(kReferenceClose, start);
            if (close == std::string_view::npos) continue;
            out.insert(test.substr(start, close - start));
        }
        return out;
    }();
    return references;
}

Result<void> relationships_phase(State& state, const std::vector<Entry>& entries,
                                 const package::PackageData& package) {
    const Json& parts = parts_table();
    for (const Entry& entry : entries) {
        // The permits of the part's class, keyed by transitional relationship type.
        const PermitMap& table = rules(entry.part_class);
        std::unordered_map<std::string_view, uint64_t> counts;
        for (const Json& record : entry.errors) {
            state.incomplete.push_back(record);
            const Json* target = member(record, "target");
            // Records with a target are unresolved relationships, and records without one are
            // unreadable relationship parts.
            bool has_target = target && !target->is_null();
            state.issues.push_back(
                package_issue(state, entry, has_target ? "relationship-target" : "relationship-xml",
                              "readable internal relationships", record));
        }
        for (const RelatedPart& related : entry.related) {
            // External and unresolved relationships are not checked here.
            if (!related.part) continue;
            auto permit = table.find(related.type);
            if (permit != table.end()) {
                PermitData permitted = permit_data(parts, entry.part_class, permit->second);
                // A permit whose child class is absent at the target is skipped completely: it is
                // not counted, not checked and not reported as not allowed.
                if (!present(state, permitted.child)) continue;
                ++counts[permit->first];
                // A failure to read the content type ends the validation.
                std::string content_type = TRY(package.content_type(*related.part));
                // Only items flagged HasFixedContent need an exact content-type match, and a
                // missing or non-string expected type always fails that check.
                if (flag(permitted.item, "HasFixedContent")) {
                    const Json* fixed =
                        permitted.child ? member(*permitted.child, "ContentType") : nullptr;
                    if (!fixed || !fixed->is_string() ||
                        fixed->get_ref<const std::string&>() != content_type) {
                        state.issues.push_back(package_issue(
                            state, entry, "part-content-type", fixed ? *fixed : Json(),
                            Json{{"part_uri", *related.part}, {"content_type", content_type}}));
                        state.content_type_failures.insert(*related.part);
                    }
                }
            } else if (entry.part_class && parts.is_object()) {
                for (const auto& [name, object] : parts.items()) {
                    if (text_of(object, "RelationshipType") != related.type ||
                        !present(state, &object))
                        continue;
                    state.issues.push_back(package_issue(
                        state, entry, "part-not-allowed",
                        "a permitted " + std::string(*entry.part_class) + " relationship",
                        Json{{"id", related.id},
                             {"type", related.type},
                             {"target", related.target},
                             {"target_mode", related.target_mode},
                             {"part_uri", *related.part},
                             {"part_name",
                              related.part_class ? Json(*related.part_class) : Json()}}));
                    break;
                }
            }
        }
        // Ascending relationship type, so the order of these issues is fixed.
        std::map<std::string_view, const Permit*> ordered;
        for (const auto& [type, permit] : table) ordered.emplace(type, &permit);
        for (const auto& [type, permit] : ordered) {
            PermitData permitted = permit_data(parts, entry.part_class, *permit);
            if (!present(state, permitted.child)) continue;
            auto found = counts.find(type);
            uint64_t n = found == counts.end() ? 0 : found->second;
            // For example, two relationships of a type whose item lacks MaxOccursGreatThanOne give
            // part-cardinality with an actual value of 2.
            if (n > 1 && !flag(permitted.item, "MaxOccursGreatThanOne"))
                state.issues.push_back(package_issue(state, entry, "part-cardinality",
                                                     "at most one " + std::string(type), Json(n)));
            // A required type with no counted relationship gives part-required, including when all
            // its relationships are external.
            if (n == 0 && flag(permitted.item, "MinOccursIsNonZero"))
                state.issues.push_back(package_issue(state, entry, "part-required",
                                                     "at least one " + std::string(type), Json(0)));
        }
    }
    return {};
}

Result<void> structure_phase(State& state, const std::vector<Entry>& entries,
                             package::PackageData& package) {
    const Json& parts = parts_table();
    for (const Entry& entry : entries) {
        // The package root has no XML of its own.
        if (entry.part == "/") continue;
        const Json* object = member(parts, entry.part_class ? *entry.part_class : "");
        // A part whose class is absent at the target, or whose content type failed, is recorded as
        // unchecked and is not loaded; a part with no class entry passes present and reaches the
        // next test.
        if (!present(state, object) || state.content_type_failures.contains(entry.part)) {
            state.gaps.emplace("unchecked-part:" + entry.part);
            continue;
        }
        // No class entry: the part is recorded as opaque.
        if (!object) {
            state.gaps.emplace("opaque-part:" + entry.part);
            continue;
        }
        const Json* root = member(*object, "Root");
        const Json* root_element = member(*object, "RootElement");
        // Classes declaring neither Root nor RootElement are not loaded; they are neither gaps nor
        // in scope.
        if ((!root || root->is_null()) && (!root_element || root_element->is_null())) continue;
        Result<xml::Xml> loaded = package.load_xml(entry.part);
        // Unparseable XML is both an issue and an incomplete dependency, which later marks
        // analysis as not complete.
        if (!loaded) {
            const std::string& message = loaded.error().message;
            state.incomplete.push_back(Json{{"part_uri", entry.part}, {"error", message}});
            state.issues.push_back(
                package_issue(state, entry, "part-xml", "well-formed XML", Json(message)));
            continue;
        }
        {
            xml::XmlRead read = TRY(loaded->read());
            const xml::Document& document = read.document();
            xml::NodeId id = document.root();
            // A root that is gone or is not an element counts as a stale tree and ends the
            // validation.
            if (!document.live(id) || document.kind(id) != xml::NodeKind::Element)
                return std::unexpected(xml::stale());
            xml::NameView name = document.name(id);
            // No known root gives a gap, a root in a kStrictPrefix namespace gives a gap rather
            // than a mismatch, and only other mismatches become issues.
            Result<ElementName> expected = part_root(entry.part_class.value_or(""));
            if (!expected) {
                state.gaps.emplace("unknown-part-root:" + entry.part);
            } else if (name.uri.starts_with(kStrictPrefix)) {
                state.gaps.emplace("strict-part-root:" + entry.part);
            } else if (name.uri != expected->uri || name.local != expected->local) {
                state.issues.push_back(package_issue(state, entry, "part-root",
                                                     Json::array({expected->uri, expected->local}),
                                                     Json::array({name.uri, name.local})));
            }
        }
        // A part whose root mismatched is still kept for analysis.
        state.scope.push_back(entry.part);
        state.analysable.emplace(entry.part, std::move(*loaded));
    }
    return {};
}

void archive_phase(State& state, const package::PackageData& package) {
    std::vector<std::pair<std::string, std::string>> failures;
    const package::zip::Archive& archive = package.archive();
    const auto& list = archive.entries();
    for (size_t i = 0; i < list.size(); ++i) {
        const package::zip::Entry& entry = list[i];
        // An entry whose data offset cannot be found is reported by its position, as in "ZIP entry
        // 3", and is not read.
        if (!archive.data_offset(entry)) {
            failures.emplace_back(
                "ZIP entry " + std::to_string(i),
                std::string(package::zip::describe(package::zip::ReadFault::Corrupt)));
            continue;
        }
        // Opening refuses names that are not UTF-8, so the stored name is
        // its own text.
        std::string name = "/" + std::string(entry.name);
        // Entries that as_read does not accept are skipped.
        if (!package.as_read(name)) continue;
        package::zip::ReadResult read = package::zip::read_entry(archive, entry);
        // A size fault gets kPayloadSizeMessage, and any other fault gets its describe text.
        if (read.fault == package::zip::ReadFault::Size)
            failures.emplace_back(name, std::string(kPayloadSizeMessage));
        else if (read.fault != package::zip::ReadFault::None)
            failures.emplace_back(name, std::string(package::zip::describe(read.fault)));
    }
    // Failures are gathered during the scan and reported afterwards, each as both an issue and an
    // incomplete dependency.
    for (auto& [name, message] : failures) {
        state.issues.push_back(package_issue(state, name, "archive-integrity",
                                             "readable payload with matching CRC and size",
                                             Json(message), Json{{"source", "ZIP"}}));
        state.incomplete.push_back(Json{{"part_uri", name}, {"error", message}});
    }
}

// The part a constraint's reference text names from `part`, if any.
std::optional<std::string> resolve_reference(
    std::string_view reference, const std::string& part, const std::vector<Entry>& entries,
    const std::unordered_map<std::string_view, size_t>& first) {
    // ".." names the first walked part, other than the package root, that has a resolved
    // relationship to `part`.
    if (reference == "..") {
        for (const Entry& entry : entries) {
            if (entry.part == "/") continue;
            for (const RelatedPart& related : entry.related)
                if (related.part && *related.part == part) return entry.part;
        }
        return std::nullopt;
    }
    if (reference == ".") return part;
    // Other references are paths of class names, starting at the package root with a leading slash
    // and at `part` otherwise; for example, /MainDocumentPart/StylesPart follows the first
    // relationship of "/" labelled MainDocumentPart, then that part's first relationship labelled
    // StylesPart.
    std::string current = reference.starts_with('/') ? std::string("/") : part;
    std::string_view rest = reference;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t end = rest.find('/', start);
        std::string_view segment =
            rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
        auto found = first.find(current);
        if (found == first.end()) return std::nullopt;
        const Entry& entry = entries[found->second];
        const RelatedPart* hit = nullptr;
        // An empty segment, as from "a//b" or a bare "/", matches nothing and the reference fails.
        if (!segment.empty())
            for (const RelatedPart& related : entry.related)
                if (related.part_class && *related.part_class == segment) {
                    hit = &related;
                    break;
                }
        // A matching relationship whose target did not resolve also fails the reference.
        if (!hit || !hit->part) return std::nullopt;
        current = *hit->part;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return current;
}

Result<void> analysis_phase(State& state, const std::vector<Entry>& entries, schema::XsdCheck xsd) {
    if (state.analysable.empty()) return {};
    // Analysis counts as complete only when no phase recorded an incomplete dependency and no
    // content type failed.
    bool complete = state.incomplete.empty() && state.content_type_failures.empty();
    std::unordered_map<std::string_view, size_t> first;
    // Visited parts are unique, so each part maps to its own entry's index.
    for (size_t i = 0; i < entries.size(); ++i) first.emplace(entries[i].part, i);
    for (const std::string& part : state.scope) {
        schema::Dependencies dependencies;
        // Every reference from any constraint is tried from every part, and only references that
        // resolve to a loaded tree become dependencies.
        for (std::string_view reference : part_references()) {
            std::optional<std::string> resolved =
                resolve_reference(reference, part, entries, first);
            if (!resolved) continue;
            auto tree = state.analysable.find(*resolved);
            if (tree != state.analysable.end()) dependencies.emplace(reference, tree->second);
        }
        schema::RelationshipMap relationships;
        auto entry = first.find(part);
        if (entry != first.end())
            for (const RelatedPart& related : entries[entry->second].related)
                relationships.insert_or_assign(related.id, related.type);
        // Every scope part was also stored in analysable, so at() finds it.
        Json report = TRY(schema::analyze_tree(state.analysable.at(part), state.target,
                                               dependencies, &relationships, complete, xsd));
        // Issues from the analysis are tagged with the part and target before they are merged.
        for (Json& record : report["issues"]) {
            record["part_uri"] = part;
            record["target"] = state.target;
            state.issues.push_back(std::move(record));
        }
        Json& coverage = report["coverage"];
        state.schema_nodes += coverage["schema_nodes_checked"].get<uint64_t>();
        state.semantic_checks += coverage["semantic_checks"].get<uint64_t>();
        state.xsd_roots += coverage["xsd_roots_checked"].get<uint64_t>();
        for (Json& region : coverage["skipped_regions"]) {
            region["part_uri"] = part;
            state.regions.push_back(std::move(region));
        }
        // Gaps reported by the analysis join the package gaps in the same set.
        for (const Json& gap : coverage["gaps"]) state.gaps.emplace(gap.get<std::string>());
    }
    return {};
}

}  // namespace

Result<Json> validate(package::PackageData& package, std::string_view target,
                      schema::XsdCheck xsd) {
    // An unknown target fails before any walking begins.
    TRY(schema::check_target(target));
    std::vector<Entry> entries = TRY(related_parts(package));
    State state;
    state.target = target;
    state.target_rank = schema::rank(target).value_or(0);
    // The phase order matters: content-type failures must be recorded before the structure check,
    // and trees must be loaded before analysis.
    TRY(relationships_phase(state, entries, package));
    TRY(structure_phase(state, entries, package));
    archive_phase(state, package);
    TRY(analysis_phase(state, entries, xsd));

    Json coverage = Json::object();
    coverage["complete"] = false;
    coverage["gaps"] = schema::gap_array(state.gaps);
    coverage["incomplete_dependencies"] = std::move(state.incomplete);
    coverage["schema_nodes_checked"] = state.schema_nodes;
    coverage["semantic_checks"] = state.semantic_checks;
    coverage["skipped_regions"] = std::move(state.regions);
    coverage["xsd_roots_checked"] = state.xsd_roots;
    Json scope = Json::object();
    scope["part_uris"] = state.scope;
    Json report = Json::object();
    report["coverage"] = std::move(coverage);
    report["issues"] = std::move(state.issues);
    report["scope"] = std::move(scope);
    report["source"] = schema::schema_source();
    report["target"] = target;
    return report;
}

}  // namespace package_schema

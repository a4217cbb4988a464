#include "schema/analysis.hpp"

#include <utility>
#include <vector>

#include "schema/effective.hpp"
#include "schema/index.hpp"
#include "schema/report.hpp"
#include "schema/targets.hpp"
#include "schema/typing.hpp"
#include "schema/values.hpp"

namespace schema {
namespace {

using xml::Document;
using xml::NodeId;

const Json kNull;
const Json kEmptyArray = Json::array();

// Run state of one analysis.
struct Run {
    const Document& document;
    std::string_view target;
    uint8_t target_rank = 0;
    Json issues = Json::array();
    Coverage coverage;
    SemanticContext semantics;
    std::unordered_map<std::string_view, const Json*> entries;  // type id -> type entry

    const Json& entry(std::string_view type_id) {
        auto found = entries.find(type_id);
        if (found != entries.end()) return *found->second;
        const Json* types = member(schema(), "types");
        const Json* value = types ? member(*types, type_id) : nullptr;
        if (!value) value = &kNull;
        entries.emplace(type_id, value);
        return *value;
    }
};

const Json& field(const Json& entry, std::string_view key) {
    const Json* value = member(entry, key);
    return value ? *value : kNull;
}

const Json& array_field(const Json& entry, std::string_view key) {
    const Json& value = field(entry, key);
    return value.is_array() ? value : kEmptyArray;
}

bool is_true(const Json& entry, std::string_view key) {
    const Json& value = field(entry, key);
    return value.is_boolean() && value.get<bool>();
}

std::string braced(std::string_view uri, std::string_view local) {
    std::string text = "{";
    text.append(uri).append("}").append(local);
    return text;
}

// Whether a declaration's QName names the attribute (uri, local).
bool declares(const Json& declaration, std::string_view uri, std::string_view local) {
    QualifiedName qname = split_qname(text_of(declaration, "QName"));
    return qname.local == local && namespace_uri(qname.prefix) == uri;
}

void check_attributes(Run& run, NodeId element, std::string_view type_id, const Json& entry) {
    const Document& document = run.document;
    const Json& provenance = field(entry, "source");
    const Json& declarations = array_field(entry, "attributes");
    for (const Json& declaration : declarations) {
        std::optional<uint8_t> version = rank(text_of(declaration, "Version"));
        if (!version || *version > run.target_rank) {
            QualifiedName qname = split_qname(text_of(declaration, "QName"));
            if (ignorable(document, element, namespace_uri(qname.prefix))) continue;
        }
        std::optional<std::string_view> value =
            attribute(document, element, text_of(declaration, "QName"));
        for (const std::string& code :
             check_attr(declaration, value, run.target, run.coverage.gaps))
            run.issues.push_back(issue(Json("attribute-" + code), declaration,
                                       value ? Json(*value) : Json(), provenance, element));
    }
    const Json& unresolved = field(entry, "unresolved_base");
    for (const xml::StoredAttribute& stored : document.attributes(element)) {
        xml::NameView name = document.name_of(stored.name);
        if (name.uri == xml::kXmlNamespace) continue;
        if (name.uri == kMarkupCompatibility) {
            if (name.local != "PreserveElements" && name.local != "PreserveAttributes" &&
                name.local != "Ignorable" && name.local != "MustUnderstand" &&
                name.local != "ProcessContent")
                run.coverage.gaps.emplace("mc:" + std::string(name.local));
            continue;
        }
        bool declared = false;
        for (const Json& declaration : declarations)
            if (declares(declaration, name.uri, name.local)) {
                declared = true;
                break;
            }
        if (declared || ignorable(document, element, name.uri)) continue;
        if (!unresolved.is_null()) {
            run.coverage.gaps.emplace("undeclared-attribute:" + std::string(type_id) + ":" +
                                      braced(name.uri, name.local));
        } else {
            run.issues.push_back(issue(Json("undeclared-attribute"), Json("declared attribute"),
                                       Json::array({name.uri, name.local}), provenance, element));
        }
    }
}

void check_content(Run& run, NodeId element, std::string_view type_id, const Json& entry,
                   const std::vector<NodeId>& children, const std::vector<TypeId>& types) {
    const Document& document = run.document;
    const Json& provenance = field(entry, "source");
    const SchemaIndex& index = schema_index();
    auto particle = index.particles.find(type_id);
    if (particle != index.particles.end()) {
        std::vector<MatchChild> list;
        list.reserve(children.size());
        for (size_t i = 0; i < children.size(); ++i)
            list.push_back({types[i].value_or(std::string_view()), document.name(children[i]).uri});
        uint64_t budget = kMatchBudget;
        GapSet gaps;
        std::vector<size_t> ends = particle->second.matches(
            list, 0, run.target_rank, document.name(element).uri, gaps, budget);
        bool matched = false;
        for (size_t end : ends) matched |= end == children.size();
        if (gaps.empty() && !matched) {
            Json actual = Json::array();
            for (const TypeId& type : types) actual.push_back(type ? Json(*type) : Json());
            run.issues.push_back(issue(Json("child-particle"), field(entry, "particle"),
                                       std::move(actual), provenance, element));
        }
        run.coverage.gaps.merge(gaps);
    } else if (!children.empty()) {
        if (!is_true(entry, "is_leaf") || !field(entry, "unresolved_base").is_null()) {
            run.coverage.gaps.emplace("missing-content-model:" + std::string(type_id));
        } else {
            Json actual = Json::array();
            for (NodeId child : children) actual.push_back(child);
            run.issues.push_back(issue(Json("leaf-child"), Json("no element children"),
                                       std::move(actual), provenance, element));
        }
    }
}

void check_text(Run& run, NodeId element, const Json& entry) {
    const Document& document = run.document;
    bool any_text = false;
    for (auto child = document.first_child(element); child && !any_text;
         child = document.next_sibling(*child))
        any_text = document.kind(*child) == xml::NodeKind::Text;
    const Json& validators = field(entry, "validators");
    const Json& list = validators.is_array() ? validators : kEmptyArray;
    bool text_type = is_true(entry, "is_text");
    // Without text children X is empty; an empty text can only fail a
    // validator, so elements without validators and text need no look.
    if (!any_text && list.empty()) return;
    std::string text;
    for (auto child = document.first_child(element); child; child = document.next_sibling(*child))
        if (document.kind(*child) == xml::NodeKind::Text) text.append(document.text(*child));
    const Json& provenance = field(entry, "source");
    if (!list.empty())
        for (const std::string& code :
             check_value("StringValue", list, text, run.target, run.coverage.gaps))
            run.issues.push_back(
                issue(Json("element-" + code), validators, Json(text), provenance, element));
    if (!text_type && !all_white_space(text))
        run.issues.push_back(issue(Json("element-only-content"),
                                   Json("no non-whitespace character data"), Json(text), provenance,
                                   element));
}

void check_element(Run& run, NodeId element, std::string_view type_id,
                   const std::vector<NodeId>& children, const std::vector<TypeId>& types) {
    const Json& entry = run.entry(type_id);
    const Json& provenance = field(entry, "source");
    const Json& unresolved = field(entry, "unresolved_base");
    if (!unresolved.is_null())
        run.coverage.gaps.emplace("source-base:" + std::string(type_id) + ":" +
                                  std::string(unresolved.is_string()
                                                  ? unresolved.get_ref<const std::string&>()
                                                  : std::string()));
    std::string_view version = text_of(entry, "version");
    std::optional<uint8_t> version_rank = rank(version);
    if (!version_rank || *version_rank > run.target_rank)
        run.issues.push_back(
            issue(Json("element-version"), Json(version), Json(run.target), provenance, element));
    ++run.coverage.schema_nodes_checked;
    check_attributes(run, element, type_id, entry);
    check_content(run, element, type_id, entry, children, types);
    check_text(run, element, entry);

    const SchemaIndex& index = schema_index();
    xml::NameView name = run.document.name(element);
    auto constraints = index.semantics_by_context.find(ElementName{name.uri, name.local});
    if (constraints == index.semantics_by_context.end()) return;
    for (const auto& [position, constraint] : constraints->second)
        semantic(run.semantics, position, *constraint, element,
                 {run.issues, run.coverage.gaps, run.coverage.semantic_checks});
}

}  // namespace

Result<Json> analyze_document(const Document& document, std::string_view target,
                              const DocumentMap& dependencies, const RelationshipMap* relationships,
                              bool complete_dependencies, XsdCheck xsd) {
    TRY(check_target(target));
    Run run{document,
            target,
            *rank(target),
            Json::array(),
            {},
            SemanticContext{
                document, target, dependencies, relationships, complete_dependencies, {}, {}},
            {}};
    NodeId root = document.root();
    if (!document.live(root) || document.kind(root) != xml::NodeKind::Element)
        return std::unexpected(xml::stale());
    std::vector<std::pair<NodeId, TypeId>> stack{{root, resolve(document, root, std::nullopt)}};
    std::vector<TypeId> types;
    while (!stack.empty()) {
        auto [element, type] = stack.back();
        stack.pop_back();
        if (!document.live(element)) return std::unexpected(xml::stale());
        mc_validate(document, element, run.issues);
        std::vector<NodeId> children =
            effective(document, element, target, &run.coverage.skipped_regions, &run.issues);
        types.clear();
        for (NodeId child : children) {
            TypeId child_type = resolve(document, child, type);
            types.push_back(child_type);
            stack.emplace_back(child, child_type);
        }
        if (!type) {
            xml::NameView name = document.name(element);
            run.coverage.gaps.emplace("untyped:" + braced(name.uri, name.local));
            continue;
        }
        check_element(run, element, *type, children, types);
    }
    run.coverage.xsd_roots_checked = TRY(xsd(document, target, run.coverage.gaps, run.issues));
    return analysis_report(std::move(run.issues), run.coverage, target);
}

Result<Json> analyze_tree(const xml::Xml& xml, std::string_view target,
                          const Dependencies& dependencies, const RelationshipMap* relationships,
                          bool complete_dependencies, XsdCheck xsd) {
    // One read lock per distinct tree: a second shared lock of the same
    // tree on this thread could wait behind a writer queued in between.
    std::vector<std::pair<const xml::XmlState*, xml::XmlRead>> locks;
    locks.emplace_back(xml.state_identity(), TRY(xml.read()));
    DocumentMap documents;
    for (const auto& [key, tree] : dependencies) {
        const xml::Document* found = nullptr;
        for (const auto& [identity, held] : locks)
            if (identity == tree.state_identity()) found = &held.document();
        if (!found) {
            locks.emplace_back(tree.state_identity(), TRY(tree.read()));
            found = &locks.back().second.document();
        }
        documents.emplace(key, found);
    }
    return analyze_document(locks.front().second.document(), target, documents, relationships,
                            complete_dependencies, xsd);
}

}  // namespace schema

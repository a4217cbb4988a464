/*
 * Checks one locked tree against the schema data for one target. analyze_document walks the
 * elements depth-first with an explicit stack, takes each element's children from effective() so
 * markup compatibility is resolved first, types each child through Run::type_of, and hands every
 * typed element to check_element. Run holds one call's state: the issue list, coverage gaps and
 * counters, and caches of type entries, content-model verdicts, attribute answers, child types and
 * known names, all valid for one document and one target only. After the walk the passed-in XSD
 * check runs, and analysis_report builds the result.
 */
#include "schema/analysis.hpp"

#include <utility>
#include <vector>

#include "schema/effective.hpp"
#include "schema/index.hpp"
#include "schema/report.hpp"
#include "schema/targets.hpp"
#include "schema/typing.hpp"
#include "schema/values.hpp"
#include "text_util/chars.hpp"

namespace schema {
namespace {

using xml::Document;
using xml::NodeId;

// field() returns a reference to this when a key is missing, so every TypeInfo pointer set from it
// is non-null and can be dereferenced without a check; a missing member reads as a JSON null.
const Json kNull;
// Stands in for a validators member that is not an array, so check_text can take `list.empty()`
// without testing the type again.
const Json kEmptyArray = Json::array();

// One attribute declaration of a type, read once per run.
struct Declaration {
    // Points into the type entry's "attributes" array, which lives as long as the entry; the
    // address also serves as the declaration's identity in Run::present_codes.
    const Json* json;
    // The URI of the QName's prefix through the `namespaces` table; "" when the prefix is not in
    // the table, so such a declaration matches only attributes with no namespace.
    std::string_view uri;
    std::string_view local;
    bool in_force = false;  // its Version has a rank at or below the target's
    // check_attr's answer for an absent value, which depends on nothing else.
    std::vector<std::string> absent_codes;
    // The gaps check_attr reported for an absent value, replayed into the run's coverage each time
    // the attribute is missing, so a cached answer leaves the same coverage as a fresh check.
    GapSet absent_gaps;
};

// What the checks read of one type entry, looked up once per run.
struct TypeInfo {
    // All pointers below point into schema data kept for the life of the process, or at kNull when
    // a member is missing.
    const Json* entry = nullptr;
    const Json* source = nullptr;
    const Json* unresolved = nullptr;
    const Json* particle = nullptr;
    const Json* validators = nullptr;  // as written (null when missing)
    const Particle* model = nullptr;   // compiled `particle` (null when missing)
    std::string_view version;
    // False both when the entry's version text has no rank and when it ranks above the target;
    // either way check_element reports element-version.
    bool version_ok = false;
    bool is_leaf = false;
    bool is_text = false;
    std::vector<Declaration> declarations;
};

// Returns kNull instead of a null pointer, so callers take `&field(...)` and always get a readable
// value.
const Json& field(const Json& entry, std::string_view key) {
    const Json* value = member(entry, key);
    return value ? *value : kNull;
}

// Run state of one analysis.
struct Run {
    const Document& document;
    std::string_view target;
    // Filled from rank(target) after check_target has accepted the target, with 0 if rank still
    // has no answer.
    uint8_t target_rank = 0;
    Json issues = Json::array();
    Coverage coverage;
    SemanticContext semantics;
    // Keys are views of the type id texts passed to info(), so those texts must outlive the run.
    std::unordered_map<std::string_view, TypeInfo> types;
    // Content-model verdicts by (type, child list): documents repeat the same
    // shapes (runs, properties, cells) many times over, and the matcher's
    // answer depends on nothing else within one run.
    std::unordered_map<std::string, std::pair<bool, GapSet>> verdicts;
    // check_attr's answers by (declaration, present value), for the same
    // reason.
    std::unordered_map<std::string, std::pair<std::vector<std::string>, GapSet>> values;
    // Child types by (parent type id, the document's interned element name):
    // the answer depends on nothing else, and looking it up in the schema
    // image costs two binary searches over texts.
    struct ChildKey {
        // The parent type is identified by the address and size of its id view, not its text:
        // equal texts at two addresses only make two entries, costing one extra resolve. An
        // untyped parent keys as a null address and size 0.
        const char* parent;
        size_t size;
        xml::NameId name;
        // Compares the address, size and name id; two keys are equal only when they point at the
        // same view of the parent id.
        bool operator==(const ChildKey&) const = default;
    };
    struct ChildKeyHash {
        // Spreads the address bits with a multiply, then mixes in the size and the name id shifted
        // into the upper half, so a parent paired with different names lands on different buckets.
        size_t operator()(const ChildKey& key) const noexcept {
            auto address = reinterpret_cast<uintptr_t>(key.parent);
            return std::hash<uint64_t>{}((address * 0x9e3779b97f4a7c15ULL) ^ key.size ^
                                         (static_cast<uint64_t>(key.name) << 32));
        }
    };
    std::unordered_map<ChildKey, TypeId, ChildKeyHash> child_types;
    // Initialised from `target`, which is declared above it; the member order makes `target` ready
    // first. Answers are kept by the document's name ids, so this cache serves this document only.
    KnownNames known{target};

    // A miss calls resolve(document, child, parent) once; later children with the same name under
    // the same parent view reuse that answer, including an empty answer for an unresolvable child.
    TypeId type_of(NodeId child, TypeId parent) {
        ChildKey key{parent ? parent->data() : nullptr, parent ? parent->size() : 0,
                     document.name_id(child)};
        auto found = child_types.find(key);
        if (found == child_types.end())
            found = child_types.emplace(key, resolve(document, child, parent)).first;
        return found->second;
    }

    // Builds a type's TypeInfo on its first request and keeps it. The returned reference stays
    // valid when later insertions rehash the map, because unordered_map rehashing moves no
    // elements.
    const TypeInfo& info(std::string_view type_id) {
        auto found = types.find(type_id);
        if (found != types.end()) return found->second;
        TypeInfo made;
        made.entry = &type_entry(type_id);
        made.source = &field(*made.entry, "source");
        made.unresolved = &field(*made.entry, "unresolved_base");
        made.particle = &field(*made.entry, "particle");
        made.validators = &field(*made.entry, "validators");
        made.model = particle_of(type_id);
        made.version = text_of(*made.entry, "version");
        // A version text with no rank leaves version_ok false, the same as a version newer than
        // the target.
        std::optional<uint8_t> version = rank(made.version);
        made.version_ok = version && *version <= target_rank;
        made.is_leaf = is_true(*made.entry, "is_leaf");
        made.is_text = is_true(*made.entry, "is_text");
        const Json& list = field(*made.entry, "attributes");
        if (list.is_array()) {
            for (const Json& declaration : list) {
                // Each declaration is read once per type per run: its QName is split and resolved,
                // its Version is ranked against the target, and check_attr's answer for a missing
                // value is computed now for reuse on every element of the type.
                QualifiedName qname = split_qname(text_of(declaration, "QName"));
                std::optional<uint8_t> since = rank(text_of(declaration, "Version"));
                Declaration item{&declaration, namespace_uri(qname.prefix),
                                 qname.local,  since && *since <= target_rank,
                                 {},           {}};
                item.absent_codes = check_attr(declaration, std::nullopt, target, item.absent_gaps);
                made.declarations.push_back(std::move(item));
            }
        }
        return types.emplace(type_id, std::move(made)).first->second;
    }

    // check_attr for a present value, answered once per (declaration, value).
    const std::vector<std::string>& present_codes(const Declaration& declaration,
                                                  std::string_view value) {
        // The key is the declaration's address as raw bytes followed by the value text. The
        // address has a fixed width, so no two (declaration, value) pairs can produce the same
        // key.
        auto address = reinterpret_cast<uintptr_t>(declaration.json);
        std::string key(reinterpret_cast<const char*>(&address), sizeof address);
        key.append(value);
        auto found = values.find(key);
        if (found == values.end()) {
            GapSet gaps;
            std::vector<std::string> codes = check_attr(*declaration.json, value, target, gaps);
            found =
                values.emplace(std::move(key), std::pair(std::move(codes), std::move(gaps))).first;
        }
        // Gaps are replayed on hits as well as misses, so coverage does not depend on whether an
        // answer came from the cache.
        coverage.gaps.insert(found->second.second.begin(), found->second.second.end());
        return found->second.first;
    }
};

// Runs two passes. The first checks each declaration of the type against the element, present or
// absent. The second looks at each attribute the element carries and flags the ones no declaration
// names. A declaration not in force at the target is skipped only when its namespace is Ignorable
// at this element; otherwise it is checked like any other.
void check_attributes(Run& run, NodeId element, std::string_view type_id, const TypeInfo& info) {
    const Document& document = run.document;
    for (const Declaration& declaration : info.declarations) {
        if (!declaration.in_force && ignorable(document, element, declaration.uri)) continue;
        std::optional<std::string_view> value =
            document.attribute(element, declaration.uri, declaration.local);
        // An absent attribute uses the answer computed in info() and adds its stored gaps; a
        // present one goes through present_codes, which adds its own gaps.
        const std::vector<std::string>* codes = &declaration.absent_codes;
        if (value)
            codes = &run.present_codes(declaration, *value);
        else
            run.coverage.gaps.insert(declaration.absent_gaps.begin(),
                                     declaration.absent_gaps.end());
        // Each code becomes one "attribute-<code>" issue, with the declaration as expected and the
        // value, or null when absent, as actual.
        for (const std::string& code : *codes)
            run.issues.push_back(issue(Json("attribute-" + code), *declaration.json,
                                       value ? Json(*value) : Json(), *info.source, element));
    }
    for (const xml::StoredAttribute& stored : document.attributes(element)) {
        xml::NameView name = document.name_of(stored.name);
        // Attributes in the xml namespace are passed over here without any check.
        if (name.uri == xml::kXmlNamespace) continue;
        // The five markup-compatibility attributes named below pass silently, because mc_validate
        // checks them. Any other attribute in that namespace becomes an "mc:<local>" gap.
        if (name.uri == kMarkupCompatibility) {
            if (name.local != "PreserveElements" && name.local != "PreserveAttributes" &&
                name.local != "Ignorable" && name.local != "MustUnderstand" &&
                name.local != "ProcessContent")
                run.coverage.gaps.emplace("mc:" + std::string(name.local));
            continue;
        }
        bool declared = false;
        // A linear scan over the declarations, matching the local name and the URI; the prefix
        // plays no part.
        for (const Declaration& declaration : info.declarations)
            if (declaration.local == name.local && declaration.uri == name.uri) {
                declared = true;
                break;
            }
        if (declared || ignorable(document, element, name.uri)) continue;
        // When the entry names an unresolved base, an attribute that no declaration names becomes
        // a gap rather than an issue.
        if (!info.unresolved->is_null()) {
            run.coverage.gaps.emplace("undeclared-attribute:" + std::string(type_id) + ":" +
                                      xml::braced(name.uri, name.local));
        } else {
            run.issues.push_back(issue(Json("undeclared-attribute"), Json("declared attribute"),
                                       Json::array({name.uri, name.local}), *info.source, element));
        }
    }
}

// The identity of a matcher question: every text is a view into the schema
// data or the document, both unchanged during the run, so equal addresses
// and sizes mean equal texts.
std::string shape_key(std::string_view type_id, std::string_view owner,
                      const std::vector<MatchChild>& list) {
    // Each text adds its address and its size, 16 bytes with 8-byte words. The two fixed texts
    // plus a URI and a type per child give 2 + 2n texts; for 3 children that is 8 texts, or 128
    // bytes. The reserve leaves room for one more text.
    std::string key;
    key.reserve((list.size() + 2) * 2 * sizeof(uintptr_t));
    auto add = [&](std::string_view text) {
        auto address = reinterpret_cast<uintptr_t>(text.data());
        size_t size = text.size();
        key.append(reinterpret_cast<const char*>(&address), sizeof address);
        key.append(reinterpret_cast<const char*>(&size), sizeof size);
    };
    add(type_id);
    add(owner);
    for (const MatchChild& child : list) {
        // An untyped child passes a default view (null address, size 0), so all untyped children
        // key alike.
        add(child.type_id);
        add(child.uri);
    }
    return key;
}

// With a compiled model, the children's (type, namespace) list is matched once per shape and the
// verdict is cached. An issue is raised only when the match failed and left no gaps; a match with
// gaps reports its gaps instead. Without a model, children are an issue only for a leaf type with
// no unresolved base; every other case becomes a gap.
void check_content(Run& run, NodeId element, std::string_view type_id, const TypeInfo& info,
                   const std::vector<NodeId>& children, const std::vector<TypeId>& types) {
    const Document& document = run.document;
    if (const Particle* particle = info.model) {
        std::vector<MatchChild> list;
        list.reserve(children.size());
        for (size_t i = 0; i < children.size(); ++i)
            list.push_back({types[i].value_or(std::string_view()), document.name(children[i]).uri});
        std::string_view owner = document.name(element).uri;
        std::string key = shape_key(type_id, owner, list);
        auto verdict = run.verdicts.find(key);
        if (verdict == run.verdicts.end()) {
            // The budget is derived from the particle and the child count and is handed to the
            // matcher.
            uint64_t budget = match_budget(*particle, list.size());
            GapSet found;
            std::vector<size_t> ends =
                particle->matches(list, 0, run.target_rank, owner, found, budget);
            bool matched = false;
            // The matcher returns every position at which the particle can end. The element
            // matches only when one of them equals the child count: with 4 children, ends {2, 4}
            // match and {2, 3} do not.
            for (size_t end : ends) matched |= end == children.size();
            verdict =
                run.verdicts.emplace(std::move(key), std::pair(matched, std::move(found))).first;
        }
        bool matched = verdict->second.first;
        const GapSet& gaps = verdict->second.second;
        if (gaps.empty() && !matched) {
            Json actual = Json::array();
            for (const TypeId& type : types) actual.push_back(type ? Json(*type) : Json());
            run.issues.push_back(issue(Json("child-particle"), *info.particle, std::move(actual),
                                       *info.source, element));
        }
        run.coverage.gaps.insert(gaps.begin(), gaps.end());
    } else if (!children.empty()) {
        // Reached only when there are children but no model; an element with no children and no
        // model passes without an issue or gap.
        if (!info.is_leaf || !info.unresolved->is_null()) {
            run.coverage.gaps.emplace("missing-content-model:" + std::string(type_id));
        } else {
            Json actual = Json::array();
            // The actual value lists the children's node ids, since without a model they have no
            // types to report.
            for (NodeId child : children) actual.push_back(child);
            run.issues.push_back(issue(Json("leaf-child"), Json("no element children"),
                                       std::move(actual), *info.source, element));
        }
    }
}

void check_text(Run& run, NodeId element, const TypeInfo& info) {
    const Document& document = run.document;
    bool any_text = false;
    // Stops at the first text child; only the element's direct children are looked at, not text
    // deeper in the tree.
    for (auto child = document.first_child(element); child && !any_text;
         child = document.next_sibling(*child))
        any_text = document.kind(*child) == xml::NodeKind::Text;
    const Json& list = info.validators->is_array() ? *info.validators : kEmptyArray;
    // Without text children X is empty; an empty text can only fail a
    // validator, so elements without validators and text need no look.
    if (!any_text && list.empty()) return;
    // Joins every direct text child in document order, so text split around child elements is
    // validated as one value.
    std::string text;
    for (auto child = document.first_child(element); child; child = document.next_sibling(*child))
        if (document.kind(*child) == xml::NodeKind::Text) text.append(document.text(*child));
    if (!list.empty())
        for (const std::string& code :
             check_value("StringValue", list, text, run.target, run.coverage.gaps))
            run.issues.push_back(issue(Json("element-" + code), *info.validators, Json(text),
                                       *info.source, element));
    // A type not marked is_text may hold whitespace only; any other character raises one
    // element-only-content issue carrying the joined text.
    if (!info.is_text && !text_util::all_space(text))
        run.issues.push_back(issue(Json("element-only-content"),
                                   Json("no non-whitespace character data"), Json(text),
                                   *info.source, element));
}

// Runs the checks in a fixed order: base gap, version, the counter, attributes, content, text,
// then the semantic constraints registered for the element's (URI, local) name, each applied at
// its stored position.
void check_element(Run& run, NodeId element, std::string_view type_id,
                   const std::vector<NodeId>& children, const std::vector<TypeId>& types) {
    const TypeInfo& info = run.info(type_id);
    // The gap names the type and its unresolved base text, which is empty when the member is not a
    // string.
    if (!info.unresolved->is_null())
        run.coverage.gaps.emplace("source-base:" + std::string(type_id) + ":" +
                                  std::string(info.unresolved->is_string()
                                                  ? info.unresolved->get_ref<const std::string&>()
                                                  : std::string()));
    if (!info.version_ok)
        run.issues.push_back(issue(Json("element-version"), Json(info.version), Json(run.target),
                                   *info.source, element));
    ++run.coverage.schema_nodes_checked;
    check_attributes(run, element, type_id, info);
    check_content(run, element, type_id, info, children, types);
    check_text(run, element, info);

    xml::NameView name = run.document.name(element);
    const Constraints* constraints = semantics_of(ElementName{name.uri, name.local});
    if (!constraints) return;
    for (const auto& [position, constraint] : *constraints)
        semantic(run.semantics, position, *constraint, element,
                 {run.issues, run.coverage.gaps, run.coverage.semantic_checks});
}

}  // namespace

Result<Json> analyze_document(const Document& document, std::string_view target,
                              const DocumentMap& dependencies, const RelationshipMap* relationships,
                              bool complete_dependencies, XsdCheck xsd) {
    TRY(check_target(target));
    // An aggregate initialiser in member order: document, target, rank, issues, coverage,
    // semantics, types. Members not listed start empty, and `known` picks up `target` through its
    // default initialiser.
    Run run{document,
            target,
            rank(target).value_or(0),
            Json::array(),
            {},
            SemanticContext{
                document, target, dependencies, relationships, complete_dependencies, {}, {}},
            {}};
    NodeId root = document.root();
    // A root that is stale or not an element ends the call with the stale error and no report.
    if (!document.live(root) || document.kind(root) != xml::NodeKind::Element)
        return std::unexpected(xml::stale());
    // The root is typed with no parent; every other element is typed from its parent's type
    // through Run::type_of.
    std::vector<std::pair<NodeId, TypeId>> stack{{root, resolve(document, root, std::nullopt)}};
    std::vector<TypeId> types;
    while (!stack.empty()) {
        // The stack is last-in first-out, so siblings are checked last-first and each subtree is
        // finished before the next sibling; issue order follows that walk.
        auto [element, type] = stack.back();
        stack.pop_back();
        // A node that stops being live during the walk aborts the whole analysis with the stale
        // error, dropping any issues already collected.
        if (!document.live(element)) return std::unexpected(xml::stale());
        // Checks the element's own markup-compatibility rules; AlternateContent blocks among its
        // children are checked inside effective(), since they never reach this stack.
        mc_validate(document, element, run.issues);
        std::vector<NodeId> children = effective(
            document, element, target, &run.coverage.skipped_regions, &run.issues, &run.known);
        // The vector is reused across elements; check_element reads it before the next iteration
        // clears it.
        types.clear();
        for (NodeId child : children) {
            TypeId child_type = run.type_of(child, type);
            types.push_back(child_type);
            stack.emplace_back(child, child_type);
        }
        // An untyped element is not checked, but its children were already pushed, so the walk
        // goes on beneath it, typing them against an empty parent.
        if (!type) {
            xml::NameView name = document.name(element);
            run.coverage.gaps.emplace("untyped:" + xml::braced(name.uri, name.local));
            continue;
        }
        check_element(run, element, *type, children, types);
    }
    // XSD validation runs after the whole walk, on the same document, target, gaps and issues; its
    // failure propagates and no report is returned.
    run.coverage.xsd_roots_checked = TRY(xsd(document, target, run.coverage.gaps, run.issues));
    return analysis_report(std::move(run.issues), run.coverage, target);
}

Result<Json> analyze_tree(const xml::Xml& xml, std::string_view target,
                          const Dependencies& dependencies, const RelationshipMap* relationships,
                          bool complete_dependencies, XsdCheck xsd) {
    // The analysed tree and every dependency are locked together, so none of them can change
    // between lock and analysis.
    std::vector<const xml::Xml*> trees{&xml};
    for (const auto& [key, tree] : dependencies) trees.push_back(&tree);
    const xml::XmlReads reads = TRY(xml::XmlReads::lock(trees));
    DocumentMap documents;
    // The map holds pointers into `reads`, which stays alive until analyze_document returns.
    for (const auto& [key, tree] : dependencies) documents.emplace(key, &reads.document(tree));
    return analyze_document(reads.document(xml), target, documents, relationships,
                            complete_dependencies, xsd);
}

}  // namespace schema

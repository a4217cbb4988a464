/*
 * Evaluates one semantic constraint for one element. semantic first skips constraints whose
 * Version is unknown or later than the target, then chooses a checker by the test text's fixed
 * prefix. Each checker parses the rest of the text by hand, returns Unsupported for any shape it
 * cannot read, and passes elements that lack the tested attribute. The uniqueness and cross-part
 * value sets, and each tree's effective pre-order walk, are built on first use and kept in the
 * context. Pass and Fail count as checks, Fail also adds an issue, and Unsupported adds a gap.
 */
#include "schema/semantic.hpp"

#include <utility>

#include "schema/effective.hpp"
#include "schema/report.hpp"
#include "schema/targets.hpp"
#include "schema/typing.hpp"

namespace schema {
namespace {

using xml::Document;
using xml::NodeId;

constexpr std::string_view kUniqueness = "count(distinct-values(";
constexpr std::string_view kUniquenessMiddle = ")) = count(";
constexpr std::string_view kRelationship = "document(rels)//r:Relationship[@Id = current()/@";
constexpr std::string_view kRelationshipMiddle = "]/@Type = '";
constexpr std::string_view kReference = "Index-of(document('Part:";

enum class Outcome { Pass, Fail, Unsupported };

// Only these characters may appear in a uniqueness path. Predicates, spaces, quotes or brackets
// make the test Unsupported.
bool path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '/' || c == '_' || c == '-' || c == '@' || c == '.';
}

// Non-empty value of the element's attribute, if any.
std::optional<std::string_view> value_of(const Document& document, NodeId id,
                                         std::string_view qname) {
    std::optional<std::string_view> value = attribute(document, id, qname);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

// Example: for "count(distinct-values(//a:x/@v)) = count(//a:x/@v)", p is "//a:x/@v", `after` is
// "//a:x/@v)", `path` is "//a:x" and `name` is "v".
Outcome uniqueness(SemanticContext& context, const std::string& test, NodeId element) {
    std::string_view rest = std::string_view(test).substr(kUniqueness.size());
    size_t middle = rest.find(kUniquenessMiddle);
    if (middle == std::string_view::npos) return Outcome::Unsupported;
    std::string_view p = rest.substr(0, middle);
    std::string_view after = rest.substr(middle + kUniquenessMiddle.size());
    // The text after the middle must be p plus one closing parenthesis, so both count() calls must
    // name the same path.
    if (after.empty() || test.back() != ')' || after.substr(0, after.size() - 1) != p)
        return Outcome::Unsupported;
    for (char c : p)
        if (!path_character(c)) return Outcome::Unsupported;
    // rfind splits at the last "/@", so the attribute name never contains that sequence.
    size_t split = p.rfind("/@");
    if (split == std::string_view::npos) return Outcome::Unsupported;
    std::string_view path = p.substr(0, split);
    std::string_view name = p.substr(split + 2);

    std::string_view stripped = path;
    while (!stripped.empty() && stripped.front() == '/') stripped.remove_prefix(1);
    size_t first = stripped.find('/');
    const Document& document = context.document;
    // A path with a single step needs resolve to succeed for the element itself. A longer path
    // needs the document root to match the first step, otherwise the test is Unsupported.
    if (first == std::string_view::npos) {
        if (!resolve(document, element, std::nullopt)) return Outcome::Unsupported;
    } else if (!matches(document, document.root(), stripped.substr(0, first))) {
        return Outcome::Unsupported;
    }

    std::optional<std::string_view> value = value_of(document, element, name);
    // An element whose attribute is absent or empty passes, because value_of treats an empty value
    // as missing.
    if (!value) return Outcome::Pass;
    auto cached = context.duplicates.find(test);
    // On the first use of this test text, every value seen twice or more along the path in the
    // whole tree is gathered. The set is kept for later elements.
    if (cached == context.duplicates.end()) {
        std::set<std::string, std::less<>> seen;
        std::set<std::string, std::less<>> twice;
        for (NodeId node : path_nodes(context, document, path)) {
            std::optional<std::string_view> found = value_of(document, node, name);
            if (!found) continue;
            if (!seen.emplace(*found).second) twice.emplace(*found);
        }
        cached = context.duplicates.emplace(test, std::move(twice)).first;
    }
    auto hit = cached->second.find(*value);
    if (hit == cached->second.end()) return Outcome::Pass;
    // Erasing the hit makes only the first element evaluated with a duplicated value fail. For
    // example, with three elements carrying v="1", the first fails and the other two pass.
    cached->second.erase(hit);
    return Outcome::Fail;
}

// Example: "document(rels)//r:Relationship[@Id = current()/@r:id]/@Type = 'T'" gives name "r:id"
// and type "T", with the closing quote stripped.
Outcome relationship_type(SemanticContext& context, const std::string& test, NodeId element,
                          SemanticOutput& output) {
    std::string_view rest = std::string_view(test).substr(kRelationship.size());
    size_t middle = rest.find(kRelationshipMiddle);
    if (middle == std::string_view::npos) return Outcome::Unsupported;
    std::string_view after = rest.substr(middle + kRelationshipMiddle.size());
    if (after.empty() || test.back() != '\'') return Outcome::Unsupported;
    std::string_view name = rest.substr(0, middle);
    std::string_view type = after.substr(0, after.size() - 1);
    std::optional<std::string_view> value = value_of(context.document, element, name);
    if (!value) return Outcome::Pass;
    // When no relationship map is known, the result is a "relationships" gap and Unsupported, but
    // only for elements that carry the attribute.
    if (!context.relationships) {
        output.gaps.emplace("relationships");
        return Outcome::Unsupported;
    }
    // Fails both when the Id is not in the map and when its Type differs from the expected one.
    auto found = context.relationships->find(*value);
    return found != context.relationships->end() && found->second == type ? Outcome::Pass
                                                                          : Outcome::Fail;
}

// Example: "Index-of(document('Part:P')//a:b/@c, @d)" gives part "P", path "a:b", `other` "c"
// (read in the dependency tree) and `name` "d" (read on this element).
Outcome cross_part(SemanticContext& context, const std::string& test, NodeId element,
                   SemanticOutput& output) {
    std::string_view rest = std::string_view(test).substr(kReference.size());
    size_t close = rest.find("')//");
    if (close == std::string_view::npos) return Outcome::Unsupported;
    std::string_view part = rest.substr(0, close);
    std::string_view tail = rest.substr(close + 4);
    size_t at = tail.find("/@");
    if (at == std::string_view::npos) return Outcome::Unsupported;
    std::string_view path = tail.substr(0, at);
    tail = tail.substr(at + 2);
    while (!tail.empty() && tail.back() == ')') tail.remove_suffix(1);
    size_t comma = tail.find(", @");
    if (comma == std::string_view::npos) return Outcome::Unsupported;
    std::string_view other = tail.substr(0, comma);
    std::string_view name = tail.substr(comma + 3);

    std::optional<std::string_view> value = value_of(context.document, element, name);
    if (!value) return Outcome::Pass;
    auto dependency = context.dependencies.find(part);
    // A part missing from the map fails outright when the map is declared complete. Otherwise it
    // becomes a "dependency:<part>" gap and Unsupported.
    if (dependency == context.dependencies.end()) {
        if (context.complete_dependencies) return Outcome::Fail;
        output.gaps.emplace("dependency:" + std::string(part));
        return Outcome::Unsupported;
    }
    auto cached = context.references.find(test);
    if (cached == context.references.end()) {
        std::unordered_set<std::string> values;
        const Document& tree = *dependency->second;
        for (NodeId node : path_nodes(context, tree, path))
            if (std::optional<std::string_view> found = value_of(tree, node, other))
                values.emplace(*found);
        cached = context.references.emplace(test, std::move(values)).first;
    }
    // The set holds std::string without heterogeneous lookup, so the view is copied for the
    // membership test.
    return cached->second.contains(std::string(*value)) ? Outcome::Pass : Outcome::Fail;
}

}  // namespace

void semantic(SemanticContext& context, size_t index, const Json& entry, NodeId element,
              SemanticOutput output) {
    std::optional<uint8_t> version = rank(text_of(entry, "Version"));
    std::optional<uint8_t> target = rank(context.target);
    // A constraint skipped here (unknown Version, unknown target, or a later version) still adds
    // one check, but no issue and no gap.
    if (!version || !target || *version > *target) {
        ++output.checks;
        return;
    }
    std::string test(text_of(entry, "Test"));
    Outcome outcome = Outcome::Unsupported;
    // Test texts that match none of the three prefixes stay Unsupported.
    if (test.starts_with(kUniqueness))
        outcome = uniqueness(context, test, element);
    else if (test.starts_with(kRelationship))
        outcome = relationship_type(context, test, element, output);
    else if (test.starts_with(kReference))
        outcome = cross_part(context, test, element, output);

    switch (outcome) {
        case Outcome::Pass:
            ++output.checks;
            break;
        case Outcome::Fail:
            ++output.checks;
            // The issue carries the test text as `expected` and the whole entry as provenance. Its
            // rule id is built from the entry's index.
            output.issues.push_back(issue("sdk-schematron-" + std::to_string(index), "semantic",
                                          element, test, "constraint not satisfied", entry));
            break;
        case Outcome::Unsupported:
            output.gaps.emplace("semantic:sdk-schematron-" + std::to_string(index));
            break;
    }
}

namespace {

using Walk = std::vector<std::pair<NodeId, size_t>>;

// The effective elements of the tree with their depths, in pre-order.
Walk effective_walk(const Document& document, std::string_view target) {
    // The walk is empty when the root is dead or is not an element. Children are pushed in reverse
    // so that they pop in order, which gives pre-order; one KnownNames object is shared by every
    // effective() call.
    Walk walk;
    NodeId root = document.root();
    if (!document.live(root) || document.kind(root) != xml::NodeKind::Element) return walk;
    KnownNames known(target);
    std::vector<std::pair<NodeId, size_t>> stack{{root, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        walk.emplace_back(node, depth);
        std::vector<NodeId> children = effective(document, node, target, nullptr, nullptr, &known);
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, depth + 1);
    }
    return walk;
}

// Splits the path on '/' and drops empty steps, so "//a:x/b:y" becomes [a:x, b:y]. A node at depth
// d matches when chain[d-n+1..d] carry the steps in order. Example: for a walk root(0), a:x(1),
// b:y(2), at b:y chain[2] matches b:y and chain[1] matches a:x.
std::vector<NodeId> nodes_on_path(const Document& document, const Walk& walk,
                                  std::string_view path) {
    std::vector<ElementName> steps;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) steps.push_back(element_name(path.substr(start, end - start)));
        start = end + 1;
    }
    const size_t n = steps.size();
    // Whether a step names an element, by the document's interned name ids:
    // -1 not compared yet, else 0 or 1.
    std::vector<std::vector<int8_t>> named(n);
    // Caches one answer per step and per interned name id, so each distinct name is compared with
    // a step at most once.
    auto is_step = [&](size_t k, NodeId node) {
        xml::NameId id = document.name_id(node);
        std::vector<int8_t>& answers = named[k];
        if (id >= answers.size()) answers.resize(static_cast<size_t>(id) + 1, -1);
        if (answers[id] < 0) {
            xml::NameView name = document.name(node);
            answers[id] = name.local == steps[k].local && name.uri == steps[k].uri ? 1 : 0;
        }
        return answers[id] == 1;
    };
    std::vector<NodeId> result;
    // `chain[d]` is the node last met at depth d, so chain[0..d] are the
    // effective ancestors-or-self of a node met at depth d.
    std::vector<NodeId> chain;
    for (auto [node, depth] : walk) {
        // The resize drops entries left by a deeper earlier branch, so chain holds only the
        // current node's ancestors-or-self.
        chain.resize(depth + 1);
        chain[depth] = node;
        // A node at depth below n-1 has fewer than n ancestors-or-self and cannot match.
        if (depth + 1 < n) continue;
        bool all = true;
        for (size_t k = 0; k < n && all; ++k) all = is_step(n - 1 - k, chain[depth - k]);
        if (all) result.push_back(node);
    }
    return result;
}

}  // namespace

std::vector<NodeId> path_nodes(SemanticContext& context, const Document& document,
                               std::string_view path) {
    // The walk is cached by tree address, so the dependency tree and the main tree each get their
    // own walk.
    auto walk = context.walks.find(&document);
    if (walk == context.walks.end())
        walk = context.walks.emplace(&document, effective_walk(document, context.target)).first;
    return nodes_on_path(document, walk->second, path);
}

}  // namespace schema

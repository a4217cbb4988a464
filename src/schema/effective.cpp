/*
 * Resolves Office markup compatibility for the analysis. effective() returns the element children
 * a node presents at a target: each AlternateContent is replaced by its chosen branch, and
 * elements the target does not know that sit in an Ignorable namespace are unwrapped under
 * ProcessContent or else skipped. Skipped regions and branch choices are recorded. mc_validate
 * checks the compatibility attributes and the Choice/Fallback order of one element. Prefixes are
 * resolved through each element's own in-scope list, and whether a name is known comes from its
 * version rank against the target, cached per name id by KnownNames.
 */
#include "schema/effective.hpp"

#include <cstdint>
#include <optional>

#include "schema/index.hpp"
#include "schema/report.hpp"
#include "schema/targets.hpp"
#include "schema/typing.hpp"
#include "text_util/chars.hpp"

namespace schema {
namespace {

using xml::Document;
using xml::NodeId;
using xml::NodeKind;

// The category given to every issue raised in this file.
constexpr std::string_view kCategory = "markup-compatibility";

const Json& provenance() {
    // Built on the first call and shared afterwards; every issue from add_issue carries it as
    // provenance.
    static const Json value = {
        {"source", "SDK CompatibilityRuleAttributesValidator / AlternateContentValidator"}};
    return value;
}

bool is_mc(const Document& document, NodeId id, std::string_view local) {
    xml::NameView name = document.name(id);
    return name.uri == kMarkupCompatibility && name.local == local;
}

std::optional<std::string_view> mc_attribute(const Document& document, NodeId id,
                                             std::string_view local) {
    return document.attribute(id, kMarkupCompatibility, local);
}

// The namespace a prefix is bound to in the element's own in-scope list,
// when bound to a non-empty name.
std::optional<std::string_view> bound(const Document& document, NodeId id,
                                      std::string_view prefix) {
    // A prefix bound to an empty namespace counts as unbound, the same as one with no binding at
    // all.
    std::optional<std::string_view> uri = document.scope_uri(document.scope_id(id), prefix);
    if (!uri || uri->empty()) return std::nullopt;
    return uri;
}

// The chosen branch of an AlternateContent: the first Choice whose every
// Requires prefix is bound to a namespace available at the target, else
// the first Fallback.
std::optional<NodeId> choose(const Document& document, NodeId block, std::string_view target) {
    // Non-element children are skipped, and so is a Choice with no Requires attribute. A Choice
    // whose Requires lists no tokens qualifies at once. Choices after a Fallback are still tried,
    // and only the first Fallback is kept. With Requires="a b", the Choice wins only when both a
    // and b are bound at that Choice to namespaces the target makes available.
    std::optional<NodeId> fallback;
    for (auto child = document.first_child(block); child; child = document.next_sibling(*child)) {
        if (document.kind(*child) != NodeKind::Element) continue;
        if (is_mc(document, *child, "Choice")) {
            // Requires is read as an attribute with no namespace, not as a markup-compatibility
            // attribute.
            std::optional<std::string_view> requires_ = document.attribute(*child, "", "Requires");
            if (!requires_) continue;
            bool qualifies = true;
            for (std::string_view token : text_util::split_space(*requires_)) {
                std::optional<std::string_view> uri = bound(document, *child, token);
                if (!uri || !namespace_available(*uri, target)) {
                    qualifies = false;
                    break;
                }
            }
            if (qualifies) return child;
        } else if (!fallback && is_mc(document, *child, "Fallback")) {
            fallback = child;
        }
    }
    return fallback;
}

// Whether a ProcessContent on the child or an ancestor names it.
bool process_content(const Document& document, NodeId child) {
    xml::NameView name = document.name(child);
    // Starts at the child itself and climbs until the first node that is not an element; the
    // nearest element is searched first, but any match up the chain answers true.
    for (std::optional<NodeId> at = child; at; at = document.parent(*at)) {
        if (document.kind(*at) != NodeKind::Element) break;
        std::optional<std::string_view> value = mc_attribute(document, *at, "ProcessContent");
        if (!value) continue;
        for (std::string_view token : text_util::split_space(*value)) {
            size_t colon = token.find(':');
            // A token without a colon can never name an element, so it is ignored.
            if (colon == std::string_view::npos) continue;
            // The prefix is resolved at the element that carries ProcessContent, not at the child.
            // For example, "p:*" there covers every local name in p's namespace.
            std::optional<std::string_view> uri = bound(document, *at, token.substr(0, colon));
            if (!uri || *uri != name.uri) continue;
            std::string_view local = token.substr(colon + 1);
            if (local == "*" || local == name.local) return true;
        }
    }
    return false;
}

void add_issue(Json& issues, std::string_view rule_id, NodeId node, std::string_view expected,
               Json actual) {
    issues.push_back(issue(rule_id, kCategory, node, expected, std::move(actual), provenance()));
}

}  // namespace

// False when the element has no version in the data or the target has no rank; otherwise the
// element's rank must not exceed the target's.
bool known_at(std::string_view uri, std::string_view local, std::string_view target) {
    std::optional<uint8_t> version = element_version(ElementName{uri, local});
    if (!version) return false;
    std::optional<uint8_t> target_rank = rank(target);
    return target_rank && *version <= *target_rank;
}

bool ignorable(const Document& document, NodeId node, std::string_view uri) {
    // An element with no namespace can never be Ignorable.
    if (uri.empty()) return false;
    for (std::optional<NodeId> at = node; at; at = document.parent(*at)) {
        if (document.kind(*at) != NodeKind::Element) break;
        std::optional<std::string_view> value = mc_attribute(document, *at, "Ignorable");
        if (!value) continue;
        for (std::string_view token : text_util::split_space(*value)) {
            // Each prefix is resolved at the element that declares Ignorable, so an outer
            // declaration covers every descendant in the same namespace.
            std::optional<std::string_view> found = bound(document, *at, token);
            if (found && *found == uri) return true;
        }
    }
    return false;
}

bool KnownNames::known(const Document& document, NodeId element) {
    xml::NameId id = document.name_id(element);
    // answers_ holds -1 for not yet asked, 0 for unknown and 1 for known, indexed by name id; it
    // grows on the first id past its end, so each name is resolved once per document.
    if (id >= answers_.size()) answers_.resize(static_cast<size_t>(id) + 1, -1);
    if (answers_[id] < 0) {
        xml::NameView name = document.name(element);
        answers_[id] = known_at(name.uri, name.local, target_) ? 1 : 0;
    }
    return answers_[id] == 1;
}

// Returns the effective children in document order. Content taken from a chosen branch or an
// unwrapped element takes the place of its container, so children reached through nested blocks
// come out in order as well.
std::vector<NodeId> effective(const Document& document, NodeId node, std::string_view target,
                              Json* regions, Json* issues, KnownNames* known) {
    std::vector<NodeId> result;
    // Containers being read, each with its next child: an explicit stack, so
    // nested blocks cannot exhaust the call stack.
    std::vector<std::optional<NodeId>> open;
    open.push_back(document.first_child(node));
    while (!open.empty()) {
        std::optional<NodeId> current = open.back();
        if (!current) {
            open.pop_back();
            continue;
        }
        NodeId child = *current;
        // Advances the current frame before any push, so after a pushed branch is drained, reading
        // continues with the container's next sibling.
        open.back() = document.next_sibling(child);
        if (document.kind(child) != NodeKind::Element) continue;
        xml::NameView name = document.name(child);
        if (name.uri == kMarkupCompatibility && name.local == "AlternateContent") {
            // The block never enters the result, so the caller's walk will not reach it; its
            // checks happen here, once.
            if (issues) mc_validate(document, child, *issues);
            std::optional<NodeId> branch = choose(document, child, target);
            if (regions) {
                Json region = Json::object();
                region["node"] = child;
                region["reason"] = "unselected-mc-branches";
                // Records the chosen branch's local name, "Choice" or "Fallback", or null when no
                // branch applies.
                region["selected"] = branch ? Json(document.name(*branch).local) : Json();
                regions->push_back(std::move(region));
            }
            // With no qualifying Choice and no Fallback, the whole block contributes no children.
            if (branch) open.push_back(document.first_child(*branch));
            continue;
        }
        // A name the target knows stays whether or not its namespace is
        // Ignorable; only unknown names of Ignorable namespaces are unwrapped
        // or skipped.
        bool named = known ? known->known(document, child) : known_at(name.uri, name.local, target);
        // Known names stay even in an Ignorable namespace, and unknown names stay when their
        // namespace is not Ignorable.
        if (named || !ignorable(document, child, name.uri)) {
            result.push_back(child);
            continue;
        }
        // An Ignorable unknown element named by ProcessContent is unwrapped: its children are read
        // in its place.
        if (process_content(document, child)) {
            open.push_back(document.first_child(child));
            continue;
        }
        // Otherwise the element and everything under it are dropped, and recorded only when a
        // region list was given.
        if (!regions) continue;
        Json region = Json::object();
        region["node"] = child;
        region["reason"] = "ignorable-unknown";
        regions->push_back(std::move(region));
    }
    return result;
}

// The rules of one element itself (attributes, and a Choice's Requires);
// true for an AlternateContent, whose branches its caller checks next.
static bool check_own(const Document& document, NodeId node, Json& issues) {
    // Ignorable and MustUnderstand: one issue at the first unbound prefix.
    for (std::string_view local :
         {std::string_view("Ignorable"), std::string_view("MustUnderstand")}) {
        // Each attribute is reported at most once, at its first prefix that is not bound.
        std::optional<std::string_view> value = mc_attribute(document, node, local);
        if (!value) continue;
        for (std::string_view token : text_util::split_space(*value)) {
            if (bound(document, node, token)) continue;
            add_issue(issues, std::string("mc-") + std::string(local), node,
                      "declared namespace prefixes", Json(*value));
            break;
        }
    }
    // Only this element's own Ignorable counts here; an Ignorable on an ancestor does not make its
    // namespaces listed.
    std::vector<std::string_view> ignorable_uris;
    if (std::optional<std::string_view> value = mc_attribute(document, node, "Ignorable"))
        for (std::string_view token : text_util::split_space(*value))
            if (std::optional<std::string_view> uri = bound(document, node, token))
                ignorable_uris.push_back(*uri);

    for (std::string_view local :
         {std::string_view("PreserveElements"), std::string_view("PreserveAttributes"),
          std::string_view("ProcessContent")}) {
        std::optional<std::string_view> value = mc_attribute(document, node, local);
        if (!value || value->empty()) continue;
        // With no Ignorable namespace of its own, any non-empty value is faulty. Otherwise every
        // token needs exactly one colon and a prefix bound to one of the listed URIs. With
        // Ignorable="a", "a:x" passes, while "b:x" or "a:x:y" raises one issue for the whole
        // attribute.
        bool faulty = ignorable_uris.empty();
        if (!faulty) {
            for (std::string_view token : text_util::split_space(*value)) {
                size_t colon = token.find(':');
                if (colon == std::string_view::npos ||
                    token.find(':', colon + 1) != std::string_view::npos) {
                    faulty = true;
                    break;
                }
                std::optional<std::string_view> uri = bound(document, node, token.substr(0, colon));
                bool listed = false;
                if (uri)
                    for (std::string_view candidate : ignorable_uris) listed |= candidate == *uri;
                if (!listed) {
                    faulty = true;
                    break;
                }
            }
        }
        if (faulty)
            add_issue(issues, std::string("mc-") + std::string(local), node,
                      "QNames in this element's Ignorable namespaces", Json(*value));
    }

    xml::NameView name = document.name(node);
    // Only the three markup-compatibility elements get the unprefixed-attribute rule below.
    bool mc_element =
        name.uri == kMarkupCompatibility &&
        (name.local == "AlternateContent" || name.local == "Choice" || name.local == "Fallback");
    std::optional<std::string_view> process = mc_attribute(document, node, "ProcessContent");
    bool process_host = process && !process->empty();
    if (mc_element || process_host) {
        // An xml:lang or xml:space raises an issue on an MC element or a ProcessContent host. An
        // unprefixed attribute raises one only on MC elements, with a Choice's Requires exempt.
        for (const xml::StoredAttribute& attribute : document.attributes(node)) {
            xml::NameView attribute_name = document.name_of(attribute.name);
            if (attribute_name.uri == xml::kXmlNamespace &&
                (attribute_name.local == "lang" || attribute_name.local == "space")) {
                add_issue(issues, "mc-xml-attribute", node,
                          "no xml:lang/xml:space on MC or ProcessContent host",
                          Json(attribute_name.local));
            } else if (mc_element && attribute_name.uri.empty() &&
                       !(name.local == "Choice" && attribute_name.local == "Requires")) {
                add_issue(issues, "mc-unprefixed-attribute", node, "prefixed MC attributes",
                          Json(attribute_name.local));
            }
        }
    }
    if (!mc_element) return false;
    // A Choice needs a Requires attribute whose every prefix is bound; a missing attribute is
    // reported with null as actual.
    if (name.local == "Choice") {
        std::optional<std::string_view> requires_ = document.attribute(node, "", "Requires");
        bool ok = requires_.has_value();
        if (ok)
            for (std::string_view token : text_util::split_space(*requires_))
                if (!bound(document, node, token)) ok = false;
        if (!ok)
            add_issue(issues, "mc-requires", node, "Requires with declared prefixes",
                      requires_ ? Json(*requires_) : Json());
    }
    // True only for AlternateContent, so mc_validate goes on to check its branches.
    return name.local == "AlternateContent";
}

void mc_validate(const Document& document, NodeId node, Json& issues) {
    // Any element other than AlternateContent is done after its own checks.
    if (!check_own(document, node, issues)) return;
    bool spoiled = false;
    bool seen_fallback = false;
    size_t choices = 0;
    // One pass over the element children decides the whole sequence. A non-branch element, a
    // Choice after a Fallback, a Fallback before any Choice, or a second Fallback each spoil it.
    // Choice, Choice, Fallback passes; Fallback, Choice fails. Text and other non-element children
    // are ignored.
    for (auto child = document.first_child(node); child; child = document.next_sibling(*child)) {
        if (document.kind(*child) != NodeKind::Element) continue;
        if (is_mc(document, *child, "Choice")) {
            check_own(document, *child, issues);
            ++choices;
            if (seen_fallback) spoiled = true;
        } else if (is_mc(document, *child, "Fallback")) {
            check_own(document, *child, issues);
            if (choices == 0 || seen_fallback) spoiled = true;
            seen_fallback = true;
        } else {
            spoiled = true;
        }
    }
    // At most one mc-content issue per block, however many faults it has; a block with no Choice
    // always gets one.
    if (spoiled || choices == 0)
        add_issue(issues, "mc-content", node,
                  "one or more Choices followed by at most one Fallback",
                  Json("invalid branch sequence"));
}

}  // namespace schema

#include "schema/effective.hpp"

#include <cstdint>
#include <optional>

#include "schema/index.hpp"
#include "schema/report.hpp"
#include "schema/targets.hpp"
#include "schema/typing.hpp"

namespace schema {
namespace {

using xml::Document;
using xml::NodeId;
using xml::NodeKind;

constexpr std::string_view kCategory = "markup-compatibility";

const Json& provenance() {
    static const Json value = {
        {"source", "SDK CompatibilityRuleAttributesValidator / AlternateContentValidator"}};
    return value;
}

// The code point starting at text[i] and its length; text is valid UTF-8.
std::pair<uint32_t, size_t> decode(std::string_view text, size_t i) {
    auto byte = [&](size_t k) {
        return static_cast<uint32_t>(static_cast<unsigned char>(text[k]));
    };
    uint32_t lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0 && i + 1 < text.size()) return {((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F), 2};
    if (lead < 0xF0 && i + 2 < text.size())
        return {((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F), 3};
    if (i + 3 < text.size())
        return {((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
                    (byte(i + 3) & 0x3F),
                4};
    return {0xFFFD, 1};
}

bool white_space(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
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
    std::optional<std::string_view> uri = document.scope_uri(document.scope_id(id), prefix);
    if (!uri || uri->empty()) return std::nullopt;
    return uri;
}

// The chosen branch of an AlternateContent: the first Choice whose every
// Requires prefix is bound to a namespace available at the target, else
// the first Fallback.
std::optional<NodeId> choose(const Document& document, NodeId block, std::string_view target) {
    std::optional<NodeId> fallback;
    for (auto child = document.first_child(block); child; child = document.next_sibling(*child)) {
        if (document.kind(*child) != NodeKind::Element) continue;
        if (is_mc(document, *child, "Choice")) {
            std::optional<std::string_view> requires_ = document.attribute(*child, "", "Requires");
            if (!requires_) continue;
            bool qualifies = true;
            for (std::string_view token : tokens(*requires_)) {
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
    for (std::optional<NodeId> at = child; at; at = document.parent(*at)) {
        if (document.kind(*at) != NodeKind::Element) break;
        std::optional<std::string_view> value = mc_attribute(document, *at, "ProcessContent");
        if (!value) continue;
        for (std::string_view token : tokens(*value)) {
            size_t colon = token.find(':');
            if (colon == std::string_view::npos) continue;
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

std::vector<std::string_view> tokens(std::string_view value) {
    std::vector<std::string_view> list;
    size_t start = 0;
    size_t i = 0;
    while (i < value.size()) {
        auto [c, length] = decode(value, i);
        if (white_space(c)) {
            if (i > start) list.push_back(value.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    if (start < value.size()) list.push_back(value.substr(start));
    return list;
}

bool all_white_space(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        auto [c, length] = decode(text, i);
        if (!white_space(c)) return false;
        i += length;
    }
    return true;
}

bool known_at(std::string_view uri, std::string_view local, std::string_view target) {
    const SchemaIndex& index = schema_index();
    auto found = index.element_versions.find(ElementName{uri, local});
    if (found == index.element_versions.end()) return false;
    std::optional<uint8_t> target_rank = rank(target);
    return target_rank && found->second <= *target_rank;
}

bool ignorable(const Document& document, NodeId node, std::string_view uri) {
    if (uri.empty()) return false;
    for (std::optional<NodeId> at = node; at; at = document.parent(*at)) {
        if (document.kind(*at) != NodeKind::Element) break;
        std::optional<std::string_view> value = mc_attribute(document, *at, "Ignorable");
        if (!value) continue;
        for (std::string_view token : tokens(*value)) {
            std::optional<std::string_view> found = bound(document, *at, token);
            if (found && *found == uri) return true;
        }
    }
    return false;
}

bool KnownNames::known(const Document& document, NodeId element) {
    xml::NameId id = document.name_id(element);
    if (id >= answers_.size()) answers_.resize(static_cast<size_t>(id) + 1, -1);
    if (answers_[id] < 0) {
        xml::NameView name = document.name(element);
        answers_[id] = known_at(name.uri, name.local, target_) ? 1 : 0;
    }
    return answers_[id] == 1;
}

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
        open.back() = document.next_sibling(child);
        if (document.kind(child) != NodeKind::Element) continue;
        xml::NameView name = document.name(child);
        if (name.uri == kMarkupCompatibility && name.local == "AlternateContent") {
            if (issues) mc_validate(document, child, *issues);
            std::optional<NodeId> branch = choose(document, child, target);
            if (regions) {
                Json region = Json::object();
                region["node"] = child;
                region["reason"] = "unselected-mc-branches";
                region["selected"] = branch ? Json(document.name(*branch).local) : Json();
                regions->push_back(std::move(region));
            }
            if (branch) open.push_back(document.first_child(*branch));
            continue;
        }
        // A name the target knows stays whether or not its namespace is
        // Ignorable; only unknown names of Ignorable namespaces are unwrapped
        // or skipped.
        bool named = known ? known->known(document, child) : known_at(name.uri, name.local, target);
        if (named || !ignorable(document, child, name.uri)) {
            result.push_back(child);
            continue;
        }
        if (process_content(document, child)) {
            open.push_back(document.first_child(child));
            continue;
        }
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
        std::optional<std::string_view> value = mc_attribute(document, node, local);
        if (!value) continue;
        for (std::string_view token : tokens(*value)) {
            if (bound(document, node, token)) continue;
            add_issue(issues, std::string("mc-") + std::string(local), node,
                      "declared namespace prefixes", Json(*value));
            break;
        }
    }
    std::vector<std::string_view> ignorable_uris;
    if (std::optional<std::string_view> value = mc_attribute(document, node, "Ignorable"))
        for (std::string_view token : tokens(*value))
            if (std::optional<std::string_view> uri = bound(document, node, token))
                ignorable_uris.push_back(*uri);

    for (std::string_view local :
         {std::string_view("PreserveElements"), std::string_view("PreserveAttributes"),
          std::string_view("ProcessContent")}) {
        std::optional<std::string_view> value = mc_attribute(document, node, local);
        if (!value || value->empty()) continue;
        bool faulty = ignorable_uris.empty();
        if (!faulty) {
            for (std::string_view token : tokens(*value)) {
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
    bool mc_element =
        name.uri == kMarkupCompatibility &&
        (name.local == "AlternateContent" || name.local == "Choice" || name.local == "Fallback");
    std::optional<std::string_view> process = mc_attribute(document, node, "ProcessContent");
    bool process_host = process && !process->empty();
    if (mc_element || process_host) {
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
    if (name.local == "Choice") {
        std::optional<std::string_view> requires_ = document.attribute(node, "", "Requires");
        bool ok = requires_.has_value();
        if (ok)
            for (std::string_view token : tokens(*requires_))
                if (!bound(document, node, token)) ok = false;
        if (!ok)
            add_issue(issues, "mc-requires", node, "Requires with declared prefixes",
                      requires_ ? Json(*requires_) : Json());
    }
    return name.local == "AlternateContent";
}

void mc_validate(const Document& document, NodeId node, Json& issues) {
    if (!check_own(document, node, issues)) return;
    bool spoiled = false;
    bool seen_fallback = false;
    size_t choices = 0;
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
    if (spoiled || choices == 0)
        add_issue(issues, "mc-content", node,
                  "one or more Choices followed by at most one Fallback",
                  Json("invalid branch sequence"));
}

}  // namespace schema

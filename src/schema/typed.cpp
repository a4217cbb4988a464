/*
 * Handles the typed attributes described in the schema data. typed_descriptor finds a type's
 * attribute entry by PropertyName and checked_attribute validates a value against it. The read and
 * write functions confirm the element's type before touching the attribute by its QName.
 * setting_attribute resolves a child of the w:settings root to its single w:val attribute.
 * on_off_attributes and namespace_bindings list the types and namespaces tables; the views they
 * return point into that data.
 */
#include "schema/typed.hpp"

#include "schema/index.hpp"
#include "schema/lexical.hpp"
#include "schema/typing.hpp"
#include "schema/values.hpp"
#include "text_util/quote.hpp"

namespace schema {
namespace {

constexpr std::string_view kSettingsRoot = "w:settings";
constexpr std::string_view kSettingValue = "w:val";
constexpr std::string_view kEnumPrefix = "EnumValue<";

const Json& table(std::string_view key) {
    const Json* found = &section(key);
    // A data section that is not an object is treated as broken data and panics.
    if (!found->is_object()) panic("schema data: `" + std::string(key) + "` is not an object");
    return *found;
}

// Joins the texts with ", "; an empty input gives an empty string.
std::string joined(auto&& texts) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += ", ";
        out += text;
    }
    return out;
}

// Whether an attribute's type is an enumeration of exactly the two values
// "on" and "off".
bool on_off_type(std::string_view type) {
    if (type.size() <= kEnumPrefix.size() || !type.starts_with(kEnumPrefix) || !type.ends_with('>'))
        return false;
    // Example: "EnumValue<X.Y>" gives the full name "X.Y", with the prefix and the closing '>'
    // removed.
    std::string_view full_name =
        type.substr(kEnumPrefix.size(), type.size() - kEnumPrefix.size() - 1);
    const Json* entry = enum_named(full_name);
    if (!entry) return false;
    const Json* facets = member(*entry, "Facets");
    // The enum needs exactly two facets whose values are "on" and "off". Two "on" facets fail
    // because `off` stays false.
    if (!facets || !facets->is_array() || facets->size() != 2) return false;
    bool on = false, off = false;
    for (const Json& facet : *facets) {
        std::string_view value = text_of(facet, "Value");
        on = on || value == "on";
        off = off || value == "off";
    }
    return on && off;
}

}  // namespace

// Returns the first attribute whose PropertyName equals `property`. A missing or non-array
// "attributes" member, or no match, gives an invalid error.
Result<const Json*> typed_descriptor(std::string_view type_id, std::string_view property) {
    const Json* attributes = member(type_entry(type_id), "attributes");
    if (attributes && attributes->is_array())
        for (const Json& attribute : *attributes)
            if (attribute.is_object() && text_of(attribute, "PropertyName") == property)
                return &attribute;
    return std::unexpected(Error::invalid("unknown typed attribute"));
}

Result<void> checked_attribute(const Json& descriptor, std::string_view name,
                               std::string_view value, bool strict) {
    GapSet gaps;
    // check_attr returns the violations and adds to `gaps` each constraint it could not check at
    // kTypedTarget.
    std::vector<std::string> violations = check_attr(descriptor, value, kTypedTarget, gaps);
    if (!violations.empty())
        return std::unexpected(Error::invalid(
            std::string(name) + ": " + text_util::quoted(value, text_util::QuoteStyle::Debug) +
            ": " + joined(violations)));
    // Only strict callers refuse a value over gaps. The read path passes false, so unchecked
    // constraints never stop a read.
    if (strict && !gaps.empty())
        return std::unexpected(Error::unsupported("Unchecked setter constraints: " + joined(gaps)));
    return {};
}

Result<const Json*> setting_attribute(std::string_view name) {
    QualifiedName root = split_qname(kSettingsRoot);
    std::string_view uri = namespace_uri(root.prefix);
    std::optional<std::string_view> root_id = root_type(ElementName{uri, root.local});
    // A missing settings root type means the index itself is broken, so this panics instead of
    // returning an error.
    if (!root_id) panic("schema index: no settings root type");
    std::optional<std::string_view> child_id = child_type(*root_id, ElementName{uri, name});
    if (!child_id) return std::unexpected(Error::missing("Unknown setting " + std::string(name)));
    const Json& entry = type_entry(*child_id);
    const Json* leaf = member(entry, "is_leaf");
    const Json* attributes = member(entry, "attributes");
    // Accepted only for a leaf type whose single attribute has the QName w:val. Every other known
    // setting is unsupported here.
    if (leaf && leaf->is_boolean() && leaf->get<bool>() && attributes && attributes->is_array() &&
        attributes->size() == 1) {
        const Json& only = attributes->front();
        if (only.is_object() && text_of(only, "QName") == kSettingValue) return &only;
    }
    return std::unexpected(
        Error::unsupported(std::string(name) + " is not a flat value setting; use settings.root"));
}

Result<std::optional<std::string>> read_typed_attribute(const xml::Document& document,
                                                        xml::NodeId id, std::string_view type_id,
                                                        std::string_view property) {
    TRY(check_type(document, id, type_id));
    const Json* descriptor = TRY(typed_descriptor(type_id, property));
    std::optional<std::string_view> stored = attribute(document, id, text_of(*descriptor, "QName"));
    // An absent attribute returns an empty optional and skips validation.
    if (!stored) return std::optional<std::string>();
    TRY(checked_attribute(*descriptor, property, *stored, false));
    // Boolean-typed values are rewritten as "true" or "false"; any other stored text is returned
    // unchanged.
    std::optional<bool> flag = boolean(text_of(*descriptor, "Type"), *stored);
    if (flag) return std::optional<std::string>(*flag ? "true" : "false");
    return std::optional<std::string>(*stored);
}

Result<void> write_typed_attribute(xml::Document& document, xml::NodeId id,
                                   std::string_view type_id, const Json& descriptor,
                                   std::string_view value) {
    // The value is not validated here. set_typed_attribute runs checked_attribute before calling
    // this.
    QualifiedName qname = split_qname(text_of(descriptor, "QName"));
    std::string_view uri = namespace_uri(qname.prefix);
    TRY(check_type(document, id, type_id));
    // A QName with no namespace uri is set as a plain attribute; otherwise set_attribute_ns uses
    // the prefix bound to the uri.
    if (uri.empty()) return document.set_attribute(id, "", qname.local, value, std::nullopt);
    TRY(document.set_attribute_ns(id, uri, qname.local, value, prefix_of(uri)));
    return {};
}

std::vector<std::pair<std::string_view, std::string_view>> on_off_attributes() {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    for (const Json& entry : table("types")) {
        const Json* attributes = member(entry, "attributes");
        // Type entries without an array of attributes contribute nothing.
        if (!attributes || !attributes->is_array()) continue;
        for (const Json& attribute : *attributes)
            if (on_off_type(text_of(attribute, "Type")))
                out.emplace_back(text_of(entry, "qname"), text_of(attribute, "QName"));
    }
    return out;
}

std::vector<std::pair<std::string_view, std::string_view>> namespace_bindings() {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    const Json& namespaces = table("namespaces");
    out.reserve(namespaces.size());
    for (auto it = namespaces.begin(); it != namespaces.end(); ++it)
        out.emplace_back(it.key(), it.value().is_string()
                                       ? std::string_view(it.value().get_ref<const std::string&>())
                                       : std::string_view());
    return out;
}

}  // namespace schema

/*
 * Reads and writes flat document settings, each a w: element child of the settings part's root
 * that holds its value in w:val. The part is found, or created on demand, through the part
 * catalogue by class name. Each setting's schema descriptor gives its value type, which decides
 * boolean handling and validation. Writes validate the value fully before the part may be created,
 * then ensure the element and write or drop w:val.
 */
#include "properties/settings.hpp"

#include "definitions/elements.hpp"
#include "properties/core.hpp"
#include "schema/data.hpp"
#include "schema/lexical.hpp"
#include "schema/typed.hpp"

namespace properties {
namespace {

constexpr std::string_view kSettingsClass = "DocumentSettingsPart";

// The descriptor's "Type" text, such as "OnOffValue" or "BooleanValue", which decides the boolean
// handling in get and set.
std::string_view value_type(const schema::Json& descriptor) {
    return schema::text_of(descriptor, "Type");
}

Result<xml::Xml> created(const package::Package& package) {
    std::optional<xml::Xml> handle = TRY(Settings::xml(package, true));
    if (!handle) panic("settings part missing after creation");
    return xml::Xml(std::move(*handle));
}

}  // namespace

Result<std::optional<xml::Xml>> Settings::xml(const package::Package& package, bool create) {
    return definitions::part_xml(package, kSettingsClass, create);
}

// An unknown setting fails first, before the package is opened.
Result<SettingValue> Settings::get(std::string_view name) const {
    const schema::Json* descriptor = TRY(schema::setting_attribute(name));
    std::optional<xml::Xml> handle = TRY(xml(package_, false));
    if (!handle) return std::unexpected(Error::missing(name));
    std::optional<std::string> stored;
    {
        xml::XmlRead read = TRY(handle->read());
        std::optional<xml::NodeId> id = TRY(find(*read, text::kWordNamespace, name));
        if (!id) return std::unexpected(Error::missing(name));
        if (auto value = read->attribute(*id, text::kWordNamespace, "val")) stored.emplace(*value);
    }
    std::string_view type = value_type(*descriptor);
    // A missing w:val means true only for OnOffValue. For any other type, the element without a
    // value is Invalid.
    if (!stored) {
        // An on/off element without a value is on.
        if (type == "OnOffValue") return SettingValue::boolean(true);
        return std::unexpected(Error::invalid("Missing " + std::string(name) + "/@w:val"));
    }
    TRY(schema::checked_attribute(*descriptor, name, *stored, false));
    // Values of boolean types are decoded to a flag. Every other value, and any text the type does
    // not decode, is returned as text.
    if (std::optional<bool> flag = schema::boolean(type, *stored))
        return SettingValue::boolean(*flag);
    return SettingValue::of_text(std::move(*stored));
}

Result<void> Settings::set(std::string_view name, const SettingValue& value) const {
    const schema::Json* descriptor = TRY(schema::setting_attribute(name));
    std::string_view type = value_type(*descriptor);
    bool on_off = type == "OnOffValue", boolean = type == "BooleanValue";
    std::string text;
    bool remove_value = false;
    if (value.flag) {
        // A bool is accepted only for on/off and boolean types. A text value is passed through to
        // validation unchanged, even for those types.
        if (!on_off && !boolean)
            return std::unexpected(Error::invalid(std::string(name) + " is not an on/off setting"));
        text = *value.flag ? "true" : "false";
        // An on/off element without a value is on.
        remove_value = *value.flag && on_off;
    } else {
        text = value.text;
    }
    TRY(schema::checked_attribute(*descriptor, name, text, true));
    // The text must make an attribute value before an element is added for it.
    TRY(xml::check_value(text));
    if (xml::escaped_size(text, true) > xml::kMaxAttributeBytes)
        return std::unexpected(Error::invalid("XML attribute exceeds the 1 MiB limit"));
    // All checks have passed by this point, so a rejected value never leaves a newly created
    // settings part behind.
    xml::Xml handle = TRY(created(package_));
    return handle.edit([&](xml::Document& document) -> Result<void> {
        // Finds the setting's element or adds one, then either drops or rewrites its w:val.
        xml::NodeId setting = TRY(definitions::ensure(document, document.root(), name));
        if (remove_value) return document.remove_attribute(setting, text::kWordNamespace, "val");
        return definitions::set_word_attribute(document, setting, "val", text);
    });
}

Result<std::vector<std::string>> Settings::keys() const {
    return child_names(
        TRY(xml(package_, false)),
        [](const xml::Document& document, xml::NodeId child) -> std::optional<std::string_view> {
            // Keeps only children whose local name is a known setting. Other elements and
            // non-element nodes are skipped.
            std::optional<std::string_view> local = text::name(document, child);
            if (local && schema::setting_attribute(*local)) return local;
            return std::nullopt;
        });
}

Result<void> Settings::remove(std::string_view name) const {
    // Validates the name before the package is read, and never creates the part.
    TRY(schema::setting_attribute(name));
    std::optional<xml::Xml> handle = TRY(xml(package_, false));
    if (!handle) return std::unexpected(Error::missing(name));
    return handle->edit([&](xml::Document& document) -> Result<void> {
        std::optional<xml::NodeId> id = TRY(find(document, text::kWordNamespace, name));
        if (!id) return std::unexpected(Error::missing(name));
        return document.remove(*id);
    });
}

// Always creates the part when it is missing, unlike get, keys and remove.
Result<xml::Xml> Settings::root() const { return created(package_); }

}  // namespace properties

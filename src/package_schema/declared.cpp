/*
 * Resolves a part class declared in the schema data to the single part that the main part relates
 * to with that class's relationship type. It can optionally create the part holding an empty root
 * element. declared_uri treats more than one such relationship as an error and requires the target
 * to be internal. Whether the part was found or just created, it then checks the content type and
 * the root element's name against the declaration. create_declared picks a name next to the main
 * part that is not already taken, ignoring ASCII case.
 */
#include "package_schema/declared.hpp"

#include <set>
#include <vector>

#include "package/part_name.hpp"
#include "schema/typing.hpp"
#include "text_util/case.hpp"
#include "xml/document.hpp"

namespace package_schema {
namespace {

constexpr std::string_view kInternal = "Internal";

// Builds error messages around the class name.
std::string with_class(std::string_view before, std::string_view part_class,
                       std::string_view after) {
    std::string text(before);
    text.append(part_class);
    text.append(after);
    return text;
}

// The serialised bytes of a document holding only an empty `root`, declaring
// its namespace under the schema data's prefix for it.
Result<std::string> empty_root(ElementName root) {
    // The element takes the prefix the schema data assigns to the root's URI. bind adds that
    // prefix's declaration, and any failure ends the call.
    std::string prefix(schema::prefix_of(root.uri));
    xml::Element element{xml::Name{std::string(root.uri), std::string(root.local), prefix},
                         {},
                         xml::base_namespaces()};
    TRY(xml::bind(element.namespaces, prefix, root.uri));
    xml::Document document = xml::Document::from_element(std::move(element));
    return xml::Document::serialize(document);
}

}  // namespace

// Turns an unknown class into an "Unknown declared part" error.
Result<PartClass> declared_class(std::string_view part_class) {
    std::optional<PartClass> entry = part_class_entry(part_class);
    if (!entry)
        return std::unexpected(
            Error::invalid(with_class("Unknown declared part ", part_class, "")));
    return *entry;
}

Result<std::optional<std::string>> declared_uri(package::PackageData& data,
                                                std::string_view part_class, bool create) {
    PartClass entry = TRY(declared_class(part_class));
    std::string_view type = entry.relationship_type;
    std::vector<package::Relationship> relationships = TRY(data.relationships(data.main()));
    const package::Relationship* declared = nullptr;
    for (const package::Relationship& relationship : relationships) {
        if (relationship.type != type) continue;
        // A second relationship of the type is an error even when create is false.
        if (declared)
            return std::unexpected(
                Error::invalid(with_class("Ambiguous ", part_class, " relationship")));
        declared = &relationship;
    }
    // With no relationship and no permission to create one, this returns an empty result rather
    // than an error.
    if (!declared && !create) return std::optional<std::string>();
    ElementName root = TRY(part_root(part_class));
    std::string name;
    if (!declared) {
        name = TRY(create_declared(data, data.main(), entry, root));
    } else {
        if (declared->target_mode != kInternal)
            return std::unexpected(
                Error::invalid(with_class("", part_class, " must be an internal part")));
        name = TRY(data.relationship_target(data.main(), declared->target));
    }
    xml::Xml handle = TRY(data.load_xml(name));
    bool root_matches = false;
    {
        xml::XmlRead read = TRY(handle.read());
        const xml::Document& document = read.document();
        xml::NodeId id = document.root();
        // A root that is dead or not an element leaves root_matches false, and the call fails
        // below.
        if (document.live(id) && document.kind(id) == xml::NodeKind::Element) {
            xml::NameView found = document.name(id);
            root_matches = found.uri == root.uri && found.local == root.local;
        }
    }
    std::string content_type = TRY(data.content_type(name));
    if (content_type != entry.content_type || !root_matches)
        return std::unexpected(
            Error::invalid(with_class("Unexpected ", part_class, " part structure")));
    return std::optional<std::string>(std::move(name));
}

// Example: with main "/doc/main.xml" and target "extra", the candidates are "/doc/extra.xml", then
// "/doc/extra1.xml", and so on. A main name with no slash gives "/extra.xml".
Result<std::string> create_declared(package::PackageData& data, std::string_view main,
                                    const PartClass& entry, ElementName root) {
    size_t slash = main.rfind('/');
    std::string stem(slash == std::string_view::npos ? std::string_view() : main.substr(0, slash));
    stem += '/';
    stem.append(entry.target);

    std::set<std::string> taken;
    // Names are compared ASCII lower-cased, so a name differing only in case counts as taken.
    for (const std::string& name : data.part_names()) taken.insert(text_util::ascii_lower(name));
    std::string candidate = stem + ".xml";
    // Bounded: each step passes one taken name.
    for (size_t count = 1; taken.contains(text_util::ascii_lower(candidate)); ++count)
        candidate = stem + std::to_string(count) + ".xml";

    std::string bytes = TRY(empty_root(root));
    std::string_view type = entry.relationship_type;
    // The relationship is checked before the part is added, so a refused relationship leaves no
    // orphan part behind.
    TRY(data.check_relationship(main, type, candidate, kInternal));
    TRY(data.add_part(candidate, entry.content_type, bytes));
    auto related = data.add_relationship(main, type, candidate, kInternal, std::nullopt);
    if (!related) {
        // Only a limit met by the content types' second new record gets
        // here; take the part back rather than leave it unreachable.
        (void)data.remove_part(candidate);
        return std::unexpected(std::move(related.error()));
    }
    return candidate;
}

}  // namespace package_schema

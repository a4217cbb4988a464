// Content types and relationship parts: reading and validating them, and
// rewriting them record by record.
#include <unordered_set>

#include "package/package.hpp"
#include "text_util/chars.hpp"
#include "text_util/utf8.hpp"
#include "xml/parser.hpp"

namespace package {
namespace {

constexpr std::string_view kEmptyRelationships =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// Text inside metadata must be white space only.
Result<void> check_children(const xml::Document& doc, xml::NodeId parent, bool records) {
    for (std::optional<xml::NodeId> child = doc.first_child(parent); child;
         child = doc.next_sibling(*child)) {
        switch (doc.kind(*child)) {
            case xml::NodeKind::Text:
                if (!text_util::all_space(doc.text(*child)))
                    return std::unexpected(Error::invalid("Unexpected text in OPC metadata"));
                break;
            case xml::NodeKind::Element:
                if (!records)
                    return std::unexpected(
                        Error::invalid("OPC metadata records cannot contain elements"));
                break;
            default:
                break;
        }
    }
    return {};
}

bool valid_content_type(std::string_view text) {
    if (text.find('/') == std::string_view::npos) return false;
    return text_util::all_code_points(text, [](char32_t c) {
        return text_util::xml_char(c) && !text_util::unicode_space(c) && !(c <= 0x1F) &&
               !(c >= 0x7F && c <= 0x9F);
    });
}

}  // namespace

std::optional<std::string_view> plain_attribute(const xml::Document& doc, xml::NodeId id,
                                                std::string_view local) {
    for (const xml::StoredAttribute& attribute : doc.attributes(id)) {
        xml::NameView name = doc.name_of(attribute.name);
        if (name.uri.empty() && name.local == local) return attribute.value.view();
    }
    return std::nullopt;
}

Result<Metadata> Metadata::read(std::string_view bytes, MetadataKind kind) {
    Metadata metadata{TRY(xml::parse_bytes_limited(bytes, kMaxMetadataBytes, kMetadataDepth))};
    const xml::Document& doc = metadata.document;
    xml::NodeId root = doc.root();
    xml::NameView root_name = doc.name(root);
    bool types = kind == MetadataKind::ContentTypes;
    std::string_view expected_uri = types ? kContentTypesNamespace : kRelationshipsNamespace;
    std::string_view expected_local = types ? "Types" : "Relationships";
    if (root_name.uri != expected_uri || root_name.local != expected_local)
        return std::unexpected(Error::invalid("Invalid OPC metadata root"));
    for (std::optional<xml::NodeId> child = doc.first_child(root); child;
         child = doc.next_sibling(*child)) {
        switch (doc.kind(*child)) {
            case xml::NodeKind::Text:
                if (!text_util::all_space(doc.text(*child)))
                    return std::unexpected(Error::invalid("Unexpected text in OPC metadata"));
                break;
            case xml::NodeKind::Element: {
                xml::NameView name = doc.name(*child);
                if (name.uri != root_name.uri) break;  // extension elements stay as they are
                bool known = types ? (name.local == "Default" || name.local == "Override")
                                   : name.local == "Relationship";
                if (!known) {
                    std::string message = "Unsupported OPC metadata element: ";
                    message.append(name.local);
                    return std::unexpected(Error::invalid(std::move(message)));
                }
                TRY(check_children(doc, *child, false));
                break;
            }
            default:
                break;
        }
    }
    return metadata;
}

std::vector<xml::NodeId> Metadata::records() const {
    std::vector<xml::NodeId> out;
    xml::NodeId root = document.root();
    std::string_view uri = document.name(root).uri;
    for (std::optional<xml::NodeId> child = document.first_child(root); child;
         child = document.next_sibling(*child))
        if (document.kind(*child) == xml::NodeKind::Element && document.name(*child).uri == uri)
            out.push_back(*child);
    return out;
}

Result<std::string> Metadata::write(std::span<const xml::NodeId> remove,
                                    std::optional<NewRecord> add) && {
    for (xml::NodeId id : remove) TRY(document.remove(id));
    if (add) {
        xml::NodeId root = document.root();
        xml::NameView root_name = document.name(root);
        xml::Element element;
        element.name = {std::string(root_name.uri), std::move(add->local),
                        std::string(root_name.prefix)};
        for (auto& [name, value] : add->attributes)
            element.attributes.push_back({{"", std::move(name), ""}, std::move(value)});
        std::span<const xml::Binding> scope = document.namespaces(root);
        element.namespaces.assign(scope.begin(), scope.end());
        TRY(document.add(root, xml::NewNode::of(std::move(element))));
    }
    std::string bytes = TRY(xml::Document::serialize(document));
    if (bytes.size() > kMaxMetadataBytes)
        return std::unexpected(Error::invalid("OPC metadata exceeds the 8 MiB limit"));
    return bytes;
}

Result<std::string> required(const xml::Document& document, xml::NodeId record,
                             std::string_view attribute) {
    std::optional<std::string_view> value = plain_attribute(document, record, attribute);
    if (!value || value->empty()) {
        std::string message = "Missing ";
        message.append(attribute);
        message.append(" on OPC ");
        message.append(document.name(record).local);
        return std::unexpected(Error::invalid(std::move(message)));
    }
    return std::string(*value);
}

Result<Metadata> PackageData::types() const {
    std::string bytes = TRY(data(kContentTypesName));
    Metadata metadata = TRY(Metadata::read(bytes, MetadataKind::ContentTypes));
    const xml::Document& doc = metadata.document;
    std::unordered_set<std::string> seen;
    for (xml::NodeId record : metadata.records()) {
        std::string_view local = doc.name(record).local;
        bool is_override = local == "Override";
        std::string key = TRY(required(doc, record, is_override ? "PartName" : "Extension"));
        if (is_override) TRY(part_uri(key));
        std::string pair(local);
        pair.push_back('\0');
        pair.append(lower(key));
        if (!seen.insert(std::move(pair)).second)
            return std::unexpected(Error::invalid("Duplicate content-type record"));
        TRY(required(doc, record, "ContentType"));
    }
    return metadata;
}

Result<Relationships> PackageData::rels(std::string_view source) const {
    std::string name = TRY(rels_uri(source));
    std::string bytes;
    if (auto stored = existing(name))
        bytes = TRY(data(*stored));
    else
        bytes = kEmptyRelationships;
    Relationships out{TRY(Metadata::read(bytes, MetadataKind::Relationships)), {}};
    const xml::Document& doc = out.metadata.document;
    std::unordered_set<std::string> ids;
    for (xml::NodeId record : out.metadata.records()) {
        Relationship relationship;
        relationship.node = record;
        relationship.id = TRY(required(doc, record, "Id"));
        if (!ids.insert(relationship.id).second)
            return std::unexpected(
                Error::invalid("Duplicate relationship Id within one source part"));
        std::optional<std::string_view> mode = plain_attribute(doc, record, "TargetMode");
        if (mode && *mode != "Internal" && *mode != "External")
            return std::unexpected(Error::invalid("Invalid relationship TargetMode"));
        relationship.target_mode = mode ? std::string(*mode) : std::string("Internal");
        relationship.target = TRY(required(doc, record, "Target"));
        if (relationship.target_mode == "Internal")
            TRY(resolve_target(source, relationship.target));
        relationship.type = TRY(required(doc, record, "Type"));
        out.list.push_back(std::move(relationship));
    }
    return out;
}

Result<void> PackageData::set_type(std::string_view name, std::string_view content_type) {
    if (!valid_content_type(content_type))
        return std::unexpected(Error::invalid("Invalid content type"));
    Metadata metadata = TRY(types());
    std::vector<xml::NodeId> remove;
    for (xml::NodeId record : metadata.records()) {
        if (metadata.document.name(record).local != "Override") continue;
        std::optional<std::string_view> part =
            plain_attribute(metadata.document, record, "PartName");
        if (part && iequals(*part, name)) remove.push_back(record);
    }
    NewRecord record{"Override",
                     {{"PartName", std::string(name)}, {"ContentType", std::string(content_type)}}};
    std::string bytes = TRY(std::move(metadata).write(remove, std::move(record)));
    put(kContentTypesName, std::move(bytes));
    return {};
}

bool signed_types(const Metadata& metadata) {
    for (xml::NodeId record : metadata.records()) {
        std::optional<std::string_view> type =
            plain_attribute(metadata.document, record, "ContentType");
        if (type && type->find("digital-signature") != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace package

// Part edits (adding, replacing, removing parts; content types) and
// relationship editing. Every operation checks everything before its first
// change, and records its effect as pending writes.
#include <algorithm>
#include <unordered_set>

#include "package/package.hpp"
#include "text_util/chars.hpp"
#include "text_util/utf8.hpp"

namespace package {

namespace {

constexpr std::string_view kSignatureMarker = "digital-signature";
constexpr std::string_view kSignatureFolder = "/_xmlsignatures/";

// An archive entry name is at most this long (a 16-bit field).
constexpr size_t kMaxZipName = 65535;

Error unsupported_signature() {
    return Error::invalid("Creating digital signatures is unsupported");
}

// A part the package creates must be writable: its entry name is the part
// name without the leading "/".
Result<void> check_zip_name(std::string_view part) {
    if (part.size() - 1 > kMaxZipName)
        return std::unexpected(
            Error::invalid("OPC part name exceeds the 65,535-byte ZIP name limit"));
    return {};
}

bool office_document_type(std::string_view type) {
    return type == kOfficeDocumentType || type == kStrictOfficeDocumentType;
}

// Relationship types and targets: no white space, only XML characters.
bool plain_chars(std::string_view text) {
    return text_util::all_code_points(
        text, [](char32_t c) { return text_util::xml_char(c) && !text_util::unicode_space(c); });
}

}  // namespace

// ---- part edits ----

Result<void> PackageData::ordinary(bool is_signed, std::string_view name) {
    if (is_signed) return std::unexpected(Error::invalid(kSignedMessage));
    TRY(part_uri(name));
    if (iequals(name, kContentTypesName) || rels_source(name))
        return std::unexpected(
            Error::invalid("Use content-type/relationship operations for OPC metadata"));
    if (lower(name).starts_with(kSignatureFolder)) return std::unexpected(unsupported_signature());
    return {};
}

Result<std::string> PackageData::content_type(std::string_view name) const {
    std::string stored = TRY(existing(name));
    if (stored == kContentTypesName)
        return std::unexpected(
            Error::invalid("[Content_Types].xml is package metadata, not a typed OPC part"));
    ContentTypes records = TRY(content_types());
    return records.of(stored);
}

Result<std::string> ContentTypes::of(std::string_view stored) const {
    if (auto found = overrides.find(lower(stored)); found != overrides.end()) return found->second;
    size_t dot = stored.rfind('.');
    std::string_view extension =
        dot == std::string::npos ? std::string_view() : stored.substr(dot + 1);
    if (auto found = defaults.find(lower(extension)); found != defaults.end()) return found->second;
    return std::unexpected(Error::invalid("No content type for OPC part " + std::string(stored)));
}

Result<void> PackageData::set_content_type(std::string_view name, std::string_view type) {
    std::string stored = TRY(existing(name));
    if (auto current = content_type(stored); current && *current == type) return {};
    TRY(ordinary(is_signed, stored));
    if (stored == main && type != kMainContentType)
        return std::unexpected(Error::invalid("The DOCX main part content type cannot be changed"));
    if (type.find(kSignatureMarker) != std::string_view::npos)
        return std::unexpected(unsupported_signature());
    return set_type(stored, type);
}

Result<void> PackageData::add_part(std::string_view name, std::string_view type,
                                   std::string_view bytes) {
    TRY(ordinary(is_signed, name));
    TRY(check_zip_name(name));
    if (existing(name)) return std::unexpected(Error::invalid("OPC part already exists"));
    if (type.find(kSignatureMarker) != std::string_view::npos)
        return std::unexpected(unsupported_signature());
    if (bytes.size() > kMaxPartBytes)
        return std::unexpected(Error::invalid("Part exceeds the 256 MiB limit"));
    TRY(set_type(name, type));
    put(name, std::string(bytes));
    return {};
}

Result<void> PackageData::replace_part(std::string_view name, std::string_view bytes) {
    std::string stored = TRY(existing(name));
    std::string current = TRY(data(stored));
    if (current == bytes) {
        // Same bytes: no write guard, nothing recorded for the part, yet its
        // handles and tree are retired as for any replacement.
        TRY(flush());
        invalidate(stored);
        return {};
    }
    TRY(ordinary(is_signed, stored));
    if (bytes.size() > kMaxPartBytes)
        return std::unexpected(Error::invalid("Part exceeds the 256 MiB limit"));
    invalidate(stored);
    put(stored, std::string(bytes));
    return {};
}

Result<void> PackageData::remove_part(std::string_view name) {
    std::string stored = TRY(existing(name));
    TRY(ordinary(is_signed, stored));
    if (stored == main)
        return std::unexpected(Error::invalid("The DOCX main part cannot be removed"));
    Metadata metadata = TRY(types());
    std::string own_rels = TRY(rels_uri(stored));

    std::vector<std::pair<std::string, std::string>> staged;
    std::vector<xml::NodeId> overrides;
    for (xml::NodeId record : metadata.records()) {
        if (metadata.document.name(record).local != "Override") continue;
        std::optional<std::string_view> part =
            plain_attribute(metadata.document, record, "PartName");
        if (part && (iequals(*part, stored) || iequals(*part, own_rels)))
            overrides.push_back(record);
    }
    if (!overrides.empty())
        staged.emplace_back(std::string(kContentTypesName),
                            TRY(std::move(metadata).write(overrides, std::nullopt)));

    for (const std::string& part : part_names()) {
        std::optional<std::string> source = rels_source(part);
        if (!source || iequals(part, own_rels)) continue;
        auto targets_part = [&](const Relationship& r) {
            if (r.target_mode != "Internal") return false;
            auto resolved = resolve_target(*source, r.target);
            return resolved && iequals(*resolved, stored);
        };
        // Every relationship part is read and checked; only one that points
        // at the part is read into a tree to be rewritten.
        std::vector<Relationship> listed = TRY(relationship_list(*source));
        if (std::none_of(listed.begin(), listed.end(), targets_part)) continue;
        Relationships relationships = TRY(rels(*source));
        std::vector<xml::NodeId> drop;
        for (const Relationship& r : relationships.list)
            if (targets_part(r)) drop.push_back(r.node);
        staged.emplace_back(part, TRY(std::move(relationships.metadata).write(drop, std::nullopt)));
    }

    for (auto& [part, bytes] : staged) put(part, std::move(bytes));
    invalidate(stored);
    put(stored, std::nullopt);
    if (auto rels_part = existing(own_rels)) put(*rels_part, std::nullopt);
    return {};
}

// ---- relationships ----

Result<std::string> PackageData::source_name(std::string_view source) const {
    if (source == "/") return std::string("/");
    return existing(source);
}

Result<std::vector<Relationship>> PackageData::relationships(std::string_view source) const {
    std::string name = TRY(source_name(source));
    return relationship_list(name);
}

Result<std::string> PackageData::relationship_target(std::string_view source,
                                                     std::string_view target) const {
    std::string name = TRY(source_name(source));
    std::string resolved = TRY(resolve_target(name, target));
    return existing(resolved);
}

Result<std::optional<std::string>> PackageData::relationship_part(std::string_view source,
                                                                  std::string_view id) const {
    std::string name = TRY(source_name(source));
    std::vector<Relationship> relationships = TRY(relationship_list(name));
    for (const Relationship& r : relationships) {
        if (r.id != id) continue;
        if (r.target_mode == "External") return std::optional<std::string>();
        return std::optional<std::string>(TRY(relationship_target(name, r.target)));
    }
    return std::unexpected(Error::missing("No such relationship in this scope"));
}

Result<std::string> PackageData::relationship_id(std::string_view source,
                                                 std::string_view part) const {
    std::string name = TRY(source_name(source));
    std::string stored = TRY(existing(part));
    std::vector<Relationship> relationships = TRY(relationship_list(name));
    for (const Relationship& r : relationships) {
        if (r.target_mode != "Internal") continue;
        auto resolved = resolve_target(name, r.target);
        if (resolved && iequals(*resolved, stored)) return r.id;
    }
    return std::unexpected(Error::missing("No relationship to that part in this scope"));
}

Result<PackageData::NewRelationship> PackageData::prepare_relationship(
    std::string_view source, std::string_view type, std::string_view target, std::string_view mode,
    std::optional<std::string_view> given_id, bool target_present) const {
    if (is_signed) return std::unexpected(Error::invalid(kSignedMessage));
    std::string name = TRY(source_name(source));
    if (name != "/") TRY(ordinary(is_signed, name));
    if (mode != "Internal" && mode != "External")
        return std::unexpected(Error::invalid("TargetMode must be Internal or External"));
    if (type.find(':') == std::string_view::npos || !plain_chars(type) || target.empty() ||
        !plain_chars(target))
        return std::unexpected(Error::invalid("Invalid relationship type or target"));
    if (type.find(kSignatureRelationshipMarker) != std::string_view::npos)
        return std::unexpected(unsupported_signature());
    if (name == "/" && office_document_type(type))
        return std::unexpected(
            Error::invalid("The DOCX already has its officeDocument relationship"));
    if (mode == "Internal") {
        std::string resolved = TRY(resolve_target(name, target));
        if (target_present) TRY(existing(resolved));
    }
    Relationships relationships = TRY(rels(name));
    // A hash set keeps the search for a free id linear in the number of
    // relationships, however many of the candidates they already use.
    std::unordered_set<std::string_view> ids;
    ids.reserve(relationships.list.size());
    for (const Relationship& r : relationships.list) ids.insert(r.id);
    auto used = [&](std::string_view id) { return ids.contains(id); };
    std::string id;
    if (given_id) {
        id = *given_id;
    } else {
        // Bounded: there are fewer relationships than candidates tried.
        for (size_t n = 1;; ++n) {
            id = "rId" + std::to_string(n);
            if (!used(id)) break;
        }
    }
    TRY(xml::check_local(id));
    if (used(id))
        return std::unexpected(Error::invalid("Relationship Id already exists in this scope"));
    std::string rels_name = TRY(rels_uri(name));
    bool fresh = !existing(rels_name).has_value();
    if (fresh) TRY(check_zip_name(rels_name));
    NewRecord record{"Relationship",
                     {{"Id", id},
                      {"Type", std::string(type)},
                      {"Target", std::string(target)},
                      {"TargetMode", std::string(mode)}}};
    std::string bytes = TRY(std::move(relationships.metadata).write({}, std::move(record)));
    return NewRelationship{std::move(id), std::move(rels_name), std::move(bytes), fresh};
}

Result<std::string> PackageData::add_relationship(std::string_view source, std::string_view type,
                                                  std::string_view target, std::string_view mode,
                                                  std::optional<std::string_view> given_id) {
    NewRelationship added = TRY(prepare_relationship(source, type, target, mode, given_id, true));
    if (added.fresh) TRY(set_type(added.rels_name, kRelationshipsContentType));
    put(added.rels_name, std::move(added.bytes));
    return std::move(added.id);
}

Result<void> PackageData::check_relationship(std::string_view source, std::string_view type,
                                             std::string_view target, std::string_view mode) const {
    TRY(prepare_relationship(source, type, target, mode, std::nullopt, false));
    return {};
}

Result<void> PackageData::remove_relationship(std::string_view source, std::string_view id) {
    if (is_signed) return std::unexpected(Error::invalid(kSignedMessage));
    std::string name = TRY(source_name(source));
    Relationships relationships = TRY(rels(name));
    for (const Relationship& r : relationships.list) {
        if (r.id != id) continue;
        if (name == "/" && office_document_type(r.type))
            return std::unexpected(
                Error::invalid("The main officeDocument relationship cannot be removed"));
        std::string rels_name = TRY(rels_uri(name));
        xml::NodeId node = r.node;
        std::string bytes = TRY(std::move(relationships.metadata).write({&node, 1}, std::nullopt));
        put(rels_name, std::move(bytes));
        return {};
    }
    return std::unexpected(Error::missing("No such relationship in this scope"));
}

}  // namespace package

// Part edits (adding, replacing, removing parts; content types) and
// relationship editing. Every operation checks everything before its first
// change, and records its effect as pending writes.
#include <algorithm>
#include <unordered_set>

#include "package/kept.hpp"
#include "package/package.hpp"
#include "text_util/case.hpp"
#include "text_util/chars.hpp"
#include "text_util/utf8.hpp"

namespace package {

namespace {

// A content type containing this text is refused as a signature type, both when a type is set and
// when a part is added.
constexpr std::string_view kSignatureMarker = "digital-signature";
// This is compared against the lower-cased part name, so the folder is refused in any letter case.
constexpr std::string_view kSignatureFolder = "/_xmlsignatures/";

// An archive entry name is at most this long (a 16-bit field).
constexpr size_t kMaxZipName = 65535;

Error unsupported_signature() {
    return Error::invalid("Creating digital signatures is unsupported");
}

// A part the package creates must be writable: its entry name is the part
// name without the leading "/".
Result<void> check_zip_name(std::string_view part) {
    // A part's entry name is its name without the leading "/", so size - 1 is what is compared
    // with the 16-bit limit.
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
    // A code point is accepted only when it is an XML character and not white space; for example,
    // "a b" fails on the space.
    return text_util::all_code_points(
        text, [](char32_t c) { return text_util::xml_char(c) && !text_util::unicode_space(c); });
}

}  // namespace

// ---- part edits ----

Result<void> PackageData::ordinary(bool is_signed, std::string_view name) {
    // The checks run in this order. A signed package refuses every edit. Then the name must be a
    // valid part URI, must not be [Content_Types].xml in any case or a relationship part, and must
    // lie outside the signature folder.
    if (is_signed) return std::unexpected(Error::invalid(kSignedMessage));
    TRY(part_uri(name));
    if (text_util::ascii_iequals(name, kContentTypesName) || rels_source(name))
        return std::unexpected(
            Error::invalid("Use content-type/relationship operations for OPC metadata"));
    if (text_util::ascii_lower(name).starts_with(kSignatureFolder))
        return std::unexpected(unsupported_signature());
    return {};
}

Result<std::string> PackageData::content_type(std::string_view name) const {
    std::string stored = TRY(existing(name));
    // The content-types part is found by existing like any other part, but it has no content type
    // of its own.
    if (stored == kContentTypesName)
        return std::unexpected(
            Error::invalid("[Content_Types].xml is package metadata, not a typed OPC part"));
    const KeptTypes* types = TRY(kept_types(false));
    return types->records.of(stored);
}

// An entry in overrides keyed by the lower-cased full name wins. Otherwise the default for the
// lower-cased text after the last dot is used. For "/word/Doc.XML" with no override, the lookup
// key is "xml"; a name without a dot looks up the empty extension.
Result<std::string> ContentTypes::of(std::string_view stored) const {
    if (auto found = overrides.find(text_util::ascii_lower(stored)); found != overrides.end())
        return found->second;
    size_t dot = stored.rfind('.');
    std::string_view extension =
        dot == std::string::npos ? std::string_view() : stored.substr(dot + 1);
    if (auto found = defaults.find(text_util::ascii_lower(extension)); found != defaults.end())
        return found->second;
    return std::unexpected(Error::invalid("No content type for OPC part " + std::string(stored)));
}

Result<void> PackageData::set_content_type(std::string_view name, std::string_view type) {
    std::string stored = TRY(existing(name));
    // A request that changes nothing succeeds before the other checks, so it passes even where
    // ordinary would refuse. A lookup error here is not reported; the checks below run instead.
    if (auto current = content_type(stored); current && *current == type) return {};
    TRY(ordinary(is_signed_, stored));
    if (stored == main_ && type != kMainContentType)
        return std::unexpected(Error::invalid("The DOCX main part content type cannot be changed"));
    if (type.find(kSignatureMarker) != std::string_view::npos)
        return std::unexpected(unsupported_signature());
    return set_type(stored, type);
}

Result<void> PackageData::add_part(std::string_view name, std::string_view type,
                                   std::string_view bytes) {
    // set_type runs before put, so a type that set_type refuses leaves the part unwritten.
    TRY(ordinary(is_signed_, name));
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
    // Identical bytes also skip the ordinary check, so this branch runs even for parts that
    // ordinary would refuse.
    if (current == bytes) {
        // Same bytes: no write guard, nothing recorded for the part, yet its
        // handles and tree are retired as for any replacement.
        TRY(flush());
        invalidate(stored);
        return {};
    }
    TRY(ordinary(is_signed_, stored));
    if (bytes.size() > kMaxPartBytes)
        return std::unexpected(Error::invalid("Part exceeds the 256 MiB limit"));
    invalidate(stored);
    put(stored, std::string(bytes));
    return {};
}

Result<void> PackageData::remove_part(std::string_view name) {
    std::string stored = TRY(existing(name));
    TRY(ordinary(is_signed_, stored));
    if (stored == main_)
        return std::unexpected(Error::invalid("The DOCX main part cannot be removed"));
    KeptTypes* types = TRY(kept_types(true));
    // The part's own relationship part is named here so that its override can be dropped now and
    // the file itself deleted at the end.
    std::string own_rels = TRY(rels_uri(stored));

    // Everything is staged first: made in place, or the exact way with new
    // bytes, but only once every part was read and checked.
    std::vector<std::string> keys;
    TreeEdit types_edit;
    // Only overrides that exist are collected, and keys holds the same keys in the same order for
    // the bookkeeping later.
    for (std::string key : {text_util::ascii_lower(stored), text_util::ascii_lower(own_rels)}) {
        auto it = types->override_nodes.find(key);
        if (it == types->override_nodes.end()) continue;
        types_edit.remove.push_back(it->second);
        keys.push_back(std::move(key));
    }
    std::optional<size_t> types_size;
    std::optional<std::pair<std::string, KeptTypes>> types_rewrite;
    if (!keys.empty()) {
        types_size = size_after(types->kept, types_edit);
        // When size_after gives no size, the in-place edit is not used. Instead
        // [Content_Types].xml is rewritten from its bytes without these keys, and the rewrite is
        // only held until every check below has passed.
        if (!types_size) {
            std::string bytes = TRY(data(kContentTypesName));
            types_rewrite = TRY(rewrite_types(bytes, keys, nullptr));
        }
    }

    // Describes one relationship part to update: its name and source, its kept record, the list
    // positions to forget, the node removals, and either an in-place size or a full rewrite.
    struct Staged {
        std::string part, source;
        KeptRels* kept = nullptr;
        std::vector<size_t> places;
        TreeEdit edit;
        std::optional<size_t> size;
        std::optional<std::pair<std::string, KeptRels>> rewrite;
    };
    std::vector<Staged> staged;
    // by_target is keyed by lower-cased resolved targets, so the removed part is looked up in the
    // same form.
    std::string target = text_util::ascii_lower(stored);
    // Every present relationship part, in the order of part_names().
    for (const std::string& rels_key : rels_keys_) {
        const std::string& part = names_.at(rels_key);
        std::optional<std::string> source = rels_source(part);
        // Skips names that are not relationship parts, and also the part's own relationships,
        // which are deleted whole at the end.
        if (!source || text_util::ascii_iequals(part, own_rels)) continue;
        // A pending write without bytes is a part already being removed, so its relationships are
        // left alone.
        if (auto write = writes_.find(part); write != writes_.end() && !write->second) continue;
        // Every relationship part is read and checked; only one that points
        // at the part is read into a tree to be rewritten.
        const KeptRels* listed = TRY(kept_rels(*source, false));
        if (!listed || !listed->by_target.contains(target)) continue;
        Staged step{part, *source};
        step.kept = TRY(kept_rels(*source, true));
        std::vector<std::string> ids;
        // Every relationship aimed at the part is removed, not just the first, and their ids are
        // what a rewrite is given.
        for (size_t place : step.kept->by_target.at(target)) {
            step.places.push_back(place);
            step.edit.remove.push_back(step.kept->list[place].node);
            ids.push_back(step.kept->list[place].id);
        }
        step.size = size_after(step.kept->kept, step.edit);
        if (!step.size) {
            std::string bytes = TRY(data(part));
            step.rewrite = TRY(rewrite_rels(bytes, *source, ids, nullptr));
        }
        staged.push_back(std::move(step));
    }

    // No step from here on returns an error, so these changes are made only once every part above
    // was read and checked.
    if (types_size) {
        apply(types->kept, types_edit, *types_size);
        // count drops by the number of overrides removed, which is one or two.
        types->count -= keys.size();
        for (const std::string& key : keys) {
            types->override_nodes.erase(key);
            types->records.overrides.erase(key);
        }
        mark_pending(kContentTypesName, types->kept);
        compact_types();
    } else if (types_rewrite) {
        put(kContentTypesName, std::move(types_rewrite->first));
        types_ = std::move(types_rewrite->second);
    }
    for (Staged& step : staged) {
        if (step.size) {
            apply(step.kept->kept, step.edit, *step.size);
            for (size_t place : step.places) forget(*step.kept, place);
            mark_pending(step.part, step.kept->kept);
            compact_rels(step.part, step.source);
        } else if (step.rewrite) {
            put(step.part, std::move(step.rewrite->first));
            rels_.insert_or_assign(step.part, std::move(step.rewrite->second));
        }
    }
    invalidate(stored);
    put(stored, std::nullopt);
    // The part's relationship part is deleted too, when one exists.
    if (auto rels_part = existing(own_rels)) put(*rels_part, std::nullopt);
    return {};
}

// ---- relationships ----

Result<std::string> PackageData::source_name(std::string_view source) const {
    // The package root has no part of its own, so "/" names the root scope without a lookup.
    if (source == "/") return std::string("/");
    return existing(source);
}

Result<std::vector<Relationship>> PackageData::relationships(std::string_view source) const {
    std::string name = TRY(source_name(source));
    return relationship_list(name);
}

Result<std::optional<Relationship>> PackageData::relationship(std::string_view source,
                                                              std::string_view id) const {
    std::string name = TRY(source_name(source));
    const KeptRels* kept = TRY(kept_rels(name, false));
    // A scope without relationships, or an unknown Id, gives an empty result rather than an error,
    // unlike relationship_part.
    if (!kept) return std::optional<Relationship>();
    auto it = kept->positions.find(std::string(id));
    if (it == kept->positions.end()) return std::optional<Relationship>();
    return std::optional<Relationship>(kept->list[it->second]);
}

Result<std::vector<Relationship>> PackageData::external_relationships(
    std::string_view source, std::string_view target) const {
    std::string name = TRY(source_name(source));
    const KeptRels* kept = TRY(kept_rels(name, false));
    std::vector<Relationship> out;
    if (!kept) return out;
    // External targets are matched by their exact text, with no case folding and no resolution.
    auto it = kept->by_external.find(std::string(target));
    if (it == kept->by_external.end()) return out;
    out.reserve(it->second.size());
    for (size_t place : it->second) out.push_back(kept->list[place]);
    return out;
}

Result<std::string> PackageData::relationship_target(std::string_view source,
                                                     std::string_view target) const {
    std::string name = TRY(source_name(source));
    // The target is resolved against the source and must then name an existing part; the stored
    // spelling of that part is returned.
    std::string resolved = TRY(resolve_target(name, target));
    return existing(resolved);
}

Result<std::optional<std::string>> PackageData::relationship_part(std::string_view source,
                                                                  std::string_view id) const {
    std::string name = TRY(source_name(source));
    const KeptRels* kept = TRY(kept_rels(name, false));
    if (kept) {
        if (auto it = kept->positions.find(std::string(id)); it != kept->positions.end()) {
            const Relationship& r = kept->list[it->second];
            // An external relationship points at no part, so the result is empty rather than an
            // error.
            if (r.target_mode == "External") return std::optional<std::string>();
            std::string target = r.target;
            return std::optional<std::string>(TRY(relationship_target(name, target)));
        }
    }
    return std::unexpected(Error::missing("No such relationship in this scope"));
}

Result<std::string> PackageData::relationship_id(std::string_view source,
                                                 std::string_view part) const {
    std::string name = TRY(source_name(source));
    std::string stored = TRY(existing(part));
    const KeptRels* kept = TRY(kept_rels(name, false));
    if (kept) {
        // When several relationships target the part, the first place recorded for it gives the
        // Id.
        if (auto it = kept->by_target.find(text_util::ascii_lower(stored));
            it != kept->by_target.end())
            return kept->list[it->second.front()].id;
    }
    return std::unexpected(Error::missing("No relationship to that part in this scope"));
}

Result<PackageData::NewRelationship> PackageData::prepare_relationship(
    std::string_view source, std::string_view type, std::string_view target, std::string_view mode,
    std::optional<std::string_view> given_id, bool target_present) const {
    if (is_signed_) return std::unexpected(Error::invalid(kSignedMessage));
    std::string name = TRY(source_name(source));
    // The root scope is not a part, so only named sources face the part checks.
    if (name != "/") TRY(ordinary(is_signed_, name));
    if (mode != "Internal" && mode != "External")
        return std::unexpected(Error::invalid("TargetMode must be Internal or External"));
    // A type needs a colon, and neither type nor target may hold white space or non-XML
    // characters; an empty target is refused.
    if (type.find(':') == std::string_view::npos || !plain_chars(type) || target.empty() ||
        !plain_chars(target))
        return std::unexpected(Error::invalid("Invalid relationship type or target"));
    if (type.find(kSignatureRelationshipMarker) != std::string_view::npos)
        return std::unexpected(unsupported_signature());
    // The root already holds the main-document relationship, so a second one of either type is
    // refused.
    if (name == "/" && office_document_type(type))
        return std::unexpected(
            Error::invalid("The DOCX already has its officeDocument relationship"));
    std::string key;
    // Only internal targets are resolved. target_present is true when adding and false when only
    // checking, so a check accepts a target that is not yet a part. key stays empty for external
    // targets.
    if (mode == "Internal") {
        std::string resolved = TRY(resolve_target(name, target));
        if (target_present) TRY(existing(resolved));
        key = text_util::ascii_lower(resolved);
    }
    KeptRels* kept = TRY(kept_rels(name, true));
    std::optional<KeptRels> created;
    // created owns the empty record until add_relationship stores it, so a check alone never
    // inserts one.
    if (!kept) {
        // No relationship part yet: the empty one, as rels() reads it.
        created = TRY(read_kept_rels(std::string(kEmptyRelationships), name, true));
        kept = &*created;
    }
    auto used = [&](const std::string& id) { return kept->positions.contains(id); };
    std::string id;
    if (given_id) {
        id = *given_id;
    } else {
        // Every number below next_generated is taken; bounded, since there
        // are fewer relationships than candidates tried.
        size_t n = kept->next_generated;
        // With rId1 and rId2 taken and next_generated at 1, the loop tries rId1 and rId2, then
        // picks rId3 and stores 3. The next call starts at rId3 and, once that is added, moves
        // past it.
        for (;; ++n) {
            id = "rId" + std::to_string(n);
            if (!used(id)) break;
        }
        kept->next_generated = n;
    }
    // Given and generated ids alike must be valid local names and must be unused in this scope.
    TRY(xml::check_local(id));
    if (used(id))
        return std::unexpected(Error::invalid("Relationship Id already exists in this scope"));
    std::string rels_name = TRY(rels_uri(name));
    // A relationship part that does not exist yet will be created, so its entry name must fit the
    // ZIP limit.
    bool fresh = !existing(rels_name).has_value();
    if (fresh) TRY(check_zip_name(rels_name));
    NewRelationship out;
    out.record = {"Relationship",
                  {{"Id", id},
                   {"Type", std::string(type)},
                   {"Target", std::string(target)},
                   {"TargetMode", std::string(mode)}}};
    // With a size, the record is applied in place later. Otherwise the relationships are rewritten
    // from their bytes now, and add_relationship stores the result.
    if (std::optional<size_t> size = size_after(kept->kept, TreeEdit{{}, &out.record})) {
        out.size = *size;
        if (created)
            out.created = std::move(created);
        else
            out.kept = kept;
    } else {
        std::string bytes = TRY(rels_bytes(name));
        auto [rewritten, next] = TRY(rewrite_rels(bytes, name, {}, &out.record));
        out.bytes = std::move(rewritten);
        out.next = std::move(next);
    }
    out.id = std::move(id);
    out.rels_name = std::move(rels_name);
    out.fresh = fresh;
    out.target_key = std::move(key);
    return out;
}

Result<std::string> PackageData::add_relationship(std::string_view source, std::string_view type,
                                                  std::string_view target, std::string_view mode,
                                                  std::optional<std::string_view> given_id) {
    NewRelationship added = TRY(prepare_relationship(source, type, target, mode, given_id, true));
    // A new relationship part is registered with the relationships content type before its bytes
    // are recorded.
    if (added.fresh) TRY(set_type(added.rels_name, kRelationshipsContentType));
    if (added.bytes && added.next) {
        put(added.rels_name, std::move(added.bytes));
        // After put, the stored spelling of the relationship part is taken from names_, and the
        // rewritten index is cached under it.
        const std::string& stored = names_.at(text_util::ascii_lower(added.rels_name));
        rels_.insert_or_assign(stored, std::move(*added.next));
        return std::move(added.id);
    }
    const std::string& stored = know(added.rels_name);
    KeptRels* kept = added.kept;
    if (added.created)
        kept = &rels_.insert_or_assign(stored, std::move(*added.created)).first->second;
    // apply returns the inserted node, which remember indexes under the Id and the lower-cased
    // target key.
    xml::NodeId node = apply(kept->kept, TreeEdit{{}, &added.record}, added.size);
    remember(*kept, {added.id, std::string(type), std::string(target), std::string(mode), node},
             std::move(added.target_key));
    mark_pending(stored, kept->kept);
    return std::move(added.id);
}

Result<void> PackageData::check_relationship(std::string_view source, std::string_view type,
                                             std::string_view target, std::string_view mode) const {
    // Runs every add check without requiring the target to exist, then discards the prepared
    // result.
    TRY(prepare_relationship(source, type, target, mode, std::nullopt, false));
    return {};
}

Result<void> PackageData::remove_relationship(std::string_view source, std::string_view id) {
    if (is_signed_) return std::unexpected(Error::invalid(kSignedMessage));
    std::string name = TRY(source_name(source));
    KeptRels* kept = TRY(kept_rels(name, true));
    auto found =
        kept ? kept->positions.find(std::string(id)) : decltype(kept->positions)::iterator();
    if (!kept || found == kept->positions.end())
        return std::unexpected(Error::missing("No such relationship in this scope"));
    size_t place = found->second;
    // Only the root scope protects its officeDocument relationship; a part may drop a relationship
    // of either type.
    if (name == "/" && office_document_type(kept->list[place].type))
        return std::unexpected(
            Error::invalid("The main officeDocument relationship cannot be removed"));
    std::string rels_name = TRY(rels_uri(name));
    const std::string& stored = names_.at(text_util::ascii_lower(rels_name));
    TreeEdit edit{{kept->list[place].node}, nullptr};
    // The removal is made in place when size_after gives a size. Otherwise the relationship part
    // is rewritten without this one Id, which is passed as a one-element list.
    if (std::optional<size_t> size = size_after(kept->kept, edit)) {
        apply(kept->kept, edit, *size);
        forget(*kept, place);
        mark_pending(stored, kept->kept);
        compact_rels(stored, name);
        return {};
    }
    std::string bytes = TRY(data(stored));
    std::string key(id);
    auto [rewritten, next] = TRY(rewrite_rels(bytes, name, {&key, 1}, nullptr));
    std::string part = stored;
    put(part, std::move(rewritten));
    rels_.insert_or_assign(std::move(part), std::move(next));
    return {};
}

}  // namespace package

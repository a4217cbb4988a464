/*
 * Reads and writes core properties, each stored as one namespaced element child of a
 * cp:coreProperties document element. A fixed table maps each known property name to its prefix,
 * and that prefix's schema URI identifies the element. Properties::xml finds the part through the
 * single core-properties relationship of the package root, or, when asked, creates the part, its
 * content type and relationship first, and always checks the part's structure before handing out
 * the shared tree. get, set and remove each go through find, which refuses duplicates. set builds
 * the new element in a separate document before the part is touched.
 */
#include "properties/core.hpp"

#include <array>
#include <utility>

#include "schema/data.hpp"

namespace properties {
namespace {

// A property name paired with the prefix whose namespace URI its element must carry.
struct Known {
    std::string_view name;
    std::string_view prefix;
};

// Names are unique and compared exactly, so "Title" or "dc:title" is unknown. Lookup is a linear
// scan, so order does not matter.
constexpr std::array<Known, 16> kKnown = {{
    {"title", "dc"},
    {"subject", "dc"},
    {"creator", "dc"},
    {"language", "dc"},
    {"identifier", "dc"},
    {"description", "dc"},
    {"created", "dcterms"},
    {"modified", "dcterms"},
    {"version", "cp"},
    {"keywords", "cp"},
    {"category", "cp"},
    {"revision", "cp"},
    {"contentType", "cp"},
    {"lastPrinted", "cp"},
    {"contentStatus", "cp"},
    {"lastModifiedBy", "cp"},
}};

// The xsi:type value put on the dcterms elements (created, modified). Its "dcterms:" prefix must
// be in scope wherever the attribute is written.
constexpr std::string_view kDateType = "dcterms:W3CDTF";

// Returns the first matching entry's prefix, or nullopt for a name not in the table.
std::optional<std::string_view> known_prefix(std::string_view name) {
    for (const Known& k : kKnown)
        if (k.name == name) return k.prefix;
    return std::nullopt;
}

// Picks "/docProps/core.xml", else the first free "/docProps/core{N}.xml".
std::string free_core_name(const package::PackageData& data) {
    // If core.xml and core1.xml already exist, the loop tries core1.xml and then settles on
    // core2.xml.
    std::string name = "/docProps/core.xml";
    for (uint64_t n = 1; data.existing(name); ++n)
        name = "/docProps/core" + std::to_string(n) + ".xml";
    return name;
}

// The checks of an existing part: content type and document element.
Result<void> check_structure(const package::PackageData& data, const std::string& part,
                             const xml::Xml& handle) {
    // A part with no content type fails here, before its tree is read.
    std::string type = TRY(data.content_type(part));
    xml::XmlRead read = TRY(handle.read());
    const xml::Document& document = *read;
    // Stays false for a dead root or a non-element root, so either case is reported as a bad
    // structure.
    bool root_ok = false;
    if (document.live(document.root()) &&
        document.kind(document.root()) == xml::NodeKind::Element) {
        xml::NameView name = document.name(document.root());
        root_ok = name.uri == schema::namespace_uri("cp") && name.local == "coreProperties";
    }
    // Both the exact content type and the cp:coreProperties root are required. This applies
    // equally to a found part and to a freshly created one.
    if (type != kCoreContentType || !root_ok)
        return std::unexpected(Error::invalid("Unexpected core-properties part structure"));
    return {};
}

// The part, created when missing.
Result<xml::Xml> created(const package::Package& package) {
    // With create set, xml returns either the existing part or a new one. An empty result can only
    // mean a broken invariant, hence the panic rather than an error.
    std::optional<xml::Xml> handle = TRY(Properties::xml(package, true));
    if (!handle) panic("core-properties part missing after creation");
    return xml::Xml(std::move(*handle));
}

}  // namespace

Result<std::string_view> core_prefix(std::string_view name) {
    if (auto prefix = known_prefix(name)) return *prefix;
    return std::unexpected(Error::missing("Unknown core property " + std::string(name)));
}

// The new element's namespace list is the base namespaces plus one binding of `prefix` to its URI.
// That URI may be empty when the schema gives the prefix none.
xml::Element element(std::string_view prefix, std::string_view local) {
    xml::Element out;
    std::string uri(schema::namespace_uri(prefix));
    out.name = {uri, std::string(local), std::string(prefix)};
    out.namespaces = xml::base_namespaces();
    out.namespaces.push_back({std::string(prefix), uri});
    return out;
}

Result<std::optional<xml::NodeId>> find(const xml::Document& document, std::string_view uri,
                                        std::string_view local) {
    xml::NodeId root = document.root();
    if (!document.live(root)) return std::unexpected(xml::stale());
    std::optional<xml::NodeId> found;
    // Only direct children of the root are scanned, and non-element nodes are skipped.
    for (auto child = document.first_child(root); child; child = document.next_sibling(*child)) {
        if (document.kind(*child) != xml::NodeKind::Element) continue;
        xml::NameView name = document.name(*child);
        if (name.uri != uri || name.local != local) continue;
        // The scan goes on after the first match so that a second match is reported instead of
        // being silently ignored.
        if (found)
            return std::unexpected(Error::invalid("Multiple " + std::string(local) + " values"));
        found = child;
    }
    return found;
}

Result<std::vector<std::string>> child_names(
    const std::optional<xml::Xml>& handle,
    const std::function<std::optional<std::string_view>(const xml::Document&, xml::NodeId)>&
        name_of) {
    std::vector<std::string> out;
    // A package without the part yields an empty list, not an error.
    if (!handle) return out;
    xml::XmlRead read = TRY(handle->read());
    const xml::Document& document = *read;
    xml::NodeId root = document.root();
    if (!document.live(root)) return std::unexpected(xml::stale());
    for (auto child = document.first_child(root); child; child = document.next_sibling(*child)) {
        if (std::optional<std::string_view> name = name_of(document, *child))
            out.emplace_back(*name);
    }
    return out;
}

Result<std::optional<xml::Xml>> Properties::xml(const package::Package& package, bool create) {
    package::Locked data = TRY(package.lock());
    std::vector<package::Relationship> all = TRY(data->relationships("/"));
    const package::Relationship* core = nullptr;
    // Every relationship of the root is examined. Two of the core type make the package invalid,
    // even if they point at the same part.
    for (const package::Relationship& r : all) {
        if (r.type != kCoreType) continue;
        if (core) return std::unexpected(Error::invalid("Multiple core-properties relationships"));
        core = &r;
    }
    std::string part;
    if (core) {
        // Externally targeted core properties are refused rather than resolved.
        if (core->target_mode != "Internal")
            return std::unexpected(Error::invalid("Core properties must be an internal part"));
        part = TRY(data->relationship_target("/", core->target));
    } else {
        if (!create) return std::nullopt;
        // Creation happens only when no relationship exists and `create` is set. A plain read of a
        // package without core properties returns none and changes nothing.
        part = free_core_name(*data);
        // Checked first, so a refused relationship leaves no part behind.
        TRY(data->check_relationship("/", kCoreType, part, "Internal"));
        // The new part holds just an empty cp:coreProperties element, which passes check_structure
        // below.
        xml::Document empty = xml::Document::from_element(element("cp", "coreProperties"));
        std::string bytes = TRY(xml::Document::serialize(empty));
        TRY(data->add_part(part, kCoreContentType, bytes));
        TRY(data->add_relationship("/", kCoreType, part, "Internal", std::nullopt));
    }
    // Both branches end here, so a found part of the wrong type or root fails check_structure just
    // as a created one would.
    xml::Xml handle = TRY(data->load_xml(part));
    TRY(check_structure(*data, part, handle));
    return handle;
}

Result<std::string> Properties::get(std::string_view name) const {
    // An unknown name fails before the package is locked. A missing part gives Missing and is
    // never created by a read.
    std::string_view prefix = TRY(core_prefix(name));
    std::string_view uri = schema::namespace_uri(prefix);
    std::optional<xml::Xml> handle = TRY(xml(package_, false));
    if (!handle) return std::unexpected(Error::missing(name));
    xml::XmlRead read = TRY(handle->read());
    std::optional<xml::NodeId> id = TRY(find(*read, uri, name));
    if (!id) return std::unexpected(Error::missing(name));
    // Returns all text of the element joined, which is empty for an element present without text.
    return read->joined_text(*id);
}

Result<void> Properties::set(std::string_view name, std::string_view value) const {
    std::string_view prefix = TRY(core_prefix(name));
    std::string_view uri = schema::namespace_uri(prefix);
    // Only the dcterms properties (created, modified) carry the xsi:type date marker.
    bool date = prefix == "dcterms";
    // The element is built and given its value before created() runs, so a rejected value or
    // attribute returns before any part is added to the package.
    xml::Document prepared = xml::Document::from_element(element(prefix, name));
    TRY(prepared.set_text(prepared.root(), value));
    if (date)
        TRY(prepared.set_attribute_ns(prepared.root(), kXsiNamespace, "type", kDateType, "xsi"));
    xml::Xml handle = TRY(created(package_));
    return handle.edit([&](xml::Document& document) -> Result<void> {
        std::optional<xml::NodeId> id = TRY(find(document, uri, name));
        if (!id) {
            xml::NodeId root = document.root();
            // Appended as the root's last child, since the index is the current child count.
            TRY(document.import_at(prepared, prepared.root(), root, document.child_count(root)));
            return {};
        }
        // An existing element keeps its position and only has its text and date attribute
        // rewritten.
        TRY(document.set_text(*id, value));
        if (date) {
            // The attribute value names the dcterms prefix, which must be
            // bound where the element's own prefix may differ.
            TRY(document.declare_namespace(*id, "dcterms", uri));
            TRY(document.set_attribute_ns(*id, kXsiNamespace, "type", kDateType, "xsi"));
        }
        return {};
    });
}

Result<std::vector<std::string>> Properties::keys() const {
    // Keeps only element children whose local name is known and whose URI matches that name's own
    // prefix. For example, a dc:version child is skipped because version belongs to cp. Duplicates
    // are listed once per element, in document order.
    return child_names(
        TRY(xml(package_, false)),
        [](const xml::Document& document, xml::NodeId child) -> std::optional<std::string_view> {
            if (document.kind(child) != xml::NodeKind::Element) return std::nullopt;
            xml::NameView name = document.name(child);
            auto prefix = known_prefix(name.local);
            if (prefix && name.uri == schema::namespace_uri(*prefix)) return name.local;
            return std::nullopt;
        });
}

Result<void> Properties::remove(std::string_view name) const {
    std::string_view prefix = TRY(core_prefix(name));
    std::string_view uri = schema::namespace_uri(prefix);
    // Removal never creates the part. Missing is returned both for an absent part and for an
    // absent element, and duplicates give Invalid from find.
    std::optional<xml::Xml> handle = TRY(xml(package_, false));
    if (!handle) return std::unexpected(Error::missing(name));
    return handle->edit([&](xml::Document& document) -> Result<void> {
        std::optional<xml::NodeId> id = TRY(find(document, uri, name));
        if (!id) return std::unexpected(Error::missing(name));
        return document.remove(*id);
    });
}

}  // namespace properties

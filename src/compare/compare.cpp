/*
 * Builds a copy of the original package whose main part records, as tracked revisions, how its
 * body differs from the revised package. The comparison is refused unless both packages share the
 * main part name and equal dependencies, and neither main part already holds revisions. The
 * original is copied through its bytes, then the copy's main part is edited while a read of the
 * revised main part is held, and the context points into that read for the whole edit. Inside the
 * edit the bodies are checked, split into regions, diffed region by region and finished by
 * settling bookmarks with the same metadata.
 */
#include "compare/compare.hpp"

#include <algorithm>

#include "compare/bookmarks.hpp"
#include "compare/plan.hpp"
#include "compare/region.hpp"
#include "definitions/elements.hpp"
#include "package/part_name.hpp"
#include "revisions/metadata.hpp"
#include "text/preflight.hpp"
#include "text/projection.hpp"
#include "text_util/case.hpp"

namespace compare {
namespace {

constexpr std::string_view kDependenciesChanged =
    "Changed content or formatting dependencies are unsupported";
constexpr std::string_view kExtendedPropertiesType =
    "application/vnd.openxmlformats-officedocument.extended-properties+xml";
constexpr std::string_view kCorePropertiesType =
    "application/vnd.openxmlformats-package.core-properties+xml";

// Any revision element anywhere in the main part refuses the comparison.
Result<void> refuse_revisions(const package::Package& package, const std::string& main) {
    xml::Xml handle = TRY(package.xml(main));
    xml::XmlRead read = TRY(handle.read());
    const xml::Document& document = *read;
    TRY(document.check(document.root()));
    for (NodeId id : TRY(document.descendants(document.root())))
        if (text::revision_name(document, id))
            return std::unexpected(
                Error::unsupported("Resolve existing revisions before comparing documents"));
    return {};
}

// Hyperlink relationship ids mapped to their targets; hyperlinks are left out of dependencies, so
// the two packages may link to different targets.
Result<LinkTargets> link_targets(const package::Package& package, const std::string& main) {
    package::Locked state = TRY(package.lock());
    LinkTargets links;
    for (const package::Relationship& r : TRY(state->relationships(main)))
        if (r.type.ends_with("/hyperlink")) links.emplace(r.id, r.target);
    return links;
}

// The checks of the two main documents and the regions of their bodies,
// then every change, inside the edit of the copy.
Result<void> edit_copy(xml::Document& document, Context& context, std::string_view author,
                       std::optional<std::string_view> date) {
    // context.revised is set by compare_packages and points into a read held for the whole edit.
    const xml::Document& revised = *context.revised;
    const NodeId root = document.root();
    const NodeId revised_root = revised.root();
    TRY(document.check(root));
    TRY(revised.check(revised_root));
    constexpr std::string_view kRoot =
        "Changed document-root attributes or non-Transitional vocabulary are unsupported";
    // Both roots must be document elements with equal attributes as attrs reports them.
    if (!text::is(document, root, "document") || text::name(revised, revised_root) != "document")
        return std::unexpected(Error::unsupported(kRoot));
    if (TRY(attrs(document, root, true, nullptr)) !=
        TRY(attrs(revised, revised_root, true, nullptr)))
        return std::unexpected(Error::unsupported(kRoot));
    auto body = text::child(document, root, "body");
    auto revised_body = text::child(revised, revised_root, "body");
    if (!body || !revised_body) return std::unexpected(Error::invalid("Expected a document body"));
    // The body must be the root's only element child in both documents.
    auto extra = [](const xml::Document& doc, NodeId element, NodeId kept) -> Result<void> {
        for (NodeId c : TRY(doc.element_children(element)))
            if (c != kept)
                return std::unexpected(
                    Error::unsupported("Extra document-root content is unsupported"));
        return {};
    };
    TRY(extra(document, root, *body));
    TRY(extra(revised, revised_root, *revised_body));
    if (TRY(attrs(document, *body, true, nullptr)) !=
        TRY(attrs(revised, *revised_body, true, nullptr)))
        return std::unexpected(Error::unsupported("Changed body attributes are unsupported"));
    // Paragraph rows are taken from the copy, then plan fills regions, pairing the copy's body
    // with the revised one.
    const std::vector<text::Row> rows = TRY(text::paragraphs(document, root, false));
    std::vector<Region> regions;
    TRY(plan(document, rows, *body, context, *revised_body, regions));
    revisions::Metadata metadata = TRY(revisions::Metadata::create(document, author, date));
    References known = references(document);
    // Regions are diffed from last to first with one Metadata and one set of known references, and
    // settle_bookmarks draws its fresh ids from that same Metadata.
    for (auto region = regions.rbegin(); region != regions.rend(); ++region)
        TRY(region_diff(document, root, *region, context, known, metadata));
    return settle_bookmarks(document, root, metadata);
}

}  // namespace

// Collects what must match between the packages apart from the main part's content: each other
// part by content type and a key or its bytes, and each source's relationships. Both packages are
// keyed with the same Keys object so their keys compare.
Result<Dependencies> dependencies(const package::Package& package, Keys& keys) {
    package::Locked state = TRY(package.lock());
    Dependencies result;
    std::vector<std::string> sources{"/"};
    for (std::string& name : state->part_names()) {
        const std::string folded = text_util::ascii_lower(name);
        // Names are folded to ASCII lowercase, so "/[Content_Types].xml" and any ".rels" part are
        // skipped whatever their case; the package root "/" comes first, for its relationships
        // only.
        if (folded == "/[content_types].xml" || folded.ends_with(".rels")) continue;
        sources.push_back(std::move(name));
    }
    for (const std::string& source : sources) {
        if (source != "/") {
            std::string type = TRY(state->content_type(source));
            // Core and extended properties may differ between the packages.
            if (type == kExtendedPropertiesType || type == kCorePropertiesType) continue;
            // The main part contributes only its relationships, since its content is what gets
            // compared.
            if (source != state->main()) {
                Payload payload;
                // A content type ending in "xml", such as application/xml or one with a +xml
                // suffix, is loaded and keyed as XML; any other part is compared by its bytes.
                if (type.size() >= 3 && type.ends_with("xml")) {
                    xml::Xml handle = TRY(state->load_xml(source));
                    xml::XmlRead read = TRY(handle.read());
                    const xml::Document& document = *read;
                    const NodeId root = document.root();
                    TRY(document.check(root));
                    payload.xml = true;
                    // Settings are keyed with "rsids" passed to keys.key, while every other XML
                    // part passes an empty list.
                    if (text::is(document, root, "settings"))
                        payload.key =
                            TRY(keys.key(document, root, {"rsids"}, false, Space::LookUp, nullptr));
                    else
                        payload.key =
                            TRY(keys.key(document, root, {}, false, Space::LookUp, nullptr));
                } else {
                    payload.bytes = TRY(state->data(source));
                }
                result.parts.emplace(source, std::make_pair(std::move(type), std::move(payload)));
            }
        }
        std::vector<RelationshipEntry> entries;
        for (const package::Relationship& r : TRY(state->relationships(source))) {
            if (r.type.ends_with("/hyperlink")) continue;
            if (source == "/" &&
                (r.type.ends_with("/officeDocument/2006/relationships/extended-properties") ||
                 r.type.ends_with("/package/2006/relationships/metadata/core-properties")))
                continue;
            // External targets stay as written; internal ones are resolved against the source
            // part.
            std::string target = r.target_mode == "External"
                                     ? r.target
                                     : TRY(state->relationship_target(source, r.target));
            // Ids of package-root relationships are blanked, so only type, target and mode must
            // match there.
            entries.push_back(
                {source == "/" ? std::string() : r.id, r.type, std::move(target), r.target_mode});
        }
        // Sorted so the order in which relationships are listed does not matter.
        std::stable_sort(entries.begin(), entries.end());
        result.relationships.emplace(source, std::move(entries));
    }
    return result;
}

Result<package::Package> compare_packages(const package::Package& original,
                                          const package::Package& revised, std::string_view author,
                                          std::optional<std::string_view> date) {
    // A different main part name counts as a dependency change.
    const std::string main = TRY(original.main_part());
    if (TRY(revised.main_part()) != main)
        return std::unexpected(Error::unsupported(kDependenciesChanged));
    Context context;
    if (TRY(dependencies(original, context.keys)) != TRY(dependencies(revised, context.keys)))
        return std::unexpected(Error::unsupported(kDependenciesChanged));
    TRY(refuse_revisions(original, main));
    TRY(refuse_revisions(revised, main));
    context.original_links = TRY(link_targets(original, main));
    context.revised_links = TRY(link_targets(revised, main));
    // Serialising the original and reading it back gives the copy that is edited and returned,
    // while the original is only read.
    const auto bytes = TRY(original.to_bytes());
    package::Package copy = TRY(package::Package::from_bytes(*bytes));
    xml::Xml copy_main = TRY(copy.xml(main));
    xml::Xml revised_main = TRY(revised.xml(main));
    xml::XmlRead revised_read = TRY(revised_main.read());
    // Points into revised_read, which stays in scope until the edit below ends.
    context.revised = &*revised_read;
    TRY(copy_main.edit(
        [&](xml::Document& document) { return edit_copy(document, context, author, date); }));
    return copy;
}

}  // namespace compare

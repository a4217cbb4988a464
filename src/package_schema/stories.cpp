/*
 * Walks the package's relationships breadth first from the package root, labelling each reached
 * part with a class, then picks out the story elements of parts whose class is a story class.
 * related_parts keeps a queue of (part, class) pairs and a visited set, reads each part's
 * relationships, and resolves and queues internal targets. A target's class comes from the source
 * class's permits, from being the main part, or failing both, from its relationship type and
 * content type. story_nodes runs that walk, refuses any unreadable relationship part or unresolved
 * story target, and then opens each story part's tree in turn.
 */
#include "package_schema/stories.hpp"

#include <deque>
#include <set>

namespace package_schema {
namespace {

constexpr std::string_view kStrictRelationships =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/";
constexpr std::string_view kTransitionalRelationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr std::string_view kPackageClass = "WordprocessingDocument";
constexpr std::string_view kMainClass = "MainDocumentPart";
constexpr std::string_view kExternal = "External";

struct StoryClass {
    std::string_view part_class;
    StoryContainer container;
};

// The first three classes give their root element as the story; the last three give each root
// child with the given local name in the main namespace.
constexpr StoryClass kStoryClasses[] = {
    {"MainDocumentPart", {StoryShape::Root, ""}},
    {"HeaderPart", {StoryShape::Root, ""}},
    {"FooterPart", {StoryShape::Root, ""}},
    {"FootnotesPart", {StoryShape::Children, "footnote"}},
    {"EndnotesPart", {StoryShape::Children, "endnote"}},
    {"WordprocessingCommentsPart", {StoryShape::Children, "comment"}},
};

std::optional<std::string_view> permitted_class(const PermitMap& permitted, std::string_view type) {
    auto found = permitted.find(type);
    if (found == permitted.end()) return std::nullopt;
    // A permitted type gives the target class's Name, which can itself be none.
    return found->second.name;
}

Json error_record(std::string_view part, const Error& error) {
    return Json::object({{"part_uri", std::string(part)}, {"error", error.message}});
}

}  // namespace

std::string transitional_type(std::string_view type) {
    // Only the Strict prefix is replaced and the rest of the type is kept, so the transitional
    // prefix is followed by the same trailing name.
    if (type.size() >= kStrictRelationships.size() && type.starts_with(kStrictRelationships))
        return std::string(kTransitionalRelationships) +
               std::string(type.substr(kStrictRelationships.size()));
    return std::string(type);
}

Result<std::vector<Entry>> related_parts(const package::PackageData& data) {
    std::deque<std::pair<std::string, std::optional<std::string_view>>> queue;
    // The walk starts at the package root under the package class, so the root's permits label the
    // first level.
    queue.emplace_back("/", kPackageClass);
    std::set<std::string, std::less<>> visited;
    std::vector<Entry> entries;
    // Read once, on the first target that needs it: one parse of the content
    // types for the whole walk, however many relationships it follows.
    std::optional<package::ContentTypes> types;
    while (!queue.empty()) {
        auto [source, source_class] = std::move(queue.front());
        queue.pop_front();
        // A part reached by several relationships is visited only once, under the class of the
        // first path that queued it; this also stops cycles.
        if (!visited.insert(source).second) continue;
        Entry entry{source, {}, {}, source_class};
        auto relationships = data.relationships(source);
        // Unreadable relationships give an entry with one error record and no related parts, and
        // the walk goes on.
        if (!relationships) {
            entry.errors.push_back(error_record(source, relationships.error()));
            entries.push_back(std::move(entry));
            continue;
        }
        const PermitMap& permitted = rules(source_class);
        for (package::Relationship& relationship : *relationships) {
            RelatedPart related{std::move(relationship.id),
                                transitional_type(relationship.type),
                                std::move(relationship.target),
                                std::move(relationship.target_mode),
                                relationship.node,
                                std::nullopt,
                                std::nullopt};
            related.part_class = permitted_class(permitted, related.type);
            // External targets are kept as relationships but are never resolved or queued.
            if (related.target_mode != kExternal) {
                auto resolved = data.relationship_target(source, related.target);
                if (!resolved) {
                    // These records carry relationship_id, which story_nodes uses to tell them
                    // apart from an unreadable-relationships record.
                    Json record = error_record(source, resolved.error());
                    record["relationship_id"] = related.id;
                    record["target"] = related.target;
                    entry.errors.push_back(std::move(record));
                } else {
                    // The main part is labelled by its name, overriding any class the permit gave.
                    if (*resolved == data.main()) {
                        related.part_class = kMainClass;
                    } else if (!related.part_class) {
                        // A failure to read content types or the target's content type ends the
                        // whole walk.
                        if (!types) types = TRY(data.content_types());
                        std::string content_type = TRY(types->of(*resolved));
                        related.part_class = class_by_content(related.type, content_type);
                    }
                    // Queued even when no class was found; such a part is walked with the permits
                    // that rules gives for none.
                    queue.emplace_back(*resolved, related.part_class);
                    related.part = std::move(*resolved);
                }
            }
            entry.related.push_back(std::move(related));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

StoryContainer story_container(std::optional<std::string_view> part_class) {
    if (part_class)
        for (const StoryClass& story : kStoryClasses)
            if (story.part_class == *part_class) return story.container;
    return {};
}

Result<std::vector<std::pair<std::string, xml::NodeId>>> story_nodes(package::PackageData& data) {
    std::vector<Entry> entries = TRY(related_parts(data));
    std::string_view main_namespace = schema::namespace_uri("w");
    std::vector<std::pair<std::string, xml::NodeId>> stories;
    for (const Entry& entry : entries) {
        for (const Json& error : entry.errors)
            if (!error.contains("relationship_id"))
                return std::unexpected(
                    Error::invalid("Cannot read relationships from " + entry.part));
        for (const RelatedPart& related : entry.related)
            if (story_container(related.part_class).shape != StoryShape::None && !related.part)
                return std::unexpected(Error::invalid("Cannot read story target " + related.target +
                                                      " from " + entry.part));
        StoryContainer container = story_container(entry.part_class);
        if (container.shape == StoryShape::None) continue;
        // The read access taken from the handle lasts until the end of this iteration, so only one
        // part's tree is held at a time.
        xml::Xml handle = TRY(data.load_xml(entry.part));
        xml::XmlRead read = TRY(handle.read());
        const xml::Document& document = read.document();
        xml::NodeId root = document.root();
        TRY(document.check(root));
        if (container.shape == StoryShape::Root) {
            stories.emplace_back(entry.part, root);
            continue;
        }
        for (xml::NodeId child : document.children(root)) {
            TRY(document.check(child));
            if (document.kind(child) != xml::NodeKind::Element) continue;
            xml::NameView name = document.name(child);
            // Children must match both the main namespace and the container's local name; for
            // FootnotesPart, each main-namespace footnote child of the root becomes a story.
            if (name.uri == main_namespace && name.local == container.local)
                stories.emplace_back(entry.part, child);
        }
    }
    return stories;
}

}  // namespace package_schema

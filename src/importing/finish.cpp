// The end of an import: the bookmark and anchor checks over the whole
// import, then the writes in their fixed order (definition parts, media,
// relationships, entries). Images go before relationships because an
// internal relationship's target must exist. From the first write on there
// is no rollback: what was written stays when a later write fails.
#include "definitions/elements.hpp"
#include "importing/state.hpp"
#include "package_schema/declared.hpp"
#include "schema/order.hpp"

namespace importing {
namespace {

// Where the entries of one kind go: the part, its tree and the container.
struct Target {
    std::string part;
    xml::Xml tree;
    NodeId container = 0;
};

Result<Target> declared_target(package::PackageData& destination, std::string_view part_class) {
    auto part = TRY(package_schema::declared_uri(destination, part_class, true));
    if (!part) panic("a declared part created on demand has no name");
    xml::Xml tree = TRY(destination.load_xml(*part));
    NodeId root = 0;
    {
        xml::XmlRead read = TRY(tree.read());
        root = read->root();
        TRY(read->check_element(root));
    }
    return Target{*part, std::move(tree), root};
}

}  // namespace

Result<std::vector<NodeId>> Import::finish(size_t index) && {
    // 1. Every bookmark complete, every old name once.
    std::map<std::string, std::string> names;
    for (auto& [key, bookmark] : bookmarks_) {
        if (bookmark.starts != 1 || bookmark.ends != 1)
            return std::unexpected(
                Error::unsupported("Import must include complete, unique bookmark ranges"));
        // One start means its name was read.
        if (!bookmark.names) panic("an imported bookmark start without its names");
        if (!names.emplace(bookmark.names->first, bookmark.names->second).second)
            return std::unexpected(Error::invalid("Ambiguous imported bookmark name"));
    }
    // 2. Internal hyperlinks point at imported bookmarks.
    for (const Anchor& anchor : anchors_) {
        auto it = names.find(anchor.text);
        if (it == names.end())
            return std::unexpected(
                Error::unsupported("Internal hyperlink target is outside the imported content"));
        xml::Document& document = scratch_;
        if (document.attribute(anchor.node, text::kWordNamespace, "anchor") != it->second)
            TRY(document.set_attribute_ns(anchor.node, text::kWordNamespace, "anchor", it->second,
                                          "w"));
    }
    // The container was checked before the packages were locked; an edit of
    // its tree since then may have moved the children the index counts.
    {
        xml::XmlRead read = TRY(parent_.read());
        if (read.revision() != parent_revision_)
            return std::unexpected(
                Error::stale("Import destination changed while the import was prepared"));
    }

    // 3. The destination parts of each kind.
    std::map<Kind, Target> targets;
    targets.emplace(Kind::Content, Target{destination_part_, parent_, parent_id_});
    for (Kind kind : {Kind::Styles, Kind::Numbering}) {
        bool wanted = false;
        for (const Entry& entry : entries_) wanted = wanted || entry.kind == kind;
        if (wanted)
            targets.emplace(
                kind, TRY(declared_target(*destination_,
                                          kind == Kind::Styles ? kStylesClass : kNumberingClass)));
    }
    // 4. Media.
    for (auto& [source_part, image] : images_)
        TRY(destination_->add_part(image.name, image.content_type, image.bytes));
    // 5. Relationships, and their new ids into every attribute that names them.
    for (auto& [key, link] : links_) {
        const std::string& source = targets.at(std::get<1>(key)).part;
        const std::string id = TRY(destination_->add_relationship(
            source, link.type, link.new_target, link.target_mode, std::nullopt));
        for (const Use& use : link.uses)
            TRY(scratch_.set_attribute(use.node, use.uri, use.local, id, std::nullopt));
    }
    // 6. Entries: blocks consecutively from `index`, definitions at their
    // schema places.
    std::vector<NodeId> inserted;
    for (const Entry& entry : entries_) {
        const Target& target = targets.at(entry.kind);
        const xml::Document& source = scratch_;
        if (entry.kind == Kind::Content) {
            const size_t position = index + inserted.size();
            inserted.push_back(TRY(target.tree.edit([&](xml::Document& document) {
                if (inserted.empty()) document.reserve_nodes(scratch_.slot_count());
                return document.import_at(source, entry.node, target.container, position);
            })));
            continue;
        }
        TRY(target.tree.edit([&](xml::Document& document) -> Result<NodeId> {
            TRY(source.check(entry.node));
            const xml::NameView name = source.name(entry.node);
            const size_t position =
                TRY(schema::insertion_position(document, target.container, name.uri, name.local));
            return document.import_at(source, entry.node, target.container, position);
        }));
    }
    return inserted;
}

}  // namespace importing

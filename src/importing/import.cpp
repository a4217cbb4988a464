#include "importing/import.hpp"

#include <set>
#include <string>

#include "definitions/elements.hpp"
#include "importing/state.hpp"
#include "text/preflight.hpp"

namespace importing {
namespace {

// One checked block: its source part, node id, tree and whether it is a
// paragraph.
struct Selected {
    std::string part;
    NodeId node = 0;
    xml::Xml tree;
    bool paragraph = false;
};

bool block_container(std::optional<std::string_view> local) {
    return local == "body" || local == "hdr" || local == "ftr" || local == "tc";
}

// Both package mutexes, always in the order of their states' addresses, so
// that two imports running in opposite directions cannot deadlock.
struct BothLocked {
    package::Locked source;
    package::Locked destination;
};

Result<BothLocked> lock_both(const package::Package& source, const package::Package& destination) {
    if (source.state_identity() < destination.state_identity()) {
        package::Locked first = TRY(source.lock());
        package::Locked second = TRY(destination.lock());
        return BothLocked{std::move(first), std::move(second)};
    }
    package::Locked first = TRY(destination.lock());
    package::Locked second = TRY(source.lock());
    return BothLocked{std::move(second), std::move(first)};
}

}  // namespace

Result<std::vector<NodeId>> import_content(const package::Package& source,
                                           std::span<const Block> elements,
                                           const package::Package& destination,
                                           const xml::Xml& parent, NodeId parent_id,
                                           std::optional<size_t> index) {
    // 1-2. Two packages, something to import.
    if (source.same_state(destination))
        return std::unexpected(Error::invalid("Use copy_to for copies within one document"));
    if (elements.empty()) return std::vector<NodeId>();
    // 3. The container's part.
    std::string destination_part = TRY(destination.owner(parent));
    // 4. Each block: a paragraph or table of a source part, outside opaque
    // containers and revision context, selected once.
    std::vector<Selected> selection;
    std::set<std::pair<std::string, NodeId>> chosen;
    for (const auto& [tree, node] : elements) {
        std::string part = TRY(source.owner(tree));
        xml::XmlRead read = TRY(tree.read());
        const xml::Document& document = *read;
        const auto local = text::name(document, node);
        if (local != "p" && local != "tbl")
            return std::unexpected(Error::invalid("Import accepts paragraph/table blocks"));
        TRY(text::context(document, node));
        if (!chosen.emplace(part, node).second)
            return std::unexpected(Error::invalid("Import selection contains duplicate blocks"));
        selection.push_back(Selected{std::move(part), node, tree, local == "p"});
    }
    // 5. No block inside another.
    for (const Selected& block : selection) {
        xml::XmlRead read = TRY(block.tree.read());
        const xml::Document& document = *read;
        TRY(document.check(block.node));
        for (auto ancestor = document.parent(block.node); ancestor;
             ancestor = document.parent(*ancestor)) {
            TRY(document.check(*ancestor));
            if (chosen.contains({block.part, *ancestor}))
                return std::unexpected(Error::invalid("Import selection contains nested blocks"));
        }
    }
    // 6-8. The container, the index, and a cell that keeps its final paragraph.
    size_t position = 0;
    uint64_t parent_revision = 0;
    {
        xml::XmlRead read = TRY(parent.read());
        const xml::Document& document = *read;
        const auto local = text::name(document, parent_id);
        if (!block_container(local))
            return std::unexpected(
                Error::invalid("Import destination must be a body, header, footer or table cell"));
        TRY(text::context(document, parent_id));
        TRY(document.check(parent_id));
        const size_t count = document.child_count(parent_id);
        if (index) {
            if (*index > count) return std::unexpected(Error::invalid("Invalid import index"));
            position = *index;
        } else {
            position = count;
            size_t at = 0;
            for (auto child = document.first_child(parent_id); child;
                 child = document.next_sibling(*child), ++at) {
                if (text::is(document, *child, "sectPr")) {
                    position = at;
                    break;
                }
            }
        }
        if (local == "tc" && position == count && !selection.back().paragraph)
            return std::unexpected(Error::invalid(
                "A table cell must end in a paragraph; insert before its final paragraph"));
        parent_revision = read.revision();
    }
    // The nodes the copies will take, so the scratch copy and the destination
    // each grow their node arrays once.
    size_t nodes = 0;
    for (const Selected& block : selection) {
        xml::XmlRead read = TRY(block.tree.read());
        nodes += TRY(read->subtree_size(block.node, 0));
    }
    // 9. Both packages, until the import returns.
    BothLocked locked = TRY(lock_both(source, destination));
    // 10-12. Census, copies and scans, finish.
    Import state = TRY(Import::create(*locked.source, *locked.destination, parent, parent_id,
                                      std::move(destination_part), parent_revision));
    state.reserve_nodes(nodes);
    for (const Selected& block : selection) {
        size_t entry = 0;
        {
            xml::XmlRead read = TRY(block.tree.read());
            entry = TRY(state.copy(*read, block.node, Kind::Content));
        }
        TRY(state.scan(entry, block.part));
    }
    return std::move(state).finish(position);
}

}  // namespace importing

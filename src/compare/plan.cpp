/*
 * Aligns the block children of an old and a new container by diffing interned block codes. It then
 * walks the result with an explicit stack of steps. A container is aligned into groups, a changed
 * group is split into paragraph runs around its tables, and a table is entered row by row and cell
 * by cell. Each run of paragraphs is queued as a Region carrying its anchor's story offset, taken
 * from the rows passed to plan. Changes it cannot express are refused with unsupported errors as
 * the walk meets them.
 */
#include "compare/plan.hpp"

#include <algorithm>
#include <unordered_map>

#include "compare/diff.hpp"
#include "compare/words.hpp"
#include "definitions/elements.hpp"

namespace compare {
namespace {

constexpr std::string_view kOpaqueChanged =
    "Changed opaque body content or section properties are unsupported";
constexpr std::string_view kNeighbour =
    "Paragraph changes beside tables need a neighbouring paragraph";
constexpr std::string_view kTableStructure = "Changed table structure or row count is unsupported";
constexpr std::string_view kRowStructure = "Changed table row structure is unsupported";
constexpr std::string_view kCellProperties = "Changed table cell properties are unsupported";
constexpr std::string_view kTableContent =
    "Tables with content other than rows and cells are unsupported";

// A stretch of aligned blocks. An equal group from align holds exactly one old and one new block
// whose codes matched. An unequal group holds the differing blocks of both sides, and either side
// may be empty.
struct Group {
    bool equal = false;
    std::vector<NodeId> old_blocks;
    std::vector<NodeId> new_blocks;
};

// One step of the plan. Steps run in document order from an explicit stack,
// so nested tables cost no recursion and every refusal comes in the order a
// walk of the documents meets it.
struct Step {
    enum class Kind { Container, Group, Queue, Table, Row, Cell } kind;
    NodeId old_node = 0, new_node = 0;
    Group group;
    std::optional<NodeId> anchor;  // Group: the next anchor; Queue: the anchor
};

// Only element children count as blocks, and w:tcPr is left out so that a cell's properties are
// compared in the Cell step rather than aligned as a block.
Result<std::vector<NodeId>> block_ids(const xml::Document& document, NodeId container) {
    TRY(document.check(container));
    std::vector<NodeId> ids;
    for (auto c = document.first_child(container); c; c = document.next_sibling(*c))
        if (document.kind(*c) == xml::NodeKind::Element && !text::is(document, *c, "tcPr"))
            ids.push_back(*c);
    return ids;
}

// Integer codes for blocks, equal codes for equal blocks; handed out in
// order of first appearance, so they do not depend on hashing.
class BlockCodes {
public:
    // Looks up the bucket for the block's hash and scans it for an equal block, so two different
    // blocks with the same hash still get distinct codes. A block not yet seen gets the next code,
    // e.g. blocks X, Y, X get codes 0, 1, 0.
    uint32_t code(Block block) {
        const uint64_t h = hash(block);
        std::vector<uint32_t>& bucket = by_hash_[h];
        for (uint32_t c : bucket)
            if (blocks_[c] == block) return c;
        const auto c = static_cast<uint32_t>(blocks_.size());
        blocks_.push_back(std::move(block));
        bucket.push_back(c);
        return c;
    }

private:
    std::vector<Block> blocks_;
    std::unordered_map<uint64_t, std::vector<uint32_t>> by_hash_;
};

// Both sides are coded with one BlockCodes, so equal blocks in the two documents share a code. The
// diff then runs over plain integers. Each equal operation becomes one single-pair group per
// block, and each other operation becomes one group holding both sides' ranges.
Result<std::vector<Group>> align(const xml::Document& document, Context& context,
                                 NodeId old_container, NodeId new_container) {
    const xml::Document& revised = *context.revised;
    const std::vector<NodeId> old_ids = TRY(block_ids(document, old_container));
    const std::vector<NodeId> new_ids = TRY(block_ids(revised, new_container));
    BlockCodes codes;
    std::vector<uint32_t> a, b;
    for (NodeId id : old_ids)
        a.push_back(codes.code(TRY(context.keys.block(document, id, &context.original_links))));
    for (NodeId id : new_ids)
        b.push_back(codes.code(TRY(context.keys.block(revised, id, &context.revised_links))));
    std::vector<Group> groups;
    for (const Operation& op : diff(a, b)) {
        if (op.equal) {
            for (size_t i = 0; i < op.old_end - op.old_start; ++i)
                groups.push_back({true, {old_ids[op.old_start + i]}, {new_ids[op.new_start + i]}});
            continue;
        }
        groups.push_back(
            {false,
             {old_ids.begin() + long(op.old_start), old_ids.begin() + long(op.old_end)},
             {new_ids.begin() + long(op.new_start), new_ids.begin() + long(op.new_end)}});
    }
    // A change right after an equal paragraph takes that paragraph along
    // when the paragraph boundary after it moved.
    std::vector<Group> merged;
    for (Group& group : groups) {
        if (!group.equal && !merged.empty() && merged.back().equal &&
            text::is(document, merged.back().old_blocks.front(), "p")) {
            Group& last = merged.back();
            const std::string old_text = TRY(tokens(document, last.old_blocks));
            const std::string new_text = TRY(tokens(revised, last.new_blocks));
            // Equal block codes but differing token text. The paragraph becomes unequal and
            // absorbs the change, so the merged group starts with that paragraph on both sides and
            // its text is compared together with the change.
            if (old_text != new_text) {
                last.equal = false;
                last.old_blocks.insert(last.old_blocks.end(), group.old_blocks.begin(),
                                       group.old_blocks.end());
                last.new_blocks.insert(last.new_blocks.end(), group.new_blocks.begin(),
                                       group.new_blocks.end());
                continue;
            }
        }
        merged.push_back(std::move(group));
    }
    return merged;
}

// Paragraph runs between tables: run t before table t, then the final run.
std::vector<std::vector<NodeId>> runs(const xml::Document& document,
                                      const std::vector<NodeId>& blocks,
                                      std::vector<NodeId>& tables) {
    // Starts with one empty run, so a leading table gets an empty run before it, and n tables
    // always give n + 1 runs. For example, blocks [p1, tbl, p2, p3] give runs [[p1], [p2, p3]] and
    // tables [tbl].
    std::vector<std::vector<NodeId>> result(1);
    for (NodeId id : blocks) {
        if (text::is(document, id, "tbl")) {
            tables.push_back(id);
            result.emplace_back();
        } else {
            result.back().push_back(id);
        }
    }
    return result;
}

// The nearest preceding element sibling, skipping text and other non-element nodes. It is nullopt
// for the container's first element.
std::optional<NodeId> previous_element(const xml::Document& document, NodeId node) {
    std::optional<NodeId> at = document.previous_sibling(node);
    while (at && document.kind(*at) != xml::NodeKind::Element) at = document.previous_sibling(*at);
    return at;
}

// Paragraphs deleted without a replacement lose their marks to the "\n"
// after each of them. The last one's mark has no such "\n" when no
// paragraph follows it (a table, another block or the end of the container
// does): it would stay and leave an empty paragraph behind.
bool mark_deletable(const xml::Document& document, const std::vector<NodeId>& old_paragraphs,
                    const std::vector<NodeId>& new_paragraphs) {
    // Only a pure deletion is at risk. When new paragraphs replace the old ones, or there are no
    // old paragraphs, nothing needs checking.
    if (old_paragraphs.empty() || !new_paragraphs.empty()) return true;
    std::optional<NodeId> next = document.next_sibling(old_paragraphs.back());
    while (next && document.kind(*next) != xml::NodeKind::Element)
        next = document.next_sibling(*next);
    return next && text::is(document, *next, "p");
}

bool paragraph_or_table(const xml::Document& document, NodeId id) {
    return text::is(document, id, "p") || text::is(document, id, "tbl");
}

}  // namespace

// Splits the element children of a table or row into items named `item` and keys of the allowed
// property elements. Any other element refuses the whole table. Keys use LookUp space and no link
// targets, so the two sides' property lists can be compared directly with !=.
Result<TableParts> table_parts(const xml::Document& document, NodeId node, std::string_view item,
                               Excluded allowed, Keys& keys) {
    TRY(document.check(node));
    TableParts parts;
    for (auto c = document.first_child(node); c; c = document.next_sibling(*c)) {
        if (document.kind(*c) != xml::NodeKind::Element) continue;
        auto local = text::name(document, *c);
        if (local && *local == item) {
            parts.items.push_back(*c);
        } else if (local && std::find(allowed.begin(), allowed.end(), *local) != allowed.end()) {
            parts.properties.push_back(
                TRY(keys.key(document, *c, {}, true, Space::LookUp, nullptr)));
        } else {
            return std::unexpected(Error::unsupported(kTableContent));
        }
    }
    return parts;
}

namespace {

// Queues the region of one run of old and new paragraphs, with the anchor's
// row looked up in an index of the rows, so a plan with many regions stays
// linear.
Result<void> queue_indexed(const xml::Document& document,
                           const std::unordered_map<NodeId, size_t>& starts,
                           std::vector<NodeId> old_paragraphs, std::vector<NodeId> new_paragraphs,
                           std::optional<NodeId> anchor, std::vector<Region>& regions) {
    // An empty run queues nothing, e.g. the run between two adjacent tables when no paragraph
    // there changed.
    if (old_paragraphs.empty() && new_paragraphs.empty()) return {};
    // With old paragraphs present, the first of them anchors the region. Otherwise the passed
    // anchor is the old block that the new paragraphs go before.
    if (!old_paragraphs.empty()) anchor = old_paragraphs.front();
    // Refused when there is no anchor (an insertion at the end of a container), when the anchor is
    // a table, or when deleting the last old paragraph would leave an empty paragraph.
    if (!anchor || !text::is(document, *anchor, "p") ||
        !mark_deletable(document, old_paragraphs, new_paragraphs))
        return std::unexpected(Error::unsupported(kNeighbour));
    // Story offsets come from the index built in plan. An anchor with no row lies outside the
    // story the rows describe.
    auto row = starts.find(*anchor);
    if (row == starts.end())
        return std::unexpected(Error::invalid("Paragraph is outside the comparison story"));
    // The fence is read now, before any region is diffed, so later edits cannot have moved it.
    // region_diff finds the region's head again from it.
    regions.push_back({std::move(old_paragraphs), std::move(new_paragraphs), row->second, *anchor,
                       previous_element(document, *anchor)});
    return {};
}

}  // namespace

// Indexes the story offsets of paragraphs from rows, then pops steps from an explicit stack. Each
// step collects its child steps in `next`, and push stores them reversed, so they run in order
// before any remaining sibling steps. This yields a depth-first walk in document order.
Result<void> plan(const xml::Document& document, const std::vector<text::Row>& rows,
                  NodeId old_container, Context& context, NodeId new_container,
                  std::vector<Region>& regions) {
    const xml::Document& revised = *context.revised;
    // Rows without a paragraph have no anchor to find and are not indexed.
    std::unordered_map<NodeId, size_t> starts;
    for (const text::Row& row : rows)
        if (row.paragraph) starts.emplace(*row.paragraph, row.start);
    std::vector<Step> stack;
    stack.push_back({Step::Kind::Container, old_container, new_container, {}, std::nullopt});
    // Pushes `steps` so that they run in the order given.
    auto push = [&](std::vector<Step>& steps) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it) stack.push_back(std::move(*it));
    };
    while (!stack.empty()) {
        Step step = std::move(stack.back());
        stack.pop_back();
        std::vector<Step> next;
        switch (step.kind) {
            case Step::Kind::Container: {
                std::vector<Group> groups =
                    TRY(align(document, context, step.old_node, step.new_node));
                std::optional<NodeId> anchor;
                std::vector<std::optional<NodeId>> anchors(groups.size());
                // Walks the groups backwards so that each group's anchor is the first old block of
                // the nearest later group that has old blocks. For example, groups whose old
                // fronts are [A, none, C] get anchors [C, C, none].
                for (size_t i = groups.size(); i-- > 0;) {
                    anchors[i] = anchor;
                    if (!groups[i].old_blocks.empty()) anchor = groups[i].old_blocks.front();
                }
                for (size_t i = 0; i < groups.size(); ++i)
                    next.push_back({Step::Kind::Group, 0, 0, std::move(groups[i]), anchors[i]});
                break;
            }
            case Step::Kind::Group: {
                Group& group = step.group;
                // Only paragraphs are looked at more closely, by their full keys including link
                // targets. A paragraph whose keys differ on the two sides is queued as a region of
                // its own.
                if (group.equal) {
                    const NodeId old_p = group.old_blocks.front();
                    const NodeId new_p = group.new_blocks.front();
                    if (!text::is(document, old_p, "p")) break;
                    Key a = TRY(context.keys.key(document, old_p, {}, true, Space::LookUp,
                                                 &context.original_links));
                    Key b = TRY(context.keys.key(revised, new_p, {}, true, Space::LookUp,
                                                 &context.revised_links));
                    if (a != b)
                        next.push_back({Step::Kind::Queue, 0, 0, {false, {old_p}, {new_p}}, {}});
                    break;
                }
                // Every block of a changed group must be a paragraph or a table. Anything else,
                // such as section properties, cannot be edited as text.
                std::vector<NodeId> old_tables, new_tables;
                for (NodeId id : group.old_blocks)
                    if (!paragraph_or_table(document, id))
                        return std::unexpected(Error::unsupported(kOpaqueChanged));
                for (NodeId id : group.new_blocks)
                    if (!paragraph_or_table(revised, id))
                        return std::unexpected(Error::unsupported(kOpaqueChanged));
                auto old_runs = runs(document, group.old_blocks, old_tables);
                auto new_runs = runs(revised, group.new_blocks, new_tables);
                // Tables are paired by their position within the group, so a change in the number
                // of tables is refused.
                if (old_tables.size() != new_tables.size())
                    return std::unexpected(Error::unsupported(kOpaqueChanged));
                // Each table first gets the paragraph run before it and then its own step. The run
                // is anchored on the table, so a pure insertion there is refused because the
                // anchor is not a paragraph.
                for (size_t t = 0; t < old_tables.size(); ++t) {
                    next.push_back({Step::Kind::Queue,
                                    0,
                                    0,
                                    {false, std::move(old_runs[t]), std::move(new_runs[t])},
                                    old_tables[t]});
                    next.push_back({Step::Kind::Table, old_tables[t], new_tables[t], {}, {}});
                }
                // The final run is anchored on the next group's first old block, or has no anchor
                // at the end of the container.
                next.push_back({Step::Kind::Queue,
                                0,
                                0,
                                {false, std::move(old_runs.back()), std::move(new_runs.back())},
                                step.anchor});
                break;
            }
            case Step::Kind::Queue:
                TRY(queue_indexed(document, starts, std::move(step.group.old_blocks),
                                  std::move(step.group.new_blocks), step.anchor, regions));
                break;
            case Step::Kind::Table: {
                // Table properties (tblPr, tblGrid) and the row count must match. Rows are then
                // paired by index.
                TableParts a = TRY(
                    table_parts(document, step.old_node, "tr", {"tblPr", "tblGrid"}, context.keys));
                TableParts b = TRY(
                    table_parts(revised, step.new_node, "tr", {"tblPr", "tblGrid"}, context.keys));
                if (a.properties != b.properties || a.items.size() != b.items.size())
                    return std::unexpected(Error::unsupported(kTableStructure));
                for (size_t i = 0; i < a.items.size(); ++i)
                    next.push_back({Step::Kind::Row, a.items[i], b.items[i], {}, {}});
                break;
            }
            case Step::Kind::Row: {
                TableParts a =
                    TRY(table_parts(document, step.old_node, "tc", {"trPr"}, context.keys));
                TableParts b =
                    TRY(table_parts(revised, step.new_node, "tc", {"trPr"}, context.keys));
                if (a.properties != b.properties || a.items.size() != b.items.size())
                    return std::unexpected(Error::unsupported(kRowStructure));
                for (size_t i = 0; i < a.items.size(); ++i)
                    next.push_back({Step::Kind::Cell, a.items[i], b.items[i], {}, {}});
                break;
            }
            case Step::Kind::Cell: {
                // Cell properties must match exactly. The cell pair then becomes a container whose
                // blocks are aligned in turn.
                Properties a = TRY(context.keys.props(document, step.old_node, "tcPr", {}));
                Properties b = TRY(context.keys.props(revised, step.new_node, "tcPr", {}));
                if (a != b) return std::unexpected(Error::unsupported(kCellProperties));
                next.push_back({Step::Kind::Container, step.old_node, step.new_node, {}, {}});
                break;
            }
        }
        // Child steps go onto the stack after the current step is finished, so they run before the
        // siblings pushed earlier.
        push(next);
    }
    return {};
}

}  // namespace compare

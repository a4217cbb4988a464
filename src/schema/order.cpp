/*
 * Puts an element's children into the order its schema type's content model gives. A slot table
 * maps each child's element name to a rank; child_ranks ranks the children, and sort_children
 * stable-sorts them while leaving non-element nodes in place. reorder sorts one element or a typed
 * subtree, insertion_position and position_as_given find where a new child would go, and unranked
 * explains why an element cannot be ordered. placement bundles insertion_position with a deep,
 * non-strict reorder for the XML layer.
 */
#include "schema/order.hpp"

#include <algorithm>

#include "schema/index.hpp"
#include "xml/xml.hpp"

namespace schema {
namespace {

// Ends every refusal of ranks_for_new, telling the caller to pass an index instead.
constexpr std::string_view kSupplyIndex = "; supply index=";

std::optional<ContentOrder> order_of(TypeId type) {
    // None when the element has no type or its type has no content model.
    if (!type) return std::nullopt;
    const SlotTable* slots = slot_table_of(*type);
    if (!slots) return std::nullopt;
    return ContentOrder{*type, slots};
}

std::string lexical_name(const xml::Document& document, xml::NodeId id) {
    xml::NameView name = document.name(id);
    return xml::qualified(name.prefix, name.local);
}

// Sorts the element children of `id`, whose type is `type`; false when its
// children have no fixed order.
Result<bool> order_one(xml::Document& document, xml::NodeId id, TypeId type) {
    std::optional<ContentOrder> order = order_of(type);
    if (!order) return false;
    // One child without a slot leaves the whole element unsorted.
    std::optional<ChildRanks> ranks = TRY(child_ranks(document, id, *order->slots));
    if (!ranks) return false;
    TRY(sort_children(document, id, std::move(*ranks)));
    return true;
}

}  // namespace

Result<std::optional<ContentOrder>> content_order(const xml::Document& document, xml::NodeId id) {
    TypeId type = TRY(document_type(document, id));
    return order_of(type);
}

Result<std::optional<ChildRanks>> child_ranks(const xml::Document& document, xml::NodeId parent,
                                              const SlotTable& slots) {
    TRY(document.check(parent));
    ChildRanks ranks;
    // Ranks follow the order children() yields; a single name missing from the table makes the
    // result none rather than a partial list.
    for (xml::NodeId child : children(document, parent)) {
        TRY(document.check(child));
        xml::NameView name = document.name(child);
        auto found = slots.find(ElementName{name.uri, name.local});
        if (found == slots.end()) return std::nullopt;
        ranks.emplace_back(child, found->second);
    }
    return ranks;
}

Result<ChildRanks> sort_children(xml::Document& document, xml::NodeId parent, ChildRanks ranks) {
    auto by_rank = [](const auto& a, const auto& b) { return a.second < b.second; };
    // An already ordered list returns without touching the document.
    if (std::is_sorted(ranks.begin(), ranks.end(), by_rank)) return ranks;
    // Stable, so children of equal rank keep their document order.
    std::stable_sort(ranks.begin(), ranks.end(), by_rank);
    TRY(document.check(parent));
    std::vector<xml::NodeId> list = document.children(parent);
    size_t next = 0;
    // Each live element position takes the next element in sorted order, while text, other node
    // kinds and dead nodes stay put: ranks [2,0] over [a, text, b] give [b, text, a].
    for (xml::NodeId& slot : list) {
        if (!document.live(slot) || document.kind(slot) != xml::NodeKind::Element) continue;
        if (next < ranks.size()) slot = ranks[next++].first;
    }
    TRY(document.reorder_children(parent, list));
    return ranks;
}

Result<void> reorder(xml::Document& document, xml::NodeId id, bool deep, bool strict) {
    auto refuse = [&]() -> Result<void> {
        std::string explanation = TRY(unranked(document, id));
        return std::unexpected(Error::invalid(std::move(explanation)));
    };
    // Sorts only the children of `id`; in strict mode an element with no fixed order is an error.
    if (!deep) {
        std::optional<ContentOrder> order = TRY(content_order(document, id));
        bool done = false;
        if (order) {
            std::optional<ChildRanks> ranks = TRY(child_ranks(document, id, *order->slots));
            if (ranks) {
                TRY(sort_children(document, id, std::move(*ranks)));
                done = true;
            }
        }
        if (!done && strict) return refuse();
        return {};
    }
    TRY(document.check(id));
    // Only elements have children to order.
    if (document.kind(id) != xml::NodeKind::Element) return {};
    std::vector<TypedElement> work = typed_subtree(document, id);
    for (const auto& [element, type] : work) {
        bool done = TRY(order_one(document, element, type));
        // Strict refuses only for `id` itself; descendants without a fixed order are left as they
        // are.
        if (!done && strict && element == id) return refuse();
    }
    return {};
}

namespace {

// The rank a new element of the given name takes under `parent`, and the
// ranks of the existing element children; the refusals end with "; supply
// index=".
Result<std::pair<uint32_t, ChildRanks>> ranks_for_new(const xml::Document& document,
                                                      xml::NodeId parent, std::string_view uri,
                                                      std::string_view local) {
    using Ranked = std::pair<uint32_t, ChildRanks>;
    auto refuse = [&]() -> Result<Ranked> {
        std::string explanation = TRY(unranked(document, parent));
        return std::unexpected(Error::invalid(explanation + std::string(kSupplyIndex)));
    };
    std::optional<ContentOrder> order = TRY(content_order(document, parent));
    if (!order) return refuse();
    // The new name must have a slot in the parent's table; otherwise the error shows it with the
    // prefix its namespace maps to.
    auto slot = order->slots->find(ElementName{uri, local});
    if (slot == order->slots->end()) {
        std::string_view prefix = prefix_of(uri);
        std::string display = xml::qualified(prefix, local);
        return std::unexpected(Error::invalid(display + " has no unambiguous slot in " +
                                              std::string(order->type_id) +
                                              std::string(kSupplyIndex)));
    }
    // The existing children must all be rankable too, or no position can be found.
    std::optional<ChildRanks> ranks = TRY(child_ranks(document, parent, *order->slots));
    if (!ranks) return refuse();
    return Ranked{slot->second, std::move(*ranks)};
}

// The index of `child` among all children of `parent`.
size_t index_of(const xml::Document& document, xml::NodeId parent, xml::NodeId child) {
    // Counts every child, non-elements included, since positions index the full child list.
    size_t index = 0;
    for (std::optional<xml::NodeId> c = document.first_child(parent); c;
         c = document.next_sibling(*c), ++index)
        if (*c == child) return index;
    panic("ranked child missing from its parent's child list");
}

}  // namespace

Result<size_t> insertion_position(xml::Document& document, xml::NodeId parent, std::string_view uri,
                                  std::string_view local) {
    auto [rank, ranks] = TRY(ranks_for_new(document, parent, uri, local));
    // Sorts the existing children first, so the document can change even though only a position is
    // returned.
    ChildRanks sorted = TRY(sort_children(document, parent, std::move(ranks)));
    // Finds the first child ranked strictly above the new one: with ranks [0,1,1,3] and new rank
    // 1, the new element goes before the 3, after both 1s.
    auto after = std::find_if(sorted.begin(), sorted.end(),
                              [&](const auto& pair) { return pair.second > rank; });
    // No higher rank, so the new element goes after all children.
    if (after == sorted.end()) return document.child_count(parent);
    return index_of(document, parent, after->first);
}

Result<size_t> position_as_given(const xml::Document& document, xml::NodeId parent,
                                 std::string_view uri, std::string_view local) {
    // Leaves the document as it is and works from the children in their current order.
    auto [rank, ranks] = TRY(ranks_for_new(document, parent, uri, local));
    // The lowest rank after the new one; the first in document order on a tie.
    std::optional<std::pair<xml::NodeId, uint32_t>> next;
    // Ranks [3,2,5] with new rank 1 pick the 2; the strict < keeps the first of equal ranks.
    for (const auto& pair : ranks)
        if (pair.second > rank && (!next || pair.second < next->second)) next = pair;
    if (!next) return document.child_count(parent);
    return index_of(document, parent, next->first);
}

Result<std::string> unranked(const xml::Document& document, xml::NodeId id) {
    TRY(document.check(id));
    TypeId type = TRY(document_type(document, id));
    std::string display = lexical_name(document, id);
    if (type) {
        std::string type_text(*type);
        const SlotTable* slots = slot_table_of(*type);
        if (!slots) return type_text + " has no child content model";
        // An empty table means the content model fixes no order.
        if (slots->empty()) return type_text + " has no fixed child order";
        for (xml::NodeId child : children(document, id)) {
            TRY(document.check(child));
            xml::NameView name = document.name(child);
            if (!slots->contains(ElementName{name.uri, name.local}))
                return lexical_name(document, child) + " has no unambiguous slot in " + type_text;
        }
        // Every child has a slot, so the element can be sorted.
        return display + " is in schema order";
    }
    // Untyped with a parent: blames the parent's type, or the parent having none.
    if (std::optional<xml::NodeId> parent = document.parent(id)) {
        TypeId parent_type = TRY(document_type(document, *parent));
        if (parent_type)
            return display + " has no unambiguous type inside " + std::string(*parent_type);
        return display + " has no schema type because " + lexical_name(document, *parent) +
               " has none";
    }
    xml::NameView name = document.name(id);
    std::vector<std::string_view> candidates = types_named(ElementName{name.uri, name.local});
    // Two or more candidate types are listed, joined with " or "; with one or none the name is
    // reported as outside the schema.
    if (candidates.size() >= 2) {
        std::string list;
        for (std::string_view type_id : candidates) {
            if (!list.empty()) list += " or ";
            list += type_id;
        }
        return display + " has no schema type on its own: it could be " + list +
               "; build it inside its parent or attach it to a live one";
    }
    return display + " is not in the SDK schema";
}

const xml::Placement& placement() {
    // Captureless lambdas and plain functions, so the table is one constant shared by every call.
    static constexpr xml::Placement kPlacement{
        insertion_position,
        [](xml::Document& document, xml::NodeId id) {
            return reorder(document, id, /*deep=*/true, /*strict=*/false);
        },
    };
    return kPlacement;
}

}  // namespace schema

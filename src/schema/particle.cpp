#include "schema/particle.hpp"

#include <algorithm>
#include <string>

#include "error.hpp"

namespace schema {
namespace {

// A non-negative JSON integer, if `value` is one.
std::optional<uint64_t> non_negative(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer() && value->get<int64_t>() >= 0)
        return static_cast<uint64_t>(value->get<int64_t>());
    return std::nullopt;
}

bool is_true(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

void compile_bounds(const Json& p, Particle& out) {
    std::optional<uint8_t> initial = rank(text_of(p, "InitialVersion"));
    const Json* occurs = member(p, "Occurs");
    if (!occurs || !occurs->is_array() || occurs->empty()) {
        for (uint8_t v = 0; v < kTargets; ++v) out.bounds[v] = {initial && *initial <= v, 1, 1};
        return;
    }
    for (uint8_t v = 0; v < kTargets; ++v) {
        const Json* chosen = nullptr;
        int chosen_rank = -1;
        for (const Json& entry : *occurs) {
            std::optional<uint8_t> entry_rank = is_true(member(entry, "IncludeVersion"))
                                                    ? rank(text_of(entry, "Version"))
                                                    : initial;
            if (!entry_rank || *entry_rank > v) continue;
            // Highest version wins; among equals the later entry.
            if (static_cast<int>(*entry_rank) >= chosen_rank) {
                chosen = &entry;
                chosen_rank = *entry_rank;
            }
        }
        if (!chosen) {
            out.bounds[v] = {false, 0, 0};
            continue;
        }
        out.bounds[v] = {true, non_negative(member(*chosen, "Min")).value_or(0),
                         non_negative(member(*chosen, "Max")).value_or(0)};
    }
}

void insert_sorted(std::vector<size_t>& into, const std::vector<size_t>& from) {
    into.insert(into.end(), from.begin(), from.end());
}

void normalise(std::vector<size_t>& positions) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

}  // namespace

Particle Particle::compile(const Json& p) {
    Particle out;
    std::string_view name_text;
    const Json* name = member(p, "Name");
    const Json* kind = member(p, "Kind");
    if (name && name->is_string()) {
        out.kind = Kind::Named;
        out.text = name->get_ref<const std::string&>();
    } else if (kind && kind->is_string()) {
        std::string_view k = kind->get_ref<const std::string&>();
        if (k == "All")
            out.kind = Kind::All;
        else if (k == "Any")
            out.kind = Kind::Any, out.text = text_of(p, "Namespace");
        else if (k == "Group" || k == "Sequence")
            out.kind = Kind::Sequence;
        else if (k == "Choice")
            out.kind = Kind::Choice;
        else
            out.kind = Kind::Unknown, out.text = k;
    } else {
        out.kind = Kind::Unknown;
    }
    if (out.kind == Kind::All || out.kind == Kind::Choice || out.kind == Kind::Sequence) {
        const Json* items = member(p, "Items");
        if (items && items->is_array()) {
            out.items.reserve(items->size());
            for (const Json& item : *items) out.items.push_back(compile(item));
        }
    }
    const Json* filter = member(p, "RequireFilter");
    out.require_filter = filter && filter->is_boolean() && filter->get<bool>();
    compile_bounds(p, out);
    return out;
}

std::vector<size_t> Particle::matches(std::span<const MatchChild> children, size_t start,
                                      uint8_t target, std::string_view owner_uri, GapSet& gaps,
                                      uint64_t& budget) const {
    if (target >= kTargets) panic("content model matched at target rank " + std::to_string(target));
    if (budget == 0) {
        gaps.emplace("particle:budget");
        return {};
    }
    --budget;
    const Bound& bound = bounds[target];
    if (!bound.present) return {start};
    if (require_filter) gaps.emplace("particle:RequireFilter");

    const size_t n = children.size();
    const uint64_t min = bound.min, max = bound.max;
    // Enough repetitions to consume every child once more than needed, so
    // repeated groups that can match nothing still terminate.
    uint64_t limit = max == 0 ? n + 1 : std::min<uint64_t>(min + n + 1, max);

    std::vector<size_t> results;
    if (min == 0) results.push_back(start);
    std::vector<size_t> current{start};
    for (uint64_t i = 1; i <= limit; ++i) {
        std::vector<size_t> next;
        for (size_t p : current)
            insert_sorted(next, body(children, p, target, owner_uri, gaps, budget));
        normalise(next);
        if (i >= min) insert_sorted(results, next);
        if (next == current || next.empty()) break;
        current = std::move(next);
    }
    normalise(results);
    return results;
}

std::vector<size_t> Particle::body(std::span<const MatchChild> children, size_t p, uint8_t target,
                                   std::string_view owner_uri, GapSet& gaps,
                                   uint64_t& budget) const {
    const size_t n = children.size();
    switch (kind) {
        case Kind::Named:
            if (p < n && children[p].type_id == text) return {p + 1};
            return {};
        case Kind::Any: {
            if (p == n) return {};
            std::string_view uri = children[p].uri;
            bool accepted;
            if (text.empty() || text == "##any")
                accepted = true;
            else if (text == "##local")
                accepted = uri.empty();
            else if (text == "##other")
                accepted = uri.empty() || uri != owner_uri;
            else if (text == "##targetNamespace")
                accepted = uri == owner_uri;
            else {
                gaps.emplace("particle:namespace:" + std::string(text));
                return {};
            }
            if (accepted) return {p + 1};
            return {};
        }
        case Kind::Sequence: {
            std::vector<size_t> positions{p};
            for (const Particle& item : items) {
                std::vector<size_t> next;
                for (size_t s : positions)
                    insert_sorted(next, item.matches(children, s, target, owner_uri, gaps, budget));
                normalise(next);
                positions = std::move(next);
                if (positions.empty()) break;
            }
            return positions;
        }
        case Kind::Choice: {
            std::vector<size_t> ends;
            for (const Particle& item : items)
                insert_sorted(ends, item.matches(children, p, target, owner_uri, gaps, budget));
            normalise(ends);
            return ends;
        }
        case Kind::All: {
            // Members by type id; true when required.
            std::vector<std::pair<std::string_view, bool>> members;
            for (const Particle& item : items) {
                const Bound& b = item.bounds[target];
                if (!b.present) continue;
                if (item.kind != Kind::Named || b.min > 1 || b.max != 1) {
                    gaps.emplace("particle:all-member");
                    continue;
                }
                auto found = std::find_if(members.begin(), members.end(),
                                          [&](const auto& m) { return m.first == item.text; });
                if (found != members.end())
                    found->second = b.min == 1;
                else
                    members.emplace_back(item.text, b.min == 1);
            }
            size_t required = std::count_if(members.begin(), members.end(),
                                            [](const auto& m) { return m.second; });
            std::vector<size_t> ends;
            if (required == 0) ends.push_back(p);
            std::vector<bool> seen(members.size(), false);
            size_t required_seen = 0;
            for (size_t c = p; c < n; ++c) {
                if (budget == 0) {
                    gaps.emplace("particle:budget");
                    break;
                }
                --budget;
                if (members.empty()) break;
                auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) {
                    return m.first == children[c].type_id;
                });
                if (found == members.end()) break;
                size_t index = static_cast<size_t>(found - members.begin());
                if (seen[index]) break;
                seen[index] = true;
                if (found->second) ++required_seen;
                if (required_seen == required) ends.push_back(c + 1);
            }
            normalise(ends);
            return ends;
        }
        case Kind::Unknown:
            gaps.emplace("particle:" + std::string(text));
            return {};
    }
    return {};
}

Slots particle_slots(const Json& particle) {
    Slots out;
    const Json* name = member(particle, "Name");
    if (name && name->is_string()) {
        out.slots.push_back({element_name(type_element(name->get_ref<const std::string&>()))});
        return out;
    }
    const Json* kind_value = member(particle, "Kind");
    bool has_kind = kind_value && kind_value->is_string();
    std::string_view kind =
        has_kind ? std::string_view(kind_value->get_ref<const std::string&>()) : "";
    bool unordered_group = kind == "All" || kind == "Choice";
    bool items_unordered = false;
    const Json* items = member(particle, "Items");
    if (items && items->is_array()) {
        for (const Json& item : *items) {
            Slots inner = particle_slots(item);
            out.excluded.insert(inner.excluded.begin(), inner.excluded.end());
            if (unordered_group && inner.slots.size() > 1)
                for (const auto& slot : inner.slots) out.excluded.insert(slot.begin(), slot.end());
            for (auto& slot : inner.slots) out.slots.push_back(std::move(slot));
            items_unordered = items_unordered || inner.unordered;
        }
    }
    auto all_names = [&] {
        std::vector<ElementName> names;
        NameSet seen;
        for (const auto& slot : out.slots)
            for (const ElementName& n : slot)
                if (seen.insert(n).second) names.push_back(n);
        return names;
    };
    if (unordered_group) {
        std::vector<ElementName> names = all_names();
        out.slots.clear();
        out.slots.push_back(std::move(names));
        out.unordered = items_unordered;
        return out;
    }
    out.unordered = (kind == "Sequence" || kind == "Group") ? items_unordered : true;
    if (out.slots.size() > 1) {
        bool repeatable = false;
        const Json* occurs = member(particle, "Occurs");
        if (occurs && occurs->is_array()) {
            for (const Json& entry : *occurs) {
                const Json* max = member(entry, "Max");
                bool once = entry.is_object() && max && max->is_number_integer() &&
                            max->get<int64_t>() == 1;
                if (!once) repeatable = true;
            }
        }
        if (repeatable) {
            std::vector<ElementName> names = all_names();
            out.excluded.insert(names.begin(), names.end());
            out.slots.clear();
            out.slots.push_back(std::move(names));
        }
    }
    return out;
}

SlotTable slot_table(const Json& particle) {
    Slots flat = particle_slots(particle);
    SlotTable table;
    if (flat.unordered) return table;
    NameSet marked;
    for (uint32_t index = 0; index < flat.slots.size(); ++index) {
        for (const ElementName& name : flat.slots[index]) {
            auto [it, inserted] = table.try_emplace(name, index);
            if (!inserted) {
                it->second = index;
                marked.insert(name);
            }
        }
    }
    for (const ElementName& name : marked) table.erase(name);
    for (const ElementName& name : flat.excluded) table.erase(name);
    return table;
}

}  // namespace schema

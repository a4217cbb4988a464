#include "schema/particle.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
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
            std::optional<uint8_t> entry_rank =
                is_true(entry, "IncludeVersion") ? rank(text_of(entry, "Version")) : initial;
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

// Position sets are kept sorted and unique throughout: a union costs the
// sizes of its two sides, where appending and sorting later let repeated
// groups pile up every overlapping run of positions first.
void insert_sorted(std::vector<size_t>& into, const std::vector<size_t>& from) {
    if (from.empty()) return;
    if (into.empty() || from.front() > into.back()) {
        into.insert(into.end(), from.begin(), from.end());
        return;
    }
    std::vector<size_t> both;
    both.reserve(into.size() + from.size());
    std::set_union(into.begin(), into.end(), from.begin(), from.end(), std::back_inserter(both));
    into = std::move(both);
}

// The positions of `from` that are not in `minus`, appended to `out`. A few
// positions against many are looked up one by one, so that a round that
// reaches one more position does not cost every position reached before.
void subtract(const std::vector<size_t>& from, const std::vector<size_t>& minus,
              std::vector<size_t>& out) {
    constexpr size_t kLookupRatio = 16;
    if (from.size() * kLookupRatio < minus.size()) {
        for (size_t p : from)
            if (!std::binary_search(minus.begin(), minus.end(), p)) out.push_back(p);
        return;
    }
    std::set_difference(from.begin(), from.end(), minus.begin(), minus.end(),
                        std::back_inserter(out));
}

// One particle without its items: kind, text, filter and bounds.
Particle compile_node(const Json& p) {
    Particle out;
    const Json* name = member(p, "Name");
    const Json* kind = member(p, "Kind");
    if (name && name->is_string()) {
        out.kind = Particle::Kind::Named;
        out.text = name->get_ref<const std::string&>();
    } else if (kind && kind->is_string()) {
        std::string_view k = kind->get_ref<const std::string&>();
        if (k == "All")
            out.kind = Particle::Kind::All;
        else if (k == "Any")
            out.kind = Particle::Kind::Any, out.text = text_of(p, "Namespace");
        else if (k == "Group" || k == "Sequence")
            out.kind = Particle::Kind::Sequence;
        else if (k == "Choice")
            out.kind = Particle::Kind::Choice;
        else
            out.kind = Particle::Kind::Unknown, out.text = k;
    } else {
        out.kind = Particle::Kind::Unknown;
    }
    const Json* filter = member(p, "RequireFilter");
    out.require_filter = filter && filter->is_boolean() && filter->get<bool>();
    compile_bounds(p, out);
    return out;
}

// The items a compiled group takes from `p`, if it is a group that has any.
const Json* group_items(const Json& p, const Particle& compiled) {
    using Kind = Particle::Kind;
    if (compiled.kind != Kind::All && compiled.kind != Kind::Choice &&
        compiled.kind != Kind::Sequence)
        return nullptr;
    const Json* items = member(p, "Items");
    return items && items->is_array() ? items : nullptr;
}

}  // namespace

Particle Particle::compile(const Json& p) {
    // Post-order with an explicit stack: a particle is finished, and handed
    // to its group, once all of its items are.
    struct Pending {
        Particle particle;
        const Json* items;
        size_t next = 0;
    };
    std::vector<Pending> stack;
    auto begin = [&](const Json& json) {
        Particle particle = compile_node(json);
        const Json* items = group_items(json, particle);
        if (items) particle.items.reserve(items->size());
        stack.push_back({std::move(particle), items});
    };
    begin(p);
    while (true) {
        Pending& top = stack.back();
        if (top.items && top.next < top.items->size()) {
            const Json& item = (*top.items)[top.next++];
            begin(item);  // invalidates `top`
            continue;
        }
        Particle finished = std::move(top.particle);
        stack.pop_back();
        if (stack.empty()) return finished;
        stack.back().particle.size += finished.size;
        stack.back().particle.items.push_back(std::move(finished));
    }
}

namespace {

using Positions = std::vector<size_t>;

// The matcher works on whole position sets: a particle is matched from every
// start of a set at once, and a repetition only expands the positions it
// has not reached before. The ends from a set are the union of the ends from
// each of its starts, so this answers exactly what matching one start at a
// time would, while a repeated group inside a repeated group (a body of
// paragraphs, a paragraph of runs) costs each position once instead of once
// per round. An explicit stack of frames, one per active particle match and
// per active Sequence or Choice pass, keeps the walk off the call stack.
class Matcher {
public:
    Matcher(std::span<const MatchChild> children, uint8_t target, std::string_view owner_uri,
            GapSet& gaps, uint64_t& budget)
        : children_(children),
          target_(target),
          owner_uri_(owner_uri),
          gaps_(gaps),
          budget_(budget) {}

    Positions run(const Particle& root, size_t start) {
        if (target_ >= kTargets)
            panic("content model matched at target rank " + std::to_string(target_));
        call({&root, Positions{start}, Mode::Match});
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (returned_) {
                accept(frame, std::move(*returned_));
                returned_.reset();
            }
            std::optional<Call> next = step(frame);
            if (next) {
                call(std::move(*next));  // invalidates `frame`
                continue;
            }
            Positions result = std::move(frame.result);
            stack_.pop_back();
            if (stack_.empty()) return result;
            returned_ = std::move(result);
        }
        // The root call finished without a frame of its own.
        return std::move(returned_).value_or(Positions{});
    }

private:
    // Match: the particle repeated within its bounds. Pass: one repetition
    // of a Sequence's or Choice's body.
    enum class Mode : uint8_t { Match, Pass };

    struct Call {
        const Particle* particle;
        Positions starts;
        Mode mode;
    };

    struct Frame {
        const Particle* particle;
        Mode mode;
        Positions starts;
        uint64_t min = 0, limit = 0, round = 1;
        bool counted = false;
        // Match, at most one required repetition: every position reached by
        // one repetition or more, and those first reached in the last round.
        Positions reached, frontier;
        // Match, counted: the start being matched and its positions after
        // `round` - 1 repetitions.
        size_t start_index = 0;
        Positions current;
        // Pass: the item being matched.
        size_t item = 0;
        Positions result;
    };

    // One step per start: a match from one start costs what a call always
    // did, and a match from many costs as many.
    bool spend(uint64_t steps) {
        if (budget_ < steps) {
            budget_ = 0;
            gaps_.emplace("particle:budget");
            return false;
        }
        budget_ -= steps;
        return true;
    }

    // Starts a match or a pass; one that needs no nested call finishes at
    // once into `returned_`.
    void call(Call next) {
        Frame frame{next.particle, next.mode, std::move(next.starts)};
        const Particle& particle = *next.particle;
        if (next.mode == Mode::Pass) {
            if (particle.kind == Particle::Kind::Sequence) frame.result = frame.starts;
            stack_.push_back(std::move(frame));
            return;
        }
        if (!spend(frame.starts.size())) {
            returned_.emplace();
            return;
        }
        const Bound& bound = particle.bounds[target_];
        if (!bound.present) {
            returned_ = std::move(frame.starts);
            return;
        }
        if (particle.require_filter) gaps_.emplace("particle:RequireFilter");
        const bool group =
            particle.kind == Particle::Kind::Sequence || particle.kind == Particle::Kind::Choice;
        if (!group && bound.max == 1 && bound.min <= 1) {
            // The most common particle, one element at most once: a single
            // round, answered without a frame.
            Positions ends = leaf_pass(particle, frame.starts);
            if (bound.min == 0) insert_sorted(ends, frame.starts);
            returned_ = std::move(ends);
            return;
        }
        const size_t n = children_.size();
        frame.min = bound.min;
        // Enough repetitions to consume every child once more than needed,
        // so repeated groups that can match nothing still terminate.
        frame.limit = bound.max == 0 ? n + 1 : std::min<uint64_t>(bound.min + n + 1, bound.max);
        // Two or more required repetitions go one start at a time: a start
        // whose rounds stop changing before the minimum has no end, which
        // depends on that start's own rounds.
        frame.counted = bound.min >= 2;
        if (frame.counted)
            frame.current = {frame.starts.front()};
        else
            frame.frontier = frame.starts;
        stack_.push_back(std::move(frame));
    }

    void accept(Frame& frame, Positions ends) {
        if (frame.mode == Mode::Match) {
            absorb(frame, std::move(ends));
        } else if (frame.particle->kind == Particle::Kind::Sequence) {
            frame.result = std::move(ends);
            ++frame.item;
        } else {
            insert_sorted(frame.result, ends);
            ++frame.item;
        }
    }

    // Takes the ends of one round of a match.
    void absorb(Frame& frame, Positions next) {
        if (!frame.counted) {
            // Only positions neither reached before nor expanded as a start
            // need expanding: the ends of any other are already known.
            Positions fresh;
            subtract(next, frame.reached, fresh);
            frame.frontier.clear();
            subtract(fresh, frame.starts, frame.frontier);
            insert_sorted(frame.reached, fresh);
            ++frame.round;
            return;
        }
        if (frame.round >= frame.min) insert_sorted(frame.result, next);
        if (next == frame.current || next.empty() || frame.round == frame.limit) {
            if (++frame.start_index < frame.starts.size())
                frame.current = {frame.starts[frame.start_index]};
            frame.round = 1;
        } else {
            frame.current = std::move(next);
            ++frame.round;
        }
    }

    // The next nested call `frame` needs, or none once its result is set.
    std::optional<Call> step(Frame& frame) {
        const Particle& particle = *frame.particle;
        const bool group =
            particle.kind == Particle::Kind::Sequence || particle.kind == Particle::Kind::Choice;
        if (frame.mode == Mode::Pass) {
            if (frame.item >= particle.items.size()) return std::nullopt;
            const Particle& item = particle.items[frame.item];
            if (particle.kind == Particle::Kind::Choice)
                return Call{&item, frame.starts, Mode::Match};
            if (frame.result.empty()) return std::nullopt;  // later items are not called
            return Call{&item, std::move(frame.result), Mode::Match};
        }
        if (frame.counted) {
            while (frame.start_index < frame.starts.size() && frame.round <= frame.limit) {
                if (group) return Call{&particle, frame.current, Mode::Pass};
                absorb(frame, leaf_pass(particle, frame.current));
            }
            return std::nullopt;
        }
        while (frame.round <= frame.limit && !frame.frontier.empty()) {
            if (group) return Call{&particle, std::move(frame.frontier), Mode::Pass};
            absorb(frame, leaf_pass(particle, frame.frontier));
        }
        if (frame.min == 0) insert_sorted(frame.reached, frame.starts);
        frame.result = std::move(frame.reached);
        return std::nullopt;
    }

    // The ends of one repetition of a particle without items to match
    // (Named, Any, All, Unknown) from any of `starts`.
    Positions leaf_pass(const Particle& particle, const Positions& starts) {
        using Kind = Particle::Kind;
        const size_t n = children_.size();
        Positions ends;
        switch (particle.kind) {
            case Kind::Named:
                for (size_t p : starts)
                    if (p < n && children_[p].type_id == particle.text) ends.push_back(p + 1);
                return ends;
            case Kind::Any:
                for (size_t p : starts)
                    if (p < n && accepts(particle.text, children_[p].uri)) ends.push_back(p + 1);
                return ends;
            case Kind::All:
                return all(particle, starts);
            case Kind::Unknown:
                gaps_.emplace("particle:" + std::string(particle.text));
                return ends;
            case Kind::Sequence:
            case Kind::Choice:
                break;
        }
        panic("content model: a group reached the leaf matcher");
    }

    bool accepts(std::string_view rule, std::string_view uri) {
        if (rule.empty() || rule == "##any") return true;
        if (rule == "##local") return uri.empty();
        if (rule == "##other") return uri.empty() || uri != owner_uri_;
        if (rule == "##targetNamespace") return uri == owner_uri_;
        gaps_.emplace("particle:namespace:" + std::string(rule));
        return false;
    }

    Positions all(const Particle& particle, const Positions& starts) {
        using Kind = Particle::Kind;
        // Members by type id; true when required.
        std::vector<std::pair<std::string_view, bool>> members;
        for (const Particle& item : particle.items) {
            const Bound& b = item.bounds[target_];
            if (!b.present) continue;
            if (item.kind != Kind::Named || b.min > 1 || b.max != 1) {
                gaps_.emplace("particle:all-member");
                continue;
            }
            auto found = std::find_if(members.begin(), members.end(),
                                      [&](const auto& m) { return m.first == item.text; });
            if (found != members.end())
                found->second = b.min == 1;
            else
                members.emplace_back(item.text, b.min == 1);
        }
        auto required = static_cast<size_t>(
            std::count_if(members.begin(), members.end(), [](const auto& m) { return m.second; }));
        const size_t n = children_.size();
        Positions ends;
        std::vector<bool> seen(members.size());
        for (size_t p : starts) {
            Positions from;
            if (required == 0) from.push_back(p);
            std::fill(seen.begin(), seen.end(), false);
            size_t required_seen = 0;
            for (size_t c = p; c < n; ++c) {
                if (!spend(1)) break;
                if (members.empty()) break;
                auto found = std::find_if(members.begin(), members.end(), [&](const auto& m) {
                    return m.first == children_[c].type_id;
                });
                if (found == members.end()) break;
                auto index = static_cast<size_t>(found - members.begin());
                if (seen[index]) break;
                seen[index] = true;
                if (found->second) ++required_seen;
                if (required_seen == required) from.push_back(c + 1);
            }
            insert_sorted(ends, from);
        }
        return ends;
    }

    std::span<const MatchChild> children_;
    uint8_t target_;
    std::string_view owner_uri_;
    GapSet& gaps_;
    uint64_t& budget_;
    std::vector<Frame> stack_;
    std::optional<Positions> returned_;
};

}  // namespace

std::vector<size_t> Particle::matches(std::span<const MatchChild> children, size_t start,
                                      uint8_t target, std::string_view owner_uri, GapSet& gaps,
                                      uint64_t& budget) const {
    return Matcher(children, target, owner_uri, gaps, budget).run(*this, start);
}

uint64_t match_budget(const Particle& particle, size_t children) {
    return kMatchBudget + kStepsPerPosition * (static_cast<uint64_t>(children) + 1) * particle.size;
}

namespace {

// A particle being flattened: its slots so far and what its items decide.
struct Flattening {
    const Json* particle;
    const Json* items;  // its Items array, if any
    size_t next = 0;
    std::string_view kind;
    bool named = false;
    bool unordered_group = false;
    bool items_unordered = false;
    Slots out;
};

Flattening begin_flattening(const Json& particle) {
    Flattening f{&particle, nullptr};
    const Json* name = member(particle, "Name");
    if (name && name->is_string()) {
        f.out.slots.push_back({element_name(type_element(name->get_ref<const std::string&>()))});
        f.named = true;  // one slot; its items are not looked at
        return f;
    }
    const Json* kind_value = member(particle, "Kind");
    if (kind_value && kind_value->is_string()) f.kind = kind_value->get_ref<const std::string&>();
    f.unordered_group = f.kind == "All" || f.kind == "Choice";
    const Json* items = member(particle, "Items");
    if (items && items->is_array()) f.items = items;
    return f;
}

// Takes the finished slots of one item into its group.
void take_item(Flattening& group, Slots inner) {
    Slots& out = group.out;
    out.excluded.insert(inner.excluded.begin(), inner.excluded.end());
    if (group.unordered_group && inner.slots.size() > 1)
        for (const auto& slot : inner.slots) out.excluded.insert(slot.begin(), slot.end());
    for (auto& slot : inner.slots) out.slots.push_back(std::move(slot));
    group.items_unordered = group.items_unordered || inner.unordered;
}

// The particle's slots once all of its items are taken.
Slots finish_flattening(Flattening& f) {
    Slots& out = f.out;
    if (f.named) return std::move(out);
    auto all_names = [&] {
        std::vector<ElementName> names;
        NameSet seen;
        for (const auto& slot : out.slots)
            for (const ElementName& n : slot)
                if (seen.insert(n).second) names.push_back(n);
        return names;
    };
    if (f.unordered_group) {
        std::vector<ElementName> names = all_names();
        out.slots.clear();
        out.slots.push_back(std::move(names));
        out.unordered = f.items_unordered;
        return std::move(out);
    }
    out.unordered = (f.kind == "Sequence" || f.kind == "Group") ? f.items_unordered : true;
    if (out.slots.size() > 1) {
        bool repeatable = false;
        const Json* occurs = member(*f.particle, "Occurs");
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
    return std::move(out);
}

}  // namespace

Slots particle_slots(const Json& particle) {
    // Post-order with an explicit stack: a group finishes once every item
    // has handed it its slots.
    std::vector<Flattening> stack;
    stack.push_back(begin_flattening(particle));
    while (true) {
        Flattening& top = stack.back();
        if (top.items && top.next < top.items->size()) {
            const Json& item = (*top.items)[top.next++];
            stack.push_back(begin_flattening(item));  // invalidates `top`
            continue;
        }
        Slots finished = finish_flattening(top);
        stack.pop_back();
        if (stack.empty()) return finished;
        take_item(stack.back(), std::move(finished));
    }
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

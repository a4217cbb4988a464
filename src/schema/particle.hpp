// Content models: a type's particle from the schema data compiled once into a
// Particle with occurrence bounds per target, the set-based matcher that
// validation runs over an element's children, and the flattening of a
// particle into the slot table that schema order ranks children by.
// Builds on data.hpp and targets.hpp; compiled particles and slot tables are
// owned by the SchemaIndex (index.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "schema/data.hpp"
#include "schema/targets.hpp"

namespace schema {

// Steps validation grants the matcher for one element's children: a floor,
// and so many steps per child position and particle of the content model.
// The matcher spends one to four steps per (position, particle) pair on the
// models and documents seen so far, so only a pathological model or child
// list runs out.
inline constexpr uint64_t kMatchBudget = 100'000;
inline constexpr uint64_t kStepsPerPosition = 16;

// Occurrence bounds of a particle at one target; `max` 0 means unbounded.
struct Bound {
    bool present = false;
    uint64_t min = 0;
    uint64_t max = 0;
};

// One child handed to the matcher: its type id ("" when it has none, so it
// matches no Named particle) and its namespace URI.
struct MatchChild {
    std::string_view type_id;
    std::string_view uri;
};

// A compiled content-model node. Texts are views into the schema data.
struct Particle {
    enum class Kind : uint8_t { Named, Sequence, Choice, All, Any, Unknown };

    Kind kind = Kind::Unknown;
    // Named: the child type id; Any: the namespace rule ("" for none);
    // Unknown: the kind text as written.
    std::string_view text;
    std::vector<Particle> items;
    std::array<Bound, kTargets> bounds{};
    bool require_filter = false;
    // The number of particles in this tree, itself included.
    uint64_t size = 1;

    // Never fails: missing or ill-shaped keys take their defaults.
    static Particle compile(const Json& particle);

    // Every position at which this particle, started at `start`, can end
    // (ascending, no duplicates). Records what it cannot decide in `gaps` and
    // spends `budget`: one step per start position a particle is matched
    // from, and one per child looked at in an All. The work is linear in the
    // number of children times the size of the model for the models of the
    // schema data. A rank of kTargets or more is an internal fault.
    std::vector<size_t> matches(std::span<const MatchChild> children, size_t start, uint8_t target,
                                std::string_view owner_uri, GapSet& gaps, uint64_t& budget) const;
};

// The budget for matching `children` children against `particle`.
uint64_t match_budget(const Particle& particle, size_t children);

// Element name -> rank of its slot.
using SlotTable = std::unordered_map<ElementName, uint32_t, ElementNameHash>;
using NameSet = std::unordered_set<ElementName, ElementNameHash>;

// The flattened particle: ordered slots (each a set of names, kept without
// duplicates), the names whose place is not fixed, and whether the model
// has no fixed order at all.
struct Slots {
    std::vector<std::vector<ElementName>> slots;
    NameSet excluded;
    bool unordered = false;
};

Slots particle_slots(const Json& particle);

// The slot table of a particle: empty when unordered; names met in more
// than one slot, and excluded names, have no rank.
SlotTable slot_table(const Json& particle);

}  // namespace schema

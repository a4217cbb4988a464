// The self-check of carried views. Caches that an edit step brings forward
// itself (the story projection, the bookmark and comment id censuses, the
// table grid) must always equal what reading the tree afresh gives. With
// the switch on, each place that carries such a view forward recomputes it
// and compares, and a difference is an internal fault (panic). Off, the
// cost is one load and branch. The switch starts from QUORVEL_CHECK_VIEWS
// (set, nonempty and not "0": on), read once when the module loads.
#pragma once

#include <atomic>

namespace checks {

extern std::atomic<bool> g_views;

inline bool views() { return g_views.load(std::memory_order_relaxed); }
// Sets the switch; returns its previous value.
bool set_views(bool on);

}  // namespace checks

// The same setter under a plain C name, exported from the module, so that a
// test module carrying its own copy of the core can reach this module's
// switch through the dynamic loader.
extern "C" __attribute__((visibility("default"))) bool quorvel_check_views_exchange(bool on);

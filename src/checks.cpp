/*
 * Holds the process-wide switch for the carried-view self-check, seeded once from the environment
 * during static initialisation.
 */
#include "checks.hpp"

#include <cstdlib>
#include <string_view>

namespace checks {
namespace {

bool from_environment() {
    const char* value = std::getenv("QUORVEL_CHECK_VIEWS");
    if (!value) return false;
    std::string_view text(value);
    return !text.empty() && text != "0";
}

}  // namespace

std::atomic<bool> g_views{from_environment()};

// The old value comes back from the same atomic step that stores the new one.
bool set_views(bool on) { return g_views.exchange(on, std::memory_order_relaxed); }

}  // namespace checks

bool quorvel_check_views_exchange(bool on) { return checks::set_views(on); }

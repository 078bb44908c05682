// What the end-to-end build tells its tests of the decisions they cannot see from outside (what
// the recovery and check-now rules chose, the probe's answer, an address opened outside, a main
// document fully loaded): one line for each, appended to e2e-events.log in the user's runtime
// folder ($XDG_RUNTIME_DIR), so that a test waits for the decision instead of for time. Any
// other build tells nothing: the call does nothing there.
#pragma once

#include <initializer_list>
#include <string_view>

namespace zelk {

// The line is its parts joined, which only the end-to-end build does: elsewhere a decision
// costs no text.
void e2e_event_line(std::initializer_list<std::string_view> parts);

template <typename... Parts>
void e2e_event(const Parts&... parts) {
  e2e_event_line({std::string_view(parts)...});
}

}  // namespace zelk

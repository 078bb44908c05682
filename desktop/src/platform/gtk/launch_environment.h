// The variables the program set in its own environment for its own sake (the software-rendering
// switches), kept out of the programs it launches for the user: their browser or mail client
// gets the environment the user gave this program, not GL and compositing turned off. What the
// user set is theirs and goes on as it is.
//
// The names live on GDK's display manager, as long as the toolkit, beside the environment they
// describe.
#pragma once

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

namespace zelk::gtk {

inline constexpr const char* OWN_VARIABLES_KEY = "zelk-own-environment-variables";

// Once GDK is initialized (on the UI thread).
inline void keep_out_of_launches(std::vector<std::string> names) {
  g_object_set_data_full(G_OBJECT(gdk_display_manager_get()), OWN_VARIABLES_KEY,
                         new std::vector<std::string>(std::move(names)),
                         [](gpointer data) { delete static_cast<std::vector<std::string>*>(data); });
}

// Unsets in `context` every variable keep_out_of_launches named (on the UI thread).
inline void unset_own_variables(GAppLaunchContext* context) {
  const auto* names = static_cast<const std::vector<std::string>*>(
      g_object_get_data(G_OBJECT(gdk_display_manager_get()), OWN_VARIABLES_KEY));
  if (names == nullptr) {
    return;
  }
  for (const std::string& name : *names) {
    g_app_launch_context_unsetenv(context, name.c_str());
  }
}

}  // namespace zelk::gtk

// The navigation policy: the class of every address the main window is asked to load or open
// (classify_url), and what the web view's two hooks do with it. Only scheme and host decide;
// the in-window hosts and domain are values of the build, never the URL in force at run time.
// Everything here runs on the UI thread except classify_url, which may run on any thread, and
// the opener call, which runs on a thread of its own per address.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/application.h"
#include "shell/webview.h"

namespace zelk {

enum class UrlClass {
  Allow,     // load inside the main window
  External,  // do not load; hand to the system's default handler
  Deny,      // neither load nor open
};

// The class of `url`, given as UTF-8 text exactly as the web view reported it. Pure: no I/O, no
// name resolution, no state.
[[nodiscard]] UrlClass classify_url(std::string_view url);

// The class of an address from its parsed scheme (lowercase, without ":") and its serialised
// host (nullopt when it has none): all that classify_url decides on, whichever reading of the
// URL gave them.
[[nodiscard]] UrlClass classify_scheme_and_host(std::string_view scheme, std::optional<std::string_view> host);

// The navigation hook's answer: true lets the top-level navigation go on. An External address
// is handed to open_externally and cancelled.
[[nodiscard]] bool decide_navigation(const AppHandle& app, const std::string& url);

// Loads an address in the main window's web view; called on the UI thread.
using LoadInMainWindow = std::function<void(const std::string& url)>;

// A user's click on a link, in the main frame or in any frame: true lets it go on. A web address
// (http, https) goes on: in the main frame it is decided before its request (the content
// rules), in a frame it loads there. Any other address is the navigation hook's at once, which
// makes a user's click the only way a frame opens anything outside.
[[nodiscard]] bool decide_link_click(const AppHandle& app, const std::string& url);

// The navigation rule as the web engine's content rules (its JSON form): one rule blocks every
// top-frame document, the rules after it let through what classify_url classes Allow, from the
// same values of the build. An address they stop is the navigation hook's to decide.
[[nodiscard]] std::string top_frame_content_rules();

// The new-window hook: never opens a window. An External address is opened externally; an
// Allow address whose text begins with "http" (as received, case included) is handed to `load`
// through the main-thread dispatch; anything else does nothing.
void decide_new_window(const AppHandle& app, const std::string& url, const LoadInMainWindow& load);

// Called on the UI thread; returns at once. It takes the application's external opener, and
// one new detached thread asks it to open `url`; a failure is handed, through the main-thread
// dispatch, to the opener's failure handler as it was at the call. Nothing happens when no
// opener is registered; a thread that cannot be started ends the program.
void open_externally(std::string url, AppHandle app);

// The notice for an address that could not be opened, and its button's label.
[[nodiscard]] std::string open_failed_text(std::string_view url);
inline constexpr const char* COPY_ADDRESS_LABEL = "Copy Address";

// The hooks as the web view takes them, each holding its own copy of the handle.
[[nodiscard]] NavigationHook make_navigation_hook(AppHandle app);
[[nodiscard]] NewWindowHook make_new_window_hook(AppHandle app, LoadInMainWindow load);
[[nodiscard]] LinkClickHook make_link_click_hook(AppHandle app);

}  // namespace zelk

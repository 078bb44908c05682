/*
 * Sets up the main window: the window is created from its configured entry, put back in its saved
 * place, given a profile and a web view, and shown and focused only once all of that exists. An
 * empty MainWebView is made before the web view itself, so that the hooks can hold a weak pointer
 * to it while the options are being built; the finished web view and its profile are then stored
 * in it. The options are put together in layers, where a later step may wrap handlers that an
 * earlier one set, so their order matters.
 */
#include "window/bootstrap.h"

#include <utility>

#include "config/build_values.h"
#include "config/generated.h"
#include "nav/nav.h"
#include "reach/page_message_handler.h"
#include "shell/e2e_events.h"
#include "shell/facility.h"
#include "state/window_state.h"
#include "window/attention.h"
#include "window/offline_page.h"
#include "window/page_message.h"
#include "window/recovery_actions.h"
#include "window/user_features.h"

namespace zelk {

// Only an external entry brings its own address; an entry of another kind gets the address built
// into the program.
std::string application_url(const WindowEntry& entry) {
  if (entry.url.kind == WindowUrl::Kind::external) {
    return entry.url.text;
  }
  return std::string(build_values::app_url);
}

// A missing main window entry is no error here and gives the built-in address, whereas
// setup_main_window fails with not_found for the same configuration.
std::string application_url(const AppConfig& config) {
  const WindowEntry* entry = find_window_entry(config, MAIN_WINDOW_LABEL);
  return entry != nullptr ? application_url(*entry) : std::string(build_values::app_url);
}

WebViewOptions main_webview_options(const AppHandle& app, const std::shared_ptr<Window>& window,
                                    const std::weak_ptr<MainWebView>& main_webview,
                                    const std::filesystem::path& profile_dir, std::string app_url,
                                    std::string_view first_address) {
  // The hooks reach the web view only weakly: it holds them, and they must not keep it alive.
  WebViewOptions options;
  // The offline page is made for the address opened first, or for the application's when
  // first_address is empty.
  options.page.html =
      offline_page_for(generated::offline_page_template(), first_address.empty() ? app_url : first_address, false);
  options.navigation.navigation_hook = make_navigation_hook(app);
  options.navigation.in_window = [](const std::string& url) { return classify_url(url) == UrlClass::Allow; };
  options.navigation.navigation_rules = top_frame_content_rules();
  options.navigation.link_click_hook = make_link_click_hook(app);
  options.navigation.new_window_hook = make_new_window_hook(app, [main_webview](const std::string& url) {
    if (auto target = main_webview.lock()) {
      target->navigate(url);
    }
  });
  add_user_features(app, window, main_webview, profile_dir, options);
  add_recovery(options, app_url);
  // This is the last use of app_url, which is moved away here; the steps above that read it have
  // to stay above.
  options.events.message_handler =
      gate_page_messages(make_page_message_handler(app, std::move(app_url), [main_webview](bool ok) {
        e2e_event(ok ? "probe answered reachable" : "probe answered unreachable");
        if (auto target = main_webview.lock()) {
          target->deliver_probe_result(ok);
        }
      }));
  // Has to follow the message handler's assignment, because it wraps the handler it finds:
  // "zelk:badge:3" goes to the count and never reaches the gate, and other messages pass on to it.
  // Assigned afterwards, the handler would replace the wrapper and page badges would be lost.
  add_attention(window, options);
  // What this platform's web view would ignore is not given: its own handling of that stays.
  keep_honoured(options, app->webview_support());
  return options;
}

Result<std::shared_ptr<MainWebView>> setup_main_window(const AppHandle& app, std::string_view first_address) {
  const AppConfig& config = app->context().config;
  const WindowEntry* found = find_window_entry(config, MAIN_WINDOW_LABEL);
  if (found == nullptr) {
    return fail(ErrorCode::not_found, "main window missing from " + config.file_name);
  }
  const WindowEntry entry = *found;
  std::string app_url = application_url(entry);

  auto window = app->create_window(entry);
  if (!window) {
    return std::unexpected(window.error());
  }
  // Done while the window is not yet shown, so that it need not move in view. A failure is
  // reported and setup goes on.
  if (auto* state = find_facility<WindowStateFacility>(*app)) {
    report_failure(*app, "cannot restore the window's place", state->restore_window_state(**window, ALL_BUT_VISIBLE));
  }

  auto data_dir = app->app_local_data_dir();
  if (!data_dir) {
    return std::unexpected(data_dir.error());
  }
  auto profile = app->create_webview_profile(*data_dir / "webview");
  if (!profile) {
    return std::unexpected(profile.error());
  }

  auto main_webview = std::make_shared<MainWebView>();
  std::weak_ptr<MainWebView> weak = main_webview;
  auto webview = app->create_webview(
      **window, **profile,
      main_webview_options(app, *window, weak, (*profile)->data_directory(), std::move(app_url), first_address));
  if (!webview) {
    return std::unexpected(webview.error());
  }
  main_webview->store(std::move(*webview), std::move(*profile));
  // The subscription holds the web view weakly too, and releases it when the window is destroyed.
  const auto subscribed = (*window)->subscribe([weak](const WindowEvent& event) {
    if (auto target = weak.lock(); target && event.kind == WindowEvent::Kind::destroyed) {
      target->release();
    }
  });
  report_failure(*app, "cannot follow the main window", subscribed);
  if (auto shown = (*window)->show(); !shown) {
    return std::unexpected(std::move(shown.error()));
  }
  if (auto focused = (*window)->focus(); !focused) {
    return std::unexpected(std::move(focused.error()));
  }
  return main_webview;
}

}  // namespace zelk

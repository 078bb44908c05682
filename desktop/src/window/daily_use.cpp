/*
 * Fills the web view's options with the hooks for permissions, notifications, titles, shortcuts,
 * zoom, the context menu and dialog titles. User input goes through input_hook to shortcut_for
 * and, when that names a shortcut, on to Shortcuts::perform, which acts on the window or the web
 * view. The permission keeper and the zoom code share one settings object. The hooks that act on
 * the window or the web view hold it weakly and do nothing to it once it is gone.
 */
#include "window/daily_use.h"

#include <string>
#include <utility>

#include "menu/context_menu.h"
#include "nav/nav.h"
#include "shortcuts/shortcuts.h"
#include "site/permissions.h"
#include "site/settings.h"
#include "site/site.h"
#include "window/title.h"

namespace zelk {
namespace {

static_assert(ZOOM_LEVELS[0] == MIN_ZOOM && std::end(ZOOM_LEVELS)[-1] == MAX_ZOOM,
              "the keys step through the levels the settings file takes");

// Shared by input_hook and zoom_changed, so that the keys and the engine's own zooming move the
// same level. The hooks own this object; strong pointers in it would let a remaining hook keep the
// window or the web view alive.
struct Shortcuts {
  std::weak_ptr<Window> window;
  std::weak_ptr<MainWebView> target;
  std::shared_ptr<SiteSettingsFile> settings;
  Zoom zoom;

  // A level the engine set by itself is the one the keys go on from, and the next start's.
  void zoomed_by_engine(double level) {
    // A report of the level already held costs no write to the settings. The range test is negated
    // so that NaN, for which both comparisons are false, is dropped as well.
    if (level == zoom.level() || !(level >= MIN_ZOOM && level <= MAX_ZOOM)) {
      return;
    }
    zoom = Zoom(level);
    (void)settings->set_zoom(level);
  }

  void perform(Shortcut shortcut, double scroll_steps) {
    const auto on_view = [this](const std::function<void(WebView&)>& command) {
      if (auto view = target.lock()) {
        view->with_webview(command);
      }
    };
    switch (shortcut) {
      case Shortcut::reload:
      case Shortcut::reload_bypassing_cache:
        on_view([bypass = shortcut == Shortcut::reload_bypassing_cache](WebView& view) { (void)view.reload(bypass); });
        return;
      case Shortcut::zoom_in:
      case Shortcut::zoom_out:
      case Shortcut::zoom_reset:
      case Shortcut::zoom_by_scroll:
        // Without a level from apply, neither the web view nor the settings are touched. With one,
        // it is saved even if the web view is already gone.
        if (const auto level = zoom.apply(shortcut, scroll_steps)) {
          on_view([level = *level](WebView& view) { (void)view.set_zoom_level(level); });
          (void)settings->set_zoom(*level);
        }
        return;
      case Shortcut::find:
        on_view([](WebView& view) { (void)view.show_find_bar(); });
        return;
      case Shortcut::back:
        on_view([](WebView& view) { (void)view.go_back(); });
        return;
      case Shortcut::forward:
        on_view([](WebView& view) { (void)view.go_forward(); });
        return;
      case Shortcut::toggle_fullscreen:
        if (auto shown = window.lock()) {
          // The new state is the opposite of the one the window reports, not of a remembered one,
          // so fullscreen changed by other means still toggles correctly. If the window cannot
          // tell, nothing changes.
          if (const auto fullscreen = shown->is_fullscreen()) {
            (void)shown->set_fullscreen(!*fullscreen);
          }
        }
        return;
      case Shortcut::close_window:
        if (auto shown = window.lock()) {
          (void)shown->close();
        }
        return;
    }
  }
};

}  // namespace

void add_daily_use(const AppHandle& app, const std::shared_ptr<Window>& window, std::weak_ptr<MainWebView> target,
                   const std::filesystem::path& profile_dir, WebViewOptions& options) {
  const std::string product = app->context().config.product_name;
  const std::weak_ptr<Window> weak_window = window;
  auto settings = std::make_shared<SiteSettingsFile>(profile_dir / SITE_SETTINGS_FILE_NAME);

  auto permissions = std::make_shared<PermissionKeeper>(settings, product);
  options.permission_handler = [permissions](const PermissionRequest& request, PermissionReply reply) {
    permissions->handle(request, std::move(reply));
  };
  options.permission_state = [permissions](const std::string& origin, SitePermission permission) {
    return permissions->state(origin, permission);
  };
  options.notification_origins = [permissions] { return permissions->notification_origins(); };
  options.notification_clicked = [weak_window] {
    if (auto shown = weak_window.lock()) {
      (void)shown->unminimize();
      (void)shown->focus();
    }
  };

  options.title_handler = [weak_window, product](const std::string& url, const std::string& title) {
    if (auto shown = weak_window.lock()) {
      (void)shown->set_title(window_title(url, title, product));
    }
  };

  // The view's first level and the one the shortcuts count from must be the same stored value, or
  // the first zoom key would jump.
  options.zoom_level = settings->settings().zoom;
  auto shortcuts =
      std::make_shared<Shortcuts>(Shortcuts{weak_window, std::move(target), settings, Zoom(settings->settings().zoom)});
  options.input_hook = [shortcuts](const UserInput& input) {
    const auto shortcut = shortcut_for(input);
    // False leaves input that is no shortcut to the page. A recognised shortcut answers true
    // whatever perform achieved, even when its target is gone.
    if (!shortcut) {
      return false;
    }
    shortcuts->perform(*shortcut, input.scroll_steps);
    return true;
  };
  options.zoom_changed = [shortcuts](double level) { shortcuts->zoomed_by_engine(level); };
  options.match_count_text = match_count_text;

  options.context_menu = [app](const ContextMenuRequest& request) {
    return context_menu(request, [app](const std::string& url) { open_externally(url, app); });
  };
  options.dialog_title = [product](const std::string& opener) { return dialog_title(opener, product); };
}

}  // namespace zelk

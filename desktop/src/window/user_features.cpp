/*
 * Fills the web view's options with hooks and starting values. add_user_features makes one
 * settings object for the profile folder and shares it between the permission keeper, Spelling and
 * Shortcuts, which the hooks keep alive through shared pointers. A typical hook locks a weak
 * pointer to the window or the view, runs a command and hands the outcome to Reports; when the
 * lock fails, the command is skipped. Zoom and spelling travel both ways: the settings give the
 * view its start, and a later change by key, menu or engine is written back.
 */
#include "window/user_features.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "menu/context_menu.h"
#include "nav/nav.h"
#include "shell/facility.h"
#include "shell/opener.h"
#include "shortcuts/shortcuts.h"
#include "site/permissions.h"
#include "site/settings.h"
#include "site/site.h"
#include "spelling/spelling.h"
#include "window/title.h"

namespace zelk {
namespace {

// Ties both ends of the key levels to the settings' range at compile time: changing the first or
// last level alone stops the build. The levels between are not checked.
static_assert(ZOOM_LEVELS[0] == MIN_ZOOM && std::end(ZOOM_LEVELS)[-1] == MAX_ZOOM,
              "the keys step through the levels the settings file takes");

// Reports a failed step of a feature while the application lives; the hooks that hold this must
// not keep it alive.
struct Reports {
  std::weak_ptr<Application> app;
  void operator()(std::string_view cause, const Result<>& done) const {
    // Results arrive here unfiltered, successes included. Once the application is gone the lock
    // fails and the result is dropped.
    if (auto running = app.lock()) {
      report_failure(*running, cause, done);
    }
  }
};

// One instance serves the key hook, the engine's zoom reports and the menu's print entry, so all
// of them work on the same `zoom`.
struct Shortcuts {
  Reports report;
  std::weak_ptr<Window> window;
  std::weak_ptr<MainWebView> target;
  std::shared_ptr<SiteSettingsFile> settings;
  Zoom zoom;
  std::function<void()> reset_zoom;  // for the notice's button, which must not keep this alive

  // A level the engine set by itself is the one the keys go on from, and the next start's.
  void zoomed_by_engine(double level) {
    // An engine report that only repeats the current level ends here, which spares a write to the
    // settings. The range test is negated as a whole so that NaN, for which both comparisons are
    // false, is refused too.
    if (level == zoom.level() || !(level >= MIN_ZOOM && level <= MAX_ZOOM)) {
      return;
    }
    zoom = Zoom(level);
    report("cannot keep the zoom level", settings->set_zoom(level));
  }

  void perform(Shortcut shortcut, double scroll_steps) {
    // Runs a command on the view if it still exists and reports the result under `cause`. The
    // inner lambda captures by reference, so this relies on with_webview running it before
    // returning.
    const auto on_view = [this](std::string_view cause, const std::function<Result<>(WebView&)>& command) {
      if (auto view = target.lock()) {
        view->with_webview([&](WebView& shown) { report(cause, command(shown)); });
      }
    };
    switch (shortcut) {
      case Shortcut::reload:
      case Shortcut::reload_bypassing_cache:
        on_view("cannot reload the page",
                [bypass = shortcut == Shortcut::reload_bypassing_cache](WebView& view) { return view.reload(bypass); });
        return;
      case Shortcut::zoom_in:
      case Shortcut::zoom_out:
      case Shortcut::zoom_reset:
      case Shortcut::zoom_by_scroll:
        // Without a level there is nothing to do: no zooming, no notice, no write.
        if (const auto level = zoom.apply(shortcut, scroll_steps)) {
          const Notice shown{.kind = Notice::Kind::zoom,
                             .text = zoom_text(*level),
                             .button_label = ZOOM_RESET_LABEL,
                             .pressed = reset_zoom,
                             .closable = false,
                             .lifetime = ZOOM_NOTICE_LIFETIME};
          // The three steps are independent: a failure in one is reported and the next still runs.
          // The level is stored even when the view is gone, since only the first two go through
          // on_view.
          on_view("cannot zoom the page", [level = *level](WebView& view) { return view.set_zoom_level(level); });
          on_view("cannot show the zoom level", [&shown](WebView& view) { return view.show_notice(shown); });
          report("cannot keep the zoom level", settings->set_zoom(*level));
        }
        return;
      case Shortcut::find:
        on_view("cannot show the find bar", [](WebView& view) { return view.show_find_bar(); });
        return;
      case Shortcut::back:
        on_view("cannot go back", [](WebView& view) { return view.go_back(); });
        return;
      case Shortcut::forward:
        on_view("cannot go forward", [](WebView& view) { return view.go_forward(); });
        return;
      case Shortcut::toggle_fullscreen:
        if (auto shown = window.lock()) {
          // This tests whether the state could be read, not what it is: a window that answers
          // false still enters the branch and goes to full screen. An unreadable state changes
          // nothing.
          if (const auto fullscreen = shown->is_fullscreen()) {
            report("cannot change full screen", shown->set_fullscreen(!*fullscreen));
          }
        }
        return;
      case Shortcut::close_window:
        if (auto shown = window.lock()) {
          report("cannot close the window", shown->close());
        }
        return;
      case Shortcut::print:
        on_view("cannot print the page", [](WebView& view) { return view.print(); });
        return;
    }
  }
};

// The spelling check of text fields: on or off as the user chose, while a dictionary of the
// user's languages is installed.
struct Spelling {
  Reports report;
  std::weak_ptr<MainWebView> target;
  std::shared_ptr<SiteSettingsFile> settings;
  bool available = false;

  // Besides choosing, this records in `available` whether anything was chosen, which state()
  // depends on. A variable that is set but empty is passed on as an empty string; only an unset
  // one gives nothing.
  std::vector<std::string> dictionaries(const std::vector<std::string>& installed) {
    auto chosen = spelling_dictionaries(user_languages([](std::string_view name) -> std::optional<std::string> {
                                          // The view need not end in a NUL, which getenv requires,
                                          // hence the temporary string; it lives until the call
                                          // has returned.
                                          const char* value = std::getenv(std::string(name).c_str());
                                          return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
                                        }),
                                        installed);
    available = !chosen.empty();
    return chosen;
  }

  // Three answers: true or false is the user's choice, and an empty optional means no dictionary
  // was chosen, or dictionaries() has not run yet, whatever the settings say.
  [[nodiscard]] std::optional<bool> state() const {
    return available ? std::optional(settings->settings().spell_checking) : std::nullopt;
  }

  void set(bool on) {
    // Stored before the view is looked up, so the choice is kept even with the view gone. A failed
    // write is reported and does not stop the running view from changing.
    report("cannot keep the spelling choice", settings->set_spell_checking(on));
    if (auto view = target.lock()) {
      view->with_webview(
          [this, on](WebView& shown) { report("cannot change the spelling check", shown.set_spell_checking(on)); });
    }
  }
};

// An address the system could not open shows in a notice over the page, which copies it.
void show_open_failures(const AppHandle& app, const std::weak_ptr<MainWebView>& target) {
  auto* facility = find_facility<ExternalOpenerFacility>(*app);
  if (facility == nullptr) {
    return;
  }
  const Reports report{app};
  // The handler outlives this function, so it owns copies of the reporter and the weak view
  // pointer.
  facility->set_failure_handler([report, target](const std::string& url) {
    auto view = target.lock();
    if (!view) {
      return;
    }
    // The button may be pressed long after this call, so it holds its own copy of the address and
    // locks the view anew.
    const Notice failed{
        .kind = Notice::Kind::open_failed,
        .text = open_failed_text(url),
        .button_label = COPY_ADDRESS_LABEL,
        .pressed =
            [report, target, url] {
              if (auto shown = target.lock()) {
                shown->with_webview([&](WebView& page) { report("cannot copy the address", page.copy_text(url)); });
              }
            },
        .closable = true,
        .lifetime = {}};
    view->with_webview(
        [&](WebView& page) { report("cannot show that an address did not open", page.show_notice(failed)); });
  });
}

}  // namespace

void add_user_features(const AppHandle& app, const std::shared_ptr<Window>& window, std::weak_ptr<MainWebView> target,
                       const std::filesystem::path& profile_dir, WebViewOptions& options) {
  // Copied because the title and dialog hooks run after this function has returned.
  const std::string product = app->context().config.product_name;
  const std::weak_ptr<Window> weak_window = window;
  const Reports report{app};
  auto settings = std::make_shared<SiteSettingsFile>(profile_dir / SITE_SETTINGS_FILE_NAME, app->services().files);

  auto permissions = std::make_shared<PermissionKeeper>(settings, product);
  options.permissions.permission_handler = [permissions](const PermissionRequest& request, PermissionReply reply) {
    permissions->handle(request, std::move(reply));
  };
  options.permissions.permission_state = [permissions](const std::string& origin, SitePermission permission) {
    return permissions->state(origin, permission);
  };
  options.permissions.notification_origins = [permissions] { return permissions->notification_origins(); };
  options.permissions.notification_clicked = [report, weak_window] {
    if (auto shown = weak_window.lock()) {
      // Restoring comes before focusing, as a minimized window has nothing to bring forward. Focus
      // is tried even if restoring failed.
      report("cannot bring the window forward", shown->unminimize());
      report("cannot bring the window forward", shown->focus());
    }
  };

  options.events.title_handler = [report, weak_window, product](const std::string& url, const std::string& title) {
    if (auto shown = weak_window.lock()) {
      report("cannot set the window's title", shown->set_title(window_title(url, title, product)));
    }
  };

  // The same stored level starts `zoom` in Shortcuts below, so the first key press steps from the
  // level the view opens with.
  options.page.zoom_level = settings->settings().zoom;
  show_open_failures(app, target);
  auto spelling = std::make_shared<Spelling>(Spelling{report, target, settings, false});
  options.page.spell_checking = settings->settings().spell_checking;
  options.page.spelling_dictionaries = [spelling](const std::vector<std::string>& installed) {
    return spelling->dictionaries(installed);
  };
  // `target` is moved away here, so anything that needs it must take its copy earlier. The empty
  // last member is filled in next, because it has to refer to the finished object.
  auto shortcuts = std::make_shared<Shortcuts>(
      Shortcuts{report, weak_window, std::move(target), settings, Zoom(settings->settings().zoom), {}});
  // A strong pointer here would make the object own a function that owns the object, and neither
  // would ever be freed.
  shortcuts->reset_zoom = [weak = std::weak_ptr(shortcuts)] {
    if (auto keys = weak.lock()) {
      keys->perform(Shortcut::zoom_reset, 0);
    }
  };
  options.chrome.input_hook = [shortcuts](const UserInput& input) {
    const auto shortcut = shortcut_for(input);
    if (!shortcut) {
      return false;
    }
    // The answer is true as soon as the input matches a shortcut, even if the command then fails;
    // failures go to the reporter.
    shortcuts->perform(*shortcut, input.scroll_steps);
    return true;
  };
  options.events.zoom_changed = [shortcuts](double level) { shortcuts->zoomed_by_engine(level); };
  options.chrome.match_count_text = match_count_text;

  // The actions are built anew for each request, so the spelling entry reflects the state at the
  // moment the menu is asked for.
  options.chrome.context_menu = [app, shortcuts, spelling](const ContextMenuRequest& request) {
    return context_menu(request,
                        MenuActions{.open_in_browser = [app](const std::string& url) { open_externally(url, app); },
                                    .print = [shortcuts] { shortcuts->perform(Shortcut::print, 0); },
                                    .spell_checking = spelling->state(),
                                    .set_spell_checking = [spelling](bool on) { spelling->set(on); }});
  };
  options.chrome.dialog_title = [product](const std::string& opener) { return dialog_title(opener, product); };
}

}  // namespace zelk

// The Windows web view backend against the stand-in control (webview_standin/), which sits
// beside this program as its WebView2Loader.dll: what the backend asks of the control when it
// makes the web view, what each of the control's events leads to, through the core's own hooks
// where they decide, and that closing the window leaves nothing of the control behind.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>
#include <netlistmgr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config/build_values.h"
#include "config/generated.h"
#include "contracts/webview_commands.h"
#include "platform/win32/text.h"
#include "platform/win32/webview_handlers.h"
#include "platform/win32/win32_backend.h"
#include "reach/page_message_handler.h"
#include "shell/durable_file.h"
#include "shell/opener.h"
#include "shell/shell.h"
#include "site/settings.h"
#include "webview_standin/standin.h"
#include "window/bootstrap.h"
#include "window/main_webview.h"
#include "window/offline_page.h"
#include "window/page_message.h"
#include "window/page_recovery.h"

namespace zelk {
namespace {

using namespace std::chrono_literals;

// Drives the Windows web view backend through whole scenarios against a recording control and
// compares the recorded calls, line by line, with what is expected. `in_scene` builds a `Scene` on
// the calling thread; the scenario makes a web view from its options, raises control events or
// window messages, and reads the effects from `Standin`, `RecordingOpener` and the window. Then it
// drops the web view and calls `expect_nothing_left`. The record lives in the loaded DLL and is
// shared by the scenarios, so `Scene` resets it at its start, and many tests reset it again to
// count what follows one event. Openings and posted work finish later, which is why `opened` and
// `pump_until` wait.
const std::string APP_PAGE = "https://" + std::string(build_values::app_host) + "/app/";
const std::string SIGNIN_PAGE = "https://" + std::string(build_values::signin_host) + "/login";
const std::string FOREIGN_PAGE = "https://elsewhere.example/page?q=1";

// The events the view subscribes to with the setup step's options, and how many handlers each:
// the navigation hook and the recovery each have their own NavigationStarting handler.
const std::pair<const char*, std::size_t> SUBSCRIBED_EVENTS[] = {
    {"NavigationStarting", 2},  {"NewWindowRequested", 1},   {"PermissionRequested", 1},
    {"WebMessageReceived", 1},  {"ProcessFailed", 1},        {"BasicAuthenticationRequested", 1},
    {"NavigationCompleted", 1}, {"DownloadStarting", 1},     {"DocumentTitleChanged", 1},
    {"ContentLoading", 1},      {"ContextMenuRequested", 1}, {"NotificationReceived", 1},
};
// And on its controller: the program's keys and the zoom the user sets.
const char* const CONTROLLER_EVENTS[] = {"AcceleratorKeyPressed", "ZoomFactorChanged"};

// The core's offline page that goes back to `address`, waiting for the user when it must.
std::string offline_page(const std::string& address, bool wait = false) {
  // The expected page comes from the same template and the same function as the product's, so the
  // tests compare whole documents and a reworded template needs no change here. What they pin down
  // is which address the page goes back to and whether it waits, not what the page says.
  return offline_page_for(generated::offline_page_template(), address, wait);
}
// The call that shows it.
std::string showing_offline_page(const std::string& address, bool wait = false) {
  // The closing parenthesis belongs to the recorded call, not to the document. `count_of` compares
  // whole lines, so one differing character in the page or its address makes the count 0.
  return "View.NavigateToString(" + offline_page(address, wait) + ")";
}
// The documents of these calls, the offline pages for `address` named "offline" and "waiting"
// so that a failure reads.
std::vector<std::string> documents_shown(const std::vector<std::string>& calls, const std::string& address) {
  // Calls that show no document leave no entry, so a reload has to be checked apart. A document
  // that is neither of the two pages for `address` is kept as its whole recorded line, which
  // includes an offline page that goes back to some other address.
  std::vector<std::string> shown;
  for (const auto& call : calls) {
    if (call == showing_offline_page(address)) {
      shown.emplace_back("offline");
    } else if (call == showing_offline_page(address, /*wait=*/true)) {
      shown.emplace_back("waiting");
    } else if (call.starts_with("View.NavigateToString(")) {
      shown.push_back(call);
    }
  }
  return shown;
}

// The stand-in's side door, looked up in the loaded stand-in. Each scenario holds a reference of
// its own on the stand-in while it runs.
class Standin {
 public:
  // Loading a library that the process already has returns the same module and adds one to its
  // reference count. The side door therefore reads the very instance the backend talks to, and it
  // stays loaded while this object holds its reference. The check is an EXPECT because gtest's
  // ASSERT macros return from the function, which a constructor does not allow.
  Standin() : module_(LoadLibraryW(L"WebView2Loader.dll")) {
    EXPECT_NE(module_, nullptr) << win32::last_error_text("LoadLibraryW(WebView2Loader.dll)");
  }
  ~Standin() { release_own_reference(); }
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  void release_own_reference() {
    if (module_ != nullptr) {
      FreeLibrary(std::exchange(module_, nullptr));
    }
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    const std::size_t count = find<decltype(zelk_standin_call_count)>("zelk_standin_call_count")();
    for (std::size_t i = 0; i < count; ++i) {
      out.emplace_back(find<decltype(zelk_standin_call)>("zelk_standin_call")(i));
    }
    return out;
  }
  // The recorded calls that start with `prefix`.
  std::vector<std::string> calls_starting(std::string_view prefix) const {
    // The prefix decides how wide the net is. "View.Navigate(" finds navigations to an address
    // only, while "View.Navigate" finds those and "View.NavigateToString(" too;
    // "View.ExecuteScript" likewise covers "View.ExecuteScriptWithResult(". Tests that mean one
    // method write the parenthesis.
    std::vector<std::string> out;
    for (auto& call : calls()) {
      if (call.starts_with(prefix)) {
        out.push_back(std::move(call));
      }
    }
    return out;
  }
  // Compares whole recorded lines, arguments included. A method without recorded arguments is
  // written bare, such as "View.Reload", and one with arguments must be given exactly as recorded.
  std::size_t count_of(std::string_view call) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
  }
  // Empties the record, drops injected failures and sets the view version back to 24. The object
  // and handler counts stay, so a leak from before a reset still shows in `expect_nothing_left`. A
  // test that wants a failure or an older version must set it after the last reset that precedes
  // its use.
  void reset() const { find<decltype(zelk_standin_reset)>("zelk_standin_reset")(); }
  long objects() const { return find<decltype(zelk_standin_objects)>("zelk_standin_objects")(); }
  long handlers_held() const { return find<decltype(zelk_standin_handlers_held)>("zelk_standin_handlers_held")(); }
  long handlers_outliving() const {
    return find<decltype(zelk_standin_handlers_outliving)>("zelk_standin_handlers_outliving")();
  }
  void fail(const char* step, HRESULT result) const {
    find<decltype(zelk_standin_fail)>("zelk_standin_fail")(step, result);
  }

  struct Navigation {
    HRESULT result;
    bool cancelled;
    UINT64 id;
  };
  // A navigation starts, or with `redirect_of` goes on to a redirect hop of that one.
  Navigation navigation_starting(const std::string& uri, bool uri_fails = false, UINT64 redirect_of = 0) const {
    BOOL cancelled = FALSE;
    UINT64 id = 0;
    const HRESULT result = find<decltype(zelk_standin_navigation_starting)>("zelk_standin_navigation_starting")(
        win32::widen(uri).c_str(), uri_fails ? TRUE : FALSE, redirect_of, &cancelled, &id);
    return {result, cancelled != FALSE, id};
  }
  // The navigation completes: a success, or a failure with the control's status and the HTTP
  // status of the server's answer (0: none).
  HRESULT navigation_completed(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) const {
    return find<decltype(zelk_standin_navigation_completed)>("zelk_standin_navigation_completed")(
        id, success ? TRUE : FALSE, status, http_status);
  }
  HRESULT navigation_failed(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status) const {
    // The HTTP status 0 says the server gave no answer, so nothing commits and the view keeps its
    // former address. A failure that should commit a document goes through `navigation_completed`
    // with a real status, as the 503 and the broken-off 200 further down do.
    return navigation_completed(id, false, status, 0);
  }
  struct Download {
    HRESULT result;
    bool handled;
    bool cancelled;
  };
  // The navigation is answered with a download, which the control then completes as failed with
  // `status`.
  Download navigation_downloads(UINT64 id, COREWEBVIEW2_WEB_ERROR_STATUS status) const {
    BOOL handled = FALSE;
    BOOL cancelled = FALSE;
    const HRESULT result = find<decltype(zelk_standin_navigation_downloads)>("zelk_standin_navigation_downloads")(
        id, status, &handled, &cancelled);
    return {result, handled != FALSE, cancelled != FALSE};
  }
  // A navigation the hook lets go on, and its document committed: the view's address now.
  Navigation load(const std::string& uri) const {
    // Goes through the same NavigationStarting handlers as any other navigation, so it suits only
    // addresses the hook allows; a refused one is reported here. The status argument carries no
    // meaning for a success, and the 200 makes the document commit.
    Navigation navigation = navigation_starting(uri);
    EXPECT_FALSE(navigation.cancelled) << uri;
    EXPECT_EQ(navigation_completed(navigation.id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200), S_OK);
    return navigation;
  }
  struct NewWindow {
    HRESULT result;
    bool handled;
    bool window_given;
  };
  NewWindow new_window_requested(const std::string& uri) const {
    BOOL handled = FALSE;
    BOOL given = FALSE;
    const HRESULT result = find<decltype(zelk_standin_new_window_requested)>("zelk_standin_new_window_requested")(
        win32::widen(uri).c_str(), &handled, &given);
    return {result, handled != FALSE, given != FALSE};
  }
  // From the frame `frames` names first, held by the ones after it up to the main frame; none:
  // a control that cannot tell.
  NewWindow new_window_requested_from(const std::string& uri, bool user_initiated,
                                      const std::optional<std::vector<std::string>>& frames) const {
    // The frames become one string with a line for each, asking frame first: a guest frame in the
    // app gives "<guest>\n<app>". No value and an empty list are different things: the first
    // passes a null pointer, for a control that cannot tell, and the second an empty string.
    std::wstring lines;
    for (const auto& frame : frames.value_or(std::vector<std::string>{})) {
      lines += (lines.empty() ? L"" : L"\n") + win32::widen(frame);
    }
    BOOL handled = FALSE;
    BOOL given = FALSE;
    const HRESULT result = find<decltype(zelk_standin_new_window_requested_from)>(
        "zelk_standin_new_window_requested_from")(win32::widen(uri).c_str(), user_initiated ? TRUE : FALSE,
                                                  frames ? lines.c_str() : nullptr, &handled, &given);
    return {result, handled != FALSE, given != FALSE};
  }
  HRESULT web_message(const std::string& source, const std::optional<std::string>& text) const {
    const std::wstring wide = text ? win32::widen(*text) : std::wstring();
    return find<decltype(zelk_standin_web_message_received)>("zelk_standin_web_message_received")(
        win32::widen(source).c_str(), text ? wide.c_str() : nullptr);
  }
  HRESULT document_title(const std::string& title) const {
    return find<decltype(zelk_standin_document_title_changed)>("zelk_standin_document_title_changed")(
        win32::widen(title).c_str());
  }
  int permission(const std::string& uri, COREWEBVIEW2_PERMISSION_KIND kind) const {
    // -1 is none of the control's permission states, so if nothing were written to `state` the
    // result would match no expected value. Starting at 0 would look like the default state, in
    // which the control asks the user.
    int state = -1;
    EXPECT_EQ(find<decltype(zelk_standin_permission_requested)>("zelk_standin_permission_requested")(
                  win32::widen(uri).c_str(), kind, &state),
              S_OK);
    return state;
  }
  bool authentication_cancelled(const std::string& uri) const {
    BOOL cancelled = FALSE;
    EXPECT_EQ(find<decltype(zelk_standin_basic_authentication_requested)>(
                  "zelk_standin_basic_authentication_requested")(win32::widen(uri).c_str(), &cancelled),
              S_OK);
    return cancelled != FALSE;
  }
  HRESULT process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) const {
    return find<decltype(zelk_standin_process_failed)>("zelk_standin_process_failed")(kind);
  }
  void view_version(int newest) const {
    find<decltype(zelk_standin_view_version)>("zelk_standin_view_version")(newest);
  }
  HRESULT content_loading(const std::string& uri) const {
    return find<decltype(zelk_standin_content_loading)>("zelk_standin_content_loading")(win32::widen(uri).c_str());
  }
  // Whether a handler took the notification over from the control.
  bool notification_taken(const std::string& origin) const {
    BOOL handled = FALSE;
    EXPECT_EQ(find<decltype(zelk_standin_notification_received)>("zelk_standin_notification_received")(
                  win32::widen(origin).c_str(), &handled),
              S_OK);
    return handled != FALSE;
  }
  // Whether the handlers marked the key as handled.
  bool key_pressed(UINT virtual_key, const char* modifiers = "", bool repeat = false,
                   COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) const {
    // With the defaults this is a plain first press without modifiers. The result tells only
    // whether the handlers claimed the key; what the key did has to be read elsewhere, as the
    // full-screen state or the closed window.
    BOOL handled = FALSE;
    EXPECT_EQ(find<decltype(zelk_standin_accelerator_key_pressed)>("zelk_standin_accelerator_key_pressed")(
                  kind, virtual_key, modifiers, repeat ? TRUE : FALSE, &handled),
              S_OK);
    return handled != FALSE;
  }
  HRESULT user_zoom(double factor) const {
    return find<decltype(zelk_standin_user_zoom)>("zelk_standin_user_zoom")(factor);
  }
  double zoom_factor() const { return find<decltype(zelk_standin_zoom_factor)>("zelk_standin_zoom_factor")(); }
  // The menu shown for a context menu of `names` (over `link` when there is one), choosing the
  // item labelled `choose` if any.
  std::string context_menu(const std::optional<std::string>& link, const char* names,
                           const char* choose = nullptr) const {
    // The buffer starts zeroed, so it reads as an empty string if nothing is written, and its text
    // is copied into the returned string. With `choose` null the menu is only shown and no item's
    // action runs.
    char shown[1024] = {};
    const std::wstring wide = link ? win32::widen(*link) : std::wstring();
    EXPECT_EQ(find<decltype(zelk_standin_context_menu_requested)>("zelk_standin_context_menu_requested")(
                  link ? wide.c_str() : nullptr, names, choose, shown, sizeof shown),
              S_OK);
    return shown;
  }

 private:
  template <class F>
  F* find(const char* name) const {
    // `F` is the function's type as the side door's header declares it, taken with `decltype` at
    // each call, so a changed signature is followed here by the compiler. The name is a plain
    // string that the compiler cannot check, and a wrong one throws; gtest reports the exception
    // as the test's failure instead of the process calling a null pointer.
    auto* found = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    if (found == nullptr) {
      throw std::runtime_error(std::string("the stand-in has no ") + name);
    }
    return found;
  }

  HMODULE module_;
};

// An opener that records what it was asked to open (from the opening threads).
class RecordingOpener final : public ExternalOpener {
 public:
  Result<> open_url(const std::string& url) override {
    // Openings arrive on other threads while the scenario's thread waits in `opened`, so the list
    // is touched only under the lock. Recording is all that happens, and success is returned, so
    // no browser starts during the tests.
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    changed_.notify_all();
    return {};
  }
  // What was opened once `count` openings came, or the time-out passed, and a moment more.
  std::vector<std::string> opened(std::size_t count) {
    std::unique_lock lock(mutex_);
    // With `count` 0 the condition holds at once, and the pause below is then the whole check that
    // nothing is opened. With a larger count it waits up to 5 s and afterwards returns what there
    // is, so both a missing opening and a surplus one show in the caller's comparison.
    changed_.wait_for(lock, 5s, [&] { return urls_.size() >= count; });
    // The lock has to be free during the pause: an opening thread needs it to record its address,
    // and a surplus opening would otherwise be blocked until after the copy below was made.
    lock.unlock();
    std::this_thread::sleep_for(100ms);  // an opening that should not happen has had its chance
    lock.lock();
    return urls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
};

// Runs the UI thread's messages until `done` or the time-out.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
  // `done` is asked before the clock and before any message is taken, so a condition that already
  // holds returns true without dispatching anything. When messages are waiting they are all
  // dispatched before `done` is asked again, so it may see the effects of several at once.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MSG message{};
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Sleeps until a message arrives, but 10 ms at most. The cap matters for conditions that
    // another thread fulfils without posting anything here, such as a counter it raises; without
    // it such a change would go unseen until the next message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

std::string scene_id() {
  // The process id keeps two runs at the same time apart and the counter keeps the scenes of one
  // run apart, as in "example.zelk.wine.webview.4120.0" and then "….1". The identifier also names
  // the profile's folder, so no scene finds the site settings another one wrote.
  static std::atomic<int> counter{0};
  return "example.zelk.wine.webview." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++);
}

// One scenario's world: a Win32 shell with a recording opener, one window, a profile folder, and
// the stand-in. The shell is never run: the backend runs the messages it waits for, and a
// scenario pumps the rest itself.
struct Scene {
  Standin standin;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::unique_ptr<Shell> shell = create_shell();
  AppHandle app;
  std::shared_ptr<Window> window;
  std::unique_ptr<WebViewProfile> profile;
  std::shared_ptr<MainWebView> main_webview = std::make_shared<MainWebView>();

  Scene() {
    // The DLL keeps its record between scenarios, so what the last one left is cleared before
    // anything here can add to it. Injected failures and an older view version go with it.
    standin.reset();
    // The facility and the scene share one opener object, so what the backend's hooks open through
    // the application is what the scenario later reads from `opener`.
    shell->register_facility(std::make_unique<ExternalOpenerFacility>(opener));
    ApplicationContext context;
    context.config.identifier = scene_id();
    context.config.product_name = "ZELK";
    auto built = shell->build(std::move(context));
    EXPECT_TRUE(built) << built.error().message;
    app = *built;
    WindowEntry entry;
    entry.label = "main";
    entry.options.title = "ZELK";
    entry.options.width = 800;
    entry.options.height = 600;
    entry.options.visible = false;  // hiding a shown window waits 2 s for a window manager that Xvfb lacks
    auto created = app->create_window(entry);
    EXPECT_TRUE(created) << created.error().message;
    window = *created;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The profile sits two levels below the temporary folder, as "<temp>/<identifier>/webview".
    // The identifier's level belongs to this scene alone, which is what lets the destructor delete
    // it whole.
    auto made = win32::create_profile(std::filesystem::path(temp) / win32::widen(app->context().config.identifier) /
                                      L"webview");
    EXPECT_TRUE(made) << made.error().message;
    profile = std::move(*made);
  }
  ~Scene() {
    std::error_code ignored;
    // Deletes the parent of the profile's folder, that is the identifier's folder with all it
    // holds, not the temporary folder above it. It runs while `profile` still exists, since
    // members are destroyed after this body. A file that cannot be deleted is reported into
    // `ignored`, as a destructor must not throw.
    std::filesystem::remove_all(profile->data_directory().parent_path(), ignored);
  }

  HWND hwnd() const { return win32::native_window(*window); }

  // The options the setup step gives the backend, on this scene's application, window and
  // profile; the hooks that load in-window pages load them into `main_webview`.
  WebViewOptions options() const {
    // Each call gives a fresh set of the options the product uses, so a test replaces one hook and
    // keeps the rest real. Tests that only want to watch a hook wrap it: they copy the original
    // into their lambda and call it from there.
    return main_webview_options(app, window, main_webview, profile->data_directory(), APP_PAGE);
  }

  // Hands the web view to the main web view's holder, as the setup step does.
  void hold_as_main(std::unique_ptr<WebView> webview) {
    // The holder takes ownership of a profile as well, and the scene needs its own for its paths
    // and its clean-up, so a second profile object is made on the same folder. From here the web
    // view ends with `main_webview->release()`, which the caller must call before it expects
    // nothing left.
    auto held_profile = win32::create_profile(profile->data_directory());
    ASSERT_TRUE(held_profile);
    main_webview->store(std::move(webview), std::move(*held_profile));
  }

  // Given what the backend honours of `o`, as the setup step gives it: a test may have replaced
  // some of the scene's options with its own.
  std::unique_ptr<WebView> make(WebViewOptions o) {
    // The shell refuses options the backend does not declare, so the undeclared ones are taken out
    // first. Tests about a refusal or a failed creation call `create_webview` themselves, because
    // they need the error, which this function turns into a test failure and a null pointer.
    // Callers assert on the pointer before using it.
    keep_honoured(o, app->webview_support());
    auto made = app->create_webview(*window, *profile, std::move(o));
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : nullptr;
  }

  // The web view is gone and nothing of the control is left: objects, handler references. A
  // completion the control has posted (a script's result) is delivered first.
  void expect_nothing_left() const {
    // The outcome of the wait is not looked at: if the handlers are still held after the time-out,
    // the count below reports it. Call this only once the web view has been reset or released,
    // since a live one holds objects and handlers by design.
    pump_until([&] { return standin.handlers_held() == 0; });
    EXPECT_EQ(standin.objects(), 0) << "every object of the control released";
    EXPECT_EQ(standin.handlers_held(), 0) << "every handler removed";
    EXPECT_EQ(standin.handlers_outliving(), 0) << "no handler referenced by anybody after its removal";
    // This line and the two below read the record, so they cover what happened since the last
    // reset. The three counts above are not touched by a reset and cover the scene from its start.
    EXPECT_TRUE(standin.calls_starting("not implemented").empty()) << "only methods the stand-in offers were called";
    EXPECT_TRUE(standin.calls_starting("View went with").empty()) << "no handler left on a view that went";
    EXPECT_TRUE(standin.calls_starting("Controller went with").empty()) << "nor on a controller";
  }
};

// Runs a scenario on this thread, which is its UI thread. The scenario's windows go with its
// shell; the quit message its closed window may have posted is taken off the queue, so that it
// never ends the next scenario's waits.
void in_scene(const std::function<void(Scene&)>& body) {
  {
    Scene scene;
    body(scene);
  }
  // The block above has ended, so the scene's windows are already destroyed here. What is still
  // queued is dropped without being dispatched.
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// ---- Creation -------------------------------------------------------------------------------------------

TEST(Win32WebView, CreationHandsTheControlTheProfileTheSettingsTheChannelAndTheFirstDocument) {
  struct Case {
    bool developer_tools;
    bool swipe;
    std::vector<std::string> settings;
  };
  // The two cases set the switches opposite to each other, so a backend that mixed them up or
  // ignored one fails in both. The first, tools off and swipe on, must give 0 for the developer
  // tools and 1 for swiping; the second gives 1 and 0. Web messages are on in both, as the page's
  // channel needs them.
  const Case cases[] = {
      {false,
       true,
       {"Settings.put_AreDevToolsEnabled(0)", "Settings.put_IsWebMessageEnabled(1)",
        "Settings.put_IsSwipeNavigationEnabled(1)"}},
      {true,
       false,
       {"Settings.put_AreDevToolsEnabled(1)", "Settings.put_IsWebMessageEnabled(1)",
        "Settings.put_IsSwipeNavigationEnabled(0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.developer_tools ? "developer tools on, swipe off" : "developer tools off, swipe on");
    in_scene([&](Scene& scene) {
      WebViewOptions options = scene.options();
      options.page.developer_tools = c.developer_tools;
      options.navigation.swipe_navigation = c.swipe;
      // Copied before `options` is moved into `make`; afterwards the moved-from string could not
      // be relied on for the comparison with the recorded first document.
      const std::string html = options.page.html;
      auto webview = scene.make(std::move(options));
      ASSERT_TRUE(webview);
      const auto calls = scene.standin.calls();
      // Gives the position of the first recorded line equal to `call`, so positions can be
      // compared as order in time. A missing line is reported here and yields the end position, so
      // the caller goes on without reading past the record. Called alone, it simply requires that
      // the call was made.
      auto at = [&](const std::string& call) {
        const auto found = std::find(calls.begin(), calls.end(), call);
        EXPECT_NE(found, calls.end()) << call;
        return found - calls.begin();
      };

      const std::string folder = win32::path_text(scene.profile->data_directory());
      EXPECT_EQ(
          scene.standin.calls_starting("CreateCoreWebView2EnvironmentWithOptions"),
          std::vector<std::string>{"CreateCoreWebView2EnvironmentWithOptions((null), " + folder + ", no options)"})
          << "the profile's folder is the user data folder; the installed runtime is used";
      // The parent window is recorded as a hexadecimal address, so the expected text is built in
      // the same form. The longest is "0x" and 16 digits with the closing null, 19 characters.
      char parent[24];
      std::snprintf(parent, sizeof parent, "0x%llX",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(scene.hwnd())));
      at(std::string("Environment.CreateCoreWebView2Controller(") + parent + ")");
      EXPECT_EQ(scene.standin.calls_starting("Settings."), c.settings)
          << "only these settings: downloads, prompts and browser keys stay as the control has them";

      const auto scripts = scene.standin.calls_starting("View.AddScriptToExecuteOnDocumentCreated");
      // All that runs before a page's own scripts is handed over as one script; the badge test
      // further down finds its parts in the same one. The fragments below show that `window.ipc`
      // is a frozen object in a property a page can neither overwrite nor redefine.
      ASSERT_EQ(scripts.size(), 1u);
      for (const char* part : {"Object.defineProperty(window, \"ipc\"", "Object.freeze({ postMessage:",
                               "writable: false", "configurable: false", "channel.postMessage.bind(channel)"}) {
        EXPECT_NE(scripts[0].find(part), std::string::npos) << part;
      }

      const auto navigate = at("View.NavigateToString(" + html + ")");
      for (const auto& [event, count] : SUBSCRIBED_EVENTS) {
        EXPECT_EQ(scene.standin.count_of(std::string("View.add_") + event), count) << event;
        EXPECT_LT(at(std::string("View.add_") + event), navigate) << "in place before the first document";
      }
      for (const char* event : CONTROLLER_EVENTS) {
        EXPECT_LT(at(std::string("Controller.add_") + event), navigate) << "in place before the first document";
      }
      EXPECT_LT(at(scripts[0]), navigate) << "window.ipc is defined in the first document too";
      RECT client{};
      GetClientRect(scene.hwnd(), &client);
      // At least once and not exactly once: the backend may set the same bounds again when the
      // window reports its size. The numbers come from the real client area, because the frame
      // takes its share of the 800 by 600 asked for.
      EXPECT_GE(scene.standin.count_of("Controller.put_Bounds(0,0," + std::to_string(client.right) + "," +
                                       std::to_string(client.bottom) + ")"),
                1u)
          << "the view fills the client area";
      at("Controller.put_IsVisible(1)");
      EXPECT_GT(at("Controller.MoveFocus(0)"), navigate) << "focused once created";
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

// The options the control would ignore are refused by the shell; the commands the backend
// declares are carried out and the others answer unsupported.
TEST(Win32WebView, HonoursWhatTheBackendDeclaresAndNothingElse) {
  in_scene([](Scene& scene) {
    // Goes round `make` on purpose, since that would strip the undeclared hook and the creation
    // would then succeed. The error has to name the option, so that whoever set it learns which
    // one is not honoured.
    WebViewOptions refused = scene.options();
    refused.chrome.dialog_title = [](const std::string&) { return std::string("a title"); };
    auto made = scene.app->create_webview(*scene.window, *scene.profile, std::move(refused));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message, "this platform's web view does not honour dialog_title");
    EXPECT_EQ(scene.app->webview_support().options, win32::webview_support().options);

    auto view = scene.make(scene.options());
    ASSERT_NE(view, nullptr);
    // This check from the shared contract tests calls the view's commands and compares each answer
    // with the declaration, so a command that is added to the backend or dropped from it has to be
    // changed in `webview_support` as well.
    testing::expect_commands_as_declared(*view, win32::webview_support());
    view.reset();
    scene.expect_nothing_left();
  });
}

// The three steps fail in different ways: the first makes the call itself return the error with no
// completion to follow, the other two report it through their completion. A missing runtime must
// give the same plain sentence from either way, whereas other errors name the step and keep the
// control's code.
TEST(Win32WebView, CreationFailuresBecomeTextsAUserCanActOn) {
  struct Case {
    const char* step;
    HRESULT result;
    std::string message_start;
  };
  const Case cases[] = {
      // What the control's loader answers on a system without its runtime.
      {"CreateCoreWebView2EnvironmentWithOptions", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
       "the web view runtime is not installed"},
      {"environment", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "the web view runtime is not installed"},
      {"CreateCoreWebView2EnvironmentWithOptions", E_ACCESSDENIED, "CreateCoreWebView2EnvironmentWithOptions: "},
      {"environment", static_cast<HRESULT>(0x8007139F), "the web view's environment: "},
      {"controller", E_ABORT, "the web view's controller: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " fails with " + win32::hresult_text("", c.result));
    in_scene([&](Scene& scene) {
      scene.standin.fail(c.step, c.result);
      auto made = scene.app->create_webview(*scene.window, *scene.profile, scene.options());
      ASSERT_FALSE(made);
      const std::string& message = made.error().message;
      EXPECT_TRUE(message.starts_with(c.message_start)) << message;
      // The expected start tells which kind of message it is. One that ends in ": " is followed by
      // the system's own words, which vary, so only its start and the code at its end are checked.
      // E_ACCESSDENIED, for example, must end in "(0x80070005)". The others are complete sentences
      // and must match whole.
      if (c.message_start.ends_with(": ")) {
        char code[16];
        std::snprintf(code, sizeof code, "(0x%08lX)", static_cast<unsigned long>(c.result));
        EXPECT_TRUE(message.ends_with(code)) << "the control's result in hex: " << message;
      } else {
        EXPECT_EQ(message, c.message_start);
      }
      // There is no web view to drop here, yet the steps before the failing one did make objects.
      // With "controller" failing, the environment already existed and must have been released by
      // the failed creation itself.
      scene.expect_nothing_left();
    });
  }
}

TEST(Win32WebView, TheResultTextIsTheSystemsTextAndTheCodeInHex) {
  // Only the start and the end are compared, because the words between them are the system's and
  // depend on its language. ERROR_FILE_NOT_FOUND is 2, which HRESULT_FROM_WIN32 turns into
  // 0x80070002. The last line uses a code the system has no text for, where the word "error" takes
  // its place.
  EXPECT_EQ(win32::hresult_text("what", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).substr(0, 6), "what: ");
  EXPECT_TRUE(win32::hresult_text("what", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).ends_with(" (0x80070002)"));
  EXPECT_EQ(win32::hresult_text("what", static_cast<HRESULT>(0xDEADBEEF)), "what: error (0xDEADBEEF)");
}

// ---- The navigation and new-window hooks -------------------------------------------------------------------

TEST(Win32WebView, NavigationStartingAsksTheHookAndCancelsWhatItRefuses) {
  struct Case {
    std::string uri;
    bool cancelled;
    std::vector<std::string> opened;
  };
  // Three outcomes are covered. In-window hosts go on, a foreign page or a mail address is
  // cancelled and handed to the system once, and a file address is cancelled and handed to nobody,
  // so a page cannot make the system open a local file.
  const Case cases[] = {
      {APP_PAGE, false, {}},
      {SIGNIN_PAGE, false, {}},
      {FOREIGN_PAGE, true, {FOREIGN_PAGE}},
      {"mailto:someone@example.com", true, {"mailto:someone@example.com"}},
      {"file:///C:/Windows/win.ini", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    in_scene([&](Scene& scene) {
      auto webview = scene.make(scene.options());
      ASSERT_TRUE(webview);
      const auto navigation = scene.standin.navigation_starting(c.uri);
      EXPECT_EQ(navigation.result, S_OK);
      EXPECT_EQ(navigation.cancelled, c.cancelled);
      // For the cases that open nothing this still waits a moment, so a late opening would be
      // caught. For the others an address opened twice would show as a second entry.
      EXPECT_EQ(scene.opener->opened(c.opened.size()), c.opened) << "opened outside, once";
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

TEST(Win32WebView, ANavigationWhoseAddressOrHookFailsIsCancelled) {
  in_scene([](Scene& scene) {
    std::vector<std::string> asked;
    WebViewOptions options = scene.options();
    // The address is noted before the throw, so a failing question counts as asked. Of the three
    // navigations below, the one without an address never reaches this hook, and the other two
    // give the 2 checked at the end.
    options.navigation.navigation_hook = [&asked](const std::string& url) {
      asked.push_back(url);
      if (url.find("throw") != std::string::npos) {
        throw std::runtime_error("the hook failed");
      }
      return true;
    };
    auto webview = scene.make(std::move(options));
    ASSERT_TRUE(webview);

    const auto unknown = scene.standin.navigation_starting(APP_PAGE, /*uri_fails=*/true);
    EXPECT_TRUE(unknown.cancelled) << "an address the control cannot tell is cancelled";
    EXPECT_EQ(unknown.result, S_OK);
    EXPECT_TRUE(asked.empty()) << "and the hook is not asked about it";

    const auto thrown = scene.standin.navigation_starting(APP_PAGE + "throw");
    EXPECT_TRUE(thrown.cancelled) << "a hook that throws cancels";
    // The exception must not cross the COM boundary into the control, which is not C++ code of
    // this program; it has to arrive as a failure code. The cancelled flag matters just as much,
    // since a navigation that nobody decided on would otherwise go ahead.
    EXPECT_TRUE(FAILED(thrown.result)) << "and the control hears an error, not the exception";

    const auto allowed = scene.standin.navigation_starting(APP_PAGE);
    EXPECT_FALSE(allowed.cancelled) << "the handler still works afterwards";
    EXPECT_EQ(asked.size(), 2u);
    webview.reset();
    scene.expect_nothing_left();
  });
  in_scene([](Scene& scene) {
    WebViewOptions options = scene.options();
    options.navigation.navigation_hook = nullptr;  // calling it throws std::bad_function_call
    auto webview = scene.make(std::move(options));
    ASSERT_TRUE(webview);
    EXPECT_TRUE(scene.standin.navigation_starting(APP_PAGE).cancelled);
    webview.reset();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, NewWindowRequestsAreHandledWithNoWindowAndGoToTheHook) {
  struct Case {
    std::string uri;
    std::vector<std::string> opened;
    std::vector<std::string> navigated;
  };
  // A page of the application opens in the main web view in place of a window, a foreign one goes
  // to the system's browser, and a blank one leads nowhere. In each case the control is told the
  // request is handled, or it would open a window of its own.
  const Case cases[] = {
      {APP_PAGE + "next", {}, {"View.Navigate(" + APP_PAGE + "next)"}},
      {FOREIGN_PAGE, {FOREIGN_PAGE}, {}},
      {"about:blank", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    in_scene([&](Scene& scene) {
      auto made = scene.make(scene.options());
      ASSERT_TRUE(made);
      scene.hold_as_main(std::move(made));  // the hook navigates the main web view
      const auto request = scene.standin.new_window_requested(c.uri);
      EXPECT_EQ(request.result, S_OK);
      EXPECT_TRUE(request.handled) << "handled: the control opens no window";
      EXPECT_FALSE(request.window_given) << "and waits for none";
      EXPECT_EQ(scene.opener->opened(c.opened.size()), c.opened);
      // The parenthesis in the prefix keeps out the NavigateToString of the first document, which
      // is still in the record because this test does not reset it.
      EXPECT_EQ(scene.standin.calls_starting("View.Navigate("), c.navigated);
      scene.main_webview->release();
      scene.expect_nothing_left();
    });
  }
  in_scene([](Scene& scene) {
    WebViewOptions options = scene.options();
    options.navigation.new_window_hook = [](const std::string&) { throw std::runtime_error("the hook failed"); };
    auto webview = scene.make(std::move(options));
    ASSERT_TRUE(webview);
    const auto request = scene.standin.new_window_requested(APP_PAGE);
    EXPECT_TRUE(request.handled) << "handled even when the hook fails";
    EXPECT_TRUE(FAILED(request.result));
    webview.reset();
    scene.expect_nothing_left();
  });
}

// A new window asked for by a frame the control names, held by the frames after it up to the
// main frame: a guest's request (another site's document, or one inside such a document) goes
// through only in a user's gesture, which the control counts; the window's own always does.
TEST(Win32WebView, NewWindowRequestsOfGuestsNeedAUserGesture) {
  const std::string foreign_frame = "https://elsewhere.example/frame";
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> frames;  // from the asking frame to the main frame
    bool user_initiated;
    bool opened;
  };
  // The whole chain of frames counts, not just the asking one. A page of the app inside a guest is
  // refused without a gesture, because the foreign frame stands between it and the main frame. A
  // document without a site is treated as a guest too. Where the control cannot name the frames,
  // the request passes as the window's own.
  const Case cases[] = {
      {"the app after an asynchronous step", std::vector{APP_PAGE}, false, true},
      {"a frame of the app", std::vector{APP_PAGE + "frame", APP_PAGE}, false, true},
      {"a guest by itself", std::vector{foreign_frame, APP_PAGE}, false, false},
      {"a guest in the user's gesture", std::vector{foreign_frame, APP_PAGE}, true, true},
      {"a page of the app inside a guest", std::vector{APP_PAGE + "inner", foreign_frame, APP_PAGE}, false, false},
      {"a frame of no site", std::vector<std::string>{"about:blank", APP_PAGE}, false, false},
      {"the offline page", std::vector<std::string>{"about:blank"}, false, false},
      {"a control that cannot tell", std::nullopt, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_scene([&](Scene& scene) {
      auto webview = scene.make(scene.options());
      ASSERT_TRUE(webview);
      const auto request = scene.standin.new_window_requested_from(FOREIGN_PAGE, c.user_initiated, c.frames);
      EXPECT_EQ(request.result, S_OK);
      EXPECT_TRUE(request.handled);
      EXPECT_FALSE(request.window_given);
      // With the refused requests the control still hears that they are handled, as checked above,
      // so the only trace of the refusal is that nothing is opened.
      EXPECT_EQ(scene.opener->opened(c.opened ? 1 : 0),
                c.opened ? std::vector<std::string>{FOREIGN_PAGE} : std::vector<std::string>{});
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

// ---- The page-to-native channel and the main web view --------------------------------------------------------------

TEST(Win32WebView, AWebMessageReachesTheHandlerWithTheSourceTheControlReports) {
  in_scene([](Scene& scene) {
    // Five messages go in and three come out. The repeated one must arrive twice, since nothing
    // may merge equal messages, and the euro sign shows that an address survives the way through
    // UTF-16 and back. A value that is not a text and a source that is no address are dropped, yet
    // answered with S_OK.
    std::vector<std::pair<std::string, std::string>> delivered;
    WebViewOptions options = scene.options();
    // Behind the core's gate, as the setup step puts the handler.
    options.events.message_handler = gate_page_messages(
        [&delivered](const std::string& source, const std::string& text) { delivered.emplace_back(source, text); });
    auto webview = scene.make(std::move(options));
    ASSERT_TRUE(webview);
    EXPECT_EQ(scene.standin.web_message("about:blank", "zelk:probe"), S_OK);
    EXPECT_EQ(scene.standin.web_message("about:blank", "zelk:probe"), S_OK);
    EXPECT_EQ(scene.standin.web_message(APP_PAGE + "x?y=\xe2\x82\xac", "{\"any\": \"text\"}"), S_OK);
    EXPECT_EQ(scene.standin.web_message(APP_PAGE, std::nullopt), S_OK) << "a value that is not a text";
    EXPECT_EQ(scene.standin.web_message("not an address", "zelk:probe"), S_OK) << "a source that does not parse";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"about:blank", "zelk:probe"},
        {"about:blank", "zelk:probe"},
        {APP_PAGE + "x?y=\xe2\x82\xac", "{\"any\": \"text\"}"},
    };
    EXPECT_EQ(delivered, expected);
    webview.reset();
    scene.expect_nothing_left();
  });
}

// ExecuteScriptWithResult where the view offers it (it reports a script's exception apart from its
// result), ExecuteScript on an older runtime.
TEST(Win32WebView, TheResultScriptReachesTheControlExactly) {
  struct Case {
    int view_version;
    std::string call;
  };
  const Case cases[] = {{21, "View.ExecuteScriptWithResult("}, {20, "View.ExecuteScript("}, {1, "View.ExecuteScript("}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ICoreWebView2_" + std::to_string(c.view_version));
    in_scene([&](Scene& scene) {
      // Set after the scene's own reset, which would put it back to 24, and before the view is
      // made, because the view answers by this version which interfaces it has.
      scene.standin.view_version(c.view_version);
      auto made = scene.make(scene.options());
      ASSERT_TRUE(made);
      scene.hold_as_main(std::move(made));
      scene.main_webview->deliver_probe_result(true);
      scene.main_webview->deliver_probe_result(false);
      // The prefix matches both methods, so the comparison also shows that no call went through
      // the other one. Of the two closing parentheses at the end of each line, the first ends the
      // script and the second the recorded call.
      EXPECT_EQ(scene.standin.calls_starting("View.ExecuteScript"),
                (std::vector<std::string>{
                    c.call + "window.__zelkProbeResult && window.__zelkProbeResult(true))",
                    c.call + "window.__zelkProbeResult && window.__zelkProbeResult(false))",
                }));
      scene.main_webview->release();
      // A probe may finish after the window has gone, so delivering to a released holder must do
      // nothing. The record still has the two earlier lines, hence 2.
      scene.main_webview->deliver_probe_result(true);
      EXPECT_EQ(scene.standin.calls_starting("View.ExecuteScript").size(), 2u) << "nothing once released";
      scene.expect_nothing_left();
    });
  }
}

// ---- Permissions and authentication ------------------------------------------------------------------------

// Pages of other sites are refused without a question. For in-window origins the core's rule
// answers where it can (a clipboard read, the answers the user gave before, in the profile's site
// settings) and leaves the rest to the control's prompt; without the rule, only a clipboard read
// is answered. Without even the in-window rule, nothing is granted: the prompt asks.
TEST(Win32WebView, PermissionRequestsOfOtherSitesAreRefusedAndTheCoresRuleAnswersTheRest) {
  constexpr int ALLOW = COREWEBVIEW2_PERMISSION_STATE_ALLOW;
  constexpr int DENY = COREWEBVIEW2_PERMISSION_STATE_DENY;
  constexpr int PROMPT = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;  // the control asks the user
  // The last three fields are the answers expected under three of the set-ups: without the core's
  // rule, with it, and with it while clipboard access is off. The fourth set-up needs no column,
  // as its answer is the same for each request.
  struct Case {
    std::string origin;
    COREWEBVIEW2_PERMISSION_KIND kind;
    int without_rule;
    int with_rule;
    int clipboard_off;
  };
  const std::string app_origin = "https://" + std::string(build_values::app_host) + "/";
  // One host begins with the application's own name and goes on with ".elsewhere.example". It must
  // be refused, so hosts have to be compared whole and not by how they start. The empty origin is
  // refused too, because a request nobody can place gets no prompt under the in-window rule.
  const Case cases[] = {
      {app_origin, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, ALLOW, ALLOW, PROMPT},
      {SIGNIN_PAGE, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, ALLOW, ALLOW, PROMPT},
      {app_origin, COREWEBVIEW2_PERMISSION_KIND_CAMERA, PROMPT, ALLOW, ALLOW},               // allowed before
      {app_origin, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, PROMPT, DENY, DENY},          // blocked before
      {app_origin, COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, PROMPT, PROMPT, PROMPT},         // never answered
      {SIGNIN_PAGE, COREWEBVIEW2_PERMISSION_KIND_CAMERA, PROMPT, PROMPT, PROMPT},            // another origin
      {app_origin, COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, PROMPT, PROMPT, PROMPT},  // not the core's
      // A document without an origin of its own is no site that could be asked about.
      {"about:blank", COREWEBVIEW2_PERMISSION_KIND_CAMERA, PROMPT, DENY, DENY},
      // Other sites, and a request whose origin the control cannot tell.
      {FOREIGN_PAGE, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, DENY, DENY, DENY},
      {"http://127.0.0.1:8080/", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, DENY, DENY, DENY},
      {"", COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, DENY, DENY, DENY},
      {FOREIGN_PAGE, COREWEBVIEW2_PERMISSION_KIND_CAMERA, DENY, DENY, DENY},
      {FOREIGN_PAGE, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, DENY, DENY, DENY},
      {"https://" + std::string(build_values::app_host) + ".elsewhere.example/",
       COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, DENY, DENY, DENY},
      {FOREIGN_PAGE, COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT, DENY, DENY, DENY},
  };
  enum Setup { without_rule, with_rule, clipboard_off, without_in_window_rule };
  for (Setup setup : {without_rule, with_rule, clipboard_off, without_in_window_rule}) {
    SCOPED_TRACE(setup == without_rule             ? "without the core's rule"
                 : setup == with_rule              ? "with the core's rule"
                 : setup == without_in_window_rule ? "without the in-window rule"
                                                   : "with the core's rule and clipboard access off");
    in_scene([&](Scene& scene) {
      SiteSettings remembered;
      // Answers are kept by origin, written without the trailing slash, while the request below
      // names the origin with one; the two must still be matched. The sign-in page's camera
      // request stays a prompt, since what the user allowed for one origin says nothing about
      // another.
      remembered.permissions["https://" + std::string(build_values::app_host)] = {
          {SitePermission::camera, PermissionAnswer::allow}, {SitePermission::notifications, PermissionAnswer::block}};
      // The settings file has to be in the profile's folder before the web view is made, so that
      // the answers count as given in an earlier run. The folder is created here because the file
      // is written before the control has had any use for it.
      std::filesystem::create_directories(scene.profile->data_directory());
      ASSERT_TRUE(replace_file(scene.profile->data_directory() / std::string(SITE_SETTINGS_FILE_NAME),
                               serialize_site_settings(remembered)));
      WebViewOptions options = scene.options();
      // Both parts of the core's rule are taken away together. What is left is the backend's own
      // answer: refuse other sites, allow an in-window clipboard read, and leave the rest to the
      // prompt.
      if (setup == without_rule || setup == without_in_window_rule) {
        options.permissions.permission_handler = {};
        options.permissions.permission_state = {};
      }
      if (setup == without_in_window_rule) {
        options.navigation.in_window = {};
      }
      // Switching clipboard access off turns that one answer from allow to prompt. The remembered
      // camera and notification answers are expected unchanged, so the switch must not disable the
      // rule as a whole.
      options.page.clipboard_read = setup != clipboard_off;
      auto webview = scene.make(std::move(options));
      ASSERT_TRUE(webview);
      for (const auto& c : cases) {
        SCOPED_TRACE((c.origin.empty() ? "(no origin)" : c.origin) + " kind " + std::to_string(c.kind));
        // Without the in-window rule the backend cannot tell its own pages from other sites, so it
        // may neither allow nor refuse, and each request falls to the control's prompt.
        const int expected = setup == without_rule             ? c.without_rule
                             : setup == with_rule              ? c.with_rule
                             : setup == without_in_window_rule ? PROMPT
                                                               : c.clipboard_off;
        EXPECT_EQ(scene.standin.permission(c.origin, c.kind), expected);
      }
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

// A cancelled request shows no password prompt, so a foreign server cannot ask for credentials
// inside the application's window. The host that only starts with the application's name and the
// empty address must both count as foreign.
TEST(Win32WebView, AuthenticationIsCancelledForHostsThatAreNotInWindow) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    EXPECT_FALSE(scene.standin.authentication_cancelled(APP_PAGE + "api")) << "the control's own prompt";
    EXPECT_FALSE(scene.standin.authentication_cancelled(SIGNIN_PAGE));
    EXPECT_TRUE(scene.standin.authentication_cancelled(FOREIGN_PAGE));
    EXPECT_TRUE(scene.standin.authentication_cancelled("http://192.0.2.1/"));
    EXPECT_TRUE(scene.standin.authentication_cancelled("https://" + std::string(build_values::app_host) +
                                                       ".elsewhere.example/"));
    EXPECT_TRUE(scene.standin.authentication_cancelled(""));
    webview.reset();
    scene.expect_nothing_left();
  });
}

// ---- Crashes -------------------------------------------------------------------------------------------------

TEST(Win32WebView, ACrashedRendererReloadsAnInWindowPageAndOtherwiseShowsTheOfflinePage) {
  struct Case {
    std::optional<std::string> address;  // navigated to before the crash; none: the first document
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    bool reloaded;
    bool offline_page;
  };
  // Only the end of the main renderer calls for action. With an in-window page showing, that page
  // is loaded again. The first document and a data: address cannot be reloaded usefully, so the
  // offline page that leads to the application comes instead.
  const Case cases[] = {
      {APP_PAGE + "deep/link?x=1", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, true, false},
      {std::nullopt, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, false, true},
      {"data:text/html,<p>x</p>", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, false, true},
      // A frame's renderer takes only its frame; the control restarts its other helpers itself.
      {APP_PAGE, COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, false, false},
      {APP_PAGE, COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.value_or("the offline page") + ", kind " + std::to_string(c.kind));
    in_scene([&](Scene& scene) {
      auto webview = scene.make(scene.options());
      ASSERT_TRUE(webview);
      if (c.address) {
        scene.standin.load(*c.address);
      }
      // The first document is itself an offline page for the application, so its line would equal
      // the one counted below. Clearing the record here leaves only what the crash led to.
      scene.standin.reset();
      EXPECT_EQ(scene.standin.process_failed(c.kind), S_OK);
      EXPECT_EQ(scene.standin.count_of("View.Reload"), c.reloaded ? 1u : 0u);
      EXPECT_EQ(scene.standin.count_of(showing_offline_page(APP_PAGE)), c.offline_page ? 1u : 0u)
          << "the offline page for the application";
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

TEST(Win32WebView, ARendererThatKeepsEndingLeavesTheOfflinePageWaiting) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    scene.standin.load(APP_PAGE + "deep");
    scene.standin.reset();
    // The first two ends reload the page and the third does not, which gives the 2 reloads below.
    // Otherwise a page that brings its renderer down each time would be reloaded without end. The
    // waiting page keeps the deep address, so the user's retry returns to where they were.
    for (int end = 0; end < 3; ++end) {
      EXPECT_EQ(scene.standin.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED), S_OK);
    }
    EXPECT_EQ(scene.standin.count_of("View.Reload"), 2u);
    EXPECT_EQ(scene.standin.count_of(showing_offline_page(APP_PAGE + "deep", /*wait=*/true)), 1u);
    webview.reset();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, ABrowserProcessThatEndsIsReplacedByANewControl) {
  in_scene([](Scene& scene) {
    auto made = scene.make(scene.options());
    ASSERT_TRUE(made);
    scene.hold_as_main(std::move(made));
    scene.standin.load(APP_PAGE);
    scene.standin.reset();

    EXPECT_EQ(scene.standin.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), S_OK);
    ASSERT_TRUE(pump_until([&] { return scene.standin.count_of(showing_offline_page(APP_PAGE)) == 1; }))
        << "a new control shows the offline page (the old one could not tell its address)";
    EXPECT_EQ(scene.standin.calls_starting("CreateCoreWebView2EnvironmentWithOptions").size(), 1u);
    EXPECT_EQ(scene.standin.count_of("Controller.Close"), 1u) << "the old control is closed";
    // Adds up the handlers the new control should hold: 13 on the view, as NavigationStarting has
    // two and the other 11 events one each, and 2 on the controller, 15 in all. The held count
    // further down must equal this, so one handler left on the old control or a pending completion
    // would show.
    std::size_t handlers = 0;
    for (const auto& [event, count] : SUBSCRIBED_EVENTS) {
      EXPECT_EQ(scene.standin.count_of(std::string("View.add_") + event), count) << event << " on the new view";
      EXPECT_EQ(scene.standin.count_of(std::string("View.remove_") + event), count) << event << " off the old one";
      handlers += count;
    }
    // The zoom is followed on every control, so that a new one starts at the level of the last.
    for (const char* event : CONTROLLER_EVENTS) {
      EXPECT_EQ(scene.standin.count_of(std::string("Controller.add_") + event), 1u) << event << " on the new one";
      EXPECT_EQ(scene.standin.count_of(std::string("Controller.remove_") + event), 1u) << event << " off the old one";
      handlers += 1;
    }
    EXPECT_EQ(scene.standin.objects(), 4) << "one environment, controller, view and settings: the old ones went";
    EXPECT_EQ(scene.standin.handlers_held(), static_cast<long>(handlers));

    // The new control is the web view now.
    EXPECT_TRUE(scene.standin.navigation_starting(FOREIGN_PAGE).cancelled);
    // From here on the old control is out of the picture, and the hook and the scripts must work
    // on the new one through the same holder. Whoever keeps the web view object need not learn
    // that its control was replaced.
    EXPECT_EQ(scene.opener->opened(1), std::vector<std::string>{FOREIGN_PAGE});
    scene.main_webview->deliver_probe_result(true);
    EXPECT_EQ(scene.standin.count_of(
                  "View.ExecuteScriptWithResult(window.__zelkProbeResult && window.__zelkProbeResult(true))"),
              1u);
    scene.main_webview->release();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, AControlThatCannotBeMadeAgainClosesTheWindowRatherThanLeaveItBlank) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    // Injected only after the first control exists, so it hits the replacement alone.
    scene.standin.fail("environment", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(scene.standin.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), S_OK);
    // The handle is taken before messages run, because the window is gone once the wait succeeds.
    // The web view outlives its window here and is dropped afterwards, which must still leave
    // nothing behind.
    HWND hwnd = scene.hwnd();
    EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd); })) << "the window closed";
    webview.reset();
    scene.expect_nothing_left();
  });
}

// ---- Failed loads -------------------------------------------------------------------------------------------

TEST(Win32WebView, AFailedLoadReachesTheCoreWithItsCauseAndTheViewShowsWhatTheCoreAnswers) {
  struct Case {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    std::optional<LoadError> reported;  // none: the core never hears of it
    bool offline_page;
  };
  // Three groups of causes. Lost connections, such as a refused one or an unknown host, bring the
  // offline page. Certificate and other errors are reported to the core, which leaves the
  // control's own page. A cancelled navigation is not reported at all, as it is no failure the
  // user should read about.
  const Case cases[] = {
      {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, LoadError::connection_refused, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, LoadError::host_not_found, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, LoadError::timed_out, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, LoadError::connection_reset, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, LoadError::connection_reset, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, LoadError::unreachable, true},
      {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, LoadError::unreachable, true},
      // The control's own page stays for these.
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, LoadError::certificate, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, LoadError::certificate, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS, LoadError::certificate, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, LoadError::certificate, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, LoadError::certificate, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, LoadError::other, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, LoadError::other, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, LoadError::other, false},
      {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED, LoadError::other, false},
      // The navigation hook refused it, or a newer navigation replaced it: no failure page.
      {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, std::nullopt, false},
  };
  const std::string address = APP_PAGE + "deep/link?x=1";
  for (const auto& c : cases) {
    SCOPED_TRACE("web error status " + std::to_string(c.status));
    // Each status gets a scene of its own, since the core counts lost connections: in one shared
    // scene the third would bring the waiting page and the comparison with "offline" would fail.
    in_scene([&](Scene& scene) {
      std::vector<std::pair<std::string, LoadError>> reported;
      WebViewOptions options = scene.options();
      // The capture copies the core's handler before the assignment replaces it. The wrapper notes
      // the call and passes the core's answer on, so the view still acts on the real decision.
      options.recovery.load_failure_handler = [&reported, core = options.recovery.load_failure_handler](
                                                  const std::string& url, LoadError error, bool after_commit) {
        reported.emplace_back(url, error);
        return core(url, error, after_commit);
      };
      auto webview = scene.make(std::move(options));
      ASSERT_TRUE(webview);
      // From the first document: the failed navigation commits nothing, so the view's own address
      // stays about:blank.
      const auto navigation = scene.standin.navigation_starting(address);
      ASSERT_FALSE(navigation.cancelled);
      scene.standin.reset();
      EXPECT_EQ(scene.standin.navigation_failed(navigation.id, c.status), S_OK);
      using Reported = std::vector<std::pair<std::string, LoadError>>;
      const Reported expected = c.reported ? Reported{{address, *c.reported}} : Reported{};
      EXPECT_EQ(reported, expected);
      EXPECT_EQ(documents_shown(scene.standin.calls(), address),
                c.offline_page ? std::vector<std::string>{"offline"} : std::vector<std::string>{})
          << "the offline page that goes back to the address that failed";
      EXPECT_EQ(scene.standin.count_of("View.Reload"), 0u);
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

TEST(Win32WebView, TheViewDoesWhatTheAnswerToAFailedLoadSaysForTheAddressOfItsLastRedirect) {
  struct Case {
    PageAction answer;
    std::vector<std::string> done;
  };
  // The three answers map to a reload, a document and nothing. The dash in the document checks
  // that the text reaches the control with its non-ASCII characters intact.
  const Case cases[] = {
      {PageAction{PageAction::Kind::reload, {}}, {"View.Reload"}},
      {PageAction{PageAction::Kind::show_document, "<p>gone \xe2\x80\x94 for now</p>"},
       {"View.NavigateToString(<p>gone \xe2\x80\x94 for now</p>)"}},
      {PageAction{}, {}},
  };
  in_scene([&](Scene& scene) {
    std::vector<std::string> asked;
    PageAction answer;
    WebViewOptions options = scene.options();
    // `answer` is captured by reference, so one web view serves all the cases and each sets it
    // before its failure. A copy would keep giving the first answer.
    options.recovery.load_failure_handler = [&](const std::string& url, LoadError, bool) {
      asked.push_back(url);
      return answer;
    };
    auto webview = scene.make(std::move(options));
    ASSERT_TRUE(webview);
    for (const auto& c : cases) {
      SCOPED_TRACE(static_cast<int>(c.answer.kind));
      answer = c.answer;
      asked.clear();
      const auto first = scene.standin.navigation_starting(APP_PAGE);
      ASSERT_FALSE(first.cancelled);
      // The second start carries the first one's id, as a redirect does. The failure then names
      // that id alone, so the backend has to remember the last address seen for it: the hook must
      // be asked about "moved" and not about the address the navigation began with.
      ASSERT_FALSE(scene.standin.navigation_starting(APP_PAGE + "moved", false, first.id).cancelled);
      scene.standin.reset();
      EXPECT_EQ(scene.standin.navigation_failed(first.id, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT), S_OK);
      EXPECT_EQ(asked, std::vector<std::string>{APP_PAGE + "moved"});
      std::vector<std::string> done = scene.standin.calls_starting("View.Reload");
      // This prefix takes in navigations to an address as well as shown documents, so an unwanted
      // navigation would also end up in `done` and fail the comparison.
      for (auto& call : scene.standin.calls_starting("View.Navigate")) {
        done.push_back(std::move(call));
      }
      EXPECT_EQ(done, c.done);
    }
    webview.reset();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, ACommittedDocumentOfTheAppStartsTheCountOfLostConnectionsAgain) {
  in_scene([](Scene& scene) {
    std::vector<std::string> committed;
    WebViewOptions options = scene.options();
    options.events.page_load_handler = [&committed, core = options.events.page_load_handler](const std::string& url) {
      committed.push_back(url);
      core(url);
    };
    auto webview = scene.make(std::move(options));
    ASSERT_TRUE(webview);
    scene.standin.reset();
    // Each round is one navigation to the application that starts and cannot connect. An ASSERT
    // inside a lambda ends only the lambda, not the test.
    const auto lose_connection = [&](int times) {
      for (int i = 0; i < times; ++i) {
        const auto navigation = scene.standin.navigation_starting(APP_PAGE);
        ASSERT_FALSE(navigation.cancelled);
        EXPECT_EQ(scene.standin.navigation_failed(navigation.id, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT), S_OK);
      }
    };
    // The third lost connection within a minute leaves the offline page waiting for the user.
    lose_connection(3);
    EXPECT_EQ(documents_shown(scene.standin.calls(), APP_PAGE),
              (std::vector<std::string>{"offline", "offline", "waiting"}));
    // The user's Retry reaches the server, and its page commits: the count starts again.
    scene.standin.load(APP_PAGE);
    // Since the page in between committed, the next three again give offline, offline, waiting.
    // Had the count gone on, the first of them would already be the fourth loss and would wait.
    lose_connection(3);
    // A cancelled navigation commits nothing and shows nothing.
    const auto refused = scene.standin.navigation_starting(APP_PAGE + "next");
    EXPECT_EQ(scene.standin.navigation_failed(refused.id, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED), S_OK);
    // A server that answers with an error status commits its page too, which the control leaves
    // in place: the count starts again as well.
    const auto busy = scene.standin.navigation_starting(APP_PAGE + "busy");
    // The 503 commits a document although the navigation failed, so the single loss after it shows
    // the plain offline page. Altogether that makes seven documents: three, three and one, with
    // none for the cancelled navigation between them.
    EXPECT_EQ(scene.standin.navigation_completed(busy.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 503), S_OK);
    lose_connection(1);
    EXPECT_EQ(documents_shown(scene.standin.calls(), APP_PAGE),
              (std::vector<std::string>{"offline", "offline", "waiting", "offline", "offline", "waiting", "offline"}));
    // The navigations that could not connect and the cancelled one are absent, since they
    // committed nothing; the page with the error status is listed like a success.
    EXPECT_EQ(committed, (std::vector<std::string>{APP_PAGE, APP_PAGE + "busy"}));
    webview.reset();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, APageThatCommitsAndThenBreaksOffIsNoSuccessSoTheOfflinePageWaitsAfterTheThird) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    scene.standin.reset();
    // The server sends the page's first bytes, so its document commits, then drops the connection.
    for (int i = 0; i < 3; ++i) {
      const auto navigation = scene.standin.navigation_starting(APP_PAGE);
      ASSERT_FALSE(navigation.cancelled);
      // Here the server did answer with 200 and the document commits, but the connection breaks
      // off. Compare the 503 in the test above, which comes with a status that is no lost
      // connection and starts the count again. This one must be counted as a loss, or a server
      // that keeps breaking off would be retried for ever.
      EXPECT_EQ(
          scene.standin.navigation_completed(navigation.id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, 200),
          S_OK);
    }
    EXPECT_EQ(documents_shown(scene.standin.calls(), APP_PAGE),
              (std::vector<std::string>{"offline", "offline", "waiting"}));
    webview.reset();
    scene.expect_nothing_left();
  });
}

// A link followed while the server was away: the offline page goes back to it once the server
// answers, and the answer is a download, so the offline page would stay for good. The window goes
// to the application instead; a download from a page of the app leaves that page as it is. Either
// way the control's own download UI stays, and the navigation's failure is no lost connection,
// whatever status the control completes it with.
TEST(Win32WebView, ADownloadLeavesTheOfflinePageForTheAppAndAnAppPageAsItIs) {
  const std::string link = APP_PAGE + "export?format=csv";
  struct Case {
    const char* name;
    bool from_offline_page;
    COREWEBVIEW2_WEB_ERROR_STATUS completion;
    std::vector<std::string> offline_pages;  // shown afterwards, by where they go back to
  };
  // Each situation is completed once as cancelled and once as aborted. The aborted status is the
  // telling one: the failed-load table treats it as a lost connection, so without the
  // DownloadStarting before it, the offline page for the link would come up again.
  const Case cases[] = {
      {"the offline page's way back, cancelled", true, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, {"the app's"}},
      {"the offline page's way back, aborted", true, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, {"the app's"}},
      {"an app page, cancelled", false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, {}},
      {"an app page, aborted", false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_scene([&](Scene& scene) {
      auto webview = scene.make(scene.options());
      ASSERT_TRUE(webview);
      if (c.from_offline_page) {
        // Brings the window to the state the case starts from: a lost connection on the link
        // leaves an offline page whose way back is that link. The assertion makes sure of it, as
        // the rest would otherwise test nothing.
        const auto lost = scene.standin.navigation_starting(link);
        ASSERT_FALSE(lost.cancelled);
        ASSERT_EQ(scene.standin.navigation_failed(lost.id, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT), S_OK);
        ASSERT_EQ(scene.standin.count_of(showing_offline_page(link)), 1u) << "the offline page goes back to the link";
      } else {
        scene.standin.load(APP_PAGE);
      }
      scene.standin.reset();
      const auto back = scene.standin.navigation_starting(link);
      ASSERT_FALSE(back.cancelled);
      const auto download = scene.standin.navigation_downloads(back.id, c.completion);
      EXPECT_EQ(download.result, S_OK);
      EXPECT_FALSE(download.handled) << "the control's own download UI shows it";
      EXPECT_FALSE(download.cancelled);
      std::vector<std::string> shown;
      // The prefix takes in whole documents, which are long, so they are named by the address they
      // go back to. A failure then tells at once whether the link's page came back or something
      // unexpected was shown.
      for (const auto& call : scene.standin.calls_starting("View.NavigateToString")) {
        shown.emplace_back(call == showing_offline_page(APP_PAGE) ? "the app's"
                           : call == showing_offline_page(link)   ? "the link's"
                                                                  : "another document");
      }
      EXPECT_EQ(shown, c.offline_pages);
      EXPECT_TRUE(scene.standin.calls_starting("View.Navigate(").empty());
      EXPECT_EQ(scene.standin.count_of("View.Reload"), 0u);
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

// ---- The title ----------------------------------------------------------------------------------------------

TEST(Win32WebView, TheWindowsTitleFollowsThePagesTitleAndFallsBackToTheProduct) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    // Reads the text of the real window, so the whole way from the control's event to the title
    // bar is covered and not merely the hook's answer. The buffer holds 255 characters and the
    // closing null, which the titles below stay well under.
    const auto title = [&] {
      wchar_t text[256] = {};
      GetWindowTextW(scene.hwnd(), text, static_cast<int>(std::size(text)));
      return win32::narrow(text);
    };
    EXPECT_EQ(title(), "ZELK");
    // The first document is an offline page at about:blank, where page titles are not taken over.
    // The address has to be the application's before the titles below can count.
    scene.standin.load(APP_PAGE);
    struct Case {
      std::string document;
      std::string shown;
    };
    const Case cases[] = {
        {"Inbox (1)", "Inbox (1)"},
        {"Inbox (2)", "Inbox (2)"},
        {"Drafts \xe2\x80\x94 caf\xc3\xa9", "Drafts \xe2\x80\x94 caf\xc3\xa9"},
        {"", "ZELK"},
        {"Sent", "Sent"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.document);
      EXPECT_EQ(scene.standin.document_title(c.document), S_OK);
      EXPECT_EQ(title(), c.shown);
    }
    // The offline page keeps the product's name, whatever its document says.
    scene.standin.load("about:blank");
    EXPECT_EQ(scene.standin.document_title("Offline"), S_OK);
    EXPECT_EQ(title(), "ZELK");
    const auto asked = scene.standin.calls_starting("View.get_DocumentTitle");
    // The five titles and the one on the offline page make 6 reads. The record was not reset, so a
    // read during creation or on a load would be counted as well and fail this.
    EXPECT_EQ(asked.size(), std::size(cases) + 1) << "the title is read once for each change";
    webview.reset();
    scene.expect_nothing_left();
  });
}

// ---- The program's keys, the zoom and the context menu -----------------------------------------------------

TEST(Win32WebView, TheKeysTheControlLacksGoThroughTheCoresShortcutsAndItsOwnStay) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    const auto fullscreen = [&] { return scene.window->is_fullscreen().value_or(false); };
    struct Case {
      const char* name;
      UINT key;
      const char* modifiers;
      bool repeat;
      COREWEBVIEW2_KEY_EVENT_KIND kind;
      bool handled;
      bool fullscreen_after;
    };
    constexpr auto DOWN = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    constexpr auto SYSTEM_DOWN = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
    // The order matters, as the window keeps its state from one row to the next. The first F11
    // switches full screen on, holding the key and letting it go change nothing, and the second
    // press switches it off. The rows after it must all leave it off and leave the key to the
    // control or the page.
    const Case cases[] = {
        {"F11", VK_F11, "", false, DOWN, true, true},
        {"F11 held down", VK_F11, "", true, DOWN, false, true},
        {"F11 let go", VK_F11, "", false, COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP, false, true},
        {"F11 again", VK_F11, "", false, DOWN, true, false},
        {"Ctrl+F11", VK_F11, "ctrl", false, DOWN, false, false},
        {"Alt+F11", VK_F11, "alt", false, SYSTEM_DOWN, false, false},
        // The control's own keys.
        {"F5", VK_F5, "", false, DOWN, false, false},
        {"Ctrl+R", 'R', "ctrl", false, DOWN, false, false},
        {"Ctrl+plus", VK_OEM_PLUS, "ctrl", false, DOWN, false, false},
        {"Ctrl+0", '0', "ctrl", false, DOWN, false, false},
        {"Ctrl+F", 'F', "ctrl", false, DOWN, false, false},
        {"Alt+Left", VK_LEFT, "alt", false, SYSTEM_DOWN, false, false},
        // The page's.
        {"W", 'W', "", false, DOWN, false, false},
        {"Shift+Q", 'Q', "shift", false, DOWN, false, false},
        {"Ctrl+Alt+W", 'W', "ctrl+alt", false, SYSTEM_DOWN, false, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(scene.standin.key_pressed(c.key, c.modifiers, c.repeat, c.kind), c.handled);
      EXPECT_EQ(fullscreen(), c.fullscreen_after);
    }
    EXPECT_TRUE(IsWindow(scene.hwnd())) << "no key so far closes the window";
    webview.reset();
    scene.expect_nothing_left();
  });

  // Four combinations, each in a scene of its own because each closes the window. The table above
  // has the other side: W alone, Shift+Q and Ctrl+Alt+W must not close anything.
  for (const char* modifiers : {"ctrl", "ctrl+shift"}) {
    for (UINT key : {UINT{'W'}, UINT{'Q'}}) {
      SCOPED_TRACE(std::string(modifiers) + "+" + static_cast<char>(key));
      in_scene([&](Scene& scene) {
        auto webview = scene.make(scene.options());
        ASSERT_TRUE(webview);
        EXPECT_TRUE(scene.standin.key_pressed(key, modifiers));
        HWND hwnd = scene.hwnd();
        // The handle was taken before the messages run, so it can still be asked about after the
        // window has gone.
        EXPECT_TRUE(pump_until([&] { return !IsWindow(hwnd); })) << "closed as by its close button";
        webview.reset();
        scene.expect_nothing_left();
      });
    }
  }
}

TEST(Win32WebView, TheZoomTheUserSetsIsRememberedAndEveryNextControlStartsWithIt) {
  in_scene([](Scene& scene) {
    const auto settings_file = scene.profile->data_directory() / std::string(SITE_SETTINGS_FILE_NAME);
    // Reads the file again at each call, so a level counts as remembered only when it is on disk.
    // A file that is missing or does not parse gives no value, which equals no level and fails the
    // comparison.
    const auto remembered_zoom = [&]() -> std::optional<double> {
      auto text = read_whole_file(settings_file);
      auto parsed = text ? parse_site_settings(*text) : std::unexpected(text.error());
      return parsed ? std::optional(parsed->zoom) : std::nullopt;
    };
    {
      auto webview = scene.make(scene.options());
      ASSERT_TRUE(webview);
      scene.hold_as_main(std::move(webview));
      // At 100 % the factor must not be set at all. The scene's folder is new, so no level is
      // remembered yet.
      EXPECT_TRUE(scene.standin.calls_starting("Controller.put_ZoomFactor").empty()) << "100 % is the control's own";
      EXPECT_EQ(scene.standin.user_zoom(1.5), S_OK);
      EXPECT_EQ(remembered_zoom(), 1.5);
      EXPECT_EQ(scene.standin.user_zoom(0.9), S_OK);
      EXPECT_EQ(remembered_zoom(), 0.9);

      // A control made again after its browser process ended keeps the level.
      scene.standin.reset();
      EXPECT_EQ(scene.standin.process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED), S_OK);
      // The zoom is set before the new control's first document, so waiting for that document is
      // enough to know the zoom call is in the record too.
      ASSERT_TRUE(pump_until([&] { return !scene.standin.calls_starting("View.NavigateToString").empty(); }));
      EXPECT_EQ(scene.standin.calls_starting("Controller.put_ZoomFactor"),
                std::vector<std::string>{"Controller.put_ZoomFactor(0.9)"});
      EXPECT_EQ(scene.standin.zoom_factor(), 0.9);
      scene.main_webview->release();
      scene.expect_nothing_left();
    }
    // The next start.
    scene.standin.reset();
    // A second web view on the same profile folder plays the part of the next program start: it
    // shares nothing with the first but the file, so the 0.9 must have come from there.
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    const auto calls = scene.standin.calls();
    const auto zoom = std::find(calls.begin(), calls.end(), "Controller.put_ZoomFactor(0.9)");
    const auto first_document = std::find_if(
        calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("View.NavigateToString"); });
    EXPECT_NE(zoom, calls.end());
    // Both are positions in the same record, so the smaller one came earlier. Set later, the zoom
    // would make the first page visibly change its size.
    EXPECT_LT(zoom, first_document) << "zoomed before the first document shows";
    EXPECT_EQ(scene.standin.zoom_factor(), 0.9);
    EXPECT_EQ(scene.standin.count_of("Controller.add_ZoomFactorChanged"), 1u);
    webview.reset();
    EXPECT_EQ(scene.standin.count_of("Controller.remove_ZoomFactorChanged"), 1u);
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, TheContextMenuIsTheCoresRuleOverTheControlsItems) {
  const std::string open_in_browser = "custom:Open Link in Browser";
  struct Case {
    const char* name;
    std::optional<std::string> link;
    const char* offered;
    std::string shown;
  };
  // Items the core does not want are taken out of what the control offers, and a separator that
  // would then end the menu goes with them: in "separator,inspectElement" at the end nothing
  // remains. In the video's menu the separator stays, since items follow it. A web link gets the
  // program's own item in place of "openLinkInNewWindow"; a mail link just loses that one.
  const Case cases[] = {
      {"a link to another site", FOREIGN_PAGE,
       "back,forward,reload,separator,openLinkInNewWindow,copyLinkLocation,saveLinkAs,separator,inspectElement",
       "back,forward,reload,separator," + open_in_browser + ",copyLinkLocation,saveLinkAs"},
      {"a link of the application", APP_PAGE + "inbox", "openLinkInNewWindow,copyLinkLocation",
       open_in_browser + ",copyLinkLocation"},
      {"a mail link", "mailto:someone@example.com", "openLinkInNewWindow,copyLinkLocation", "copyLinkLocation"},
      {"the page: the control's own print stays", std::nullopt,
       "back,forward,reload,separator,saveAs,print,createQrCode,separator,inspectElement",
       "back,forward,reload,separator,print"},
      {"a selection being edited", std::nullopt,
       "undo,redo,separator,cut,copy,paste,pasteAndMatchStyle,selectAll,separator,spellCheck,emoji,writingDirection",
       "undo,redo,separator,cut,copy,paste,pasteAndMatchStyle,selectAll,separator,spellCheck,emoji,writingDirection"},
      {"an image", std::nullopt, "saveImageAs,copyImage,copyImageLocation,separator,inspectElement",
       "saveImageAs,copyImage,copyImageLocation"},
      {"a video", std::nullopt, "loop,showAllControls,pictureInPicture,separator,saveMediaAs,copyVideoLocation",
       "loop,showAllControls,separator,saveMediaAs,copyVideoLocation"},
  };
  in_scene([&](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(scene.standin.context_menu(c.link, c.offered), c.shown);
    }
    EXPECT_EQ(scene.opener->opened(0), std::vector<std::string>{}) << "a menu shown opens nothing";
    // Choosing the item raises the program's own handler, which must open the link the menu was
    // asked for. The menus before it were shown without a choice, so this is the first opening of
    // the scene.
    EXPECT_EQ(scene.standin.context_menu(FOREIGN_PAGE, "openLinkInNewWindow", "Open Link in Browser"), open_in_browser);
    EXPECT_EQ(scene.opener->opened(1), std::vector<std::string>{FOREIGN_PAGE}) << "chosen: in the system's browser";
    webview.reset();
    scene.expect_nothing_left();
  });
  // A runtime older than the event shows its own menu.
  in_scene([](Scene& scene) {
    // Version 10 is one short of the interface that brought the event, so no handler is added and
    // both offered items come through unchanged, the inspector included.
    scene.standin.view_version(10);
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    EXPECT_EQ(scene.standin.count_of("View.add_ContextMenuRequested"), 0u);
    EXPECT_EQ(scene.standin.context_menu(FOREIGN_PAGE, "openLinkInNewWindow,inspectElement"),
              "openLinkInNewWindow,inspectElement");
    webview.reset();
    scene.expect_nothing_left();
  });
}

// ---- The count and the notifications ----------------------------------------------------------------------------

TEST(Win32WebView, EachNewDocumentAndEachNotificationReachTheCoreAndTheMainDocumentGetsTheBadge) {
  in_scene([](Scene& scene) {
    WebViewOptions options = scene.options();
    std::vector<std::string> started;
    int notifications = 0;
    // These two replace the core's handlers outright, since the test needs to know only that the
    // backend calls them and with what.
    options.events.document_started = [&](const std::string& url) { started.push_back(url); };
    options.permissions.notification_shown = [&] { ++notifications; };
    auto webview = scene.make(std::move(options));
    ASSERT_TRUE(webview);

    const auto scripts = scene.standin.calls_starting("View.AddScriptToExecuteOnDocumentCreated");
    ASSERT_EQ(scripts.size(), 1u);
    // The first fragment makes the script return early in frames and where `window.ipc` is
    // missing, so the badge functions are set up in the main document alone.
    for (const char* part : {"if (window !== window.top || !window.ipc) return;", "setAppBadge(contents)",
                             "clearAppBadge()", "(window.ipc.postMessage)"}) {
      EXPECT_NE(scripts[0].find(part), std::string::npos) << part;
    }
    EXPECT_EQ(scene.standin.content_loading(APP_PAGE), S_OK);
    EXPECT_EQ(scene.standin.content_loading(SIGNIN_PAGE), S_OK);
    EXPECT_EQ(started, (std::vector<std::string>{APP_PAGE, SIGNIN_PAGE}));
    // The backend tells the core of the notification and leaves `handled` unset. Had it claimed
    // the notification, the control would show nothing and the user would miss it.
    EXPECT_FALSE(scene.standin.notification_taken("https://" + std::string(build_values::app_host)))
        << "the control shows it";
    EXPECT_EQ(notifications, 1);
    webview.reset();
    EXPECT_EQ(scene.standin.count_of("View.remove_ContentLoading"), 1u);
    EXPECT_EQ(scene.standin.count_of("View.remove_NotificationReceived"), 1u);
    scene.expect_nothing_left();
  });
}

// A runtime older than an event's interface has none to add; the view is made with the rest.
TEST(Win32WebView, AnOlderRuntimeLacksOnlyTheEventsOfNewerInterfaces) {
  // The ICoreWebView2_N that brought each event the backend adds only where the view offers it.
  const auto interface_of = [](std::string_view event) {
    return event == "DownloadStarting"               ? 4
           : event == "BasicAuthenticationRequested" ? 10
           : event == "ContextMenuRequested"         ? 11
           : event == "NotificationReceived"         ? 24
                                                     : 1;
  };
  // The versions sit at the edges. Version 3 is just short of DownloadStarting, 10 has the basic
  // authentication event but not yet the context menu, and 23 lacks only the notifications. At 10
  // the comparison below is 10 <= 10, so the event is expected once, and 11 <= 10 is false, so
  // none.
  for (int version : {3, 10, 23}) {
    SCOPED_TRACE("ICoreWebView2_" + std::to_string(version));
    in_scene([&](Scene& scene) {
      scene.standin.view_version(version);
      auto webview = scene.make(scene.options());
      ASSERT_TRUE(webview);
      for (const auto& [event, count] : SUBSCRIBED_EVENTS) {
        EXPECT_EQ(scene.standin.count_of(std::string("View.add_") + event), interface_of(event) <= version ? count : 0u)
            << event;
      }
      webview.reset();
      scene.expect_nothing_left();
    });
  }
}

// ---- The window ------------------------------------------------------------------------------------------------

// ---- The system's wake and the network's return ----------------------------------------------------------

using win32::WM_ZELK_CONNECTIVITY;

// The stand-in's view is of the newest version: scripts go through ExecuteScriptWithResult.
std::string retry_script_call() { return "View.ExecuteScriptWithResult(" + std::string(OFFLINE_RETRY_SCRIPT) + ")"; }

TEST(Win32WebView, TheWakeAndAReturningNetworkReachTheCoresRuleFromTheWindowsMessages) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wparam;
    std::optional<SystemEvent> event;
  };
  // Connectivity arrives as a set of flags, and one usable network is enough: no traffic over IPv4
  // together with a local network over IPv6 counts as available. Flags that say only "no traffic",
  // or none at all, tell the core nothing.
  const Case cases[] = {
      {"resumed", WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, SystemEvent::resumed},
      // Follows the automatic one when the user is there: the wake was told already.
      {"resumed by the user", WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, std::nullopt},
      {"going to sleep", WM_POWERBROADCAST, PBT_APMSUSPEND, std::nullopt},
      {"power source changed", WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, std::nullopt},
      {"internet over IPv4", WM_ZELK_CONNECTIVITY, NLM_CONNECTIVITY_IPV4_INTERNET, SystemEvent::network_available},
      {"a local network over IPv6", WM_ZELK_CONNECTIVITY,
       NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_LOCALNETWORK, SystemEvent::network_available},
      {"a subnet", WM_ZELK_CONNECTIVITY, NLM_CONNECTIVITY_IPV4_SUBNET, SystemEvent::network_available},
      {"no traffic", WM_ZELK_CONNECTIVITY, NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC,
       std::nullopt},
      {"disconnected", WM_ZELK_CONNECTIVITY, NLM_CONNECTIVITY_DISCONNECTED, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    in_scene([&](Scene& scene) {
      std::vector<SystemEvent> heard;
      WebViewOptions options = scene.options();
      // The core's handler is copied into the wrapper before it is replaced, so the events are
      // noted here while the real rule still decides what the view does.
      options.recovery.system_event_handler = [&heard,
                                               core = options.recovery.system_event_handler](SystemEvent event) {
        heard.push_back(event);
        return core(event);
      };
      auto webview = scene.make(std::move(options));
      ASSERT_TRUE(webview);
      scene.standin.reset();
      // On the first document, the offline page: the rule presses its Retry, once a second.
      SendMessageW(scene.hwnd(), c.message, c.wparam, 0);
      SendMessageW(scene.hwnd(), c.message, c.wparam, 0);
      const std::vector<SystemEvent> twice =
          c.event ? std::vector<SystemEvent>(2, *c.event) : std::vector<SystemEvent>();
      EXPECT_EQ(heard, twice);
      EXPECT_EQ(scene.standin.calls_starting("View.ExecuteScript"),
                c.event ? std::vector<std::string>{retry_script_call()} : std::vector<std::string>{});
      webview.reset();
      // The window is still there and still gets messages; the backend must have stopped listening
      // to it, or the message would reach a web view that no longer exists.
      SendMessageW(scene.hwnd(), c.message, c.wparam, 0);
      EXPECT_EQ(heard.size(), c.event ? 2u : 0u) << "nothing once the web view has gone";
      scene.expect_nothing_left();
    });
  }
}

TEST(Win32WebView, AfterAWakeALoadTheControlShowedAsFailedGoesBackThroughTheOfflinePage) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    scene.standin.load(APP_PAGE);
    const std::string address = APP_PAGE + "deep";
    const auto navigation = scene.standin.navigation_starting(address);
    ASSERT_FALSE(navigation.cancelled);
    // An expired certificate leaves the control's own error page in place, so the window now shows
    // a failure that the offline page knows nothing about. That is the state the two messages
    // below have to tell apart.
    EXPECT_EQ(scene.standin.navigation_failed(navigation.id, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED), S_OK);
    scene.standin.reset();
    SendMessageW(scene.hwnd(), WM_ZELK_CONNECTIVITY, NLM_CONNECTIVITY_IPV4_INTERNET, 0);
    EXPECT_TRUE(scene.standin.calls_starting("View.").empty()) << "a returning network leaves the control's page";
    // After a wake the failed address gets the offline page, which then leads back to it. Its
    // retry script is not run, since at that moment the view shows the control's page and there is
    // no Retry to press.
    SendMessageW(scene.hwnd(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    EXPECT_EQ(documents_shown(scene.standin.calls(), address), std::vector<std::string>{"offline"});
    EXPECT_TRUE(scene.standin.calls_starting("View.ExecuteScript").empty());
    webview.reset();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, TheConnectivityWatchRegistersWithTheNetworkListManagerAndLetsGo) {
  in_scene([](Scene& scene) {
    // The watch is dropped while its window still exists, so no notice can be sent to a window
    // that has gone. A null result would mean that the registration failed.
    auto watch = win32::watch_connectivity(scene.hwnd());
    EXPECT_NE(watch, nullptr) << "Wine's network list manager takes the sink";
    watch.reset();
  });
}

// The application as the shell has it, whose dispatch refuses the next task while the loop runs,
// as a failed PostMessageW does.
class RefusingOnce final : public Application {
 public:
  explicit RefusingOnce(AppHandle app) : app_(std::move(app)) {}
  std::atomic<bool> refuse{false};
  std::atomic<int> refused{0};

  const ApplicationContext& context() const override { return app_->context(); }
  std::shared_ptr<Window> get_window(std::string_view label) override { return app_->get_window(label); }
  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry) override {
    return app_->create_window(entry);
  }
  Result<std::filesystem::path> app_config_dir() override { return app_->app_config_dir(); }
  Result<std::filesystem::path> app_local_data_dir() override { return app_->app_local_data_dir(); }
  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    return app_->create_webview_profile(dir);
  }
  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                  WebViewOptions options) override {
    return app_->create_webview(window, profile, std::move(options));
  }
  WebViewSupport webview_support() const override { return app_->webview_support(); }
  Result<> dispatch(Task task) override {
    // The exchange reads and clears the flag in one step, so exactly one task is refused even if
    // several threads dispatch at once. The refused task is neither run nor kept: it is destroyed
    // with everything it captured when this function returns, as after a post that failed.
    if (refuse.exchange(false)) {
      ++refused;
      return fail(ErrorCode::refused, "PostMessageW: Not enough quota is available to process this command.");
    }
    return app_->dispatch(std::move(task));
  }
  std::span<const std::unique_ptr<Facility>> facilities() const override { return app_->facilities(); }
  const PlatformServices& services() const override { return app_->services(); }
  void report(std::string_view cause, const Error& error) override { app_->report(cause, error); }

 private:
  AppHandle app_;
};

TEST(Win32WebView, AProbeAnswerTheDispatchRefusesLeavesTheNextProbeWorking) {
  in_scene([](Scene& scene) {
    auto app = std::make_shared<RefusingOnce>(scene.app);
    // A closed port on this machine: each probe answers false at once.
    WebViewOptions options = scene.options();
    options.events.message_handler = gate_page_messages(
        make_page_message_handler(app, "http://127.0.0.1:1/app/", [weak = std::weak_ptr(scene.main_webview)](bool ok) {
          if (auto target = weak.lock()) {
            target->deliver_probe_result(ok);
          }
        }));
    auto made = scene.make(std::move(options));
    ASSERT_TRUE(made);
    scene.hold_as_main(std::move(made));
    const std::string answer = "View.ExecuteScriptWithResult(" + probe_result_script(false) + ")";

    app->refuse = true;
    EXPECT_EQ(scene.standin.web_message("about:blank", "zelk:probe"), S_OK);
    // The probe's thread has handed its answer over and let go of its copies.
    ASSERT_TRUE(pump_until([&] { return app->refused == 1 && app.use_count() == 2; }));
    EXPECT_EQ(scene.standin.count_of(answer), 0u);

    EXPECT_EQ(scene.standin.web_message("about:blank", "zelk:probe"), S_OK);
    // The flag cleared itself at the refusal, so this answer passes. It proves that the lost
    // answer did not leave the handler believing a probe was still running.
    EXPECT_TRUE(pump_until([&] { return scene.standin.count_of(answer) == 1; })) << "the next probe answered";
    scene.main_webview->release();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, TheWindowsMovesSizesAndFocusReachTheControl) {
  in_scene([](Scene& scene) {
    auto webview = scene.make(scene.options());
    ASSERT_TRUE(webview);
    // Creation already set the bounds and the focus, so those lines are cleared first; what is
    // counted below can come only from the three window messages.
    scene.standin.reset();
    SetWindowPos(scene.hwnd(), nullptr, 40, 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_GE(scene.standin.count_of("Controller.NotifyParentWindowPositionChanged"), 1u)
        << "the control places its pop-ups from the window's position";
    // The first call moved the window without sizing it, and this one sizes it without moving it,
    // so each effect has its own cause. 700 by 500 is the outer size; the view has to fill the
    // client area, which is read back below.
    SetWindowPos(scene.hwnd(), nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client{};
    GetClientRect(scene.hwnd(), &client);
    EXPECT_GE(scene.standin.count_of("Controller.put_Bounds(0,0," + std::to_string(client.right) + "," +
                                     std::to_string(client.bottom) + ")"),
              1u);
    // Sent directly because the scene's window is never shown and so would not be given the focus
    // by the system.
    SendMessageW(scene.hwnd(), WM_SETFOCUS, 0, 0);
    EXPECT_GE(scene.standin.count_of("Controller.MoveFocus(0)"), 1u);
    webview.reset();
    scene.expect_nothing_left();
  });
}

TEST(Win32WebView, ClosingTheWindowRemovesEveryHandlerAndReleasesEveryReference) {
  in_scene([](Scene& scene) {
    auto made = scene.make(scene.options());
    ASSERT_TRUE(made);
    // As the setup step does: its holder keeps the web view until the window is destroyed.
    scene.hold_as_main(std::move(made));
    // The release hangs on the window's own destroyed event, as in the product, so closing the
    // window is all this test does. The weak reference keeps the subscription from holding the web
    // view alive on its own.
    ASSERT_TRUE(scene.window->subscribe([weak = std::weak_ptr(scene.main_webview)](const WindowEvent& event) {
      if (auto target = weak.lock(); target && event.kind == WindowEvent::Kind::destroyed) {
        target->release();
      }
    }));
    EXPECT_GT(scene.standin.objects(), 0);
    scene.standin.reset();
    PostMessageW(scene.hwnd(), WM_CLOSE, 0, 0);
    HWND hwnd = scene.hwnd();
    ASSERT_TRUE(pump_until([&] { return !IsWindow(hwnd); }));

    const auto calls = scene.standin.calls();
    const auto close = std::find(calls.begin(), calls.end(), "Controller.Close");
    ASSERT_NE(close, calls.end());
    for (const auto& [event, count] : SUBSCRIBED_EVENTS) {
      // Counting stops at the position of "Controller.Close", so a handler removed only after it
      // is not counted and the comparison fails. The order matters because a closed controller's
      // view no longer answers, and a removal that comes too late would leave the handler held.
      EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), close, std::string("View.remove_") + event)), count)
          << event << " removed before the controller closes";
    }
    scene.expect_nothing_left();

    // The loader stays for the life of the process, whoever else lets go of it.
    scene.standin.release_own_reference();
    EXPECT_NE(GetModuleHandleW(L"WebView2Loader.dll"), nullptr);
  });
}

}  // namespace
}  // namespace zelk

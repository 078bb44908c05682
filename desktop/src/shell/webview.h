// The web view of a window, as the core sees it: the options it is created with (first document,
// settings, and the handlers of what its pages ask for) and the two things native code asks of
// it afterwards, running a script and navigating.
//
// Each concern the engine raises is one member of a group of WebViewOptions (a handler, or a
// setting) with its type here, and in each backend one source file of its own that connects the engine's
// signals for it; a handler left empty keeps the engine's own behaviour for that concern, except
// the two navigation hooks, which every web view has. Each backend declares which members and
// commands it honours (WebViewSupport, at the end).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.h"

namespace zelk {

// Carries the web view's data directory (cookies, cache, storage). It must outlive the web view.
class WebViewProfile {
 public:
  virtual ~WebViewProfile() = default;
  [[nodiscard]] virtual const std::filesystem::path& data_directory() const = 0;
};

// Asked before each top-level navigation with the URL as the engine reports it: true lets it go on.
using NavigationHook = std::function<bool(const std::string& url)>;
// Asked when the user clicks a link in any frame, with its address: true lets the engine go on.
using LinkClickHook = std::function<bool(const std::string& url)>;
// Asked when a page requests a new window; the engine never opens one.
using NewWindowHook = std::function<void(const std::string& url)>;
// Every text a page posts with window.ipc.postMessage, with the address of the posting document.
using MessageHandler = std::function<void(const std::string& source, const std::string& text)>;
// Whether an address belongs in the window (the navigation policy's Allow). Where a backend asks
// it, only such an origin is granted a clipboard read, asked about a permission or shown a
// sign-in prompt.
using InWindowRule = std::function<bool(const std::string& url)>;

// What a page may ask permission for. One request can ask for several (camera and microphone).
enum class SitePermission { notifications, geolocation, camera, microphone, screen, clipboard_read };

struct PermissionRequest {
  // The address of the document the engine names as asking: the requesting frame's where the
  // engine tells it, the main frame's where it does not (WebKitGTK).
  std::string url;
  std::vector<SitePermission> permissions;
};

// A question for the user in a dialog of the window, in the core's words.
struct PermissionPrompt {
  std::string title;
  std::string message;
  std::string allow_label;
  std::string block_label;
};
enum class PromptAnswer { allow, block, dismissed };

// Comes with each request, from the backend. `decide` answers the engine, at most once (a
// request never decided is refused); `ask` shows the prompt and later calls back on the UI
// thread with the user's answer.
struct PermissionReply {
  std::function<void(bool allow)> decide;
  std::function<void(const PermissionPrompt& prompt, std::function<void(PromptAnswer)> answered)> ask;
};
using PermissionHandler = std::function<void(const PermissionRequest& request, PermissionReply reply)>;
// What a page learns when it asks for the state of a permission without asking for the
// permission itself (navigator.permissions.query), by the origin that asks.
enum class PermissionState { granted, denied, prompt };
using PermissionStateQuery = std::function<PermissionState(const std::string& origin, SitePermission permission)>;

// Origins (as "scheme://host[:port]") whose notification answer is known, for an engine that
// takes them before any page asks; asked again whenever the engine starts a web process.
struct KnownOrigins {
  std::vector<std::string> allowed;
  std::vector<std::string> blocked;
};
using NotificationOrigins = std::function<KnownOrigins()>;
// The user clicked a desktop notification that a page of this web view showed.
using NotificationClicked = std::function<void()>;
// A page of this web view showed a desktop notification.
using NotificationShown = std::function<void()>;
// A new main-frame document of `url` has started: committed, and none of its scripts has run.
using DocumentStartHandler = std::function<void(const std::string& url)>;

// The main frame's document title changed (empty when it has none), with the document's address.
using TitleHandler = std::function<void(const std::string& url, const std::string& title)>;

// Input the program looks at before the page does: a key, a mouse button, or a scroll with a
// modifier held. The backend names the keys; any other key is `other`.
enum class Key { other, f5, f11, r, w, q, f, plus, equal, minus, zero, left, right, p };
struct UserInput {
  enum class Kind { key, back_button, forward_button, scroll };
  Kind kind = Kind::key;
  Key key = Key::other;
  bool control = false;
  bool shift = false;
  bool alt = false;
  double scroll_steps = 0;  // scroll: notches (or their fraction) towards the user, down is positive
};
// True when the program handled the input: the page never sees it.
using InputHook = std::function<bool(const UserInput& input)>;
// The find bar's text for the current match (counted from 1; 0 for none) of a count of matches.
using MatchCountText = std::function<std::string(std::size_t current, std::size_t matches)>;

// The context menu as the engine would show it, item by item, and the menu to show instead.
enum class MenuItem {
  other,
  separator,
  copy,
  cut,
  paste,
  paste_as_plain_text,
  delete_selection,
  select_all,
  undo,
  redo,
  spelling,  // guesses, ignore, learn
  input_methods,
  unicode,
  open_link,
  open_link_in_new_window,
  copy_link,
  download_link,
  open_image_in_new_window,
  copy_image,
  copy_image_address,
  download_image,
  open_frame_in_new_window,
  open_media_in_new_window,
  copy_media_link,
  download_media,
  media_control,  // play, pause, mute, controls, loop, fullscreen
  back,
  forward,
  stop,
  reload,
  inspect,
  print,  // an engine's own print item
};
struct ContextMenuRequest {
  std::vector<MenuItem> items;
  std::string link_url;   // empty unless the menu is for a link
  bool editable = false;  // over a text field or editable content
  bool image = false;
  bool media = false;  // over a video or an audio element
};
// One entry of the menu shown: the engine's item at `engine_index`, or one of the program's own
// (an own entry with an empty label is a separator; one with `checked` is a check item).
struct ContextMenuEntry {
  std::optional<std::size_t> engine_index;
  std::string label;
  std::function<void()> activate;
  std::optional<bool> checked;
};
using ContextMenuHook = std::function<std::vector<ContextMenuEntry>(const ContextMenuRequest& request)>;

// The dictionaries to check spelling with, chosen from those installed (named as "en_US", "de"):
// none leaves spelling unchecked.
using SpellingDictionaries = std::function<std::vector<std::string>(const std::vector<std::string>& installed)>;

// The title of a JavaScript dialog, given the origin or the address of the document that opened
// it where the engine tells (empty: a document of the window's own).
using DialogTitle = std::function<std::string(const std::string& opener)>;
// Why a main-frame load failed, as far as the program tells causes apart.
enum class LoadError {
  connection_refused,
  host_not_found,
  timed_out,
  connection_reset,
  unreachable,  // no route to the host or its network
  certificate,
  other,
  became_download,  // the answer went on as a download, so the page shown stays
};
// Why the process that ran the page ended.
enum class PageEnd { crashed, out_of_memory, ended_by_program };

// What the web view does in place of the engine's own handling of a failure.
struct PageAction {
  enum class Kind { engine_default, reload, show_document, run_script };
  Kind kind = Kind::engine_default;
  std::string html;         // show_document: loaded as HTML text at the address "about:blank"
  std::string script = {};  // run_script: run in the current document, its result not read
};
// A main-frame load of `url` failed (after the navigation hook let it go on); `after_commit`
// when its document had committed (and was reported) before the answer broke off.
using LoadFailureHandler = std::function<PageAction(const std::string& url, LoadError error, bool after_commit)>;
// The page's process ended while the view showed `shown_url`.
using PageEndHandler = std::function<PageAction(const std::string& shown_url, PageEnd reason)>;
// A main-frame document of `url` was committed: its server answered.
using PageLoadHandler = std::function<void(const std::string& url)>;
// The engine changed the zoom level by itself (its own keys, Ctrl+scroll, a pinch) to `level`.
using ZoomHandler = std::function<void(double level)>;
// What the system tells of the machine: it woke from sleep, or a network became available.
enum class SystemEvent { resumed, network_available };
// Asked for each such event while the web view lives (engine_default: nothing is done).
using SystemEventHandler = std::function<PageAction(SystemEvent event)>;

// A short notice over the top of the page: its text, a button when it has a label, and a close
// button when it is closable. A notice replaces the one of its kind that is shown; one with a
// lifetime goes by itself after it (a pointer over it keeps it), one without stays until closed.
struct Notice {
  enum class Kind { zoom, open_failed };
  Kind kind = Kind::zoom;
  std::string text;
  std::string button_label;
  std::function<void()> pressed;
  bool closable = false;
  std::chrono::milliseconds lifetime{0};
};

struct WebViewOptions {
  // What the page starts with and may do.
  struct Page {
    std::string html;  // the first document, loaded as HTML text at the address "about:blank"
    bool clipboard_read = true;
    bool developer_tools = false;
    bool focus_on_creation = true;
    double zoom_level = 1.0;
    // Whether text fields check spelling at first, with the dictionaries this chooses; an engine
    // with a checker of its own keeps it.
    bool spell_checking = false;
    SpellingDictionaries spelling_dictionaries;
  };
  // Where the page may go, and what belongs in the window.
  struct Navigation {
    NavigationHook navigation_hook;
    NewWindowHook new_window_hook;
    LinkClickHook link_click_hook;
    InWindowRule in_window;
    // Content rules in the engine's JSON form that stop, before its request, each main-frame load
    // the navigation hook would refuse; the hook then decides the stopped address. Empty: none,
    // and an engine that asks only after the request has the hook decide there.
    std::string navigation_rules;
    bool swipe_navigation = true;
  };
  // What the page tells as it goes.
  struct Events {
    MessageHandler message_handler;
    TitleHandler title_handler;
    DocumentStartHandler document_started;
    PageLoadHandler page_load_handler;
    ZoomHandler zoom_changed;
  };
  // What is done instead of the engine's own handling when a load or the page's process fails,
  // or the machine wakes.
  struct Recovery {
    LoadFailureHandler load_failure_handler;
    PageEndHandler page_end_handler;
    SystemEventHandler system_event_handler;
  };
  // What the page asks permission for, and its desktop notifications.
  struct Permissions {
    PermissionHandler permission_handler;
    PermissionStateQuery permission_state;
    NotificationOrigins notification_origins;
    NotificationClicked notification_clicked;
    NotificationShown notification_shown;
  };
  // The program's own parts around the page: its keys, the find bar, the context menu and the
  // dialogs' titles.
  struct Chrome {
    InputHook input_hook;
    MatchCountText match_count_text;
    ContextMenuHook context_menu;
    DialogTitle dialog_title;
  };
  Page page;
  Navigation navigation;
  Events events;
  Recovery recovery;
  Permissions permissions;
  Chrome chrome;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Runs a script in the current document; the result is not read.
  [[nodiscard]] virtual Result<> run_script(const std::string& script) = 0;
  [[nodiscard]] virtual Result<> navigate(const std::string& url) = 0;

  // The commands of the program's keys; a backend without one of them answers unsupported.
  [[nodiscard]] virtual Result<> reload(bool /*bypass_cache*/) { return unsupported(); }
  [[nodiscard]] virtual Result<> go_back() { return unsupported(); }
  [[nodiscard]] virtual Result<> go_forward() { return unsupported(); }
  [[nodiscard]] virtual Result<> set_zoom_level(double /*level*/) { return unsupported(); }
  // Shows the find bar and puts the keyboard focus in it.
  [[nodiscard]] virtual Result<> show_find_bar() { return unsupported(); }
  // Opens the print dialog for the main frame's document (the app's page, never a frame's).
  [[nodiscard]] virtual Result<> print() { return unsupported(); }
  // Turns the spelling check of text fields on or off, with the dictionaries chosen at creation.
  [[nodiscard]] virtual Result<> set_spell_checking(bool /*on*/) { return unsupported(); }
  // Shows a notice over the page.
  [[nodiscard]] virtual Result<> show_notice(const Notice& /*notice*/) { return unsupported(); }
  // Puts the text on the system's clipboard.
  [[nodiscard]] virtual Result<> copy_text(const std::string& /*text*/) { return unsupported(); }
  // The address of the document the web view shows, or is loading; empty when it cannot tell.
  [[nodiscard]] virtual std::string address() const { return {}; }

 private:
  static std::unexpected<Error> unsupported() { return fail(ErrorCode::unsupported, "not in this web view"); }
};

// The members of WebViewOptions' groups, by name, and the commands of WebView beyond running a script and
// navigating.
enum class WebViewOption {
  html,
  clipboard_read,
  developer_tools,
  swipe_navigation,
  focus_on_creation,
  zoom_level,
  navigation_hook,
  new_window_hook,
  message_handler,
  in_window,
  navigation_rules,
  link_click_hook,
  permission_handler,
  permission_state,
  notification_origins,
  notification_clicked,
  title_handler,
  input_hook,
  match_count_text,
  context_menu,
  dialog_title,
  load_failure_handler,
  page_end_handler,
  page_load_handler,
  spell_checking,
  spelling_dictionaries,
  zoom_changed,
  system_event_handler,
  notification_shown,
  document_started,
};
enum class WebViewCommand {
  reload,
  go_back,
  go_forward,
  set_zoom_level,
  show_find_bar,
  print,
  set_spell_checking,
  show_notice,
  copy_text,
  address,
};

// What a backend's web view acts on: the options it honours (any other is ignored there, and the
// engine's or the control's own behaviour stays) and the commands it offers (any other answers
// unsupported). The core gives a web view only the options its backend honours, and the shell
// refuses a web view any other, so that nothing is ignored unseen on one platform.
struct WebViewSupport {
  std::vector<WebViewOption> options;
  std::vector<WebViewCommand> commands;
  [[nodiscard]] bool honours(WebViewOption option) const;
  [[nodiscard]] bool offers(WebViewCommand command) const;
};

[[nodiscard]] std::string_view option_name(WebViewOption option);
// The options `options` gives: a handler that is set, a first document, a setting that differs
// from its default.
[[nodiscard]] std::vector<WebViewOption> options_given(const WebViewOptions& options);
// Those of them that `support` does not honour.
[[nodiscard]] std::vector<WebViewOption> options_not_honoured(const WebViewOptions& options,
                                                              const WebViewSupport& support);
// Takes back every option that `support` does not honour (a setting returns to its default).
void keep_honoured(WebViewOptions& options, const WebViewSupport& support);

}  // namespace zelk

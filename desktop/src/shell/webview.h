// The web view of a window, as the core sees it: the options it is created with (first document,
// settings, and the handlers of what its pages ask for) and the two things native code asks of
// it afterwards, running a script and navigating.
//
// Each concern the engine raises is one member of WebViewOptions (a handler, or a setting) with
// its type here, and in each backend one source file of its own that connects the engine's
// signals for it; a handler left empty keeps the engine's own behaviour for that concern, except
// the two navigation hooks, which every web view has.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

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
// it, only such an origin is granted a clipboard read or shown a sign-in prompt.
using InWindowRule = std::function<bool(const std::string& url)>;

// Why a main-frame load failed, as far as the program tells causes apart.
enum class LoadError {
  connection_refused,
  host_not_found,
  timed_out,
  connection_reset,
  unreachable,  // no route to the host or its network
  certificate,
  other,
};
// Why the process that ran the page ended.
enum class PageEnd { crashed, out_of_memory, ended_by_program };

// What the web view does in place of the engine's own handling of a failure.
struct PageAction {
  enum class Kind { engine_default, reload, show_document };
  Kind kind = Kind::engine_default;
  std::string html;  // show_document: loaded as HTML text at the address "about:blank"
};
// A main-frame load of `url` failed (after the navigation hook let it go on).
using LoadFailureHandler = std::function<PageAction(const std::string& url, LoadError error)>;
// The page's process ended while the view showed `shown_url`.
using PageEndHandler = std::function<PageAction(const std::string& shown_url, PageEnd reason)>;
// A main-frame document of `url` was committed: its server answered.
using PageLoadHandler = std::function<void(const std::string& url)>;

struct WebViewOptions {
  std::string html;  // the first document, loaded as HTML text at the address "about:blank"
  bool clipboard_read = true;
  bool developer_tools = false;
  bool swipe_navigation = true;
  bool focus_on_creation = true;
  NavigationHook navigation_hook;
  NewWindowHook new_window_hook;
  MessageHandler message_handler;
  InWindowRule in_window;
  // Content rules in the engine's JSON form that stop, before its request, each main-frame load
  // the navigation hook would refuse; the hook then decides the stopped address. Empty: none,
  // and an engine that asks only after the request has the hook decide there.
  std::string navigation_rules;
  LinkClickHook link_click_hook;
  LoadFailureHandler load_failure_handler;
  PageEndHandler page_end_handler;
  PageLoadHandler page_load_handler;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Runs a script in the current document; the result is not read.
  [[nodiscard]] virtual Result<> run_script(const std::string& script) = 0;
  [[nodiscard]] virtual Result<> navigate(const std::string& url) = 0;
};

}  // namespace zelk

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
// it, only such an origin is granted a clipboard read or shown a sign-in prompt, and only such a
// page is loaded again after the process that rendered it ended.
using InWindowRule = std::function<bool(const std::string& url)>;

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
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Runs a script in the current document; the result is not read.
  [[nodiscard]] virtual Result<> run_script(const std::string& script) = 0;
  [[nodiscard]] virtual Result<> navigate(const std::string& url) = 0;
};

}  // namespace zelk

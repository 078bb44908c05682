// The web view of a window, as the core sees it: the options it is created with (first document,
// profile, the two navigation hooks and the web-message handler) and the two things native code
// asks of it afterwards, running a script and navigating.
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

struct WebViewOptions {
  std::string html;  // the first document, loaded as HTML text at the address "about:blank"
  bool clipboard_read = true;
  bool developer_tools = false;
  bool swipe_navigation = true;
  bool focus_on_creation = true;
  // Asked before each top-level navigation with the URL as the engine reports it: true lets it go on.
  std::function<bool(const std::string& url)> navigation_hook;
  // Asked when a page requests a new window; the engine never opens one.
  std::function<void(const std::string& url)> new_window_hook;
  // Every text a page posts with window.ipc.postMessage, with the address of the posting document.
  std::function<void(const std::string& source, const std::string& text)> message_handler;
};

class WebView {
 public:
  virtual ~WebView() = default;
  // Runs a script in the current document; the result is not read.
  [[nodiscard]] virtual Result<> run_script(const std::string& script) = 0;
  [[nodiscard]] virtual Result<> navigate(const std::string& url) = 0;
};

}  // namespace zelk

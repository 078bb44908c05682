// The main window's web view and its profile, held by the setup step for as long as the window
// shows them, and the two things native code does with that web view. Used on the UI thread
// only; other threads reach it through the main-thread dispatch, holding it weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/webview.h"

namespace zelk {

class MainWebView {
 public:
  MainWebView() = default;
  ~MainWebView() { release(); }
  MainWebView(const MainWebView&) = delete;
  MainWebView& operator=(const MainWebView&) = delete;

  // Holds the web view and the profile it was made with; whatever it held is released first.
  void store(std::unique_ptr<WebView> webview, std::unique_ptr<WebViewProfile> profile);

  // Lets both go: the web view before the profile, so the profile outlives it.
  void release();

  // Runs the result script in the web view's current document; nothing once released.
  void deliver_probe_result(bool ok);

  // Navigates the web view to `url`; nothing once released. Failures are dropped.
  void navigate(const std::string& url);

  // Runs `command` with the web view; nothing once released.
  void with_webview(const std::function<void(WebView&)>& command);

 private:
  std::unique_ptr<WebView> webview_;
  std::unique_ptr<WebViewProfile> profile_;
};

// "window.__zelkProbeResult && window.__zelkProbeResult(" + "true"/"false" + ")"
[[nodiscard]] std::string probe_result_script(bool ok);

}  // namespace zelk

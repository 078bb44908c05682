// The main window's web view and its profile, held by the setup step for as long as the window
// shows them, and the two things native code does with that web view. Used on the UI thread
// only; other threads reach it through the main-thread dispatch, holding it weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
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

  // Navigates the web view to `url` unless that is the address it shows already, which would
  // load it again; nothing once released.
  void show(const std::string& url);

 private:
  std::unique_ptr<WebView> webview_;
  std::unique_ptr<WebViewProfile> profile_;
};

// The links handed to the running copy on their way to the main web view: shown there once the
// setup step has made it. One that comes before (the setup may wait for the engine, and a
// hand-over can be answered meanwhile) waits for it; only the latest waits. UI thread only.
class MainWindowLinks {
 public:
  void open(std::string address);
  // The setup step's web view; a waiting link is shown in it at once.
  void attach(std::weak_ptr<MainWebView> main_webview);

 private:
  std::weak_ptr<MainWebView> main_webview_;
  bool attached_ = false;
  std::optional<std::string> waiting_;
};

// "window.__zelkProbeResult && window.__zelkProbeResult(" + "true"/"false" + ")"
[[nodiscard]] std::string probe_result_script(bool ok);

}  // namespace zelk

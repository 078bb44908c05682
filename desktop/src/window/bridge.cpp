#include "window/bridge.h"

#include <utility>

#include "url/url.h"

namespace zelk {
namespace {

// The slots belong to the UI thread; only it ever reaches the web view.
thread_local std::unique_ptr<WebView> main_webview_slot;
thread_local std::unique_ptr<WebViewProfile> profile_slot;

}  // namespace

void store_main_webview(std::unique_ptr<WebView> webview, std::unique_ptr<WebViewProfile> profile) {
  release_main_webview();
  main_webview_slot = std::move(webview);
  profile_slot = std::move(profile);
}

void release_main_webview() {
  std::unique_ptr<WebView> webview = std::move(main_webview_slot);
  webview.reset();
  std::unique_ptr<WebViewProfile> profile = std::move(profile_slot);
  profile.reset();
}

std::string probe_result_script(bool ok) {
  std::string script = "window.__zelkProbeResult && window.__zelkProbeResult(";
  script += ok ? "true" : "false";
  script += ')';
  return script;
}

void deliver_probe_result(bool ok) {
  if (main_webview_slot) {
    (void)main_webview_slot->run_script(probe_result_script(ok));
  }
}

void navigate_main_webview(std::string url) {
  // Text that is not a URL would leave the engine on an error page instead of where it was.
  if (main_webview_slot && url::parse(url)) {
    (void)main_webview_slot->navigate(url);
  }
}

}  // namespace zelk

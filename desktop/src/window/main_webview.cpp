#include "window/main_webview.h"

#include <utility>

#include "url/url.h"

namespace zelk {

void MainWebView::store(std::unique_ptr<WebView> webview, std::unique_ptr<WebViewProfile> profile) {
  release();
  webview_ = std::move(webview);
  profile_ = std::move(profile);
}

void MainWebView::release() {
  std::unique_ptr<WebView> webview = std::move(webview_);
  webview.reset();
  std::unique_ptr<WebViewProfile> profile = std::move(profile_);
  profile.reset();
}

std::string probe_result_script(bool ok) {
  std::string script = "window.__zelkProbeResult && window.__zelkProbeResult(";
  script += ok ? "true" : "false";
  script += ')';
  return script;
}

void MainWebView::deliver_probe_result(bool ok) {
  if (webview_) {
    (void)webview_->run_script(probe_result_script(ok));
  }
}

void MainWebView::navigate(const std::string& url) {
  // Text that is not a URL would leave the engine on an error page instead of where it was.
  if (webview_ && url::parse(url)) {
    (void)webview_->navigate(url);
  }
}

void MainWebView::with_webview(const std::function<void(WebView&)>& command) {
  if (webview_ && command) {
    command(*webview_);
  }
}

}  // namespace zelk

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
    (void)webview_->run_script(probe_result_script(ok));  // unanswered, the page checks again
  }
}

void MainWebView::navigate(const std::string& url) {
  // Text that is not a URL would leave the engine on an error page instead of where it was.
  if (webview_ && url::parse(url)) {
    (void)webview_->navigate(url);  // refused, the window stays where it was
  }
}

void MainWebView::show(const std::string& url) {
  if (!webview_) {
    return;
  }
  // Both in the parser's form: the engine may write an address slightly otherwise.
  const auto wanted = url::parse(url);
  const auto shown = url::parse(webview_->address());
  if (wanted && shown && wanted->href() == shown->href()) {
    return;
  }
  navigate(url);
}

void MainWindowLinks::open(std::string address) {
  if (!attached_) {
    waiting_ = std::move(address);
    return;
  }
  if (auto target = main_webview_.lock()) {
    target->show(address);
  }
}

void MainWindowLinks::attach(std::weak_ptr<MainWebView> main_webview) {
  main_webview_ = std::move(main_webview);
  attached_ = true;
  if (auto waiting = std::exchange(waiting_, std::nullopt)) {
    open(std::move(*waiting));
  }
}

void MainWebView::with_webview(const std::function<void(WebView&)>& command) {
  if (webview_ && command) {
    command(*webview_);
  }
}

}  // namespace zelk

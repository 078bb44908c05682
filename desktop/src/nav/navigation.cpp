#include <memory>
#include <string>
#include <utility>

#include "nav/nav.h"
#include "shell/e2e_events.h"
#include "shell/facility.h"
#include "shell/opener.h"
#include "shell/services.h"
#include "url/url.h"

namespace zelk {

bool decide_navigation(const AppHandle& app, const std::string& url) {
  switch (classify_url(url)) {
    case UrlClass::Allow:
      return true;
    case UrlClass::External:
      open_externally(url, app);
      return false;
    case UrlClass::Deny:
      return false;
  }
  return false;
}

bool decide_link_click(const AppHandle& app, const std::string& url) {
  auto read = url::parse_scheme_and_host(url);
  if (read && (read->scheme() == "http" || read->scheme() == "https")) {
    return true;
  }
  return decide_navigation(app, url);
}

void decide_new_window(const AppHandle& app, const std::string& url, const LoadInMainWindow& load) {
  switch (classify_url(url)) {
    case UrlClass::External:
      open_externally(url, app);
      return;
    case UrlClass::Allow:
      // about:, blob: and data: windows have no place in the main window; only web pages do.
      if (url.starts_with("http")) {
        // A refusal means the event loop has ended: nobody is left to load it.
        (void)app->dispatch([load, target = url] {
          if (load) {
            load(target);
          }
        });
      }
      return;
    case UrlClass::Deny:
      return;
  }
}

void open_externally(std::string url, AppHandle app) {
  e2e_event("open ", url);
  // The opener is taken here, on the UI thread: the shell destroys its facilities when it
  // releases its resources at exit, and an opening thread that looked them up itself could
  // race that teardown. The shared opener stays alive on the thread for as long as it needs.
  auto* facility = find_facility<ExternalOpenerFacility>(*app);
  std::shared_ptr<ExternalOpener> opener = facility != nullptr ? facility->opener() : nullptr;
  if (!opener) {
    return;
  }
  const auto threads = app->services().threads;
  ExternalOpener::OpenFailed failed;
  if (const auto& handler = facility->failure_handler()) {
    failed = [app = std::move(app), handler, url](const Error& /*error*/) {
      // A refusal means the event loop has ended: nobody is left to tell.
      (void)app->dispatch([handler, url] { handler(url); });
    };
  }
  threads->start([url = std::move(url), opener = std::move(opener), failed = std::move(failed)] {
    opener->open_url_reporting(url, failed);
  });
}

std::string open_failed_text(std::string_view url) { return "Could not open " + std::string(url); }

NavigationHook make_navigation_hook(AppHandle app) {
  return [app = std::move(app)](const std::string& url) { return decide_navigation(app, url); };
}

NewWindowHook make_new_window_hook(AppHandle app, LoadInMainWindow load) {
  return [app = std::move(app), load = std::move(load)](const std::string& url) { decide_new_window(app, url, load); };
}

LinkClickHook make_link_click_hook(AppHandle app) {
  return [app = std::move(app)](const std::string& url) { return decide_link_click(app, url); };
}

}  // namespace zelk

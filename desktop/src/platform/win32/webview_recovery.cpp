// When the page cannot go on, on the Windows web view control: the cause of a failed main-frame
// navigation in the core's terms, what the view does with the core's answer, and the documents
// that navigations commit. NavigationCompleted comes once for every top-level navigation, the
// program's own NavigateToString documents and cancelled navigations included, never for a
// frame's.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/win32/webview_handlers.h"

namespace zelk::win32 {
namespace {

// Nothing for a cancelled navigation: the navigation hook refused it, or a newer one replaced it.
std::optional<LoadError> load_error_of(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return std::nullopt;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      return LoadError::connection_refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadError::host_not_found;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadError::timed_out;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      return LoadError::connection_reset;
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return LoadError::unreachable;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return LoadError::certificate;
    default:
      return LoadError::other;
  }
}

// The address each navigation started with, by its id; a redirect hop keeps the id and replaces
// the address. A completion takes its entry; should one never come, the entry is forgotten once
// enough newer navigations have started.
class StartedNavigations {
 public:
  void started(UINT64 id, std::string uri) {
    if (const auto found = find(id); found != entries_.end()) {
      found->second = std::move(uri);
      return;
    }
    if (entries_.size() == LIMIT) {
      entries_.pop_front();
    }
    entries_.emplace_back(id, std::move(uri));
  }
  std::optional<std::string> take(UINT64 id) {
    const auto found = find(id);
    if (found == entries_.end()) {
      return std::nullopt;
    }
    std::string uri = std::move(found->second);
    entries_.erase(found);
    return uri;
  }

 private:
  using Entries = std::deque<std::pair<UINT64, std::string>>;
  Entries::iterator find(UINT64 id) {
    return std::find_if(entries_.begin(), entries_.end(), [id](const auto& entry) { return entry.first == id; });
  }

  static constexpr std::size_t LIMIT = 16;
  Entries entries_;
};

// Whether the navigation committed a document: it succeeded, or its server answered (an error
// status's page, or an answer cut short), which older runtimes do not tell.
bool committed(ICoreWebView2NavigationCompletedEventArgs* args, BOOL success) {
  if (success != FALSE) {
    return true;
  }
  Com<ICoreWebView2NavigationCompletedEventArgs2> detailed;
  int status = 0;
  return SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                                        reinterpret_cast<void**>(detailed.put()))) &&
         detailed && SUCCEEDED(detailed->get_HttpStatusCode(&status)) && status > 0;
}

}  // namespace

void carry_out(ICoreWebView2* view, const PageAction& action) {
  switch (action.kind) {
    case PageAction::Kind::engine_default:
      return;
    case PageAction::Kind::reload:
      view->Reload();
      return;
    case PageAction::Kind::show_document:
      view->NavigateToString(widen(action.html).c_str());
      return;
    case PageAction::Kind::run_script:
      (void)execute_script(view, action.script);  // not run, the control's page stays
      return;
  }
}

Result<> connect_recovery(ICoreWebView2* view, const SharedOptions& options, Subscriptions& subscriptions) {
  if (!options->recovery.load_failure_handler && !options->events.page_load_handler) {
    return {};
  }
  auto navigations = std::make_shared<StartedNavigations>();
  auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                               ICoreWebView2NavigationStartingEventArgs*>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [navigations](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        if (args == nullptr) {
          return E_POINTER;
        }
        UINT64 id = 0;
        if (SUCCEEDED(args->get_NavigationId(&id))) {
          if (auto uri = read_text(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri)) {
            navigations->started(id, std::move(*uri));
          }
        }
        return S_OK;
      });
  auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                ICoreWebView2NavigationCompletedEventArgs*>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [options, navigations](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
        if (sender == nullptr || args == nullptr) {
          return E_POINTER;
        }
        BOOL success = FALSE;
        if (const HRESULT hr = args->get_IsSuccess(&success); FAILED(hr)) {
          return hr;
        }
        UINT64 id = 0;
        std::optional<std::string> started =
            SUCCEEDED(args->get_NavigationId(&id)) ? navigations->take(id) : std::nullopt;
        // As on Linux, every committed main-frame document is reported with the view's address,
        // the program's own about:blank documents among them.
        const bool document_committed = committed(args, success);
        if (options->events.page_load_handler && document_committed) {
          options->events.page_load_handler(read_text(sender, &ICoreWebView2::get_Source).value_or(""));
        }
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (success != FALSE || !options->recovery.load_failure_handler || FAILED(args->get_WebErrorStatus(&status))) {
          return S_OK;
        }
        const std::optional<LoadError> error = load_error_of(status);
        if (!error) {
          return S_OK;
        }
        // The address the navigation was going to, as its last start or redirect hop named it.
        // Not the view's: a failed navigation committed nothing, so that can still be the document
        // before it (the offline page's about:blank, whose failed retry must show it again). Only
        // for a navigation whose start was never seen is the view's all there is.
        if (!started) {
          started = read_text(sender, &ICoreWebView2::get_Source);
        }
        carry_out(sender, options->recovery.load_failure_handler(started.value_or(""), *error, document_committed));
        return S_OK;
      });
  if (auto added = subscriptions.add(view, &ICoreWebView2::add_NavigationStarting,
                                     &ICoreWebView2::remove_NavigationStarting, starting, "add_NavigationStarting");
      !added) {
    return added;
  }
  return subscriptions.add(view, &ICoreWebView2::add_NavigationCompleted, &ICoreWebView2::remove_NavigationCompleted,
                           completed, "add_NavigationCompleted");
}

}  // namespace zelk::win32

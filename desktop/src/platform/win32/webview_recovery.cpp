// When the page cannot go on, on the Windows web view control: the cause of a failed main-frame
// navigation in the core's terms, what the view does with the core's answer, and the documents
// that navigations commit. NavigationCompleted comes once for every top-level navigation, the
// program's own NavigateToString documents and cancelled navigations included, never for a
// frame's.
//
// A navigation whose answer is a download commits nothing: the control raises DownloadStarting,
// keeps the document shown and completes the navigation as failed. The download is told to the
// core as a load that became a download (the offline page's way back must not end there), and the
// navigation's failure is not told at all, whatever status the control gives it.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// A navigation under way: the address of its start or last redirect hop, and whether its answer
// turned out to be a download.
struct StartedNavigation {
  std::string uri;
  bool download = false;
};

// The navigations under way, by id; a redirect hop keeps the id and replaces the address. A
// completion takes its entry; should one never come, the entry is forgotten once enough newer
// navigations have started.
class StartedNavigations {
 public:
  void started(UINT64 id, std::string uri) {
    if (const auto found = find(id); found != entries_.end()) {
      found->second.uri = std::move(uri);
      return;
    }
    if (entries_.size() == LIMIT) {
      entries_.pop_front();
    }
    entries_.emplace_back(id, StartedNavigation{std::move(uri)});
  }
  // The download names no navigation: it is the newest one going to the download's address.
  void became_download(std::string_view uri) {
    const auto found =
        std::find_if(entries_.rbegin(), entries_.rend(), [uri](const auto& entry) { return entry.second.uri == uri; });
    if (found != entries_.rend()) {
      found->second.download = true;
    }
  }
  std::optional<StartedNavigation> take(UINT64 id) {
    const auto found = find(id);
    if (found == entries_.end()) {
      return std::nullopt;
    }
    StartedNavigation navigation = std::move(found->second);
    entries_.erase(found);
    return navigation;
  }

 private:
  using Entries = std::deque<std::pair<UINT64, StartedNavigation>>;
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

// Each download the control starts, told to the core's recovery. The control's own handling of
// the download goes on untouched (not handled, not cancelled). A runtime older than the event
// has none to tell.
Result<> connect_downloads(ICoreWebView2* view, const SharedOptions& options,
                           const std::shared_ptr<StartedNavigations>& navigations, Subscriptions& subscriptions) {
  if (!options->recovery.load_failure_handler) {
    return {};
  }
  Com<ICoreWebView2_4> downloading;
  if (FAILED(view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(downloading.put()))) || !downloading) {
    return {};
  }
  auto starting =
      make_handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
          IID_ICoreWebView2DownloadStartingEventHandler,
          [options, navigations](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) {
            if (sender == nullptr || args == nullptr) {
              return E_POINTER;
            }
            Com<ICoreWebView2DownloadOperation> operation;
            std::string uri;
            if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation) {
              uri = read_text(operation.get(), &ICoreWebView2DownloadOperation::get_Uri).value_or("");
            }
            navigations->became_download(uri);
            // The control changes nothing for a download, so either answer is done.
            carry_out(sender, options->recovery.load_failure_handler(uri, LoadError::became_download, false));
            return S_OK;
          });
  return subscriptions.add(downloading.get(), &ICoreWebView2_4::add_DownloadStarting,
                           &ICoreWebView2_4::remove_DownloadStarting, starting, "add_DownloadStarting");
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
        const std::optional<StartedNavigation> navigation =
            SUCCEEDED(args->get_NavigationId(&id)) ? navigations->take(id) : std::nullopt;
        // As on Linux, every committed main-frame document is reported with the view's address,
        // the program's own about:blank documents among them.
        const bool document_committed = committed(args, success);
        if (options->events.page_load_handler && document_committed) {
          options->events.page_load_handler(read_text(sender, &ICoreWebView2::get_Source).value_or(""));
        }
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        if (success != FALSE || !options->recovery.load_failure_handler || (navigation && navigation->download) ||
            FAILED(args->get_WebErrorStatus(&status))) {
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
        const std::optional<std::string> address =
            navigation ? navigation->uri : read_text(sender, &ICoreWebView2::get_Source);
        carry_out(sender, options->recovery.load_failure_handler(address.value_or(""), *error, document_committed));
        return S_OK;
      });
  if (auto added = subscriptions.add(view, &ICoreWebView2::add_NavigationStarting,
                                     &ICoreWebView2::remove_NavigationStarting, starting, "add_NavigationStarting");
      !added) {
    return added;
  }
  if (auto added = subscriptions.add(view, &ICoreWebView2::add_NavigationCompleted,
                                     &ICoreWebView2::remove_NavigationCompleted, completed, "add_NavigationCompleted");
      !added) {
    return added;
  }
  return connect_downloads(view, options, navigations, subscriptions);
}

}  // namespace zelk::win32

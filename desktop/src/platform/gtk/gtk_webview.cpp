// The main window's web view on WebKitGTK.
//
// The navigation hook is applied twice, because the engine's navigation action does not say
// whether it is for the main frame: at the navigation action for every address that is not
// http(s) and for plain top-level actions (a link click, a form submission), and at the
// response of the main frame's main resource, which is authoritative, so that no document the
// hook refuses ever commits in the main frame (redirect hops and script navigations included).
// Whatever the hook allows keeps the engine's default handling (downloads, for instance).
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend.h"
#include "window/page_message.h"

namespace zelk::gtk {
namespace {

constexpr const char* kIpcMessage = "zelk-ipc";

class GtkWebViewProfile final : public WebViewProfile {
 public:
  GtkWebViewProfile(std::filesystem::path dir, GObjectPtr<WebKitWebsiteDataManager> manager,
                    GObjectPtr<WebKitWebContext> context)
      : dir_(std::move(dir)), manager_(std::move(manager)), context_(std::move(context)) {}
  const std::filesystem::path& data_directory() const override { return dir_; }
  WebKitWebContext* context() const { return context_.get(); }

 private:
  std::filesystem::path dir_;
  GObjectPtr<WebKitWebsiteDataManager> manager_;
  GObjectPtr<WebKitWebContext> context_;
};

// The hooks live as long as the web view: they are freed with its signal handlers.
struct Hooks {
  WebViewOptions options;
};

class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(GObjectPtr<WebKitWebView> view) : view_(std::move(view)) {}
  Result<> run_script(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  Result<> navigate(const std::string& url) override {
    webkit_web_view_load_uri(view_.get(), url.c_str());
    return {};
  }

 private:
  GObjectPtr<WebKitWebView> view_;
};

std::string uri_of(WebKitURIRequest* request) {
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

bool is_http_family(const std::string& uri) {
  return g_ascii_strncasecmp(uri.c_str(), "http:", 5) == 0 || g_ascii_strncasecmp(uri.c_str(), "https:", 6) == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = uri_of(webkit_navigation_action_get_request(action));
      const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
      const bool plainly_top_level = kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                     kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
                                     kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
      if ((plainly_top_level || !is_http_family(uri)) && !hooks->options.navigation_hook(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const std::string uri = uri_of(webkit_navigation_action_get_request(action));
      // Ignored after the decision, so the engine never asks for a new web view.
      webkit_policy_decision_ignore(decision);
      hooks->options.new_window_hook(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
        return FALSE;
      }
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const gchar* response_uri = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
      const std::string uri = response_uri != nullptr
                                  ? response_uri
                                  : uri_of(webkit_response_policy_decision_get_request(response_decision));
      if (!hooks->options.navigation_hook(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// A navigation that never got a response (refused, unresolvable, timed out) was never decided
// at the response; the engine would now commit its error page under that address. The hook
// decides it here instead, and for an address it refuses no error page is shown, so the view
// stays on its document. Loads this program stopped, or that were cancelled, are not asked again.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  if (error != nullptr && (error->domain == WEBKIT_POLICY_ERROR ||
                           g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))) {
    return FALSE;
  }
  return hooks->options.navigation_hook(failing_uri != nullptr ? failing_uri : "") ? FALSE : TRUE;
}

// window.open: decided here, and never given a web view, so no window opens.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  hooks->options.new_window_hook(uri_of(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  if (hooks->options.clipboard_read && WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* hooks = static_cast<Hooks*>(data);
  if (g_strcmp0(webkit_user_message_get_name(message), kIpcMessage) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
    return TRUE;
  }
  const gchar* source = nullptr;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(&s&s)", &source, &text);
  deliver_page_message(hooks->options.message_handler, source, text);
  return TRUE;
}

// The web-process extension lives in <prefix>/lib/zelk-desktop beside <prefix>/bin.
std::string extension_directory() {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return {};
  }
  return (executable.parent_path().parent_path() / "lib" / "zelk-desktop").string();
}

}  // namespace

Result<std::unique_ptr<WebViewProfile>> create_profile(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(ErrorCode::io, "cannot create " + dir.string() + ": " + ec.message());
  }
  const std::string data_dir = (dir / "data").string();
  const std::string cache_dir = (dir / "cache").string();
  auto manager = adopt(
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                               data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr)));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Without persistent storage the user would be signed out at every start.
  const std::string cookies = (dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  const std::string extensions = extension_directory();
  if (!extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(context.get(), extensions.c_str());
  }
  return std::make_unique<GtkWebViewProfile>(dir, std::move(manager), std::move(context));
}

Result<std::unique_ptr<WebView>> create_webview(GtkWindow* window, WebViewProfile& profile, WebViewOptions options) {
  auto* gtk_profile = dynamic_cast<GtkWebViewProfile*>(&profile);
  if (gtk_profile == nullptr) {
    return fail(ErrorCode::invalid_input, "the profile was not made by this backend");
  }
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(gtk_profile->context()));
  if (view == nullptr) {
    return fail("cannot create the web view");
  }
  auto owned = retain(view);  // ours until the bridge releases it; the window holds another
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options.developer_tools ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, options.swipe_navigation ? TRUE : FALSE);
  // Script requests for a new window without a user gesture must reach the hook as well.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  const std::string html = std::move(options.html);
  const bool focus = options.focus_on_creation;
  auto* hooks = new Hooks{std::move(options)};
  auto free_hooks = [](gpointer data, GClosure*) { delete static_cast<Hooks*>(data); };
  // The decide-policy connection owns the hooks; the others borrow them for the view's life.
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), hooks, free_hooks,
                        static_cast<GConnectFlags>(0));
  g_signal_connect(view, "create", G_CALLBACK(on_create), hooks);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), hooks);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), hooks);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), hooks);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_html(view, html.c_str(), "about:blank");
  if (focus) {
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  return std::make_unique<GtkWebView>(std::move(owned));
}

}  // namespace zelk::gtk

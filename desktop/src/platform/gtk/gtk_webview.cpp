// The main window's web view on WebKitGTK: its profile, its settings and first document. What its
// pages ask for is handled by one file per concern (webview_handlers.h).
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gui_library.h"
#include "platform/gtk/webview_handlers.h"
#include "shell/threads.h"

namespace zelk::gtk {
namespace {

constexpr const char* OPTIONS_KEY = "zelk-webview-options";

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
  Result<> reload(bool bypass_cache) override {
    if (bypass_cache) {
      webkit_web_view_reload_bypass_cache(view_.get());
    } else {
      webkit_web_view_reload(view_.get());
    }
    return {};
  }
  Result<> go_back() override {
    webkit_web_view_go_back(view_.get());
    return {};
  }
  Result<> go_forward() override {
    webkit_web_view_go_forward(view_.get());
    return {};
  }
  Result<> set_zoom_level(double level) override {
    webkit_web_view_set_zoom_level(view_.get(), level);
    return {};
  }
  Result<> show_find_bar() override {
    gtk::show_find_bar(view_.get());
    return {};
  }
  Result<> print() override {
    gtk::print_page(view_.get());
    return {};
  }
  Result<> set_spell_checking(bool on) override {
    gtk::set_spell_checking(view_.get(), on);
    return {};
  }
  Result<> show_notice(const Notice& notice) override {
    gtk::show_notice(view_.get(), notice);
    return {};
  }
  Result<> copy_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(view_.get()), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    return {};
  }
  std::string address() const override { return shown_uri(view_.get()); }

 private:
  GObjectPtr<WebKitWebView> view_;
};

}  // namespace

WebKitWebView* webview_in(GtkWindow* window) {
  // window > content box > overlay (the find bar's) > view; the downloads' bar follows the overlay.
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window));
  if (content == nullptr || !GTK_IS_BOX(content)) {
    return nullptr;
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(content));
  GtkWidget* overlay = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  GtkWidget* page = overlay != nullptr && GTK_IS_OVERLAY(overlay) ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
  return page != nullptr && WEBKIT_IS_WEB_VIEW(page) ? WEBKIT_WEB_VIEW(page) : nullptr;
}

const WebViewOptions* options_of(WebKitWebView* view) {
  return static_cast<const WebViewOptions*>(g_object_get_data(G_OBJECT(view), OPTIONS_KEY));
}

WebViewFolders webview_folders(const std::filesystem::path& profile_directory, const std::filesystem::path& cache_home,
                               std::string_view app_id) {
  return WebViewFolders{
      .data = profile_directory / "data",
      .cookies = profile_directory / "cookies.sqlite",
      .cache = cache_home / std::string(app_id) / profile_directory.filename(),
      .old_cache = profile_directory / "cache",
  };
}

Result<std::unique_ptr<WebViewProfile>> create_profile(const WebViewFolders& folders,
                                                       const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return fail(ErrorCode::io, "cannot create " + dir.string() + ": " + ec.message());
  }
  // A cache in the data folder, from an earlier version, is never read again: it only takes room
  // in the user's backups. It may be large, so it goes on a thread of its own.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(folders.old_cache, ec))) {
    // Not started, the old cache stays until the next start.
    (void)start_detached_thread([old = folders.old_cache] {
      std::error_code ignored;
      std::filesystem::remove_all(old, ignored);
    });
  }
  const std::string data_dir = folders.data.string();
  const std::string cache_dir = folders.cache.string();
  auto manager = adopt(
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                               data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr)));
  auto context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
  // Without persistent storage the user would be signed out at every start.
  const std::string cookies = folders.cookies.string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context.get()), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  const std::string extensions = web_extensions_dir().string();
  if (!extensions.empty()) {
    webkit_web_context_set_web_extensions_directory(context.get(), extensions.c_str());
  }
  return std::make_unique<GtkWebViewProfile>(dir, std::move(manager), std::move(context));
}

WebViewSupport webview_support() {
  using enum WebViewOption;
  using enum WebViewCommand;
  return {
      .options = {html,
                  clipboard_read,
                  developer_tools,
                  swipe_navigation,
                  focus_on_creation,
                  zoom_level,
                  navigation_hook,
                  new_window_hook,
                  message_handler,
                  in_window,
                  navigation_rules,
                  link_click_hook,
                  permission_handler,
                  permission_state,
                  notification_origins,
                  notification_clicked,
                  title_handler,
                  input_hook,
                  match_count_text,
                  context_menu,
                  dialog_title,
                  load_failure_handler,
                  page_end_handler,
                  page_load_handler,
                  spell_checking,
                  spelling_dictionaries,
                  system_event_handler,
                  notification_shown,
                  document_started},
      .commands = {reload, go_back, go_forward, set_zoom_level, show_find_bar, print, set_spell_checking, show_notice,
                   copy_text, address},
  };
}

Result<std::unique_ptr<WebView>> create_webview(GtkWindow* window, WebViewProfile& profile, WebViewOptions options,
                                                Rendering rendering) {
  auto* gtk_profile = dynamic_cast<GtkWebViewProfile*>(&profile);
  if (gtk_profile == nullptr) {
    return fail(ErrorCode::invalid_input, "the profile was not made by this backend");
  }
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(gtk_profile->context()));
  if (view == nullptr) {
    return fail("cannot create the web view");
  }
  auto owned = retain(view);  // ours until the web view is released; the window holds another
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, options.page.developer_tools ? TRUE : FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings,
                                                              options.navigation.swipe_navigation ? TRUE : FALSE);
  // Script requests for a new window without a user gesture must reach the hook as well.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  if (rendering == Rendering::software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_web_view_set_zoom_level(view, options.page.zoom_level);

  const std::string html = std::move(options.page.html);
  const bool focus = options.page.focus_on_creation;
  // The options live as long as the view; its signal handlers are gone before they are freed.
  auto* owned_options = new WebViewOptions(std::move(options));
  g_object_set_data_full(G_OBJECT(view), OPTIONS_KEY, owned_options,
                         [](gpointer data) { delete static_cast<WebViewOptions*>(data); });
  connect_guests(view);
  connect_navigation(view, *owned_options, profile.data_directory() / "content-rules");
  connect_page_messages(view, *owned_options);
  connect_permissions(view, *owned_options);
  connect_sign_in(view, *owned_options);
  connect_notifications(view, *owned_options);
  connect_title(view, *owned_options);
  connect_shortcuts(view, window, *owned_options);
  connect_context_menu(view, *owned_options);
  connect_script_dialogs(view, *owned_options);
  connect_recovery(view, *owned_options);
  connect_spelling(view, *owned_options);
  connect_media(view);
  connect_system_events(view, *owned_options);
  // The load starts the engine's web process, the longest step of the start-up, so it comes
  // before the rest of the window's widgets are made. It cannot start sooner: the engine offers
  // no prewarming, and the view, as any widget, first needs GTK's settings and theme, which are
  // most of the window's own cost. The handlers cost a few milliseconds; some must be in place
  // before the first document anyway.
  webkit_web_view_load_html(view, html.c_str(), "about:blank");

  // The find bar lies over the page, which keeps its size when the bar shows; the page fills the
  // window above the downloads' bar.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  add_find_bar(view, GTK_OVERLAY(overlay));
  add_notices(view, GTK_OVERLAY(overlay));
  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(content), overlay, TRUE, TRUE, 0);
  connect_downloads(view, GTK_BOX(content));
  gtk_container_add(GTK_CONTAINER(window), content);
  gtk_widget_show(content);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(overlay);
  if (focus) {
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  return std::make_unique<GtkWebView>(std::move(owned));
}

}  // namespace zelk::gtk

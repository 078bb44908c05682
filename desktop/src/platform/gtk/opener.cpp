// The external opener on Linux: the desktop's default handler for the URL's scheme, through GIO.
// The URL goes to the handler verbatim, never through a shell.
//
// The launch carries a launch context from the program's window (GdkAppLaunchContext) with the
// user's last event time, so that the handler's window may come to the front and the launch
// gets its startup notification or activation token, and it leaves out the variables the
// program set in its own environment for itself (launch_environment.h). Looking up the handler
// reads the desktop's files and happens on the opening thread; the launch itself, whose context
// makes GDK calls, is queued to the UI thread and started there without waiting.
//
// An open fails when no handler takes the address, when the launch fails, or when the handler's
// process ends with an error within HANDLER_GRACE of its start: a browser that refuses to run
// does so at once, and that is no open. A handler that lives longer is the user's to end.
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gtk/default_launch.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/launch_environment.h"
#include "shell/opener.h"

namespace zelk {
namespace {

using gtk::adopt;
using gtk::GCharPtr;
using gtk::GErrorPtr;
using gtk::GObjectPtr;

// The handler for the URL as GIO's own default launch finds it: by scheme, else by its file type.
Result<GObjectPtr<GAppInfo>> default_handler(const std::string& url) {
  GCharPtr scheme(g_uri_parse_scheme(url.c_str()));
  if (scheme && scheme.get()[0] != '\0') {
    if (GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.get())) {
      return adopt(info);
    }
  }
  GObjectPtr<GFile> file = adopt(g_file_new_for_uri(url.c_str()));
  GError* raw_error = nullptr;
  if (GAppInfo* info = g_file_query_default_handler(file.get(), nullptr, &raw_error)) {
    return adopt(info);
  }
  GErrorPtr error(raw_error);
  return fail(ErrorCode::not_found, error ? error->message : "no handler");
}

// The window the user works in: the active one, else any visible one.
GtkWindow* user_window() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_is_active(window)) {
      found = window;
      break;
    }
    if (found == nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
    }
  }
  g_list_free(toplevels);
  return found;
}

// The time of the user's last key press or click, which the window manager weighs the new
// window's claim to the front against.
guint32 last_user_time(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    return gdk_x11_display_get_user_time(display);
  }
#endif
  (void)display;  // used on X11 only
  return gtk_get_current_event_time();
}

constexpr std::chrono::milliseconds HANDLER_GRACE{5000};

struct Launch {
  GObjectPtr<GAppInfo> handler;
  std::string url;
  ExternalOpener::OpenFailed failed;  // may be empty
};

// A started handler's process, watched through its grace: its failure is told while it lasts.
struct Watch {
  ExternalOpener::OpenFailed failed;
};

// The handler's process ends: an error while the grace lasts is the open's. The process is
// reaped whenever it ends (it was spawned without being reaped).
void watch_handler(GPid pid, ExternalOpener::OpenFailed failed) {
  auto watch = std::make_shared<Watch>(Watch{std::move(failed)});
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(HANDLER_GRACE.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<Watch>*>(data))->failed = nullptr;
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Watch>(watch), [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid ended, gint status, gpointer data) {
        g_spawn_close_pid(ended);
        auto& held = **static_cast<std::shared_ptr<Watch>*>(data);
        GError* raw_error = nullptr;
        const bool succeeded = g_spawn_check_wait_status(status, &raw_error) != FALSE;
        GErrorPtr error(raw_error);
        if (!succeeded && held.failed) {
          const auto tell = std::exchange(held.failed, nullptr);
          tell(Error{ErrorCode::failed,
                     std::string("the handler ended at once: ") + (error ? error->message : "an error")});
        }
      },
      new std::shared_ptr<Watch>(std::move(watch)),
      [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
}

// Launches a desktop entry's program with its process watched; false when it could not.
bool launch_watched(GDesktopAppInfo* handler, GList* uris, GAppLaunchContext* context,
                    const ExternalOpener::OpenFailed& failed) {
  struct Started {
    std::vector<GPid> pids;
  } started;
  GError* raw_error = nullptr;
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      handler, uris, context, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
      nullptr, [](GDesktopAppInfo*, GPid pid, gpointer data) { static_cast<Started*>(data)->pids.push_back(pid); },
      &started, &raw_error);
  GErrorPtr error(raw_error);
  // A program started through the session bus has no process of ours to watch.
  for (GPid pid : started.pids) {
    watch_handler(pid, failed);
  }
  if (!launched && failed) {
    failed(Error{ErrorCode::failed, error ? error->message : "the handler could not be started"});
  }
  return launched;
}

// On the UI thread.
void launch(Launch& request) {
  GObjectPtr<GAppLaunchContext> context;
  GtkWindow* window = user_window();
  GdkDisplay* display = window != nullptr ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
  if (display != nullptr) {
    GdkAppLaunchContext* from_display = gdk_display_get_app_launch_context(display);
    context = adopt(G_APP_LAUNCH_CONTEXT(from_display));
    if (window != nullptr) {
      gdk_app_launch_context_set_screen(from_display, gtk_window_get_screen(window));
    }
    gdk_app_launch_context_set_timestamp(from_display, last_user_time(display));
  } else {
    context = adopt(g_app_launch_context_new());
  }
  gtk::unset_own_variables(context.get());
  GList uris{};
  uris.data = request.url.data();
  if (G_IS_DESKTOP_APP_INFO(request.handler.get())) {
    // A failure reaches request.failed.
    (void)launch_watched(G_DESKTOP_APP_INFO(request.handler.get()), &uris, context.get(), request.failed);
    return;
  }
  g_app_info_launch_uris_async(
      request.handler.get(), &uris, context.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ExternalOpener::OpenFailed> failed(static_cast<ExternalOpener::OpenFailed*>(data));
        GError* raw_error = nullptr;
        const bool launched = g_app_info_launch_uris_finish(G_APP_INFO(source), result, &raw_error);
        GErrorPtr error(raw_error);
        if (!launched && *failed) {
          (*failed)(Error{ErrorCode::failed, error ? error->message : "the handler could not be started"});
        }
      },
      new ExternalOpener::OpenFailed(request.failed));
}

class GioOpener final : public ExternalOpener {
 public:
  Result<> open_url(const std::string& url) override { return open(url, nullptr); }

  void open_url_reporting(const std::string& url, OpenFailed failed) override {
    if (auto opened = open(url, failed); !opened && failed) {
      failed(opened.error());
    }
  }

 private:
  static Result<> open(const std::string& url, OpenFailed failed) {
    auto handler = default_handler(url);
    if (!handler) {
      return std::unexpected(std::move(handler.error()));
    }
    // After the loop has ended the source never runs, and nothing is launched.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          launch(*static_cast<Launch*>(data));
          return G_SOURCE_REMOVE;
        },
        new Launch{std::move(*handler), url, std::move(failed)},
        [](gpointer data) { delete static_cast<Launch*>(data); });
    return {};
  }
};

}  // namespace

std::shared_ptr<ExternalOpener> create_system_opener() { return std::make_shared<GioOpener>(); }

void gtk::launch_with_default_handler(const std::string& uri) {
  if (auto handler = default_handler(uri)) {
    Launch request{std::move(*handler), uri, nullptr};
    launch(request);
  }
}

}  // namespace zelk

// Downloads of a web view on WebKitGTK, decided by the core's rules (download/download.h): the
// engine writes each download to a temporary file of the program's own, which is moved to its
// name once complete; a bar at the bottom of the window shows every download with its buttons
// (its folder shows in the file manager, file_manager.h), and a desktop notification tells of an
// ended download while the window is in the background.
//
// The engine is never given a destination that the program did not create for that download:
// WebKitGTK deletes its destination when a download fails (an existing file of the same name
// included), and writes to "<destination>.wkdownload" before moving that onto the destination.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "download/download.h"
#include "platform/gtk/default_launch.h"
#include "platform/gtk/desktop_notifier.h"
#include "platform/gtk/file_manager.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/webview_handlers.h"
#include "platform/linux/download_files.h"
#include "shell/services.h"
#include "shell/threads.h"

namespace zelk::gtk {
namespace {

constexpr const char* CONTROLLER_KEY = "zelk-downloads";
constexpr const char* ID_KEY = "zelk-download-id";
constexpr const char* ENGINE_SUFFIX = ".wkdownload";

std::filesystem::path user_download_folder() {
  const gchar* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return download_folder(special != nullptr ? std::optional<std::filesystem::path>(special) : std::nullopt,
                         g_get_home_dir());
}

// In the program's name, as its pages' notifications, and a click brings the window forward;
// without a notification service the bar in the window still shows it.
void send_notification(WebKitWebView* view, const DownloadNotice& notice) {
  // Not shown, the bar still tells.
  (void)notifier_for(view).show({notice.title, notice.body}, [view] { notification_clicked(view); }, {});
}

// The downloads of one view and the bar that shows them; freed with the view.
class Controller {
 public:
  Controller(WebKitWebView* view, GtkBox* content)
      : view_(view), downloads_(user_download_folder(), linux_os::create_download_files(), {ENGINE_SUFFIX}) {
    separator_ = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    bar_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed from the bottom up: the bar under a line that parts it from the page.
    for (GtkWidget* widget : {bar_, separator_}) {
      // The window's show_all must not show an empty bar.
      gtk_widget_set_no_show_all(widget, TRUE);
      gtk_box_pack_end(content, widget, FALSE, FALSE, 0);
    }
  }

  ~Controller() {
    // The program is closing: what is still running is cancelled and its temporary files go.
    for (auto& [id, download] : engine_) {
      g_signal_handlers_disconnect_by_data(download.get(), this);
      webkit_download_cancel(download.get());
      downloads_.end(id, true);
    }
  }

  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  void started(WebKitDownload* download) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), this);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), this);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), this);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), this);
  }

 private:
  struct Row {
    GtkWidget* box = nullptr;
    GtkWidget* label = nullptr;
    GtkWidget* progress = nullptr;
    GtkWidget* buttons = nullptr;
    std::optional<DownloadLine> line;  // as the row shows it
  };

  static std::uint64_t id_of(WebKitDownload* download) {
    return static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(download), ID_KEY)));
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* self = static_cast<Controller*>(data);
    const std::uint64_t id = self->downloads_.start(suggested != nullptr ? suggested : "");
    const Download* started = self->downloads_.find(id);
    if (started->state != Download::State::running) {
      // Its row says why; the engine's download goes without a destination, and without an id
      // its "failed" changes nothing.
      write_error_line(report_line("cannot save a download",
                                   Error{.code = ErrorCode::io, .message = started->name + ": " + started->reason}));
      webkit_download_cancel(download);
      self->ended(id);
      return TRUE;
    }
    g_object_set_data(G_OBJECT(download), ID_KEY, GSIZE_TO_POINTER(static_cast<gsize>(id)));
    self->engine_.emplace(id, retain(download));
    // The destination is the empty file just created for this download alone.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, started->temporary.c_str());
    self->render(id);
    return TRUE;
  }

  static void on_received_data(WebKitDownload* download, guint64, gpointer data) {
    auto* self = static_cast<Controller*>(data);
    const std::uint64_t id = id_of(download);
    if (id == 0) {
      return;
    }
    WebKitURIResponse* response = webkit_download_get_response(download);
    self->downloads_.progress(id, webkit_download_get_received_data_length(download),
                              response != nullptr ? webkit_uri_response_get_content_length(response) : 0);
    self->render(id);
  }

  static void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto* self = static_cast<Controller*>(data);
    const std::uint64_t id = id_of(download);
    if (id == 0) {
      return;
    }
    self->downloads_.end(id, g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER));
    self->ended(id);
  }

  // Also emitted after "failed", for which the core has nothing more to do.
  static void on_finished(WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Controller*>(data);
    const std::uint64_t id = id_of(download);
    if (id == 0) {
      return;
    }
    if (auto done = self->downloads_.finish(id); !done) {
      write_error_line(report_line("cannot save a download", done.error()));
    }
    self->ended(id);
  }

  void ended(std::uint64_t id) {
    if (auto found = engine_.find(id); found != engine_.end()) {
      g_signal_handlers_disconnect_by_data(found->second.get(), this);
      engine_.erase(found);
    }
    render(id);
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    const bool focused = GTK_IS_WINDOW(toplevel) && gtk_window_is_active(GTK_WINDOW(toplevel));
    if (const Download* download = downloads_.find(id)) {
      if (auto notice = notice_for(*download, focused)) {
        send_notification(view_, *notice);
      }
    }
  }

  void act(std::uint64_t id, DownloadLine::Action action) {
    const Download* download = downloads_.find(id);
    if (download == nullptr) {
      return;
    }
    switch (action) {
      case DownloadLine::Action::cancel:
        if (auto found = engine_.find(id); found != engine_.end()) {
          webkit_download_cancel(found->second.get());
        }
        return;
      case DownloadLine::Action::open:
        launch_with_default_handler(file_uri(download->destination));
        return;
      case DownloadLine::Action::show_in_folder:
        show_in_folder(download->destination);
        return;
      case DownloadLine::Action::dismiss:
        downloads_.dismiss(id);
        render(id);
        return;
    }
  }

  // Shows the download's line in its row, and takes away the row of one no longer listed: only
  // the download that changed is redrawn. Rows are kept while their download is listed, so that a
  // button under the pointer stays.
  void render(std::uint64_t id) {
    const Download* download = downloads_.find(id);
    auto found = rows_.find(id);
    if (download == nullptr) {
      if (found != rows_.end()) {
        gtk_widget_destroy(found->second.box);
        rows_.erase(found);
      }
    } else {
      if (found == rows_.end()) {
        found = rows_.emplace(id, Row{}).first;
        build_row(found->second);
      }
      show_line(found->second, *download);
    }
    const bool any = !rows_.empty();
    gtk_widget_set_visible(separator_, any);
    gtk_widget_set_visible(bar_, any);
  }

  void show_line(Row& row, const Download& download) {
    DownloadLine line = describe(download);
    if (row.line == line) {
      return;  // data that changes nothing the row shows
    }
    gtk_label_set_text(GTK_LABEL(row.label), line.text.c_str());
    gtk_widget_set_visible(row.progress, line.fraction.has_value());
    if (line.fraction) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(row.progress), *line.fraction);
    }
    if (!row.line || row.line->actions != line.actions) {
      set_buttons(row, download.id, line.actions);
    }
    row.line = std::move(line);
  }

  void build_row(Row& row) {
    row.box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    g_object_set(row.box, "margin-start", 10, "margin-end", 10, "margin-top", 4, "margin-bottom", 4, nullptr);
    row.label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(row.label), 0);
    gtk_label_set_ellipsize(GTK_LABEL(row.label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_hexpand(row.label, TRUE);
    row.progress = gtk_progress_bar_new();
    gtk_widget_set_size_request(row.progress, 160, -1);
    gtk_widget_set_valign(row.progress, GTK_ALIGN_CENTER);
    gtk_widget_set_no_show_all(row.progress, TRUE);
    row.buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row.box), row.label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row.box), row.progress, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row.box), row.buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar_), row.box, FALSE, FALSE, 0);
    gtk_widget_show_all(row.box);
  }

  struct ButtonTarget {
    Controller* controller;
    std::uint64_t id;
    DownloadLine::Action action;
  };

  void set_buttons(Row& row, std::uint64_t id, const std::vector<DownloadLine::Action>& actions) {
    gtk_container_foreach(
        GTK_CONTAINER(row.buttons), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
    for (const auto action : actions) {
      GtkWidget* button = gtk_button_new_with_label(std::string(action_label(action)).c_str());
      g_signal_connect_data(
          button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            // GTK holds the button while it emits, so a click may remove the row that holds it.
            const ButtonTarget target = *static_cast<ButtonTarget*>(data);
            target.controller->act(target.id, target.action);
          }),
          new ButtonTarget{this, id, action}, [](gpointer data, GClosure*) { delete static_cast<ButtonTarget*>(data); },
          static_cast<GConnectFlags>(0));
      gtk_box_pack_start(GTK_BOX(row.buttons), button, FALSE, FALSE, 0);
      gtk_widget_show(button);
    }
  }

  WebKitWebView* view_;
  GtkWidget* separator_ = nullptr;
  GtkWidget* bar_ = nullptr;
  Downloads downloads_;
  std::map<std::uint64_t, GObjectPtr<WebKitDownload>> engine_;
  std::map<std::uint64_t, Row> rows_;
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  if (webkit_download_get_web_view(download) != WEBKIT_WEB_VIEW(view)) {
    return;
  }
  // Refused before it has a destination: nothing is written and no row shows.
  WebKitURIRequest* request = webkit_download_get_request(download);
  const gchar* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  if (!admit_as_asked(WEBKIT_WEB_VIEW(view), OpeningKind::download, uri != nullptr ? uri : "")) {
    webkit_download_cancel(download);
    return;
  }
  if (auto* controller = static_cast<Controller*>(g_object_get_data(G_OBJECT(view), CONTROLLER_KEY))) {
    controller->started(download);
  }
  recovery_download_started(WEBKIT_WEB_VIEW(view), uri);
}

}  // namespace

void connect_downloads(WebKitWebView* view, GtkBox* content) {
  auto* controller = new Controller(view, content);
  g_object_set_data_full(G_OBJECT(view), CONTROLLER_KEY, controller,
                         [](gpointer data) { delete static_cast<Controller*>(data); });
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), view,
                          static_cast<GConnectFlags>(0));
}

}  // namespace zelk::gtk

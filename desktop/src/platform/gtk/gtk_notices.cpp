// Notices over the top of the page, in a column at its centre: one row per kind, each a text, a
// button and a close button as the notice asks. A row that has a lifetime goes when it is over,
// unless the pointer is on the row then: it goes once the pointer leaves.
#include <map>
#include <memory>
#include <string>

#include "platform/gtk/webview_handlers.h"

namespace zelk::gtk {
namespace {

constexpr const char* NOTICES_KEY = "zelk-notices";

class Notices {
 public:
  explicit Notices(GtkWidget* column) { g_set_weak_pointer(&column_, column); }
  ~Notices() {
    for (auto& [kind, row] : rows_) {
      forget_timer(*row);
      if (column_ != nullptr) {
        gtk_widget_destroy(row->frame);  // nothing of a row may call back once it is gone
      }
    }
    g_clear_weak_pointer(&column_);
  }
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  void show(const Notice& notice) {
    if (column_ == nullptr) {
      return;
    }
    remove(notice.kind);
    auto row = std::make_unique<Row>();
    row->owner = this;
    row->kind = notice.kind;
    row->pressed = notice.pressed;
    row->lifetime = notice.lifetime;
    build(*row, notice);
    Row& shown = *row;
    rows_[notice.kind] = std::move(row);
    gtk_widget_show(column_);
    start_timer(shown);
  }

 private:
  struct Row {
    Notices* owner = nullptr;
    Notice::Kind kind = Notice::Kind::zoom;
    GtkWidget* frame = nullptr;  // an event box, for the pointer's coming and going
    std::function<void()> pressed;
    std::chrono::milliseconds lifetime{0};
    guint timer = 0;
    bool pointer_inside = false;
  };

  void build(Row& row, const Notice& notice) {
    row.frame = gtk_event_box_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "app-notification");
    GtkWidget* label = gtk_label_new(notice.text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    if (!notice.button_label.empty()) {
      GtkWidget* button = gtk_button_new_with_label(notice.button_label.c_str());
      gtk_widget_set_can_focus(button, FALSE);
      g_signal_connect(button, "clicked", G_CALLBACK(on_pressed), &row);
      gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
    }
    if (notice.closable) {
      GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
      gtk_widget_set_tooltip_text(close, "Close");
      gtk_widget_set_can_focus(close, FALSE);
      gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
      g_signal_connect(close, "clicked", G_CALLBACK(on_closed), &row);
      gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(row.frame), box);
    gtk_widget_add_events(row.frame, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(row.frame, "enter-notify-event", G_CALLBACK(on_crossing), &row);
    g_signal_connect(row.frame, "leave-notify-event", G_CALLBACK(on_crossing), &row);
    gtk_box_pack_start(GTK_BOX(column_), row.frame, FALSE, FALSE, 0);
    gtk_widget_show_all(row.frame);
  }

  void remove(Notice::Kind kind) {
    const auto found = rows_.find(kind);
    if (found == rows_.end()) {
      return;
    }
    std::unique_ptr<Row> row = std::move(found->second);
    rows_.erase(found);
    forget_timer(*row);
    if (column_ != nullptr) {
      gtk_widget_destroy(row->frame);  // its handlers go with it, before the row does
      if (rows_.empty()) {
        gtk_widget_hide(column_);
      }
    }
  }

  void start_timer(Row& row) {
    forget_timer(row);
    if (row.lifetime.count() > 0 && !row.pointer_inside) {
      row.timer = g_timeout_add(static_cast<guint>(row.lifetime.count()), on_lifetime_over, &row);
    }
  }

  static void forget_timer(Row& row) {
    if (row.timer != 0) {
      g_source_remove(row.timer);
      row.timer = 0;
    }
  }

  static gboolean on_lifetime_over(gpointer data) {
    auto& row = *static_cast<Row*>(data);
    row.timer = 0;
    row.owner->remove(row.kind);
    return G_SOURCE_REMOVE;
  }

  static void on_pressed(GtkButton*, gpointer data) {
    // The action may show a notice of this kind, which replaces this row: it runs on a copy.
    const std::function<void()> pressed = static_cast<Row*>(data)->pressed;
    if (pressed) {
      pressed();
    }
  }

  static void on_closed(GtkButton*, gpointer data) {
    auto& row = *static_cast<Row*>(data);
    row.owner->remove(row.kind);
  }

  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
    auto& row = *static_cast<Row*>(data);
    // Crossings into and out of the row's own buttons are no coming or going.
    if (event->detail == GDK_NOTIFY_INFERIOR) {
      return FALSE;
    }
    row.pointer_inside = event->type == GDK_ENTER_NOTIFY;
    if (row.pointer_inside) {
      forget_timer(row);
    } else {
      row.owner->start_timer(row);
    }
    return FALSE;
  }

  GtkWidget* column_ = nullptr;
  std::map<Notice::Kind, std::unique_ptr<Row>> rows_;
};

}  // namespace

void add_notices(WebKitWebView* view, GtkOverlay* overlay) {
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_START);
  gtk_widget_set_no_show_all(column, TRUE);
  gtk_overlay_add_overlay(overlay, column);
  g_object_set_data_full(G_OBJECT(view), NOTICES_KEY, new Notices(column),
                         [](gpointer data) { delete static_cast<Notices*>(data); });
}

void show_notice(WebKitWebView* view, const Notice& notice) {
  if (auto* notices = static_cast<Notices*>(g_object_get_data(G_OBJECT(view), NOTICES_KEY))) {
    notices->show(notice);
  }
}

}  // namespace zelk::gtk

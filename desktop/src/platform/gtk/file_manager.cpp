// The desktop's file manager over the session bus (org.freedesktop.FileManager1), with the
// folder's default handler where none answers.
#include "platform/gtk/file_manager.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/default_launch.h"
#include "platform/gtk/gobject_ptr.h"

namespace zelk::gtk {

// Asks the file manager's bus service to show a file, and opens the parent folder instead if that
// call fails. show_in_folder builds the URIs and the arguments; call_session_bus fetches the bus,
// makes the call and reports once, through its BusAnswer, whether a reply came. One heap-allocated
// Call carries the data through both asynchronous steps. A path GLib cannot convert, such as a
// relative one, gives an empty URI.
std::string file_uri(const std::filesystem::path& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? uri.get() : "";
}

namespace {

// The session bus is shared, and held weakly by GIO: each call keeps it until its answer.
using BusAnswer = std::function<void(bool answered)>;
void call_session_bus(const char* name, const char* path, const char* interface, const char* method, GVariant* args,
                      BusAnswer answer) {
  struct Call {
    std::string name, path, interface, method;
    GVariant* args;
    BusAnswer answer;
  };
  // Sinking the floating arguments makes them ours until the bus arrives; the names are copied for
  // the same reason.
  auto* call = new Call{name, path, interface, method, g_variant_ref_sink(args), std::move(answer)};
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Call*>(data);
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus == nullptr) {
          pending->answer(false);
          g_variant_unref(pending->args);
          delete pending;
          return;
        }
        g_dbus_connection_call(
            bus, pending->name.c_str(), pending->path.c_str(), pending->interface.c_str(), pending->method.c_str(),
            pending->args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* reply_result, gpointer call_data) {
              std::unique_ptr<Call> done(static_cast<Call*>(call_data));
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), reply_result, nullptr);
              if (reply != nullptr) {
                g_variant_unref(reply);
              }
              done->answer(reply != nullptr);
              g_object_unref(source);  // the reference taken with the bus
            },
            pending);
        // The connection holds its own reference by now. Call is still alive, because its answer
        // arrives only from a later turn of the main loop.
        g_variant_unref(pending->args);
      },
      call);
}

}  // namespace

void show_in_folder(const std::filesystem::path& file) {
  const std::string item = file_uri(file);
  // The array needs its closing null; g_variant_new copies the strings, so these locals may go
  // before the call is sent.
  const gchar* items[] = {item.c_str(), nullptr};
  // For /tmp/a.txt the service receives the URI of that file, while the fallback holds the URI of
  // /tmp.
  call_session_bus("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                   "ShowItems", g_variant_new("(^ass)", items, ""),
                   [folder = file_uri(file.parent_path())](bool answered) {
                     if (!answered) {
                       launch_with_default_handler(folder);
                     }
                   });
}

}  // namespace zelk::gtk

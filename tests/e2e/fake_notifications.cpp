// A stand-in for the desktop's notification service on a test's own session bus. It records
// every notification it is asked to show (its app name, icon, texts, actions and hints) and
// every one it is asked to close, one JSON line each, and on its standard input acts as a
// notification daemon does for a notification ID: "click ID" reports a click on its body,
// "dismiss ID" and "expire ID" its end by the user or by its time running out. A close asked
// for by the program is reported as a daemon reports it, too.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this description before on_call sees them, so the argument
// types here must match the format strings used there for unpacking and replying.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

struct Service {
  FILE* log = nullptr;
  GDBusConnection* bus = nullptr;
  // Starts at 1 because a `replaces` of 0 means a new notification, so 0 cannot serve as an ID.
  guint32 next_id = 1;
};

// These travel as the second argument of NotificationClosed, so the numbers are part of the
// protocol and cannot be renumbered.
constexpr guint32 EXPIRED = 1;
constexpr guint32 DISMISSED = 2;
constexpr guint32 CLOSED_BY_CALL = 3;

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p != '\0'; ++p) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be taken for a control
    // character below.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A hint's value as JSON: texts, flags and numbers as they are, anything else (image data) by type.
std::string json_value(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    return json_string(g_variant_get_string(value, nullptr));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    return g_variant_get_boolean(value) ? "true" : "false";
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) {
    return std::to_string(g_variant_get_byte(value));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) {
    return std::to_string(g_variant_get_int32(value));
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    return std::to_string(g_variant_get_uint32(value));
  }
  // Doubles and 64-bit integers end here too, as "(d)" and "(x)".
  return json_string((std::string("(") + g_variant_get_type_string(value) + ")").c_str());
}

void emit_closed(const Service& service, guint32 id, guint32 reason) {
  g_dbus_connection_emit_signal(service.bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "NotificationClosed", g_variant_new("(uu)", id, reason), nullptr);
  // Waits until the signal has been written out, so that the answer on_input prints afterwards is
  // not ahead of it.
  g_dbus_connection_flush_sync(service.bus, nullptr, nullptr);
}

void log_line(const Service& service, const std::string& line) {
  std::fputs((line + "\n").c_str(), service.log);
  // Without the flush a line could sit in the buffer while a test already looks for it in the
  // file.
  std::fflush(service.log);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* service = static_cast<Service*>(data);
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "zelk-tests", "1", "1.2"));
  } else if (g_strcmp0(method, "CloseNotification") == 0) {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    // Logged before the reply, as in Notify: once the caller has its answer, the line is in the
    // file.
    log_line(*service, "{\"close\":" + std::to_string(id) + "}");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // IDs are not tracked, so closing one that was never given out is logged and signalled all the
    // same.
    emit_closed(*service, id, CLOSED_BY_CALL);
  } else if (g_strcmp0(method, "Notify") == 0) {
    const gchar* app = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // The "&s" strings point into `parameters` and are not freed; the actions iterator and the
    // hints are owned here and released below. The borrowed strings are used only before the
    // reply, which gives up the invocation that holds them.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    // A replacement keeps its ID and uses up no new one: after two new notifications, 1 and 2, one
    // that replaces 1 is again 1, and the next new one is 3. In the log a replacement shows only
    // as a repeated ID.
    const guint32 id = replaces != 0 ? replaces : service->next_id++;
    std::string line = "{\"id\":" + std::to_string(id) + ",\"app\":" + json_string(app) +
                       ",\"icon\":" + json_string(icon) + ",\"summary\":" + json_string(summary) +
                       ",\"body\":" + json_string(body) + ",\"timeout\":" + std::to_string(timeout) + ",\"actions\":[";
    const gchar* action = nullptr;
    bool first = true;
    while (g_variant_iter_next(actions, "&s", &action)) {
      line += (first ? "" : ",") + json_string(action);
      first = false;
    }
    line += "],\"hints\":{";
    GVariantIter hint_iter;
    g_variant_iter_init(&hint_iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    first = true;
    // Each round hands over a new reference to the value, released at the end of the round, while
    // the key is borrowed.
    while (g_variant_iter_next(&hint_iter, "{&sv}", &key, &value)) {
      line += (first ? "" : ",") + json_string(key) + ":" + json_value(value);
      first = false;
      g_variant_unref(value);
    }
    line += "}}";
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    log_line(*service, line);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* service = static_cast<Service*>(data);
  gchar* line = nullptr;
  // The end of the input ends the process, so the service does not outlive the test that holds the
  // other end of the pipe.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    std::exit(0);
  }
  guint id = 0;
  // "click 3" emits ActionInvoked with 3 and "default", the key that means the body rather than a
  // button. No NotificationClosed follows; a test that wants one sends "dismiss 3" as well. A line
  // that matches no command gets no answer.
  if (std::sscanf(line, "click %u", &id) == 1) {
    g_dbus_connection_emit_signal(service->bus, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_flush_sync(service->bus, nullptr, nullptr);
    std::puts("clicked");
  } else if (std::sscanf(line, "dismiss %u", &id) == 1) {
    emit_closed(*service, id, DISMISSED);
    std::puts("dismissed");
  } else if (std::sscanf(line, "expire %u", &id) == 1) {
    emit_closed(*service, id, EXPIRED);
    std::puts("expired");
  }
  // Output to a pipe is buffered in blocks, so a test waiting for the answer would hang without
  // this.
  std::fflush(stdout);
  g_free(line);
  // TRUE keeps the watch installed for the next line.
  return TRUE;
}

}  // namespace

// The exit status tells the failures apart: 2 for wrong usage, 1 when the log or the bus cannot be
// opened, 3 when the bus name is not held.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  Service service;
  // Appending keeps the entries of an earlier run on the same log.
  service.log = std::fopen(argv[1], "a");
  GError* error = nullptr;
  service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (service.log == nullptr || service.bus == nullptr) {
    // `error` is set only by the bus; if just the log failed to open, its path is printed instead.
    std::fprintf(stderr, "cannot start: %s\n", error != nullptr ? error->message : argv[1]);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so a client that finds the name owned also finds the
  // object behind it.
  g_dbus_connection_register_object(service.bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                    &service, nullptr, nullptr);
  // "ready" is printed only once the name is owned, which is when calls by that name arrive here.
  // The second callback runs both when the name is lost later and when another service already has
  // it.
  g_bus_own_name_on_connection(
      service.bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(3); }, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP also wakes on_input when the writer closes the pipe without sending more.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &service);
  // Nothing keeps the loop's pointer, so it is never quit: the process ends through std::exit in a
  // callback, and `service` on this stack stays valid for all of them.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

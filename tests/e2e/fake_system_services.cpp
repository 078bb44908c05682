// Stand-ins for the login manager and the network manager on a test's own system bus. On its
// standard input it takes one command a line, and answers each with "done COMMAND" once the bus
// has the signals:
//   resume          PrepareForSleep(false), as the login manager says when the machine woke
//   sleep           PrepareForSleep(true)
//   spoof           PrepareForSleep(false) from another peer of the bus, sent to every other peer
//   network up      the network manager's state becomes "connected globally", full connectivity
//   network down    "disconnected", no connectivity
// It prints "ready" once it owns both names.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Serves two bus objects and turns input lines into signals, all driven by one GLib main loop.
// main opens two connections, registers the objects on the first, asks for their names and then
// starts the loop, which calls back for property reads, name changes and input. The callbacks
// share one Services, kept in main's frame. A command updates that state or emits a signal, both
// connections are flushed, and only then is the answer printed.
constexpr const char* kLogin = R"XML(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
</node>)XML";

constexpr const char* kNetwork = R"XML(
<node>
  <interface name="org.freedesktop.NetworkManager">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <property name="Metered" type="u" access="read"/>
    <property name="NetworkingEnabled" type="b" access="read"/>
  </interface>
</node>)XML";

constexpr guint32 NM_STATE_DISCONNECTED = 20;
constexpr guint32 NM_STATE_CONNECTED_GLOBAL = 70;
constexpr guint32 NM_CONNECTIVITY_NONE = 1;
constexpr guint32 NM_CONNECTIVITY_FULL = 4;
constexpr guint32 NM_METERED_NO = 4;

// main hands out the address of its one instance as callback data, so it must outlive the loop. It
// starts as connected: a client that reads before any command gets State 70 and Connectivity 4.
struct Services {
  GDBusConnection* bus = nullptr;
  GDBusConnection* other = nullptr;  // another peer, without either name
  guint32 state = NM_STATE_CONNECTED_GLOBAL;
  guint32 connectivity = NM_CONNECTIVITY_FULL;
  int owned = 0;
};

// GDBus checks the name against the registered XML before it calls this, so a property added there
// needs a branch here too. It takes over the returned value. Only State and Connectivity follow
// the commands.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer data) {
  const auto* services = static_cast<const Services*>(data);
  const std::string property = name;
  if (property == "State") {
    return g_variant_new_uint32(services->state);
  }
  if (property == "Connectivity") {
    return g_variant_new_uint32(services->connectivity);
  }
  if (property == "Metered") {
    return g_variant_new_uint32(NM_METERED_NO);
  }
  if (property == "NetworkingEnabled") {
    return g_variant_new_boolean(TRUE);
  }
  // A null answer has to come with an error set, which GDBus sends back to the caller.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

// With a null `to` the signal is broadcast to the peers that subscribed to it; with a unique name
// the bus hands it to that peer alone, which spoof relies on.
void prepare_for_sleep(GDBusConnection* from, const gchar* to, gboolean sleeping) {
  g_dbus_connection_emit_signal(from, to, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", sleeping), nullptr);
}

// The signal as any peer could send it: straight to each connection but the bus's and our own.
void spoof(Services& services) {
  GVariant* names = g_dbus_connection_call_sync(services.other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (names == nullptr) {
    return;
  }
  GVariantIter* iter = nullptr;
  g_variant_get(names, "(as)", &iter);
  const gchar* name = nullptr;
  const std::string own = g_dbus_connection_get_unique_name(services.bus);
  const std::string other = g_dbus_connection_get_unique_name(services.other);
  // `&s` lends a pointer into `names`, so `name` is not freed and `names` must live until the loop
  // ends.
  while (g_variant_iter_next(iter, "&s", &name)) {
    // Unique names start with a colon. If the bus lists org.freedesktop.login1, :1.0 (`bus`), :1.1
    // (`other`) and :1.2, only :1.2 gets the signal, and only once, however many well-known names
    // it owns.
    if (name[0] == ':' && own != name && other != name) {
      prepare_for_sleep(services.other, name, FALSE);
    }
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  // The bus answers this only after it has passed the signals on, so a command given after
  // "done spoof" reaches each peer after them.
  GVariant* id = g_dbus_connection_call_sync(services.other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (id != nullptr) {
    g_variant_unref(id);
  }
}

// The state is stored before the signal goes out, so a client that reads a property on hearing it
// gets the same values. "network down" sends State 20 and Connectivity 1; repeating a command
// sends its signal again.
void set_network(Services& services, bool up) {
  services.state = up ? NM_STATE_CONNECTED_GLOBAL : NM_STATE_DISCONNECTED;
  services.connectivity = up ? NM_CONNECTIVITY_FULL : NM_CONNECTIVITY_NONE;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "State", g_variant_new_uint32(services.state));
  g_variant_builder_add(&changed, "{sv}", "Connectivity", g_variant_new_uint32(services.connectivity));
  // g_variant_new consumes the builder, so `changed` needs no clearing. The null stands for an
  // empty list of invalidated properties, as the new values are in the signal itself.
  g_dbus_connection_emit_signal(
      services.bus, nullptr, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager", &changed, nullptr), nullptr);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& services = *static_cast<Services*>(data);
  gchar* raw = nullptr;
  // The end of the input counts as a normal stop: a test can close the pipe to end the program
  // with status 0.
  if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    std::exit(0);
  }
  std::string line = raw;
  g_free(raw);
  // The line comes with its terminator. "sleep\r\n" becomes "sleep", which the exact comparisons
  // below and the one-line answer need.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  if (line == "resume" || line == "sleep") {
    prepare_for_sleep(services.bus, nullptr, line == "sleep");
  } else if (line == "spoof") {
    spoof(services);
  } else if (line == "network up" || line == "network down") {
    set_network(services, line == "network up");
  } else {
    std::fprintf(stderr, "unknown command: %s\n", line.c_str());
    std::exit(2);
  }
  // Emitting only queues a message. Both connections are flushed because spoof sends from `other`
  // and the remaining commands from `bus`.
  g_dbus_connection_flush_sync(services.bus, nullptr, nullptr);
  g_dbus_connection_flush_sync(services.other, nullptr, nullptr);
  std::printf("done %s\n", line.c_str());
  std::fflush(stdout);
  // TRUE keeps the watch installed for the next command.
  return TRUE;
}

void register_object(Services& services, const char* xml, const char* path, const GDBusInterfaceVTable* vtable) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // Only the first interface of the XML is registered. The registration holds its own reference to
  // it, so the node can be released right after.
  g_dbus_connection_register_object(services.bus, path, node->interfaces[0], vtable, &services, nullptr, nullptr);
  g_dbus_node_info_unref(node);
}

void own(Services& services, const char* name) {
  // The last callback runs when the name is already taken or is lost later, and ends the program
  // with status 3.
  g_bus_own_name_on_connection(
      services.bus, name, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        // Both calls of own count into the same field, so the second name to arrive prints the
        // line, whichever it is.
        if (++static_cast<Services*>(data)->owned == 2) {
          std::puts("ready");
          std::fflush(stdout);
        }
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(3); }, &services, nullptr);
}

}  // namespace

int main() {
  Services services;
  GError* error = nullptr;
  services.bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  const gchar* address = g_getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (services.bus != nullptr && address != nullptr) {
    // g_bus_get_sync would return the shared first connection again, so the second peer is opened
    // by address. The message bus flag makes it register with the bus and receive the unique name
    // that spoof compares.
    services.other = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (services.bus == nullptr || services.other == nullptr) {
    std::fprintf(stderr, "cannot start: %s\n", error != nullptr ? error->message : "no DBUS_SYSTEM_BUS_ADDRESS");
    return 1;
  }
  static const GDBusInterfaceVTable no_calls = {nullptr, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable properties = {nullptr, get_property, nullptr, {}};
  // The objects come before the names: a client that reacts to a name's appearance then finds its
  // object in place.
  register_object(services, kLogin, "/org/freedesktop/login1", &no_calls);
  register_object(services, kNetwork, "/org/freedesktop/NetworkManager", &properties);
  own(services, "org.freedesktop.login1");
  own(services, "org.freedesktop.NetworkManager");
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP wakes on_input when the writer closes the pipe, even with nothing left to read.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &services);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// The bus is reached asynchronously, and once: the service's capabilities are asked first (a
// service that reads markup in bodies says "body-markup"), and the notices shown meanwhile wait
// for the answer. Every answer from the bus finds the notifier through a weak reference, so a
// notifier that went before its answers leaves nothing behind.
#include "platform/gtk/desktop_notifier.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/gtk/gobject_ptr.h"

namespace zelk::gtk {
namespace {

// Shows notices through asynchronous bus calls and routes the service's signals back to the
// callers' callbacks. show numbers a notice and stores its callbacks in entries; before the
// capabilities are known the notice itself queues in waiting, afterwards notify sends it at once.
// The answer to Notify brings the service's own number, and by_service_id then leads from that
// number back to the entry, which is how on_action and on_closed find their callbacks. An entry
// goes when the notice is closed, fails or is withdrawn. No lock guards this state, so calls and
// bus answers belong on one thread.
constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
constexpr const char* NOTIFIER_KEY = "zelk-desktop-notifier";
// The click on the body; a service shows its label, if at all, in a menu.
constexpr const char* DEFAULT_ACTION = "default";
constexpr const char* DEFAULT_ACTION_LABEL = "Open";
// In milliseconds, for GetCapabilities and Notify: a service silent for 10 s yields a null reply,
// which is handled like an error.
constexpr int CALL_TIMEOUT_MS = 10000;

}  // namespace

// Must be owned by a shared_ptr, since connect, subscribe and notify take weak references to it
// through shared_from_this.
struct DesktopNotifier::State : std::enable_shared_from_this<State> {
  struct Entry {
    guint32 service_id = 0;  // 0 until the service answered
    bool withdrawn = false;  // before the service answered
    Clicked clicked;
    Closed closed;
  };
  struct Waiting {
    std::uint64_t id;
    Notice notice;
  };

  GDBusConnection* bus = nullptr;  // referenced
  // Set from g_bus_get until its answer, so that several early notices start only one connection
  // attempt.
  bool connecting = false;
  bool ready = false;   // the capabilities are known
  bool markup = false;  // the service reads markup in bodies
  guint action_signal = 0;
  guint closed_signal = 0;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Entry> entries;
  // Holds only numbers of notices on display, each with a matching entry in entries. Both maps
  // must change together, because on_action looks the entry up with at(), which throws when it is
  // absent.
  std::map<guint32, std::uint64_t> by_service_id;
  std::vector<Waiting> waiting;

  ~State() {
    if (bus == nullptr) {
      return;
    }
    // Only notices the service has answered for can be closed here. One whose Notify is still in
    // flight is closed by that call's own answer, which finds the weak reference expired.
    for (const auto& [id, entry] : entries) {
      if (entry.service_id != 0) {
        close_on_service(entry.service_id);
      }
    }
    g_dbus_connection_signal_unsubscribe(bus, action_signal);
    g_dbus_connection_signal_unsubscribe(bus, closed_signal);
    // The program may be ending: the withdrawals leave before it does.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }

  using Weak = std::weak_ptr<State>;
  // A C callback carries a single pointer, so the weak reference travels on the heap; the callback
  // that receives it must delete it.
  static Weak* weak_copy(const std::shared_ptr<State>& state) { return new Weak(state); }
  static void free_weak(gpointer data) { delete static_cast<Weak*>(data); }

  // Does nothing while an attempt runs or once the bus is held. After a failed attempt both
  // conditions are clear again, so the next show tries anew.
  void connect() {
    if (connecting || bus != nullptr) {
      return;
    }
    connecting = true;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GDBusConnection* connection = g_bus_get_finish(result, nullptr);
          // The lock also keeps the state alive through the call, even if a Closed callback
          // destroys the notifier.
          if (auto self = weak->lock()) {
            self->connected(connection);
          } else if (connection != nullptr) {
            g_object_unref(connection);
          }
        },
        weak_copy(shared_from_this()));
  }

  // Takes over the caller's reference to the connection; null means that the bus could not be
  // reached, and ends every waiting notice.
  void connected(GDBusConnection* connection) {
    connecting = false;
    if (connection == nullptr) {
      fail_waiting();
      return;
    }
    bus = connection;
    // Subscribed before the first Notify is sent, so that no click or close of a notice can be
    // missed.
    action_signal = subscribe("ActionInvoked", &State::on_action);
    closed_signal = subscribe("NotificationClosed", &State::on_closed);
    g_dbus_connection_call(
        bus, SERVICE, PATH, INTERFACE, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        CALL_TIMEOUT_MS, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Weak> weak(static_cast<Weak*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          // Stays false when the call fails, so bodies then go out unescaped, as plain text.
          bool reads_markup = false;
          if (reply != nullptr) {
            GVariantIter* capabilities = nullptr;
            g_variant_get(reply, "(as)", &capabilities);
            const gchar* capability = nullptr;
            while (g_variant_iter_next(capabilities, "&s", &capability)) {
              reads_markup = reads_markup || g_strcmp0(capability, "body-markup") == 0;
            }
            g_variant_iter_free(capabilities);
            g_variant_unref(reply);
          }
          if (auto self = weak->lock()) {
            self->capabilities_known(reads_markup);
          }
        },
        weak_copy(shared_from_this()));
  }

  // Binds a signal of the service to a member function. GDBus owns the Subscription and frees it
  // through the last argument once the signal is unsubscribed.
  guint subscribe(const char* member, void (State::*handler)(GVariant*)) {
    struct Subscription {
      Weak state;
      void (State::*handler)(GVariant*);
    };
    return g_dbus_connection_signal_subscribe(
        bus, SERVICE, INTERFACE, member, PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          const auto* subscription = static_cast<Subscription*>(data);
          if (auto self = subscription->state.lock()) {
            ((*self).*(subscription->handler))(parameters);
          }
        },
        new Subscription{shared_from_this(), handler}, [](gpointer data) { delete static_cast<Subscription*>(data); });
  }

  // Even a service that did not answer the question is asked to show them: its answer tells.
  void capabilities_known(bool reads_markup) {
    ready = true;
    markup = reads_markup;
    // The queue is emptied before the loop, and ready is already set, so later notices bypass it.
    for (auto& notice : std::exchange(waiting, {})) {
      notify(notice.id, notice.notice);
    }
  }

  void fail_waiting() {
    // A Closed callback may call show, which appends to waiting; looping over the detached list
    // keeps that safe and leaves the new notice for the next attempt.
    for (const auto& notice : std::exchange(waiting, {})) {
      ended(notice.id);
    }
  }

  void notify(std::uint64_t id, const Notice& notice) {
    const gchar* app_name = g_get_application_name();
    const gchar* app_id = g_get_prgname();
    // With markup, "Q&A" is sent as "Q&amp;A" and reads as typed; without it, the same escaping
    // would show up as literal text.
    const GCharPtr escaped(markup ? g_markup_escape_text(notice.body.c_str(), -1) : g_strdup(notice.body.c_str()));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are a flat list of pairs, key first and label second.
    g_variant_builder_add(&actions, "s", DEFAULT_ACTION);
    g_variant_builder_add(&actions, "s", DEFAULT_ACTION_LABEL);
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id != nullptr ? app_id : ""));
    struct Call {
      Weak state;
      std::uint64_t id;
    };
    // The 0 replaces no earlier notification and the -1 leaves the display time to the service.
    // g_variant_new consumes both builders, so they need no clearing.
    g_dbus_connection_call(
        bus, SERVICE, PATH, INTERFACE, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name != nullptr ? app_name : "", 0U, app_id != nullptr ? app_id : "",
                      notice.title.c_str(), escaped.get(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Call> call(static_cast<Call*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          // Stays 0 when the call fails, which shown takes as "not displayed".
          guint32 service_id = 0;
          if (reply != nullptr) {
            g_variant_get(reply, "(u)", &service_id);
            g_variant_unref(reply);
          }
          if (auto self = call->state.lock()) {
            self->shown(call->id, service_id);
          } else if (service_id != 0) {
            // The notifier went while the service showed it.
            g_dbus_connection_call(G_DBUS_CONNECTION(source), SERVICE, PATH, INTERFACE, "CloseNotification",
                                   g_variant_new("(u)", service_id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                   nullptr, nullptr);
          }
        },
        new Call{shared_from_this(), id});
  }

  // Settles an entry once Notify is answered. If notice 1 gets service number 42, entry 1 stores
  // 42 and by_service_id maps 42 to 1, so a later signal for 42 reaches the callbacks of notice 1.
  void shown(std::uint64_t id, guint32 service_id) {
    const auto found = entries.find(id);
    if (found == entries.end()) {
      return;
    }
    if (service_id == 0) {
      ended(id);
    } else if (found->second.withdrawn) {
      // The withdraw came before there was a number to close, so it is carried out now.
      close_on_service(service_id);
      entries.erase(found);
    } else {
      found->second.service_id = service_id;
      by_service_id[service_id] = id;
    }
  }

  // Needs a connected bus. Without a callback no answer is awaited, so a failure goes unnoticed.
  void close_on_service(guint32 service_id) const {
    g_dbus_connection_call(bus, SERVICE, PATH, INTERFACE, "CloseNotification", g_variant_new("(u)", service_id),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Taken out before it is told: what it does may withdraw it, or show another.
  void ended(std::uint64_t id) {
    const auto found = entries.find(id);
    if (found == entries.end()) {
      return;
    }
    Closed closed = std::move(found->second.closed);
    // For a notice never displayed the number is 0, which is never a key here, so nothing is
    // erased.
    by_service_id.erase(found->second.service_id);
    entries.erase(found);
    if (closed) {
      closed();
    }
  }

  // The signal may concern another program's notification, so unknown numbers are ignored, as are
  // actions other than the default one. A click leaves the entry in place; only a close or a
  // withdraw removes it.
  void on_action(GVariant* parameters) {
    guint32 service_id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &service_id, &action);
    const auto found = by_service_id.find(service_id);
    if (found == by_service_id.end() || g_strcmp0(action, DEFAULT_ACTION) != 0) {
      return;
    }
    // A copy: the click may withdraw it.
    const Clicked clicked = entries.at(found->second).clicked;
    if (clicked) {
      clicked();
    }
  }

  void on_closed(GVariant* parameters) {
    guint32 service_id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &service_id, &reason);
    if (const auto found = by_service_id.find(service_id); found != by_service_id.end()) {
      // The id is passed by value, which matters because ended erases the very map element it was
      // read from.
      ended(found->second);
    }
  }
};

DesktopNotifier::DesktopNotifier() : state_(std::make_shared<State>()) {}

// Drops the lasting reference to the state, whose destructor withdraws what is still shown; a
// callback in progress delays that until it returns.
DesktopNotifier::~DesktopNotifier() = default;

std::uint64_t DesktopNotifier::show(Notice notice, Clicked clicked, Closed closed) {
  const std::uint64_t id = state_->next_id++;
  // Stored before anything is sent, since each later step looks the notice up by id.
  state_->entries[id] = State::Entry{0, false, std::move(clicked), std::move(closed)};
  if (state_->ready) {
    state_->notify(id, notice);
  } else {
    state_->waiting.push_back({id, std::move(notice)});
    state_->connect();
  }
  return id;
}

// What happens depends on how far the notice got: on display, it is closed; still queued, it is
// dropped unsent; sent but unanswered, it is only marked. An unknown or finished id is ignored.
void DesktopNotifier::withdraw(std::uint64_t id) {
  const auto found = state_->entries.find(id);
  if (found == state_->entries.end()) {
    return;
  }
  if (found->second.service_id != 0) {
    state_->close_on_service(found->second.service_id);
    // Forgotten at once, so the NotificationClosed signal that follows finds no entry and Closed
    // is not called.
    state_->by_service_id.erase(found->second.service_id);
    state_->entries.erase(found);
  } else if (std::erase_if(state_->waiting, [id](const State::Waiting& waiting) { return waiting.id == id; }) > 0) {
    state_->entries.erase(found);
  } else {
    found->second.withdrawn = true;  // the service is showing it: closed once it answers
  }
}

// The view owns the notifier, so the reference must not be kept beyond the view's life.
DesktopNotifier& notifier_for(WebKitWebView* view) {
  if (DesktopNotifier* existing = existing_notifier(view)) {
    return *existing;
  }
  auto* made = new DesktopNotifier();
  g_object_set_data_full(G_OBJECT(view), NOTIFIER_KEY, made,
                         [](gpointer data) { delete static_cast<DesktopNotifier*>(data); });
  return *made;
}

DesktopNotifier* existing_notifier(WebKitWebView* view) {
  return static_cast<DesktopNotifier*>(g_object_get_data(G_OBJECT(view), NOTIFIER_KEY));
}

}  // namespace zelk::gtk

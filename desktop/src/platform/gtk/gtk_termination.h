// The session's requests to end the program, taken on the GTK main loop.
#pragma once

#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>
#include <utility>

namespace zelk::gtk {

// SIGTERM, SIGINT and SIGHUP, taken on the main loop while it runs. The first one gives all three
// back their default action before it asks for the close, so that another one while the program
// closes ends it at once.
class TerminationSignals {
 public:
  explicit TerminationSignals(std::move_only_function<void()> on_request) : on_request_(std::move(on_request)) {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
      ids_[i] = g_unix_signal_add(SIGNALS[i], &TerminationSignals::on_signal, this);
    }
  }
  ~TerminationSignals() { remove(); }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static constexpr std::array<int, 3> SIGNALS = {SIGTERM, SIGINT, SIGHUP};

  static gboolean on_signal(gpointer data) {
    auto* self = static_cast<TerminationSignals*>(data);
    // GLib restores a signal's default action when its last source goes.
    self->remove();
    self->on_request_();
    return G_SOURCE_REMOVE;
  }

  void remove() {
    for (guint& id : ids_) {
      if (id != 0) {
        g_source_remove(std::exchange(id, 0));
      }
    }
  }

  std::move_only_function<void()> on_request_;
  std::array<guint, SIGNALS.size()> ids_{};
};

}  // namespace zelk::gtk

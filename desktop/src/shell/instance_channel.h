// The instance channel, which each platform backend implements: the instance lock, the look-up
// of the running copy, one hand-over message and serving them, and the launcher's activation
// token that a later copy passes on. The single-instance protocol
// (instance/instance.h) runs over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/error.h"

namespace zelk {

enum class InstanceRole {
  first,  // this copy now holds the instance lock
  later,  // another copy holds it
};

// Receives one hand-over message: its kind and its bytes (which may be empty).
using HandoverReceiver = std::function<void(std::uint64_t kind, std::span<const std::uint8_t> bytes)>;

class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;

  // Takes the instance lock named after the application identifier. An error means the lock
  // could be neither taken nor found held. A later copy may call it again, after a hand-over
  // that failed, to take the lock that a vanished copy left free.
  [[nodiscard]] virtual Result<InstanceRole> acquire_lock(std::string_view app_id) = 0;

  // Later copy: one look for the running copy's hand-over endpoint. True when it was found; the
  // next send_handover goes to it.
  [[nodiscard]] virtual bool find_peer() = 0;

  // Later copy: sends one message to the endpoint found and waits for its answer, all within
  // `timeout`.
  [[nodiscard]] virtual Result<> send_handover(std::uint64_t kind, std::span<const std::uint8_t> bytes,
                                               std::chrono::milliseconds timeout) = 0;

  // First copy: opens the hand-over endpoint. From then on each message received reaches
  // `receiver` on the UI thread, between the event loop's other events; the loop never waits
  // for a sender. The receiver must not release the channel.
  [[nodiscard]] virtual Result<> serve(HandoverReceiver receiver) = 0;

  // Closes the endpoint and gives up the lock. Safe to call more than once.
  virtual void release() = 0;

  // Later copy: the token its launcher gave it for bringing a window forward (a desktop's
  // activation token or startup id), or empty. Platforms without such tokens have none.
  [[nodiscard]] virtual std::string launch_activation_token() const { return {}; }
};

// The platform's channel (one per backend).
[[nodiscard]] std::unique_ptr<InstanceChannel> create_system_instance_channel();

// This process's working directory as text, empty when it cannot be determined.
[[nodiscard]] std::string current_working_directory();

}  // namespace zelk

// Single-instance handling: at most one copy of the program runs per user session. A later copy
// hands its working directory and arguments to the running copy and ends with status 0 before
// it creates any window; the running copy passes what it received to its handler (the
// program's opens a link among the arguments, then calls on_second_instance).
//
// The pieces: the hand-over text codec (shared by every platform, so both ends agree byte for
// byte), the instance channel that a platform backend implements (shell/instance_channel.h:
// lock, look-up of the running copy, one hand-over message, serving), and the facility that
// runs the protocol over it.
//
// A later copy that its launcher gave an activation token (the desktop's permission to bring a
// window forward) sends it first, in a message of its own kind, and then the hand-over text; a
// copy that does not know that kind consumes it without a call, so old and new copies still
// hand over to each other. The running copy presents its main window with the token.
//
// Promises: the facility never reports an error. A lock that cannot be taken for a reason other
// than "held by another copy" makes this copy the first one. A later copy whose hand-over found
// no running copy, or lost it, takes the lock if it is free by then and runs as the first copy;
// otherwise it ends whatever happened to its hand-over. The first copy holds its lock until the
// facility is destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/error.h"
#include "shell/facility.h"
#include "shell/instance_channel.h"

namespace zelk {

// ---- Hand-over text -------------------------------------------------------------------------

// Kind of the message this program sends: fields separated by NUL, no terminator.
inline constexpr std::uint64_t HANDOVER_DATA_KIND = 1543;
// Accepted, never sent: the text ends at the first NUL and fields are separated by "|".
inline constexpr std::uint64_t LEGACY_HANDOVER_DATA_KIND = 1542;
// Kind of the message that carries a later copy's activation token, sent before its hand-over.
inline constexpr std::uint64_t ACTIVATION_TOKEN_KIND = 1544;
inline constexpr std::size_t MAX_ACTIVATION_TOKEN_SIZE = 4096;
inline constexpr char HANDOVER_SEPARATOR = '\0';
inline constexpr char LEGACY_HANDOVER_SEPARATOR = '|';

struct Handover {
  std::string cwd;
  std::vector<std::string> args;  // argument 0 first
  friend bool operator==(const Handover&, const Handover&) = default;
};

// The working directory, then for each argument one NUL and the argument. Every field is made
// valid UTF-8 first (invalid sequences become U+FFFD).
[[nodiscard]] std::string encode_handover_text(std::string_view cwd, std::span<const std::string> args);

// What a received message carries, or nothing for a kind other than the two above. Null data
// counts as an empty text, whatever `size` says; n separators give n+1 pieces, the first being
// the working directory.
[[nodiscard]] std::optional<Handover> decode_handover(std::uint64_t kind, const std::uint8_t* data, std::size_t size);

// The token a message of ACTIVATION_TOKEN_KIND carries, or nothing when it holds none that a
// window system could take: empty, over MAX_ACTIVATION_TOKEN_SIZE bytes, not valid UTF-8, or
// with a control character.
[[nodiscard]] std::optional<std::string> decode_activation_token(std::span<const std::uint8_t> bytes);

// UTF-16 to UTF-8 for the codec: an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);

// ---- The protocol ---------------------------------------------------------------------------

inline constexpr int HANDOVER_LOOKS = 40;
inline constexpr std::chrono::milliseconds HANDOVER_LOOK_INTERVAL{25};
inline constexpr std::chrono::milliseconds HANDOVER_SEND_TIMEOUT{10'000};

// Called on the UI thread once per hand-over received: args of the other copy (argument 0
// first), its working directory, and the activation token that came with it (empty when none).
using SecondInstanceHandler = std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd,
                                                 std::string activation_token)>;

using SleepFor = std::function<void(std::chrono::milliseconds)>;

// Brings the window labelled "main" forward: unminimize, show, focus (with the activation token
// when one came), each step tried and a failed one reported. The arguments and the directory are not used.
void on_second_instance(const AppHandle& app, std::vector<std::string> args, std::string cwd,
                        std::string activation_token = {});

class SingleInstanceFacility final : public Facility {
 public:
  // `own` is what this copy would hand over (its working directory and command line); `sleep`
  // waits between two looks for the running copy.
  SingleInstanceFacility(std::unique_ptr<InstanceChannel> channel, SecondInstanceHandler handler, Handover own,
                         SleepFor sleep);
  ~SingleInstanceFacility() override;
  SingleInstanceFacility(const SingleInstanceFacility&) = delete;
  SingleInstanceFacility& operator=(const SingleInstanceFacility&) = delete;

  // First copy: serves hand-overs and answers running. Later copy: hands over and answers
  // end_process. Never an error.
  [[nodiscard]] Result<FacilityStart> initialize(const AppHandle& app) override;

 private:
  // Looks for the running copy and sends it one message; true when it was answered.
  bool send_to_running_copy(std::uint64_t kind, std::string_view bytes);
  Result<> serve(const AppHandle& app);

  std::unique_ptr<InstanceChannel> channel_;
  SecondInstanceHandler handler_;
  Handover own_;
  SleepFor sleep_;
};

// The facility as the program registers it: the channel and the working directory the
// composition root takes from the platform (create_system_instance_channel(),
// current_working_directory()), and the real clock's sleep.
[[nodiscard]] inline std::unique_ptr<Facility> make_single_instance_facility(std::unique_ptr<InstanceChannel> channel,
                                                                             std::string working_directory,
                                                                             std::vector<std::string> args,
                                                                             SecondInstanceHandler handler) {
  return std::make_unique<SingleInstanceFacility>(
      std::move(channel), std::move(handler), Handover{std::move(working_directory), std::move(args)},
      [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); });
}

}  // namespace zelk

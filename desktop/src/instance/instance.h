// Single-instance handling: at most one copy of the program runs per user session. A later copy
// hands its working directory and arguments to the running copy and ends with status 0 before
// it creates any window; the running copy passes what it received to on_second_instance.
//
// The pieces: the hand-over text codec (shared by every platform, so both ends agree byte for
// byte), the instance channel that a platform backend implements (shell/instance_channel.h:
// lock, look-up of the running copy, one hand-over message, serving), and the facility that
// runs the protocol over it.
//
// Promises: the facility never reports an error. A lock that cannot be taken for a reason other
// than "held by another copy" makes this copy the first one. A later copy ends whatever happened
// to its hand-over. The first copy holds its lock until the facility is destroyed.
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

// UTF-8 helpers of the codec: each maximal invalid subpart becomes one U+FFFD; an unpaired
// surrogate becomes U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);

// ---- The protocol ---------------------------------------------------------------------------

inline constexpr int HANDOVER_LOOKS = 40;
inline constexpr std::chrono::milliseconds HANDOVER_LOOK_INTERVAL{25};
inline constexpr std::chrono::milliseconds HANDOVER_SEND_TIMEOUT{10'000};

// Called on the UI thread once per hand-over received: args of the other copy (argument 0
// first) and its working directory.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

using SleepFor = std::function<void(std::chrono::milliseconds)>;

// Brings the window labelled "main" forward: unminimize, show, focus, each error ignored. The
// arguments and the directory are not used.
void on_second_instance(const AppHandle& app, std::vector<std::string> args, std::string cwd);

class SingleInstanceFacility final : public Facility {
 public:
  // `own` is what this copy would hand over (its working directory and command line); `sleep`
  // waits between two looks for the running copy.
  SingleInstanceFacility(std::unique_ptr<InstanceChannel> channel, SecondInstanceCallback callback, Handover own,
                         SleepFor sleep);
  ~SingleInstanceFacility() override;
  SingleInstanceFacility(const SingleInstanceFacility&) = delete;
  SingleInstanceFacility& operator=(const SingleInstanceFacility&) = delete;

  // First copy: serves hand-overs and answers running. Later copy: hands over and answers
  // end_process. Never an error.
  [[nodiscard]] Result<FacilityStart> initialize(const AppHandle& app) override;

 private:
  std::unique_ptr<InstanceChannel> channel_;
  SecondInstanceCallback callback_;
  Handover own_;
  SleepFor sleep_;
};

// The facility as the program registers it: the system channel, this process's working
// directory, the real clock's sleep. Inline, so that the backend's two functions are resolved
// where the program is linked.
[[nodiscard]] inline std::unique_ptr<Facility> make_single_instance_facility(std::vector<std::string> args,
                                                                             SecondInstanceCallback callback) {
  return std::make_unique<SingleInstanceFacility>(
      create_system_instance_channel(), std::move(callback), Handover{current_working_directory(), std::move(args)},
      [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); });
}

}  // namespace zelk

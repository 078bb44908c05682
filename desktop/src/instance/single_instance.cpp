// The single-instance protocol over an instance channel, and the callback that brings the main
// window forward.
#include <utility>

#include "instance/instance.h"

namespace zelk {

void on_second_instance(const AppHandle& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  std::shared_ptr<Window> window = app->get_window("main");
  if (!window) {
    return;
  }
  // Each step is tried even when the one before failed.
  (void)window->unminimize();
  (void)window->show();
  (void)window->focus();
}

SingleInstanceFacility::SingleInstanceFacility(std::unique_ptr<InstanceChannel> channel,
                                               SecondInstanceCallback callback, Handover own, SleepFor sleep)
    : channel_(std::move(channel)), callback_(std::move(callback)), own_(std::move(own)), sleep_(std::move(sleep)) {}

SingleInstanceFacility::~SingleInstanceFacility() {
  if (channel_) {
    channel_->release();
  }
}

Result<FacilityStart> SingleInstanceFacility::initialize(const AppHandle& app) {
  auto role = channel_->acquire_lock(app->context().config.identifier);
  if (role && *role == InstanceRole::later) {
    // The running copy may hold the lock but not serve yet: keep looking for a while.
    bool found = false;
    for (int look = 1; look <= HANDOVER_LOOKS; ++look) {
      if (channel_->find_peer()) {
        found = true;
        break;
      }
      if (look < HANDOVER_LOOKS) {
        sleep_(HANDOVER_LOOK_INTERVAL);
      }
    }
    if (found) {
      const std::string text = encode_handover_text(own_.cwd, own_.args);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      // Whether the running copy answered changes nothing: this copy's work is done.
      (void)channel_->send_handover(HANDOVER_DATA_KIND, std::span(bytes, text.size()), HANDOVER_SEND_TIMEOUT);
    }
    return FacilityStart::end_process;
  }

  // First copy, or the lock could not be taken at all: run on. Without an endpoint later copies
  // find nothing and end after their looks.
  // The receiver holds the application weakly, so that the channel never keeps it alive.
  std::weak_ptr<Application> weak_app = app;
  (void)channel_->serve([weak_app, callback = callback_](std::uint64_t kind, std::span<const std::uint8_t> bytes) {
    std::optional<Handover> handover = decode_handover(kind, bytes.data(), bytes.size());
    if (!handover) {
      return;
    }
    if (AppHandle strong = weak_app.lock()) {
      callback(strong, std::move(handover->args), std::move(handover->cwd));
    }
  });
  return FacilityStart::running;
}

}  // namespace zelk

// The single-instance protocol over an instance channel, and the callback that brings the main
// window forward.
#include <utility>

#include "instance/instance.h"
#include "shell/e2e_events.h"

namespace zelk {

void on_second_instance(const AppHandle& app, std::vector<std::string> /*args*/, std::string /*cwd*/,
                        std::string activation_token) {
  std::shared_ptr<Window> window = app->get_window("main");
  if (!window) {
    return;
  }
  // Each step is tried even when the one before failed.
  constexpr std::string_view cause = "cannot bring the window forward";
  report_failure(*app, cause, window->unminimize());
  report_failure(*app, cause, window->show());
  if (activation_token.empty()) {
    report_failure(*app, cause, window->focus());
  } else {
    report_failure(*app, cause, window->focus_with_activation_token(activation_token));
  }
}

SingleInstanceFacility::SingleInstanceFacility(std::unique_ptr<InstanceChannel> channel, SecondInstanceHandler handler,
                                               Handover own, SleepFor sleep)
    : channel_(std::move(channel)), handler_(std::move(handler)), own_(std::move(own)), sleep_(std::move(sleep)) {}

SingleInstanceFacility::~SingleInstanceFacility() {
  if (channel_) {
    channel_->release();
  }
}

bool SingleInstanceFacility::send_to_running_copy(std::uint64_t kind, std::string_view bytes) {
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
  if (!found) {
    return false;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return channel_->send_handover(kind, std::span(data, bytes.size()), HANDOVER_SEND_TIMEOUT).has_value();
}

Result<FacilityStart> SingleInstanceFacility::initialize(const AppHandle& app) {
  auto role = channel_->acquire_lock(app->context().config.identifier);
  if (role && *role == InstanceRole::later) {
    const std::string token = channel_->launch_activation_token();
    // The token goes first, so that it is there when the hand-over brings the window forward.
    const bool token_sent = token.empty() || send_to_running_copy(ACTIVATION_TOKEN_KIND, token);
    if (token_sent && send_to_running_copy(HANDOVER_DATA_KIND, encode_handover_text(own_.cwd, own_.args))) {
      return FacilityStart::end_process;
    }
    // Nobody answered: the running copy may have ended or died meanwhile, and then its lock is
    // free. Whether or not the message was received, this copy's work is done otherwise.
    role = channel_->acquire_lock(app->context().config.identifier);
    if (!role || *role == InstanceRole::later) {
      return FacilityStart::end_process;
    }
  }

  // First copy, or the lock could not be taken at all: run on. Without an endpoint later copies
  // find nothing and end after their looks.
  report_failure(*app, "cannot answer later copies", serve(app));
  return FacilityStart::running;
}

Result<> SingleInstanceFacility::serve(const AppHandle& app) {
  // The receiver holds the application weakly, so that the channel never keeps it alive.
  std::weak_ptr<Application> weak_app = app;
  return channel_->serve([weak_app, handler = handler_, token = std::string()](
                             std::uint64_t kind, std::span<const std::uint8_t> bytes) mutable {
    if (kind == ACTIVATION_TOKEN_KIND) {
      token = decode_activation_token(bytes).value_or(std::string());
      return;
    }
    std::optional<Handover> handover = decode_handover(kind, bytes.data(), bytes.size());
    if (!handover) {
      return;
    }
    // A token is for the one hand-over that follows it.
    std::string activation_token = std::exchange(token, std::string());
    if (AppHandle strong = weak_app.lock()) {
      handler(strong, std::move(handover->args), std::move(handover->cwd), std::move(activation_token));
      e2e_event("handed over");
    }
  });
}

}  // namespace zelk

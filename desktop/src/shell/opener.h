// The external opener: hands a URL to the system's default handler for it, naming no program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "shell/error.h"
#include "shell/facility.h"

namespace zelk {

class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // Called on a thread of its own; may block while the system finds or starts the handler. A
  // platform whose launch must happen on the UI thread hands that step to it and returns.
  [[nodiscard]] virtual Result<> open_url(const std::string& url) = 0;

  // Why an address could not be opened; called at most once, on any thread.
  using OpenFailed = std::function<void(const Error& error)>;
  // Opens as open_url does and tells `failed` when the address could not be opened: when no
  // handler takes it, or the launch fails, or (where the platform can tell) the handler ends at
  // once with an error. The default tells open_url's error.
  virtual void open_url_reporting(const std::string& url, OpenFailed failed) {
    if (auto opened = open_url(url); !opened && failed) {
      failed(opened.error());
    }
  }
};

// The opener as a facility of the shell, registered by the startup sequence for every run.
class ExternalOpenerFacility final : public Facility {
 public:
  explicit ExternalOpenerFacility(std::shared_ptr<ExternalOpener> opener) : opener_(std::move(opener)) {}
  [[nodiscard]] Result<FacilityStart> initialize(const AppHandle& /*app*/) override { return FacilityStart::running; }
  // Shared, so that an opening thread can keep it alive past the end of the loop.
  [[nodiscard]] std::shared_ptr<ExternalOpener> opener() const { return opener_; }

  // What a failed open is told to, with its address, on the UI thread: set by the window that
  // shows such failures. Used on the UI thread only.
  using FailureHandler = std::function<void(const std::string& url)>;
  void set_failure_handler(FailureHandler handler) { failure_handler_ = std::move(handler); }
  [[nodiscard]] const FailureHandler& failure_handler() const { return failure_handler_; }

 private:
  std::shared_ptr<ExternalOpener> opener_;
  FailureHandler failure_handler_;
};

// The platform's opener (one per backend).
[[nodiscard]] std::shared_ptr<ExternalOpener> create_system_opener();

}  // namespace zelk

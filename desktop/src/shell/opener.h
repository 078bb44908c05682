// The external opener: hands a URL to the system's default handler for it, naming no program.
#pragma once

#include <memory>
#include <string>

#include "shell/error.h"
#include "shell/facility.h"

namespace zelk {

class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;
  // Called on a thread of its own; may block while the system finds or starts the handler. A
  // platform whose launch must happen on the UI thread hands that step to it and returns.
  [[nodiscard]] virtual Result<> open_url(const std::string& url) = 0;
};

// The opener as a facility of the shell, registered by the startup sequence for every run.
class ExternalOpenerFacility final : public Facility {
 public:
  explicit ExternalOpenerFacility(std::shared_ptr<ExternalOpener> opener) : opener_(std::move(opener)) {}
  [[nodiscard]] Result<FacilityStart> initialize(const AppHandle& /*app*/) override { return FacilityStart::running; }
  // Shared, so that an opening thread can keep it alive past the end of the loop.
  [[nodiscard]] std::shared_ptr<ExternalOpener> opener() const { return opener_; }

 private:
  std::shared_ptr<ExternalOpener> opener_;
};

// The platform's opener (one per backend).
[[nodiscard]] std::shared_ptr<ExternalOpener> create_system_opener();

}  // namespace zelk

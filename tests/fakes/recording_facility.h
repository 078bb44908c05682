// A facility for the shell's tests that writes what the shell asks of it to a shared log:
// "NAME:initialize", "NAME:window LABEL", "NAME:exit" and, when destroyed, "NAME:released".
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/facility.h"

namespace zelk::testing {

class RecordingFacility : public Facility {
 public:
  RecordingFacility(std::string name, std::shared_ptr<std::vector<std::string>> log,
                    Result<FacilityStart> answer = FacilityStart::running)
      : name_(std::move(name)), log_(std::move(log)), answer_(std::move(answer)) {}
  ~RecordingFacility() override { log_->push_back(name_ + ":released"); }
  RecordingFacility(const RecordingFacility&) = delete;
  RecordingFacility& operator=(const RecordingFacility&) = delete;

  Result<FacilityStart> initialize(const AppHandle&) override {
    log_->push_back(name_ + ":initialize");
    return answer_;
  }
  void on_window_created(const AppHandle&, const std::shared_ptr<Window>& window) override {
    log_->push_back(name_ + ":window " + window->label());
  }
  void on_exit(const AppHandle&) override { log_->push_back(name_ + ":exit"); }

 private:
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  Result<FacilityStart> answer_;
};

}  // namespace zelk::testing

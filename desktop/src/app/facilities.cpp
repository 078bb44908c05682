#include "app/facilities.h"

#include <memory>

#include "instance/instance.h"
#include "shell/opener.h"
#include "state/window_state.h"
#include "window/bootstrap.h"

namespace zelk {

std::vector<std::unique_ptr<Facility>> startup_facilities(std::vector<std::string> args) {
  std::vector<std::unique_ptr<Facility>> facilities;
  facilities.push_back(make_single_instance_facility(std::move(args), on_second_instance));
  facilities.push_back(std::make_unique<WindowStateFacility>(WindowStateSettings{
      .mask = ALL_BUT_VISIBLE,
      .skip_list = {std::string(MAIN_WINDOW_LABEL)},
      .deny_list = {},
      .file_name = std::string(DEFAULT_STATE_FILE_NAME),
  }));
  facilities.push_back(std::make_unique<ExternalOpenerFacility>(create_system_opener()));
  return facilities;
}

}  // namespace zelk

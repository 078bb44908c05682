#include "app/facilities.h"

#include <memory>

#include "instance/instance.h"
#include "shell/opener.h"
#include "state/window_state.h"
#include "window/bootstrap.h"

namespace zelk {

void register_facilities(Shell& shell, std::vector<std::string> args) {
  shell.register_facility(make_single_instance_facility(std::move(args), on_second_instance));
  shell.register_facility(std::make_unique<WindowStateFacility>(WindowStateSettings{
      .mask = ALL_BUT_VISIBLE,
      .skip_list = {std::string(MAIN_WINDOW_LABEL)},
      .deny_list = {},
      .file_name = std::string(DEFAULT_STATE_FILE_NAME),
  }));
  shell.register_facility(std::make_unique<ExternalOpenerFacility>(create_system_opener()));
}

}  // namespace zelk

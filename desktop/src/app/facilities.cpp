/*
 * Puts together the startup facilities and the handler for arguments another copy hands over. Both
 * ends meet in the shared MainWindowLinks: the handler opens addresses through it, and run_shell
 * attaches the main web view to it once the setup step has created one.
 */
#include "app/facilities.h"

#include <memory>
#include <utility>

#include "link/link.h"
#include "shell/instance_channel.h"
#include "shell/opener.h"
#include "state/window_state.h"
#include "window/bootstrap.h"

namespace zelk {

SecondInstanceHandler second_instance_handler(std::shared_ptr<MainWindowLinks> links) {
  return [links = std::move(links)](const AppHandle& app, std::vector<std::string> args, std::string cwd,
                                    std::string activation_token) {
    // Reads args before the call below moves them away, so this step has to stay first.
    if (auto address = choose_link(args, application_url(app->context().config)).address) {
      links->open(std::move(*address));
    }
    on_second_instance(app, std::move(args), std::move(cwd), std::move(activation_token));
  };
}

std::vector<std::unique_ptr<Facility>> startup_facilities(std::vector<std::string> args,
                                                          std::shared_ptr<MainWindowLinks> links) {
  std::vector<std::unique_ptr<Facility>> facilities;
  // The handler keeps its own shared reference to links, so they stay alive as long as it does.
  facilities.push_back(make_single_instance_facility(create_system_instance_channel(), current_working_directory(),
                                                     std::move(args), second_instance_handler(std::move(links))));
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

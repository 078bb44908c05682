#include "app/facilities.h"

#include <memory>

#include "shell/opener.h"

namespace zelk {

void register_facilities(Shell& shell, std::vector<std::string> /*args*/) {
  shell.register_facility(std::make_unique<ExternalOpenerFacility>(create_system_opener()));
}

}  // namespace zelk

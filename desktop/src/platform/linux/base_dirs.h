// The XDG base folders of this process's environment hold absolute paths only. The base-directory
// rules call a relative value invalid and say to ignore it, but GLib takes one as it is, relative
// to wherever the program was started: the profile, the state file and the default-handler
// lookups would then follow the working folder. A relative value is removed instead (a list
// keeps its absolute entries), so that the libraries, the engine and every program launched from
// here use the defaults under the home.
#pragma once

namespace zelk::linux_os {

// Call before any library reads these variables and while no other thread runs.
void drop_relative_base_dirs();

}  // namespace zelk::linux_os

// A file or folder opened for the user with the desktop's default program, launched as the
// external opener launches the user's links (opener.cpp): with a launch context from the user's
// window, and without the variables the program set for itself.
#pragma once

#include <string>

namespace zelk::gtk {

// On the UI thread; a URI without a default program, or a failed launch, opens nothing.
void launch_with_default_handler(const std::string& uri);

}  // namespace zelk::gtk

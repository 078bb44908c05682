// A private X server for the benchmark's runs, on a display number locked in /tmp, and the
// connection the driver watches it through.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "process_tree.h"
#include "shell/error.h"

namespace zelk::bench {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XServer {
  Child process;
  std::string name;  // ":N"
};

[[nodiscard]] Result<XServer> start_xvfb();

}  // namespace zelk::bench

// Memory of a benchmark run: the proportional and resident sizes of every process it started.
#pragma once

#include <sys/types.h>

namespace zelk::bench {

struct Memory {
  long pss_kb = 0;
  long rss_kb = 0;
  // The pages no other process maps: unlike PSS, it does not change with what else runs on the
  // machine and maps the same libraries.
  long private_kb = 0;
};

// Pss, Rss and private pages of one process, from smaps_rollup; zero for a process that has gone.
[[nodiscard]] Memory process_memory(pid_t pid);

// Everything the run started: the program's tree and whatever left it to become this
// process's child (a browser's crash handlers daemonize), but not the X server.
[[nodiscard]] Memory run_memory(pid_t x_server);

}  // namespace zelk::bench

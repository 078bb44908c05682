/*
 * Adds up a run's memory by walking the process tree and reading each member's smaps_rollup file,
 * which gives sizes in kB.
 */
#include "memory.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_tree.h"

namespace zelk::bench {

Memory process_memory(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    if (!(fields >> key >> value)) continue;  // the first line names the mapping
    if (key == "Pss:") m.pss_kb = value;
    if (key == "Rss:") m.rss_kb = value;
    // Two lines make up the private size: 300 clean and 500 dirty give 800.
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.private_kb += value;
  }
  return m;
}

Memory run_memory(pid_t x_server) {
  // The X server can itself descend from this process, so its tree is listed first and left out of
  // the sum.
  std::vector<pid_t> skip = descendants(x_server);
  skip.push_back(x_server);
  Memory total;
  for (pid_t p : descendants(::getpid())) {
    if (std::find(skip.begin(), skip.end(), p) != skip.end()) continue;
    const Memory m = process_memory(p);
    total.pss_kb += m.pss_kb;
    total.rss_kb += m.rss_kb;
    total.private_kb += m.private_kb;
  }
  return total;
}

}  // namespace zelk::bench

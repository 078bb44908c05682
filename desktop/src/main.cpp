// The process entry: everything happens in run_shell, on this thread, which becomes the UI thread.
#include <string>
#include <vector>

#include "app/run_shell.h"

int main(int argc, char** argv) { zelk::run_shell(std::vector<std::string>(argv, argv + argc)); }

// The process entry on Windows: the command line comes from the system in UTF-16, never from the
// C runtime's narrow argv (which is in the ANSI code page); everything else happens in run_shell,
// on this thread, which becomes the UI thread.
#include "app/run_shell.h"
#include "platform/win32/text.h"

int main() { zelk::run_shell(zelk::win32::command_line_arguments()); }

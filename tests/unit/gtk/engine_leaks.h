// The web engine, and the font library it starts, keep allocations for the life of the process
// that the sanitizer build would report as this program's leaks. Included by one source file of
// each test program that makes a web view.
#pragma once

extern "C" const char* __lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier)
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n";
}

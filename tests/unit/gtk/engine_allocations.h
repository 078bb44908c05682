// For a test program that makes web views: the web engine, and the font library it (and the
// toolkit's widgets) start, keep allocations for the life of the process that the sanitizer build
// would report as this program's leaks. Included by one source file of each such program.
#pragma once

extern "C" const char*
__lsan_default_suppressions() {  // NOLINT(bugprone-reserved-identifier,misc-definitions-in-headers)
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n";
}

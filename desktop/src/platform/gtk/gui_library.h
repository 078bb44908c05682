// The program's window system as a library of its own. The program links only what a later copy
// needs to hand over (GLib, GIO and the core); the GTK backend and everything that needs GTK or
// WebKit is a private library, libzelk-gui.so in the private library folder, that the first copy loads once
// it holds the instance lock. So a later copy never loads, nor relocates, the toolkit and the
// engine.
//
// The library exports one symbol, GUI_LIBRARY_SYMBOL, a function that answers its GuiLibrary.
// The program and the library are built from one tree and installed together; the interface
// version guards against a stray library of another build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "shell/backend.h"
#include "shell/opener.h"

namespace zelk::gtk {

// Raised whenever GuiLibrary or a type it passes changes its layout.
inline constexpr std::uint32_t GUI_INTERFACE_VERSION = 2;
inline constexpr const char* GUI_LIBRARY_SYMBOL = "zelk_gui_library";
inline constexpr const char* GUI_LIBRARY_FILE = "libzelk-gui.so";

struct GuiLibrary {
  std::uint32_t interface_version = 0;
  // The GTK backend of the shell (gtk_backend.h), not prepared yet.
  std::shared_ptr<ShellBackend> (*create_backend)() = nullptr;
  // The desktop's default handler through GIO, launched with the window's launch context.
  std::shared_ptr<ExternalOpener> (*create_opener)() = nullptr;
};

using GuiLibraryEntry = const GuiLibrary* (*)();

// Where the program's private libraries live: <prefix>/ZELK_PRIVATE_LIBDIR beside <prefix>/bin, in
// the build tree as once installed. Empty when the program's own path is unknown.
[[nodiscard]] inline std::filesystem::path private_library_dir() {
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return {};
  }
  return executable.parent_path().parent_path() / ZELK_PRIVATE_LIBDIR;
}

// The web-process extensions, in a folder of their own inside it: the engine loads every library
// in that folder into each web process.
[[nodiscard]] inline std::filesystem::path web_extensions_dir() {
  const std::filesystem::path dir = private_library_dir();
  return dir.empty() ? dir : dir / "web-extensions";
}

}  // namespace zelk::gtk

// The entry of the program's GUI library (gui_library.h): the GTK backend and the GIO opener.
#include "platform/gtk/gui_library.h"

#include "platform/gtk/gtk_backend.h"

extern "C" [[gnu::visibility("default")]] const zelk::gtk::GuiLibrary* zelk_gui_library() {
  static constexpr zelk::gtk::GuiLibrary library{
      .interface_version = zelk::gtk::GUI_INTERFACE_VERSION,
      .create_backend = [] { return zelk::gtk::create_backend(); },
      .create_opener = [] { return zelk::create_system_opener(); },
  };
  return &library;
}

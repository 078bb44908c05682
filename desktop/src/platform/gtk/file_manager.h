// Showing a file to the user in the desktop's file manager.
#pragma once

#include <filesystem>
#include <string>

namespace zelk::gtk {

// The file: URI of a path, empty when it has none.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

// The desktop's file manager shows the file selected in its folder; without one on the session
// bus, the folder opens with its default handler.
void show_in_folder(const std::filesystem::path& file);

}  // namespace zelk::gtk

// Internals of the GTK backend shared by its source files.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "shell/error.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zelk::gtk {

// The GtkWindow behind a window of this backend, or null for a window of another kind.
[[nodiscard]] GtkWindow* native_window(Window& window);

[[nodiscard]] Result<std::unique_ptr<WebViewProfile>> create_profile(const std::filesystem::path& data_directory);
[[nodiscard]] Result<std::unique_ptr<WebView>> create_webview(GtkWindow* window, WebViewProfile& profile,
                                                              WebViewOptions options);

}  // namespace zelk::gtk

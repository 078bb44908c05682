// Internals of the GTK backend shared by its source files.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "shell/error.h"
#include "shell/rendering.h"
#include "shell/webview.h"
#include "shell/window.h"

namespace zelk::gtk {

// The GtkWindow behind a window of this backend, or null for a window of another kind.
[[nodiscard]] GtkWindow* native_window(Window& window);

[[nodiscard]] Result<std::unique_ptr<WebViewProfile>> create_profile(const std::filesystem::path& data_directory);
// On software rendering the view never composites (its hardware-acceleration policy is NEVER).
[[nodiscard]] Result<std::unique_ptr<WebView>> create_webview(GtkWindow* window, WebViewProfile& profile,
                                                              WebViewOptions options, Rendering rendering);

// The facts shell/rendering.h decides from: the render nodes in `dri_directory` and what the
// user asked of the GL stack (gtk_rendering.cpp).
[[nodiscard]] RenderingFacts probe_rendering(const std::filesystem::path& dri_directory = "/dev/dri");
// Turns off the toolkit's GL and the engine's compositing for this process and the engine's
// processes. Only before GTK is initialized, while this is the only thread.
void prefer_software_rendering();

}  // namespace zelk::gtk

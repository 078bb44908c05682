// The web-view bridge: the main-thread slots that hold the main window's web view and its
// profile, and the two things native code does with that web view. Every function here is
// called on the UI thread only; other threads reach it through the main-thread dispatch.
#pragma once

#include <memory>
#include <string>

#include "shell/webview.h"

namespace zelk {

// Fills the slots: the web view first, then the profile. Whatever they held is released first.
void store_main_webview(std::unique_ptr<WebView> webview, std::unique_ptr<WebViewProfile> profile);

// Empties the slots: the web view is released before the profile, so the profile outlives it.
void release_main_webview();

// "window.__zelkProbeResult && window.__zelkProbeResult(" + "true"/"false" + ")"
[[nodiscard]] std::string probe_result_script(bool ok);

// Runs the result script in the main web view's current document; nothing when the slot is empty.
void deliver_probe_result(bool ok);

// Navigates the main web view to `url`; nothing when the slot is empty. Failures are dropped.
void navigate_main_webview(std::string url);

}  // namespace zelk

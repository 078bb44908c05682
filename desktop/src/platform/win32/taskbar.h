// A window's button on the taskbar: the app's count drawn on it as an overlay icon
// (ITaskbarList3::SetOverlayIcon, with the count's description for screen readers), and the
// flash that asks for the user's attention until the window comes to the foreground
// (FlashWindowEx). The taskbar takes an overlay only once it has made the window's button, which
// it says with the "TaskbarButtonCreated" message (again after Explorer restarts); a count given
// before that waits for it.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <functional>
#include <memory>
#include <optional>

#include "config/config.h"
#include "platform/win32/handle.h"
#include "shell/window.h"

namespace zelk::win32 {

struct ComReleaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
using TaskbarList = std::unique_ptr<ITaskbarList3, ComReleaser>;

// What a button reaches the taskbar through: the system's (system_taskbar()) in the program.
struct TaskbarPorts {
  std::function<TaskbarList()> taskbar_list;  // initialised; null where there is no taskbar
  std::function<void(const FLASHWINFO&)> flash;
};
[[nodiscard]] TaskbarPorts system_taskbar();

// The count as a square icon of `size` pixels (RGBA): a red disc with the badge's label in
// white, or the disc alone for a badge without a number; nothing for none.
[[nodiscard]] std::optional<Icon> draw_badge(const AppBadge& badge, int size);

class TaskbarButton {
 public:
  TaskbarButton(HWND window, TaskbarPorts ports);

  // The message the taskbar sends a window whose button it made.
  [[nodiscard]] static UINT created_message();
  // The taskbar made the window's button: it gets the count (if any).
  void created();
  void show(const AppBadge& badge);
  // Flashes the button until the window comes to the foreground; nothing while it is there.
  void ask_attention();

 private:
  void apply();

  HWND window_;
  TaskbarPorts ports_;
  TaskbarList list_;
  bool created_ = false;
  AppBadge badge_;
};

}  // namespace zelk::win32

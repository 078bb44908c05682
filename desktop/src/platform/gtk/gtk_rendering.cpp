// How the engine will render, found before GTK starts (the rule is shell/rendering.h), and the
// switches that follow on software rendering.
//
// The facts cost little: the render nodes in /dev/dri are opened as the GL stack would open them
// and asked for their kernel driver, and a virtual GPU for its host's 3D. Creating a GL context
// to read its renderer string would load the very GL stack whose start-up this saves.
#include <fcntl.h>
#include <glib.h>
#include <virtgpu_drm.h>
#include <xf86drm.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/gtk/gtk_backend.h"
#include "platform/linux/unique_fd.h"

namespace zelk::gtk {
namespace {

std::string driver_name(int fd) {
  std::unique_ptr<drmVersion, decltype(&drmFreeVersion)> version(drmGetVersion(fd), &drmFreeVersion);
  if (!version || version->name == nullptr) {
    return {};
  }
  return {version->name, static_cast<std::size_t>(version->name_len)};
}

std::optional<bool> host_3d(int fd) {
  int value = 0;
  drm_virtgpu_getparam param{VIRTGPU_PARAM_3D_FEATURES, reinterpret_cast<std::uintptr_t>(&value)};
  if (drmIoctl(fd, DRM_IOCTL_VIRTGPU_GETPARAM, &param) != 0) {
    return std::nullopt;
  }
  return value != 0;
}

}  // namespace

RenderingFacts probe_rendering(const std::filesystem::path& dri_directory) {
  RenderingFacts facts;
  if (const gchar* text = g_getenv("LIBGL_ALWAYS_SOFTWARE")) {
    facts.always_software = text;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dri_directory, ec)) {
    if (!entry.path().filename().string().starts_with("renderD")) {
      continue;
    }
    RenderNode node;
    const linux_os::UniqueFd fd(::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
    node.openable = fd.valid();
    if (fd) {
      node.driver = driver_name(fd.get());
      if (node.driver == "virtio_gpu") {
        node.host_3d = host_3d(fd.get());
      }
    }
    facts.render_nodes.push_back(std::move(node));
  }
  return facts;
}

std::vector<std::string> prefer_software_rendering() {
  // Each is read from the environment once: the toolkit's GL when it starts, where it would load
  // the GL stack to choose its visuals, and the engine's compositing when its first context is
  // made, where it would set up GL for compositing. The engine's processes inherit them and skip
  // the same set-up. Without compositing the engine's DMA-BUF renderer has nothing to carry, and
  // with it off and a render device named, its UI process asks the GL stack nothing: it would
  // otherwise load the GL driver (some 12 MB of private memory) only to learn which device to
  // give its web processes. /dev/null is no device: a web process then runs as on a machine
  // without a GPU, which draws in software as this one does. A value the user set stays.
  struct Switch {
    const char* name;
    const char* value;
  };
  static constexpr std::array<Switch, 4> SWITCHES{{{"GDK_GL", "disable"},
                                                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                                   {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                                   {"WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null"}}};
  std::vector<std::string> set;
  for (const Switch& item : SWITCHES) {
    if (g_getenv(item.name) == nullptr) {
      g_setenv(item.name, item.value, TRUE);
      set.emplace_back(item.name);
    }
  }
  return set;
}

}  // namespace zelk::gtk

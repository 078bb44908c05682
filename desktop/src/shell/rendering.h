// How the web engine will draw on this machine: with a GPU, or in software only. The backend
// finds the facts (the render nodes and what the user asked of the GL stack); this rule reads
// them. Compositing in software costs memory, threads and start-up time and buys nothing, so a
// backend turns it off there; with a GPU the engine keeps its default.
//
// Promises: software only when sure. A node that can be opened but whose driver is unknown
// counts as a GPU, so that a doubtful machine keeps the engine's default, as before.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelk {

// A DRM render node (on Linux /dev/dri/renderD*) as the backend found it.
struct RenderNode {
  bool openable = false;  // this user could open it for rendering
  std::string driver;     // the kernel driver's name ("i915", "amdgpu", "virtio_gpu"); empty if unknown
  // A virtual GPU says whether its host gives it 3D; nothing for other drivers.
  std::optional<bool> host_3d;
};

struct RenderingFacts {
  std::vector<RenderNode> render_nodes;
  // The text of LIBGL_ALWAYS_SOFTWARE, with which a user makes the GL stack render in software.
  std::optional<std::string> always_software;
};

enum class Rendering { gpu, software };

[[nodiscard]] Rendering rendering_for(const RenderingFacts& facts);

}  // namespace zelk

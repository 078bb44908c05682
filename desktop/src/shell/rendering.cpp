#include "shell/rendering.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "text/text.h"

namespace zelk {
namespace {

// The GL stack reads the variable as a boolean: these words are true, everything else is not.
bool is_true_word(std::string_view text) {
  static constexpr std::array<std::string_view, 4> words{"1", "true", "y", "yes"};
  return std::ranges::any_of(words,
                             [&](std::string_view word) { return zelk::text::equals_ascii_lowercase(text, word); });
}

bool renders_in_hardware(const RenderNode& node) {
  if (!node.openable) {
    return false;
  }
  // A node with no GPU behind it: the GL stack falls back to its software renderer.
  if (node.driver == "vgem") {
    return false;
  }
  // A virtual GPU without the host's 3D draws in software too; with it (virgl) it is a GPU.
  if (node.driver == "virtio_gpu") {
    return node.host_3d.value_or(true);
  }
  return true;
}

}  // namespace

Rendering rendering_for(const RenderingFacts& facts) {
  if (facts.always_software && is_true_word(*facts.always_software)) {
    return Rendering::software;
  }
  return std::ranges::any_of(facts.render_nodes, renders_in_hardware) ? Rendering::gpu : Rendering::software;
}

}  // namespace zelk

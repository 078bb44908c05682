// The rule for software rendering: which machines the engine draws on in software only, and that
// a doubtful one keeps the engine's default.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/rendering.h"

namespace zelk {
namespace {

// The defaults describe an ordinary node: this user can open it, and its driver has said nothing
// about 3D on the host, which is different from saying no.
RenderNode node(std::string driver, bool openable = true, std::optional<bool> host_3d = std::nullopt) {
  return RenderNode{openable, std::move(driver), host_3d};
}

// Without a request the user has left the choice to the machine.
RenderingFacts facts(std::vector<RenderNode> nodes, std::optional<std::string> request = std::nullopt) {
  return RenderingFacts{std::move(nodes), std::move(request)};
}

TEST(Rendering, FromRenderNodesAndTheUsersRequest) {
  struct Case {
    const char* name;
    RenderingFacts facts;
    Rendering expected;
  };
  // The request can only push towards software: "1", "TRUE", "Yes" and "y" do so even with a GPU,
  // while "0" on a machine without nodes changes nothing. Otherwise one usable node is enough, so
  // amdgpu wins beside vgem. A node that cannot be opened does not count, nor does vgem alone or
  // virtio_gpu that reports no 3D. Silence counts in the GPU's favour: an unnamed driver or an
  // unanswered 3D question keeps the default.
  const std::vector<Case> cases = {
      {"no render node (a plain VM, Xvfb on a machine without a GPU)", facts({}), Rendering::software},
      {"a GPU", facts({node("i915")}), Rendering::gpu},
      {"a GPU beside a virtual node", facts({node("vgem"), node("amdgpu")}), Rendering::gpu},
      {"a GPU this user cannot open", facts({node("amdgpu", false)}), Rendering::software},
      {"the proprietary driver", facts({node("nvidia-drm")}), Rendering::gpu},
      {"a virtual node without a GPU behind it", facts({node("vgem")}), Rendering::software},
      {"a virtual GPU whose host gives it 3D (virgl)", facts({node("virtio_gpu", true, true)}), Rendering::gpu},
      {"a virtual GPU without 3D", facts({node("virtio_gpu", true, false)}), Rendering::software},
      {"a virtual GPU that did not say", facts({node("virtio_gpu")}), Rendering::gpu},
      {"a node that did not name its driver", facts({node("")}), Rendering::gpu},
      {"software asked for with 1", facts({node("i915")}, "1"), Rendering::software},
      {"software asked for with a word", facts({node("i915")}, "TRUE"), Rendering::software},
      {"software asked for with yes", facts({node("i915")}, "Yes"), Rendering::software},
      {"software asked for with y", facts({node("i915")}, "y"), Rendering::software},
      {"software declined with 0", facts({node("i915")}, "0"), Rendering::gpu},
      {"software declined with false", facts({node("i915")}, "false"), Rendering::gpu},
      {"an empty request is no request", facts({node("i915")}, ""), Rendering::gpu},
      {"a word the GL stack does not know", facts({node("i915")}, "always"), Rendering::gpu},
      {"declining software does not make a GPU", facts({}, "0"), Rendering::software},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pure function of the facts, so no row depends on the hardware the test runs on.
    EXPECT_EQ(rendering_for(c.facts), c.expected);
  }
}

}  // namespace
}  // namespace zelk

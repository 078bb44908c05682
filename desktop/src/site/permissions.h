// The permission questions of the window's pages: which requests are refused or granted at
// once, which are put to the user, and what the user's answer leaves behind.
//
// Promises: a request is refused without a question unless the origin of its document is one
// of the window's own (site/site.h). A clipboard read of such an origin is granted without a
// question. Otherwise a request is granted when every permission it asks for was allowed
// before, refused when any was blocked, and else put to the user in one question that names the
// site and what it asks for, with Allow and Block. Allow and Block are remembered for the origin
// and each remembered permission asked (site/settings.h), and decide every request waiting on
// that same question; a dismissed question refuses them and is not remembered.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/webview.h"
#include "site/settings.h"

namespace zelk {

struct PermissionVerdict {
  enum class Kind { grant, refuse, ask };
  Kind kind = Kind::refuse;
  std::string origin;                  // the requesting origin, when it is one of the window's own
  std::vector<SitePermission> to_ask;  // ask: what has no remembered answer yet, in request order
  friend bool operator==(const PermissionVerdict&, const PermissionVerdict&) = default;
};

[[nodiscard]] PermissionVerdict judge_permission_request(const PermissionTable& remembered,
                                                         const PermissionRequest& request);

// The state a page is told of: denied for an origin not of the window's own, what was answered
// before, prompt when it would be asked (always for screen capture); a clipboard read of the
// window's own is granted.
[[nodiscard]] PermissionState permission_state(const PermissionTable& remembered, std::string_view origin,
                                               SitePermission permission);

// The question for `origin` about `permissions`, for instance a title "localhost:47110 wants to
// use your camera and microphone" and the labels "Allow" and "Block".
[[nodiscard]] PermissionPrompt permission_prompt(std::string_view origin,
                                                 const std::vector<SitePermission>& permissions,
                                                 std::string_view product_name);

class PermissionKeeper {
 public:
  PermissionKeeper(std::shared_ptr<SiteSettingsFile> settings, std::string product_name);

  // The web view's permission handler.
  void handle(const PermissionRequest& request, PermissionReply reply);

  // The web view's permission state query.
  [[nodiscard]] PermissionState state(std::string_view origin, SitePermission permission) const;

  // The remembered notification answers of the window's own origins.
  [[nodiscard]] KnownOrigins notification_origins() const;

 private:
  using Decide = std::function<void(bool)>;
  using QuestionKey = std::pair<std::string, std::vector<SitePermission>>;
  struct Shared {
    std::shared_ptr<SiteSettingsFile> settings;
    std::map<QuestionKey, std::vector<Decide>> waiting;  // open questions and who waits on them
  };
  static void answered(const std::shared_ptr<Shared>& shared, const QuestionKey& key, PromptAnswer answer);

  std::shared_ptr<Shared> shared_;
  std::string product_name_;
};

}  // namespace zelk

/*
 * Decides permission requests from the answers remembered so far and runs the questions that
 * remain. The free functions only read the table they are given; PermissionKeeper acts on their
 * verdicts. Its handle() replies at once to a grant or a refusal, and otherwise queues the reply
 * under the question's key in the shared waiting map and puts the question on screen only if that
 * key is new. The prompt's answer comes back through answered(), which closes the entry, stores an
 * Allow or a Block and then runs the queued replies.
 */
#include "site/permissions.h"

#include <algorithm>
#include <optional>

#include "site/site.h"

namespace zelk {
namespace {

bool contains(const std::vector<SitePermission>& permissions, SitePermission wanted) {
  return std::find(permissions.begin(), permissions.end(), wanted) != permissions.end();
}

// What the user is asked to let the site do, as the end of "<site> wants to ...".
std::string wants(const std::vector<SitePermission>& permissions) {
  std::vector<std::string> phrases;
  // Asked together, the two share one phrase at the camera's place in the list, and the
  // microphone's turn adds nothing: microphone, geolocation, camera reads "know your location and
  // use your camera and microphone".
  const bool camera_and_microphone =
      contains(permissions, SitePermission::camera) && contains(permissions, SitePermission::microphone);
  for (SitePermission permission : permissions) {
    switch (permission) {
      case SitePermission::notifications:
        phrases.emplace_back("show notifications");
        break;
      case SitePermission::geolocation:
        phrases.emplace_back("know your location");
        break;
      case SitePermission::camera:
        phrases.emplace_back(camera_and_microphone ? "use your camera and microphone" : "use your camera");
        break;
      case SitePermission::microphone:
        if (!camera_and_microphone) {
          phrases.emplace_back("use your microphone");
        }
        break;
      case SitePermission::screen:
        phrases.emplace_back("share your screen");
        break;
      case SitePermission::clipboard_read:
        phrases.emplace_back("see what you copy");
        break;
    }
  }
  std::string text;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) {
      // Only the last joint gets "and": three phrases read "a, b and c", two read "a and b".
      text += i + 1 == phrases.size() ? " and " : ", ";
    }
    text += phrases[i];
  }
  return text;
}

}  // namespace

PermissionVerdict judge_permission_request(const PermissionTable& remembered, const PermissionRequest& request) {
  // Starts as a refusal with no origin, which is what the early return below hands back.
  PermissionVerdict verdict;
  const auto origin = origin_of(request.url);
  if (!origin || !is_in_window_origin(*origin) || request.permissions.empty()) {
    return verdict;
  }
  verdict.origin = *origin;
  const auto entry = remembered.find(*origin);
  const auto remembered_answer = [&](SitePermission permission) -> std::optional<PermissionAnswer> {
    // A permission without a remembered name counts as unanswered even if the table holds an entry
    // for it, so screen capture is asked each time.
    if (entry == remembered.end() || !remembered_name(permission)) {
      return std::nullopt;
    }
    const auto answer = entry->second.find(permission);
    return answer != entry->second.end() ? std::optional(answer->second) : std::nullopt;
  };
  for (SitePermission permission : request.permissions) {
    // A clipboard read adds nothing to ask, so a request for it alone ends as a grant. A
    // permission listed twice is asked once.
    if (permission == SitePermission::clipboard_read || contains(verdict.to_ask, permission)) {
      continue;
    }
    const auto answer = remembered_answer(permission);
    if (!answer) {
      verdict.to_ask.push_back(permission);
    } else if (*answer == PermissionAnswer::block) {
      // One block refuses the whole request, whatever was collected before it: with the camera
      // unanswered and the microphone blocked, the camera is dropped from to_ask and kind is still
      // refuse.
      verdict.to_ask.clear();
      return verdict;
    }
  }
  verdict.kind = verdict.to_ask.empty() ? PermissionVerdict::Kind::grant : PermissionVerdict::Kind::ask;
  return verdict;
}

PermissionState permission_state(const PermissionTable& remembered, std::string_view origin,
                                 SitePermission permission) {
  // Judged as a request for that one permission would be, with nothing asked.
  const PermissionVerdict verdict =
      judge_permission_request(remembered, PermissionRequest{std::string(origin), {permission}});
  switch (verdict.kind) {
    case PermissionVerdict::Kind::grant:
      return PermissionState::granted;
    case PermissionVerdict::Kind::refuse:
      return PermissionState::denied;
    case PermissionVerdict::Kind::ask:
      return PermissionState::prompt;
  }
  return PermissionState::denied;
}

PermissionPrompt permission_prompt(std::string_view origin, const std::vector<SitePermission>& permissions,
                                   std::string_view product_name) {
  const std::string site = display_name(origin);
  const std::string question = site + " wants to " + wants(permissions);
  // The message promises to remember only if some permission asked can be remembered; a question
  // about the screen alone has an empty message.
  const bool remembered = std::any_of(permissions.begin(), permissions.end(), [](SitePermission permission) {
    return remembered_name(permission).has_value();
  });
  std::string message;
  if (remembered) {
    message = std::string(product_name) + " remembers your answer for " + site + ".";
  }
  return PermissionPrompt{
      .title = question, .message = std::move(message), .allow_label = "Allow", .block_label = "Block"};
}

PermissionKeeper::PermissionKeeper(std::shared_ptr<SiteSettingsFile> settings, std::string product_name)
    : shared_(std::make_shared<Shared>(Shared{std::move(settings), {}})), product_name_(std::move(product_name)) {}

void PermissionKeeper::handle(const PermissionRequest& request, PermissionReply reply) {
  const PermissionVerdict verdict = judge_permission_request(shared_->settings->settings().permissions, request);
  switch (verdict.kind) {
    case PermissionVerdict::Kind::grant:
    case PermissionVerdict::Kind::refuse:
      if (reply.decide) {
        reply.decide(verdict.kind == PermissionVerdict::Kind::grant);
      }
      return;
    case PermissionVerdict::Kind::ask:
      break;
  }
  // The key holds only the unanswered permissions, in request order. With the camera already
  // allowed, a request for camera and notifications joins an open question about notifications;
  // the same permissions in another order make a separate question.
  QuestionKey key{verdict.origin, verdict.to_ask};
  auto [open, first] = shared_->waiting.try_emplace(key);
  // Queued before the question is asked, because answered() must find the entry even if the answer
  // comes during the ask call.
  open->second.push_back(std::move(reply.decide));
  if (!first) {
    return;  // the same question is on screen already: its answer decides this one too
  }
  if (!reply.ask) {
    // With no way to ask, the request is refused as if dismissed; this also removes the entry,
    // which would otherwise hold up every later request with the same key.
    answered(shared_, key, PromptAnswer::dismissed);
    return;
  }
  // The callback holds the shared state and its own copy of the key, not the keeper, so an answer
  // that arrives after the keeper is destroyed still finds both.
  reply.ask(permission_prompt(verdict.origin, verdict.to_ask, product_name_),
            [shared = shared_, key](PromptAnswer answer) { answered(shared, key, answer); });
}

void PermissionKeeper::answered(const std::shared_ptr<Shared>& shared, const QuestionKey& key, PromptAnswer answer) {
  auto open = shared->waiting.find(key);
  if (open == shared->waiting.end()) {
    return;  // answered already
  }
  // The list is moved out and its entry erased before any reply runs, so a reply that leads to the
  // same request again opens a new entry instead of growing the list being walked.
  std::vector<Decide> waiting = std::move(open->second);
  shared->waiting.erase(open);
  if (answer != PromptAnswer::dismissed) {
    // Not written, the answer still holds for this run.
    (void)shared->settings->remember(key.first, key.second,
                                     answer == PromptAnswer::allow ? PermissionAnswer::allow : PermissionAnswer::block);
  }
  for (auto& decide : waiting) {
    if (decide) {
      decide(answer == PromptAnswer::allow);
    }
  }
}

PermissionState PermissionKeeper::state(std::string_view origin, SitePermission permission) const {
  return permission_state(shared_->settings->settings().permissions, origin, permission);
}

KnownOrigins PermissionKeeper::notification_origins() const {
  KnownOrigins known;
  for (const auto& [origin, answers] : shared_->settings->settings().permissions) {
    const auto answer = answers.find(SitePermission::notifications);
    // The settings file accepts any well-formed origin, so those that are not the window's own are
    // left out here.
    if (answer == answers.end() || !is_in_window_origin(origin)) {
      continue;
    }
    (answer->second == PermissionAnswer::allow ? known.allowed : known.blocked).push_back(origin);
  }
  return known;
}

}  // namespace zelk

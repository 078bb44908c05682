/*
 * Connects the recovery and check-now rules to the web view's handlers. A failure, page end or
 * system event is turned into a step, told to the tests and returned as a PageAction for the web
 * view to carry out; a commit is only reported to both rules. The handlers share one object of
 * each rule, so what one handler records decides what another answers later. Whenever the recovery
 * rule chooses the offline page, the check-now rule is told too.
 */
#include "window/recovery_actions.h"

#include <memory>
#include <string>

#include "config/generated.h"
#include "shell/e2e_events.h"
#include "window/check_now.h"
#include "window/offline_page.h"
#include "window/page_recovery.h"

namespace zelk {
namespace {

std::string_view name_of(const RecoveryStep& step) {
  switch (step.kind) {
    case RecoveryStep::Kind::keep:
      return "keep";
    case RecoveryStep::Kind::reload:
      return "reload";
    case RecoveryStep::Kind::offline_page:
      return step.wait ? "offline page, waiting" : "offline page";
  }
  return "?";
}

std::string_view name_of(const CheckStep& step) {
  switch (step.kind) {
    case CheckStep::Kind::none:
      return "none";
    case CheckStep::Kind::retry:
      return "retry";
    case CheckStep::Kind::offline_page:
      return "offline page";
  }
  return "?";
}

// The rule's step, told to the end-to-end tests before it is carried out.
template <typename Step>
void tell(std::string_view what, const Step& step, std::string_view url = {}) {
  // The parts follow one another, as in "page ended", an empty url, ": " and "reload". A caller
  // that passes a url therefore ends `what` with a space.
  e2e_event(what, url, ": ", name_of(step));
}

}  // namespace

PageAction page_action(const RecoveryStep& step, std::string_view app_url) {
  switch (step.kind) {
    case RecoveryStep::Kind::keep:
      return {};
    case RecoveryStep::Kind::reload:
      return PageAction{PageAction::Kind::reload, {}};
    case RecoveryStep::Kind::offline_page: {
      // A view into the step or into app_url, both of which outlive its use here; the page built
      // from it is a string of its own.
      const std::string_view address = step.return_url.empty() ? app_url : std::string_view(step.return_url);
      return PageAction{PageAction::Kind::show_document,
                        offline_page_for(generated::offline_page_template(), address, step.wait)};
    }
  }
  return {};
}

PageAction check_action(const CheckStep& step) {
  switch (step.kind) {
    case CheckStep::Kind::none:
      return {};
    case CheckStep::Kind::retry:
      // The script is the third field; the document stays empty because the offline page is
      // already there and only its Retry is pressed.
      return PageAction{PageAction::Kind::run_script, {}, std::string(OFFLINE_RETRY_SCRIPT)};
    case CheckStep::Kind::offline_page:
      // Passing false for `wait` makes the page check the server at once, which is the purpose of
      // showing it after a wake.
      return PageAction{PageAction::Kind::show_document,
                        offline_page_for(generated::offline_page_template(), step.return_url, false)};
  }
  return {};
}

void add_recovery(WebViewOptions& options, const std::string& app_url) {
  // The handlers copy the shared pointers, so the rules live as long as any handler does and all
  // of them see the same counts and state.
  auto recovery = std::make_shared<PageRecovery>();
  // Follows what the window shows, starting with the offline page of the first document.
  auto check = std::make_shared<CheckNow>();
  options.recovery.load_failure_handler = [recovery, check, app_url](const std::string& url, LoadError error,
                                                                     bool after_commit) {
    if (error == LoadError::became_download) {
      // The offline page's way back ended in a download: nothing else would ever leave it. Not
      // counted as a failure, and not one to go back to.
      if (!check->shows_offline_page()) {
        return PageAction{};
      }
      check->offline_page_shown();
      // The empty return address makes page_action fall back to app_url, so the page does not go
      // back to the download and start it again.
      const RecoveryStep step{RecoveryStep::Kind::offline_page, {}, false};
      tell("download ", step, url);
      return page_action(step, app_url);
    }
    const RecoveryStep step = recovery->load_failed(url, error, after_commit);
    if (step.kind == RecoveryStep::Kind::offline_page) {
      check->offline_page_shown();
    } else {
      // Reached by failures left to the engine. After a certificate error on an in-window address,
      // for example, the check-now rule remembers that address and can offer it again at the next
      // wake.
      check->load_failed(url);
    }
    tell("load failed ", step, url);
    return page_action(step, app_url);
  };
  options.recovery.page_end_handler = [recovery, check, app_url](const std::string& shown_url, PageEnd reason) {
    const RecoveryStep step = recovery->page_ended(shown_url, reason);
    // A reload needs no report here: its commit or its failure arrives through the other handlers.
    if (step.kind == RecoveryStep::Kind::offline_page) {
      check->offline_page_shown();
    }
    tell("page ended", step);
    return page_action(step, app_url);
  };
  options.events.page_load_handler = [recovery, check](const std::string& url) {
    recovery->page_committed(url);
    check->page_committed(url);
  };
  options.recovery.system_event_handler = [check](SystemEvent event) {
    // Asked once and kept, because the call itself takes the turn and may change the state; a
    // second call right after it would answer none.
    const CheckStep step = check->system_event(event);
    tell(event == SystemEvent::resumed ? "system event resumed" : "system event network", step);
    return check_action(step);
  };
}

}  // namespace zelk

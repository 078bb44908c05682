// A backend's web view against its declaration: every command it declares is carried out, and
// every other one answers unsupported, for the backends' suites to run over a real web view.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "shell/webview.h"

namespace zelk::testing {

inline void expect_commands_as_declared(WebView& view, const WebViewSupport& support) {
  Notice notice;
  notice.text = "a notice";
  const auto offered = [](const Result<>& done) { return done || done.error().code != ErrorCode::unsupported; };
  struct Case {
    const char* name;
    WebViewCommand command;
    bool answered;
  };
  const Case cases[] = {
      {"reload", WebViewCommand::reload, offered(view.reload(false))},
      {"go_back", WebViewCommand::go_back, offered(view.go_back())},
      {"go_forward", WebViewCommand::go_forward, offered(view.go_forward())},
      {"set_zoom_level", WebViewCommand::set_zoom_level, offered(view.set_zoom_level(1.0))},
      {"show_find_bar", WebViewCommand::show_find_bar, offered(view.show_find_bar())},
      // Printing opens its dialog from the main loop, after the view is gone here.
      {"print", WebViewCommand::print, offered(view.print())},
      {"set_spell_checking", WebViewCommand::set_spell_checking, offered(view.set_spell_checking(false))},
      {"show_notice", WebViewCommand::show_notice, offered(view.show_notice(notice))},
      {"copy_text", WebViewCommand::copy_text, offered(view.copy_text("copied"))},
      // Every web view shows a document from its creation on.
      {"address", WebViewCommand::address, !view.address().empty()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.answered, support.offers(c.command));
  }
}

}  // namespace zelk::testing

#include "window/bootstrap.h"

#include <utility>

#include "config/build_values.h"
#include "config/generated.h"
#include "nav/nav.h"
#include "reach/web_message.h"
#include "shell/facility.h"
#include "state/window_state.h"
#include "window/attention.h"
#include "window/daily_use.h"
#include "window/page_message.h"

namespace zelk {

std::string to_js_string_literal(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // Byte by byte is scalar by scalar here: only ASCII is ever escaped, and UTF-8 never uses
  // ASCII bytes inside a multi-byte sequence.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '<') {
      out += "\\u003c";
    } else if (byte < 0x20) {
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

namespace {

std::string replace_token(std::string_view text, std::string_view token, std::string_view literal) {
  std::string out;
  out.reserve(text.size() + literal.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t match = text.find(token, at);
    if (match == std::string_view::npos) {
      break;
    }
    out.append(text.substr(at, match - at));
    out.append(literal);
    at = match + token.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string fill_offline_page(std::string_view page_template, std::string_view url_literal) {
  return replace_token(page_template, APP_URL_PLACEHOLDER, url_literal);
}

std::string offline_page_for(std::string_view page_template, std::string_view address, bool wait) {
  std::string page = fill_offline_page(page_template, to_js_string_literal(address));
  return wait ? replace_token(page, START_PLACEHOLDER, "\"offline\"") : page;
}

PageAction page_action(const RecoveryStep& step, std::string_view app_url) {
  switch (step.kind) {
    case RecoveryStep::Kind::keep:
      return {};
    case RecoveryStep::Kind::reload:
      return PageAction{PageAction::Kind::reload, {}};
    case RecoveryStep::Kind::offline_page: {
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
      return PageAction{PageAction::Kind::run_script, {}, std::string(OFFLINE_RETRY_SCRIPT)};
    case CheckStep::Kind::offline_page:
      return PageAction{PageAction::Kind::show_document,
                        offline_page_for(generated::offline_page_template(), step.return_url, false)};
  }
  return {};
}

std::string application_url(const WindowEntry& entry) {
  if (entry.url.kind == WindowUrl::Kind::external) {
    return entry.url.text;
  }
  return std::string(build_values::app_url);
}

void add_recovery(WebViewOptions& options, const std::string& app_url) {
  auto recovery = std::make_shared<PageRecovery>();
  // Follows what the window shows, starting with the offline page of the first document.
  auto check = std::make_shared<CheckNow>();
  options.load_failure_handler = [recovery, check, app_url](const std::string& url, LoadError error,
                                                            bool after_commit) {
    const RecoveryStep step = recovery->load_failed(url, error, after_commit);
    if (step.kind == RecoveryStep::Kind::offline_page) {
      check->offline_page_shown();
    } else {
      check->load_failed(url);
    }
    return page_action(step, app_url);
  };
  options.page_end_handler = [recovery, check, app_url](const std::string& shown_url, PageEnd reason) {
    const RecoveryStep step = recovery->page_ended(shown_url, reason);
    if (step.kind == RecoveryStep::Kind::offline_page) {
      check->offline_page_shown();
    }
    return page_action(step, app_url);
  };
  options.page_load_handler = [recovery, check](const std::string& url) {
    recovery->page_committed(url);
    check->page_committed(url);
  };
  options.system_event_handler = [check](SystemEvent event) { return check_action(check->system_event(event)); };
}

std::string application_url(const AppConfig& config) {
  const WindowEntry* entry = find_window_entry(config, MAIN_WINDOW_LABEL);
  return entry != nullptr ? application_url(*entry) : std::string(build_values::app_url);
}

Result<std::shared_ptr<MainWebView>> setup_main_window(const AppHandle& app, std::string_view first_address) {
  const AppConfig& config = app->context().config;
  const WindowEntry* found = find_window_entry(config, MAIN_WINDOW_LABEL);
  if (found == nullptr) {
    return fail(ErrorCode::not_found, "main window missing from " + config.file_name);
  }
  const WindowEntry entry = *found;
  std::string app_url = application_url(entry);

  auto window = app->create_window(entry);
  if (!window) {
    return std::unexpected(window.error());
  }
  if (auto* state = find_facility<WindowStateFacility>(*app)) {
    (void)state->restore_window_state(**window, ALL_BUT_VISIBLE);
  }

  auto data_dir = app->app_local_data_dir();
  if (!data_dir) {
    return std::unexpected(data_dir.error());
  }
  auto profile = app->create_webview_profile(*data_dir / "webview");
  if (!profile) {
    return std::unexpected(profile.error());
  }

  // The hooks reach the web view only weakly: it holds them, and they must not keep it alive.
  auto main_webview = std::make_shared<MainWebView>();
  std::weak_ptr<MainWebView> weak = main_webview;
  WebViewOptions options;
  options.html =
      offline_page_for(generated::offline_page_template(), first_address.empty() ? app_url : first_address, false);
  options.navigation_hook = make_navigation_hook(app);
  options.in_window = [](const std::string& url) { return classify_url(url) == UrlClass::Allow; };
  options.navigation_rules = top_frame_content_rules();
  options.link_click_hook = make_link_click_hook(app);
  options.new_window_hook = make_new_window_hook(app, [weak](const std::string& url) {
    if (auto target = weak.lock()) {
      target->navigate(url);
    }
  });
  add_daily_use(app, *window, weak, (*profile)->data_directory(), options);
  add_recovery(options, app_url);
  options.message_handler = gate_page_messages(make_web_message_handler(app, std::move(app_url), [weak](bool ok) {
    if (auto target = weak.lock()) {
      target->deliver_probe_result(ok);
    }
  }));
  add_attention(*window, options);

  auto webview = app->create_webview(**window, **profile, std::move(options));
  if (!webview) {
    return std::unexpected(webview.error());
  }
  main_webview->store(std::move(*webview), std::move(*profile));
  (void)(*window)->subscribe([weak](const WindowEvent& event) {
    if (auto target = weak.lock(); target && event.kind == WindowEvent::Kind::destroyed) {
      target->release();
    }
  });
  if (auto shown = (*window)->show(); !shown) {
    return std::unexpected(std::move(shown.error()));
  }
  if (auto focused = (*window)->focus(); !focused) {
    return std::unexpected(std::move(focused.error()));
  }
  return main_webview;
}

}  // namespace zelk

// An in-memory window for the core's tests: it holds its state, records every call in order,
// can be told to fail a named operation, and lets the test emit events to its listeners.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/window.h"

namespace zelk::testing {

// Stands in for a real window by keeping its state in public fields, which a test may set or read
// directly. Except for label(), the overrides go through two private templates: command() for
// changes and query() for answers. Both log the name first, then look it up in `failing` and
// `unsupported`, and only then touch or return the state. Listeners hear only what the test passes
// to emit(); no operation sends an event by itself. There is no lock, so use it from one thread at
// a time.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // State the queries answer from and the commands change.
  PhysicalSize size{1440, 900};
  // Centres the default window on the default monitor: (1920 - 1440) / 2 = 240 and (1080 - 900) /
  // 2 = 90.
  PhysicalPosition position{240, 90};
  // No method sets `minimized` or clears `maximized`, `visible` or `focused`; a test assigns those
  // itself.
  bool maximized = false, minimized = false, fullscreen = false, decorated = true, visible = false;
  bool focused = false;
  std::vector<std::string> activation_tokens;  // given to focus_with_activation_token, in order
  std::string title;
  bool closed = false;
  std::vector<MonitorArea> monitor_list{{{0, 0}, {1920, 1080}}};
  std::vector<AppBadge> badges;  // given to set_badge, in order
  int attention_requests = 0;

  // Mutable because the const queries log here too. Calls that fail are logged as well.
  mutable std::vector<std::string> calls;  // every operation in order, by name
  // Holds method names exactly as passed to command() and query(), such as "is_maximized"; a
  // misspelt one matches nothing. A name in both sets gives the plain failure.
  std::set<std::string> failing;           // operations that answer with an error
  std::set<std::string> unsupported;       // operations the platform cannot do at all

  const std::string& label() const override { return label_; }

  Result<> show() override {
    return command("show", [&] { visible = true; });
  }
  Result<> focus() override {
    return command("focus", [&] { focused = true; });
  }
  // Has its own name in the log and the sets, so failing "focus" leaves this one working. A token
  // is kept only on success.
  Result<> focus_with_activation_token(const std::string& token) override {
    return command("focus_with_activation_token", [&] {
      focused = true;
      activation_tokens.push_back(token);
    });
  }
  Result<> unminimize() override {
    return command("unminimize", [&] { minimized = false; });
  }

  Result<bool> is_maximized() const override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() const override { return query("is_minimized", minimized); }
  Result<bool> is_fullscreen() const override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_decorated() const override { return query("is_decorated", decorated); }
  Result<bool> is_visible() const override { return query("is_visible", visible); }
  Result<PhysicalSize> inner_size() const override { return query("inner_size", size); }
  Result<PhysicalPosition> outer_position() const override { return query("outer_position", position); }
  Result<std::vector<MonitorArea>> monitors() const override { return query("monitors", monitor_list); }

  Result<> set_decorations(bool d) override {
    return command("set_decorations", [&] { decorated = d; });
  }
  Result<> set_outer_position(PhysicalPosition p) override {
    return command("set_outer_position", [&] { position = p; });
  }
  Result<> set_inner_size(PhysicalSize s) override {
    return command("set_inner_size", [&] { size = s; });
  }
  // Size and position stay as they were, so inner_size still answers 1440 by 900 after this.
  Result<> maximize() override {
    return command("maximize", [&] { maximized = true; });
  }
  Result<> set_fullscreen(bool f) override {
    return command("set_fullscreen", [&] { fullscreen = f; });
  }

  Result<> set_title(const std::string& t) override {
    return command("set_title", [&] { title = t; });
  }
  // Only sets the flag: listeners stay and later calls still succeed.
  Result<> close() override {
    return command("close", [&] { closed = true; });
  }

  Result<> subscribe(Listener listener) override {
    return command("subscribe", [&] { listeners_.push_back(std::move(listener)); });
  }

  Result<> set_badge(const AppBadge& badge) override {
    return command("set_badge", [&] { badges.push_back(badge); });
  }
  Result<> request_attention() override {
    return command("request_attention", [&] { ++attention_requests; });
  }

  // Calls the listeners at once, in order of subscription. A listener must not subscribe another
  // during this, as growing the vector would invalidate the loop.
  void emit(const WindowEvent& event) {
    for (auto& listener : listeners_) {
      listener(event);
    }
  }
  [[nodiscard]] std::size_t listener_count() const { return listeners_.size(); }

 private:
  // `apply` runs last, so a refused command changes nothing. With "show" in `failing`, `calls`
  // gains "show", `visible` stays false and the error reads "show failed".
  template <class F>
  Result<> command(const char* name, F&& apply) {
    calls.emplace_back(name);
    if (failing.contains(name)) {
      return fail(std::string(name) + " failed");
    }
    if (unsupported.contains(name)) {
      return fail(ErrorCode::unsupported, std::string(name) + " is not possible here");
    }
    apply();
    return {};
  }
  template <class T>
  Result<T> query(const char* name, const T& value) const {
    calls.emplace_back(name);
    if (failing.contains(name)) {
      return fail(std::string(name) + " failed");
    }
    // The separate error code lets a caller tell an operation the platform lacks from one that
    // went wrong.
    if (unsupported.contains(name)) {
      return fail(ErrorCode::unsupported, std::string(name) + " is not possible here");
    }
    return value;
  }

  std::string label_;
  std::vector<Listener> listeners_;
};

}  // namespace zelk::testing

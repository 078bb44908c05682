// An in-memory application for the core's tests. Dispatch queues tasks until the test runs
// them (run_pending), and refuses them once `loop_ended` is set; web views record what they are
// asked to do. Windows are FakeWindows.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_window.h"
#include "shell/application.h"
#include "shell/facility.h"
#include "shell/services.h"

namespace zelk::testing {

class FakeWebViewProfile : public WebViewProfile {
 public:
  explicit FakeWebViewProfile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& data_directory() const override { return dir_; }

 private:
  std::filesystem::path dir_;
};

class FakeWebView : public WebView {
 public:
  struct Record {
    std::vector<std::string> scripts;
    std::vector<std::string> navigations;
    std::vector<std::string> commands;  // the key commands, by name ("reload", "zoom 1.1", ...)
    std::vector<Notice> notices;        // as shown, with their buttons
    bool destroyed = false;
    std::string address;  // what address() answers; a navigation sets it, as an engine's would
  };
  explicit FakeWebView(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  ~FakeWebView() override { record_->destroyed = true; }
  Result<> run_script(const std::string& script) override {
    record_->scripts.push_back(script);
    return {};
  }
  Result<> navigate(const std::string& url) override {
    record_->navigations.push_back(url);
    record_->address = url;
    return {};
  }
  Result<> reload(bool bypass_cache) override { return command(bypass_cache ? "reload bypassing cache" : "reload"); }
  Result<> go_back() override { return command("back"); }
  Result<> go_forward() override { return command("forward"); }
  Result<> set_zoom_level(double level) override {
    std::ostringstream text;
    text << "zoom " << level;
    return command(text.str());
  }
  Result<> show_find_bar() override { return command("find"); }
  Result<> print() override { return command("print"); }
  Result<> set_spell_checking(bool on) override { return command(on ? "spelling on" : "spelling off"); }
  Result<> copy_text(const std::string& text) override { return command("copy " + text); }
  Result<> show_notice(const Notice& notice) override {
    record_->notices.push_back(notice);
    return {};
  }
  std::string address() const override { return record_->address; }

 private:
  Result<> command(std::string name) {
    record_->commands.push_back(std::move(name));
    return {};
  }

  std::shared_ptr<Record> record_;
};

// Every option and every command, as a web view that honours all of them declares.
inline WebViewSupport full_webview_support() {
  WebViewSupport support;
  for (int option = 0; option <= static_cast<int>(WebViewOption::document_started); ++option) {
    support.options.push_back(static_cast<WebViewOption>(option));
  }
  for (int command = 0; command <= static_cast<int>(WebViewCommand::address); ++command) {
    support.commands.push_back(static_cast<WebViewCommand>(command));
  }
  return support;
}

class FakeApplication : public Application {
 public:
  ApplicationContext app_context;
  std::vector<std::unique_ptr<Facility>> facility_list;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
  Result<std::filesystem::path> config_dir = std::filesystem::path("/fake/config");
  Result<std::filesystem::path> local_data_dir = std::filesystem::path("/fake/data");
  bool fail_window_creation = false;
  bool fail_webview_creation = false;
  bool loop_ended = false;
  std::set<std::string> failing_window_operations;  // given to every window created from now on
  std::filesystem::path last_profile_dir;

  // What the web views honour (and create_webview takes), what create_webview was given, and what
  // the web view was asked since.
  WebViewSupport support = full_webview_support();
  WebViewOptions last_webview_options;
  std::shared_ptr<FakeWebView::Record> webview_record = std::make_shared<FakeWebView::Record>();
  // The platform's own files, sockets and threads, unless a test puts others in.
  PlatformServices platform_services = system_services();

  const ApplicationContext& context() const override { return app_context; }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry) override {
    if (fail_window_creation) {
      return fail("window creation failed");
    }
    auto window = std::make_shared<FakeWindow>(entry.label);
    window->failing = failing_window_operations;
    windows[entry.label] = window;
    return std::shared_ptr<Window>(window);
  }

  Result<std::filesystem::path> app_config_dir() override { return config_dir; }
  Result<std::filesystem::path> app_local_data_dir() override { return local_data_dir; }

  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    last_profile_dir = dir;
    return std::make_unique<FakeWebViewProfile>(dir);
  }

  Result<std::unique_ptr<WebView>> create_webview(Window& /*window*/, WebViewProfile& /*profile*/,
                                                  WebViewOptions options) override {
    if (fail_webview_creation) {
      return fail("web view creation failed");
    }
    if (!options_not_honoured(options, support).empty()) {
      return fail(ErrorCode::unsupported, "given an option it does not honour");
    }
    last_webview_options = std::move(options);
    return std::make_unique<FakeWebView>(webview_record);
  }

  WebViewSupport webview_support() const override { return support; }

  Result<> dispatch(Task task) override {
    std::lock_guard lock(mutex_);
    if (loop_ended) {
      return fail(ErrorCode::refused, "event loop has ended");
    }
    pending_.push_back(std::move(task));
    return {};
  }

  // Runs the queued tasks in order, as the event loop would; returns how many ran.
  std::size_t run_pending() {
    std::size_t ran = 0;
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) {
          return ran;
        }
        task = std::move(pending_.front());
        pending_.pop_front();
      }
      task();
      ++ran;
    }
  }

  std::size_t pending_count() {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

  // Lets the queued tasks go unrun, as the loop's end does.
  void drop_pending() {
    std::deque<Task> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(pending_);
    }
  }

  std::span<const std::unique_ptr<Facility>> facilities() const override { return facility_list; }

  const PlatformServices& services() const override { return platform_services; }

  void report(std::string_view cause, const Error& error) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report_line(cause, error));
  }

  // The lines reported so far, every one (the shell's once-per-cause rule is its own).
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::deque<Task> pending_;
  std::vector<std::string> reports_;
};

}  // namespace zelk::testing

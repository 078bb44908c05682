// The shell's policy, once for every platform; the backend only supplies primitives. The
// application object holds the facilities, the windows and the dispatch state, because hooks
// and background threads keep handles to it that may outlive the shell: after the shell has
// released its resources such a handle finds no facilities, no windows, and a refusing dispatch.
#include "shell/shell.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace zelk {

class ShellApplication final : public Application, public std::enable_shared_from_this<ShellApplication> {
 public:
  ShellApplication(std::shared_ptr<ShellBackend> backend, PlatformServices services, ApplicationContext context,
                   std::vector<std::unique_ptr<Facility>> facilities)
      : backend_(std::move(backend)),
        services_(std::move(services)),
        context_(std::move(context)),
        facilities_(std::move(facilities)),
        ui_thread_(std::this_thread::get_id()) {}

  const ApplicationContext& context() const override { return context_; }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    for (const auto& window : windows_) {
      if (window->label() == label) {
        return window;
      }
    }
    return nullptr;
  }

  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry) override {
    if (get_window(entry.label)) {
      return fail("a window labelled \"" + entry.label + "\" already exists");
    }
    auto created = backend_->create_window(entry, [weak = weak_from_this()](const Window& window) {
      if (auto app = weak.lock()) {
        app->window_gone(window);
      }
    });
    if (!created) {
      return std::unexpected(std::move(created.error()));
    }
    std::shared_ptr<Window> window = std::move(*created);
    windows_.push_back(window);
    if (entry.options.visible) {
      report_failure(*this, "cannot show a window", window->show());
    }
    auto self = shared_from_this();
    for (const auto& facility : facilities_) {
      facility->on_window_created(self, window);
    }
    return window;
  }

  Result<std::filesystem::path> app_config_dir() override { return backend_->app_config_dir(context_); }
  Result<std::filesystem::path> app_local_data_dir() override { return backend_->app_local_data_dir(context_); }

  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    return backend_->create_webview_profile(dir);
  }

  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                  WebViewOptions options) override {
    if (const auto ignored = options_not_honoured(options, backend_->webview_support()); !ignored.empty()) {
      std::string names;
      for (WebViewOption option : ignored) {
        names += (names.empty() ? "" : ", ") + std::string(option_name(option));
      }
      return fail(ErrorCode::unsupported, "this platform's web view does not honour " + names);
    }
    return backend_->create_webview(window, profile, std::move(options));
  }

  WebViewSupport webview_support() const override { return backend_->webview_support(); }

  Result<> dispatch(Task task) override {
    std::unique_lock lock(dispatch_mutex_);
    if (loop_ended_) {
      return fail(ErrorCode::refused, "the event loop has ended");
    }
    if (std::this_thread::get_id() == ui_thread_) {
      lock.unlock();
      task();
      return {};
    }
    // Under the lock, so that nothing is queued once the loop's end has been recorded.
    return backend_->queue(std::move(task));
  }

  std::span<const std::unique_ptr<Facility>> facilities() const override { return facilities_; }

  const PlatformServices& services() const override { return services_; }

  void report(std::string_view cause, const Error& error) override {
    {
      std::lock_guard lock(report_mutex_);
      if (!reported_.emplace(cause).second) {
        return;
      }
    }
    if (services_.report) {
      services_.report(report_line(cause, error));
    }
  }

  // Initializes the facilities in order; the first error or end_process ends it.
  Result<FacilityStart> initialize_facilities() {
    auto self = shared_from_this();
    for (const auto& facility : facilities_) {
      auto started = facility->initialize(self);
      if (!started || *started == FacilityStart::end_process) {
        return started;
      }
    }
    return FacilityStart::running;
  }

  void tell_exit() {
    auto self = shared_from_this();
    for (const auto& facility : facilities_) {
      facility->on_exit(self);
    }
  }

  // From now on dispatch refuses; what the backend still holds queued is dropped.
  void end_loop() {
    {
      std::lock_guard lock(dispatch_mutex_);
      loop_ended_ = true;
    }
    backend_->drop_queued();
  }

  // As each window's close button would; the last one's end ends the loop. With none open there
  // is nothing to wait for.
  void close_windows() {
    if (windows_.empty()) {
      backend_->quit_loop(0);
      return;
    }
    // A copy: a window may be gone, and off the list, before its close returns.
    const auto open = windows_;
    for (const auto& window : open) {
      report_failure(*this, "cannot close a window", window->close());
    }
  }

  // Facilities go in reverse order of registration, so the instance lock is released last;
  // windows still open then go without events.
  void release() {
    end_loop();
    while (!facilities_.empty()) {
      facilities_.pop_back();
    }
    auto windows = std::move(windows_);
    windows.clear();
  }

 private:
  void window_gone(const Window& window) {
    std::erase_if(windows_, [&](const auto& open) { return open.get() == &window; });
    if (windows_.empty()) {
      backend_->quit_loop(0);  // the last window has closed: the exit request, which nothing vetoes
    }
  }

  std::shared_ptr<ShellBackend> backend_;
  const PlatformServices services_;
  ApplicationContext context_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::vector<std::shared_ptr<Window>> windows_;
  std::mutex dispatch_mutex_;
  bool loop_ended_ = false;
  const std::thread::id ui_thread_;
  std::mutex report_mutex_;
  std::set<std::string, std::less<>> reported_;
};

Shell::Shell(std::shared_ptr<ShellBackend> backend, PlatformServices services)
    : backend_(std::move(backend)), services_(std::move(services)) {}

Shell::~Shell() { release(); }

void Shell::register_facility(std::unique_ptr<Facility> facility) { registered_.push_back(std::move(facility)); }

Result<AppHandle> Shell::build(ApplicationContext context) {
  if (auto prepared = backend_->prepare_loop(context); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  app_ = std::make_shared<ShellApplication>(backend_, services_, std::move(context), std::move(registered_));
  auto started = app_->initialize_facilities();
  if (!started) {
    return std::unexpected(std::move(started.error()));
  }
  if (*started == FacilityStart::end_process) {
    release();
    return AppHandle();
  }
  if (auto prepared = backend_->prepare_windows(app_->context()); !prepared) {
    return std::unexpected(std::move(prepared.error()));
  }
  return AppHandle(app_);
}

int Shell::run(std::move_only_function<void(const AppHandle&)> on_ready) {
  const int status = backend_->run_loop([this, ready = std::move(on_ready)]() mutable { ready(app_); },
                                        [this] { app_->close_windows(); });
  app_->end_loop();
  app_->tell_exit();
  release();
  return status;
}

void Shell::release() {
  if (released_) {
    return;
  }
  released_ = true;
  if (app_) {
    app_->release();
  } else {
    // Never built: the facilities were never initialized, and still go in reverse order.
    while (!registered_.empty()) {
      registered_.pop_back();
    }
  }
  backend_->release();
}

}  // namespace zelk

// The program's side of the GUI library (gui_library.h): the shell's backend and the external
// opener as the program links them, which load the library only when first needed. The shell
// builds the application with the instance channel first, on GLib's default main context, which
// needs no toolkit; the first copy's next steps (the window state's folder, the windows) load the
// library, and a later copy has ended before that. Everything then goes to the library's own
// backend and opener.
//
// The library stays loaded until the process ends: a toolkit cannot be unloaded from a process
// that has used it.
#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/gtk/gui_library.h"
#include "platform/linux/base_dirs.h"
#include "shell/shell.h"

namespace zelk {
namespace {

using gtk::GuiLibrary;

// The library of this build. `mode` adds RTLD_NOLOAD to find it only if it is loaded already.
//
// Bound lazily, as the loader binds a program's libraries at its start: RTLD_NOW would bind
// every function of the toolkit's and engine's libraries that were not built to bind at load,
// most of which this program never calls, on the way to the first window. The library itself
// is linked to bind at load, so its own references are all resolved before dlopen returns.
Result<const GuiLibrary*> open_gui_library(int mode) {
  const std::filesystem::path dir = gtk::private_library_dir();
  if (dir.empty()) {
    return fail("cannot find the program's own folder");
  }
  const std::string path = (dir / gtk::GUI_LIBRARY_FILE).string();
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | mode);
  if (handle == nullptr) {
    if ((mode & RTLD_NOLOAD) != 0) {
      return fail(ErrorCode::refused, "the window system is not loaded");
    }
    const char* why = ::dlerror();
    return fail("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<gtk::GuiLibraryEntry>(::dlsym(handle, gtk::GUI_LIBRARY_SYMBOL));
  const GuiLibrary* library = entry != nullptr ? entry() : nullptr;
  if (library == nullptr || library->interface_version != gtk::GUI_INTERFACE_VERSION ||
      library->create_backend == nullptr || library->create_opener == nullptr) {
    return fail(path + " is not the library of this build of the program");
  }
  return library;
}

class DeferredBackend final : public ShellBackend {
 public:
  // The facilities run on GLib's default main context, which exists before any toolkit does.
  Result<> prepare_loop(const ApplicationContext& /*context*/) override { return {}; }

  Result<> prepare_windows(const ApplicationContext& context) override {
    auto backend = loaded(context);
    if (!backend) {
      return std::unexpected(std::move(backend.error()));
    }
    return (*backend)->prepare_windows(context);
  }

  Result<std::shared_ptr<Window>> create_window(const WindowEntry& entry, WindowGone gone) override {
    if (!backend_) return not_loaded();
    return backend_->create_window(entry, std::move(gone));
  }

  Result<std::filesystem::path> app_config_dir(const ApplicationContext& context) override {
    auto backend = loaded(context);
    if (!backend) {
      return std::unexpected(std::move(backend.error()));
    }
    return (*backend)->app_config_dir(context);
  }

  Result<std::filesystem::path> app_local_data_dir(const ApplicationContext& context) override {
    auto backend = loaded(context);
    if (!backend) {
      return std::unexpected(std::move(backend.error()));
    }
    return (*backend)->app_local_data_dir(context);
  }

  Result<std::unique_ptr<WebViewProfile>> create_webview_profile(const std::filesystem::path& dir) override {
    if (!backend_) return not_loaded();
    return backend_->create_webview_profile(dir);
  }

  Result<std::unique_ptr<WebView>> create_webview(Window& window, WebViewProfile& profile,
                                                  WebViewOptions options) override {
    if (!backend_) return not_loaded();
    return backend_->create_webview(window, profile, std::move(options));
  }

  // Before the library is loaded no web view can be made, so none honours anything.
  WebViewSupport webview_support() const override { return backend_ ? backend_->webview_support() : WebViewSupport{}; }

  // The shell calls it from other threads, which only exist once the windows do; backend_ was
  // set on the UI thread before any of them started.
  Result<> queue(Task task) override {
    if (!backend_) return not_loaded();
    return backend_->queue(std::move(task));
  }

  int run_loop(Task ready, Task end_requested) override {
    if (!backend_) {
      return 1;  // the shell runs the loop only after prepare_windows succeeded
    }
    return backend_->run_loop(std::move(ready), std::move(end_requested));
  }

  void quit_loop(int status) override {
    if (backend_) backend_->quit_loop(status);
  }
  void drop_queued() override {
    if (backend_) backend_->drop_queued();
  }
  void release() override {
    if (backend_) backend_->release();
  }

 private:
  // The library's backend, loaded and prepared with the context on first use.
  Result<ShellBackend*> loaded(const ApplicationContext& context) {
    if (backend_) {
      return backend_.get();
    }
    auto library = open_gui_library(0);
    if (!library) {
      return std::unexpected(std::move(library.error()));
    }
    std::shared_ptr<ShellBackend> backend = (*library)->create_backend();
    if (auto prepared = backend->prepare_loop(context); !prepared) {
      return std::unexpected(std::move(prepared.error()));
    }
    backend_ = std::move(backend);
    return backend_.get();
  }

  static std::unexpected<Error> not_loaded() { return fail(ErrorCode::refused, "the window system is not loaded"); }

  std::shared_ptr<ShellBackend> backend_;
};

// Opens links with the library's opener. Links are opened only from a window, so the library
// is there by then; the opener never loads it itself (it runs on an opening thread).
class DeferredOpener final : public ExternalOpener {
 public:
  Result<> open_url(const std::string& url) override {
    auto opener = library_opener();
    if (!opener) {
      return std::unexpected(std::move(opener.error()));
    }
    return (*opener)->open_url(url);
  }

  // The library's opener also tells of a handler that ends at once with an error.
  void open_url_reporting(const std::string& url, OpenFailed failed) override {
    auto opener = library_opener();
    if (!opener) {
      if (failed) failed(opener.error());
      return;
    }
    (*opener)->open_url_reporting(url, std::move(failed));
  }

 private:
  Result<std::shared_ptr<ExternalOpener>> library_opener() {
    std::lock_guard lock(mutex_);
    if (!opener_) {
      auto library = open_gui_library(RTLD_NOLOAD);
      if (!library) {
        return std::unexpected(std::move(library.error()));
      }
      opener_ = (*library)->create_opener();
    }
    return opener_;
  }

  std::mutex mutex_;
  std::shared_ptr<ExternalOpener> opener_;
};

}  // namespace

std::unique_ptr<Shell> create_shell() {
  // First thing at start-up: before GLib reads the base folders, while no other thread runs.
  linux_os::drop_relative_base_dirs();
  return std::make_unique<Shell>(std::make_shared<DeferredBackend>(), system_services());
}

std::shared_ptr<ExternalOpener> create_system_opener() { return std::make_shared<DeferredOpener>(); }

}  // namespace zelk

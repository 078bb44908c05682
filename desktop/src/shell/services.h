// The platform's services that the core calls besides the shell's windows and web views: the
// files it keeps, the probe's sockets, background threads, and where a failure the program goes
// on after is reported. Each backend makes them (system_services()) and hands them to the shell,
// which gives them to the core through the application (Application::services() and report()):
// no core component calls a platform factory or links a platform target.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/error.h"
#include "shell/socket_port.h"
#include "shell/threads.h"

namespace zelk {

// Whole-file reads and crash-safe replacement, as shell/durable_file.h describes them.
class FileStore {
 public:
  virtual ~FileStore() = default;
  [[nodiscard]] virtual Result<std::string> read_whole_file(const std::filesystem::path& path) = 0;
  [[nodiscard]] virtual Result<> replace_file(const std::filesystem::path& path, std::string_view bytes) = 0;
};

// Background threads: detached, each owning what it runs. A thread that cannot be started ends
// the program, as every startup failure does.
class BackgroundThreads {
 public:
  virtual ~BackgroundThreads() = default;
  virtual void start(Task task) = 0;
};

// Where one line of a report goes: standard error, and on Windows the debugger's output too.
using ReportSink = std::function<void(std::string_view line)>;

struct PlatformServices {
  std::shared_ptr<FileStore> files;
  std::shared_ptr<SocketLayer> sockets;  // stateless; shared between threads
  std::shared_ptr<BackgroundThreads> threads;
  ReportSink report;
};

// This platform's services (one per backend).
[[nodiscard]] PlatformServices system_services();

// replace_file, creating the folder (and its parents) first when it is missing.
[[nodiscard]] Result<> replace_file_creating_folder(FileStore& files, const std::filesystem::path& path,
                                                    std::string_view bytes);

// The line a report of `error` for `cause` (what the program could not do) says.
[[nodiscard]] std::string report_line(std::string_view cause, const Error& error);

}  // namespace zelk

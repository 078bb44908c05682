// The platform services over the functions each platform's files, threads and socket layer
// define (shell/durable_file.h, shell/threads.h, shell/socket_port.h), shared by the Linux and the
// Windows system_services(); only where a report goes differs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/durable_file.h"
#include "shell/services.h"
#include "shell/socket_port.h"
#include "shell/threads.h"

namespace zelk::platform {

class DurableFileStore final : public FileStore {
 public:
  Result<std::string> read_whole_file(const std::filesystem::path& path) override {
    return zelk::read_whole_file(path);
  }
  Result<> replace_file(const std::filesystem::path& path, std::string_view bytes) override {
    return zelk::replace_file(path, bytes);
  }
};

class DetachedThreads final : public BackgroundThreads {
 public:
  void start(Task task) override { start_detached_thread_or_die(std::move(task)); }
};

inline PlatformServices make_system_services(ReportSink report) {
  return {std::make_shared<DurableFileStore>(), create_system_socket_layer(), std::make_shared<DetachedThreads>(),
          std::move(report)};
}

}  // namespace zelk::platform

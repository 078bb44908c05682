// The external opener on Linux: the desktop's default handler for the URL's scheme, through GIO.
// The URL goes to the handler verbatim, never through a shell.
#include <gio/gio.h>

#include "platform/gtk/gobject_ptr.h"
#include "shell/opener.h"

namespace zelk {
namespace {

class GioOpener final : public ExternalOpener {
 public:
  Result<> open_url(const std::string& url) override {
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
      gtk::GErrorPtr error(raw_error);
      return fail(ErrorCode::failed, error ? error->message : "no handler");
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<ExternalOpener> create_system_opener() { return std::make_shared<GioOpener>(); }

}  // namespace zelk

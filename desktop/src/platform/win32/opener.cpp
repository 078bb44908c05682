// The external opener on Windows: the shell's default action for the URL, naming no program.
// The shell's own error dialogs are left on; the program itself shows nothing.
#include <windows.h>

#include <shellapi.h>

#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "shell/opener.h"

namespace zelk {
namespace {

class ShellOpener final : public ExternalOpener {
 public:
  Result<> open_url(const std::string& url) override {
    // The shell may hand the URL to a COM server; it asks for an apartment on the calling thread.
    win32::ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = win32::widen(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The opening thread ends right after this call: let the shell finish before it returns.
    info.fMask = SEE_MASK_NOASYNC;
    info.lpVerb = nullptr;
    info.lpFile = file.c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
      return fail(ErrorCode::failed, win32::last_error_text("ShellExecuteExW"));
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<ExternalOpener> create_system_opener() { return std::make_shared<ShellOpener>(); }

}  // namespace zelk

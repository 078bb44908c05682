// The machine's connectivity on Windows, from the network list manager: its events reach a sink
// of ours in the UI thread's apartment, which posts each change to the window, where it becomes
// the core's system event together with the system's wake (WM_POWERBROADCAST).
#include <netlistmgr.h>

#include <memory>

#include "platform/win32/webview_handlers.h"
#include "platform/win32/win32_backend.h"

namespace zelk::win32 {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ConnectivitySink final : public ComObject<ConnectivitySink, INetworkListManagerEvents> {
 public:
  explicit ConnectivitySink(HWND window) : ComObject(IID_INetworkListManagerEvents), window_(window) {}

  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    // A window that has gone takes nothing.
    PostMessageW(window_, WM_ZELK_CONNECTIVITY, static_cast<WPARAM>(connectivity), 0);
    return S_OK;
  }

 private:
  friend class ComObject<ConnectivitySink, INetworkListManagerEvents>;
  ~ConnectivitySink() = default;
  HWND window_;
};
#pragma GCC diagnostic pop

}  // namespace

std::unique_ptr<ConnectivityWatch> watch_connectivity(HWND window) {
  Com<INetworkListManager> manager;
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                              reinterpret_cast<void**>(manager.put()))) ||
      !manager) {
    return nullptr;
  }
  Com<IConnectionPointContainer> container;
  Com<IConnectionPoint> point;
  if (FAILED(manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.put()))) ||
      !container || FAILED(container->FindConnectionPoint(IID_INetworkListManagerEvents, point.put())) || !point) {
    return nullptr;
  }
  Com<INetworkListManagerEvents> sink;
  *sink.put() = new ConnectivitySink(window);
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink.get(), &cookie))) {
    return nullptr;
  }
  return std::make_unique<ConnectivityWatch>(std::move(point), cookie);
}

}  // namespace zelk::win32

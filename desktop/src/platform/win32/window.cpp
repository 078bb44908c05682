/*
 * Wraps a top-level HWND in a shared object and turns its messages into events for listeners and
 * calls on the content that fills it. create() makes the window hidden, sizes it for its monitor's
 * DPI and records the baselines against which later moves and resizes are compared. procedure()
 * finds the object through GWLP_USERDATA, and handle() acts on the message. Operations that place
 * or size the window do not report the change themselves: the system answers them with WM_MOVE or
 * WM_SIZE, and those handlers do. hwnd_ is set from WM_NCCREATE to WM_NCDESTROY, and operations
 * fail with not_found after that.
 */
#include "platform/win32/window_adapter.h"

#include <netlistmgr.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/win32/text.h"

namespace zelk::win32 {
namespace {

constexpr UINT DEFAULT_DPI = USER_DEFAULT_SCREEN_DPI;
// Bits of the style that are the window's state, not its frame.
constexpr DWORD STATE_STYLE = WS_VISIBLE | WS_MAXIMIZE | WS_MINIMIZE | WS_DISABLED;

std::unexpected<Error> gone() { return fail(ErrorCode::not_found, "the window has been destroyed"); }

// Rounds to the nearest pixel, halves away from zero: at 120 DPI, 10 becomes 12.5 and then 13, and
// -10 becomes -13. Negative input is valid, because positions can lie left of or above the primary
// monitor.
LONG scaled(double logical, UINT dpi) {
  return static_cast<LONG>(std::lround(logical * static_cast<double>(dpi) / DEFAULT_DPI));
}

// Physical pixels per logical one on the monitor, rounded up: what is measured in logical pixels
// with it is never smaller than it should be. A monitor whose DPI cannot be told counts as 96.
std::uint32_t monitor_scale(HMONITOR monitor) {
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) {
    return 1;
  }
  // A ceiling in integer arithmetic: 96 gives 191 / 96 = 1, 120 gives 215 / 96 = 2 and 193 gives
  // 288 / 96 = 3. The lower bound of 1 covers a reported DPI of zero.
  return std::max<std::uint32_t>(1, (dpi_x + DEFAULT_DPI - 1) / DEFAULT_DPI);
}

// `data` points to the caller's vector, which stays valid because the enumeration is synchronous.
// A monitor that cannot be queried is left out; returning TRUE even then keeps the enumeration
// going for the rest.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    const RECT& r = info.rcMonitor;
    reinterpret_cast<std::vector<MonitorArea>*>(data)->push_back(
        MonitorArea{{r.left, r.top},
                    {static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
                     static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))},
                    monitor_scale(monitor)});
  }
  return TRUE;
}

// Placement never activates the window. Callers that pass a null `after` must also pass
// SWP_NOZORDER, since null equals HWND_TOP and would raise the window.
Result<> set_position(HWND hwnd, HWND after, int x, int y, int width, int height, UINT flags) {
  if (!SetWindowPos(hwnd, after, x, y, width, height, flags | SWP_NOACTIVATE | SWP_NOOWNERZORDER)) {
    return fail(ErrorCode::failed, last_error_text("SetWindowPos"));
  }
  return {};
}

}  // namespace

// Only records the options; there is no native window until create() makes one. The limits stay in
// logical pixels and are converted at each WM_GETMINMAXINFO, so they follow a change of DPI.
Win32Window::Win32Window(std::string label, const WindowOptions& options, DestroyedCallback on_destroyed)
    : label_(std::move(label)),
      resizable_(options.resizable),
      maximizable_(options.maximizable),
      minimizable_(options.minimizable),
      decorated_(options.decorations),
      activate_on_first_show_(options.focus),
      limits_{options.min_width, options.min_height, options.max_width, options.max_height},
      on_destroyed_(std::move(on_destroyed)) {}

// Clearing GWLP_USERDATA first sends the messages of DestroyWindow to DefWindowProcW. In handle()
// they would call shared_from_this() on an object whose last owner has gone, which throws. After a
// normal close hwnd_ is already null and nothing is left to do.
Win32Window::~Win32Window() {
  if (hwnd_ != nullptr) {
    // The shell is ending with the window still open: it goes without telling anybody.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(std::exchange(hwnd_, nullptr));
  }
}

Result<> Win32Window::register_class(const std::wstring& class_name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = class_name.c_str();
  // A class that is already registered counts as success, so registering the same name twice is
  // harmless.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(ErrorCode::failed, last_error_text("RegisterClassExW"));
  }
  return {};
}

Result<std::shared_ptr<Win32Window>> Win32Window::create(const std::wstring& class_name, const WindowEntry& entry,
                                                         HICON icon, DestroyedCallback on_destroyed,
                                                         TaskbarPorts taskbar) {
  const WindowOptions& o = entry.options;
  // The shared pointer must own the object before CreateWindowExW, which already sends messages to
  // it. It also cleans up: a later error return drops it, and the destructor then destroys the
  // half-made window without telling listeners.
  std::shared_ptr<Win32Window> window(new Win32Window(entry.label, o, std::move(on_destroyed)));
  DWORD ex_style = o.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  if (o.always_on_top) ex_style |= WS_EX_TOPMOST;
  if (!o.focusable) ex_style |= WS_EX_NOACTIVATE;
  const std::wstring title = widen(o.title);
  // Created hidden and placed afterwards, once the DPI of the monitor it is on is known.
  HWND hwnd = CreateWindowExW(ex_style, class_name.c_str(), title.c_str(), window->frame_style() | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              GetModuleHandleW(nullptr), window.get());
  if (hwnd == nullptr) {
    return fail(ErrorCode::failed, last_error_text("CreateWindowExW"));
  }
  // WM_NCCREATE stored hwnd_; from here on the window is this object's.
  window->taskbar_.emplace(hwnd, std::move(taskbar));

  const UINT dpi = window->dpi();
  // The requested size is that of the client area, so the frame is added on top. At 144 DPI, 800
  // by 600 logical becomes a client area of 1200 by 900 before the frame.
  const SIZE outer = window->outer_for_client(scaled(o.width, dpi), scaled(o.height, dpi));
  UINT flags = SWP_NOZORDER;
  int x = 0;
  int y = 0;
  if (o.center) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &info)) {
      const RECT& work = info.rcWork;
      // Centred in the work area, which leaves out the taskbar: with a work area from 0 to 1920
      // and an outer width of 1216, x is 0 + 704 / 2 = 352. Centring takes precedence over an
      // explicit position.
      x = work.left + (work.right - work.left - outer.cx) / 2;
      y = work.top + (work.bottom - work.top - outer.cy) / 2;
    }
  } else if (o.x && o.y) {
    x = scaled(*o.x, dpi);
    y = scaled(*o.y, dpi);
  } else {
    // A position counts only when both coordinates are given; with one or none the window stays
    // where the system put it.
    flags |= SWP_NOMOVE;
  }
  if (auto placed = set_position(hwnd, nullptr, x, y, outer.cx, outer.cy, flags); !placed) {
    return std::unexpected(placed.error());
  }
  if (o.always_on_bottom) {
    (void)set_position(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // a preference, not a place
  }
  if (!o.closable) {
    // Greying the command also disables the title bar's button. close() still works, because it
    // posts WM_CLOSE without going through the system menu.
    EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
  }
  if (icon != nullptr) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  // Moves and resizes are reported from here on, as changes from where the window was created.
  window->last_position_ = window->outer_position().value_or(PhysicalPosition{});
  window->last_size_ = window->inner_size().value_or(PhysicalSize{});
  // Not applied, the window shows as created, which is usable.
  if (o.fullscreen) {
    (void)window->set_fullscreen(true);
  }
  if (o.maximized) {
    (void)window->maximize();
  }
  return window;
}

void Win32Window::set_content(std::weak_ptr<WindowContent> content) {
  // Held weakly: content that dies simply stops being told anything, and need not detach first.
  content_ = std::move(content);
  fit_content();
}

// Derives the frame from the fields, not from the window's present style, so a field must change
// before apply_frame_style() or outer_for_client() is called. Fullscreen overrides the rest,
// whatever the decorations. State bits and WS_CLIPCHILDREN are not included; callers add them.
DWORD Win32Window::frame_style() const {
  if (before_fullscreen_) {
    return WS_POPUP;
  }
  if (!decorated_) {
    return WS_POPUP | (minimizable_ ? WS_MINIMIZEBOX : 0);
  }
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  if (resizable_) style |= WS_THICKFRAME;
  if (minimizable_) style |= WS_MINIMIZEBOX;
  if (maximizable_ && resizable_) style |= WS_MAXIMIZEBOX;
  return style;
}

DWORD Win32Window::current_ex_style() const { return static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)); }

UINT Win32Window::dpi() const {
  const UINT value = hwnd_ != nullptr ? GetDpiForWindow(hwnd_) : 0;
  // Never zero, so sizes can still be converted if the query fails or the window has gone.
  return value != 0 ? value : DEFAULT_DPI;
}

// The adjusted rectangle grows outwards from the origin, so the outer size is the difference of
// its edges. If a frame takes 8 pixels at the sides and bottom and 31 at the top, 800 by 600
// becomes (-8, -31, 808, 608), which is 816 by 639.
SIZE Win32Window::outer_for_client(LONG width, LONG height) const {
  RECT rect{0, 0, width, height};
  AdjustWindowRectExForDpi(&rect, frame_style(), FALSE, current_ex_style(), dpi());
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// The state bits are carried over because writing the frame bits alone would clear WS_VISIBLE or
// WS_MAXIMIZE on a window that is still shown or maximized. Windows caches the frame, so a
// SetWindowPos with SWP_FRAMECHANGED has to follow.
void Win32Window::apply_frame_style() {
  const auto state = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)) & STATE_STYLE;
  SetWindowLongPtrW(hwnd_, GWL_STYLE, static_cast<LONG_PTR>(frame_style() | WS_CLIPCHILDREN | state));
}

Result<> Win32Window::show() {
  if (!alive()) return gone();
  int command = SW_SHOW;
  // A pending maximize wins over showing without activation. The focus option matters for the
  // first show only; later ones activate.
  if (maximize_on_show_) {
    command = SW_SHOWMAXIMIZED;
  } else if (!shown_once_ && !activate_on_first_show_) {
    command = SW_SHOWNOACTIVATE;
  }
  // A maximize asked for while the window was hidden completes the restore that asked for it, so
  // the move and resize it causes are not reported as the user's.
  if (std::exchange(maximize_on_show_, false)) {
    // Empty baselines silence report_move() and report_size() while ShowWindow sends its messages,
    // yet WM_SIZE still fits the content. The fallback values afterwards make sure that reporting
    // resumes even if a query fails.
    last_position_.reset();
    last_size_.reset();
    ShowWindow(hwnd_, command);
    last_position_ = outer_position().value_or(PhysicalPosition{});
    last_size_ = inner_size().value_or(PhysicalSize{});
  } else {
    ShowWindow(hwnd_, command);
  }
  shown_once_ = true;
  return {};
}

Result<> Win32Window::focus() {
  if (!alive()) return gone();
  if (IsWindowVisible(hwnd_) && !IsIconic(hwnd_) && GetForegroundWindow() != hwnd_) {
    // Windows may refuse the foreground to a process the user is not working with; it flashes
    // the taskbar button instead. That is the system's rule, not a failure of the program.
    SetForegroundWindow(hwnd_);
  }
  // When the window gains the focus this way, WM_SETFOCUS passes it on to the content.
  SetFocus(hwnd_);
  return {};
}

Result<> Win32Window::unminimize() {
  if (!alive()) return gone();
  // The check matters: SW_RESTORE on a window that is maximized, not minimized, would undo the
  // maximizing.
  if (IsIconic(hwnd_)) {
    ShowWindow(hwnd_, SW_RESTORE);
  }
  return {};
}

Result<bool> Win32Window::is_maximized() const {
  if (!alive()) return gone();
  // A maximize still waiting for show() is not counted.
  return IsZoomed(hwnd_) != 0;
}

Result<bool> Win32Window::is_minimized() const {
  if (!alive()) return gone();
  return IsIconic(hwnd_) != 0;
}

Result<bool> Win32Window::is_fullscreen() const {
  if (!alive()) return gone();
  // The saved placement doubles as the fullscreen flag.
  return before_fullscreen_.has_value();
}

Result<bool> Win32Window::is_decorated() const {
  if (!alive()) return gone();
  // Tells the chosen setting, which can be true in fullscreen although no frame is drawn then.
  return decorated_;
}

Result<bool> Win32Window::is_visible() const {
  if (!alive()) return gone();
  return IsWindowVisible(hwnd_) != 0;
}

Result<PhysicalSize> Win32Window::inner_size() const {
  if (!alive()) return gone();
  RECT client{};
  if (!GetClientRect(hwnd_, &client)) {
    return fail(ErrorCode::failed, last_error_text("GetClientRect"));
  }
  return PhysicalSize{static_cast<std::uint32_t>(std::max<LONG>(0, client.right - client.left)),
                      static_cast<std::uint32_t>(std::max<LONG>(0, client.bottom - client.top))};
}

Result<PhysicalPosition> Win32Window::outer_position() const {
  if (!alive()) return gone();
  RECT frame{};
  if (!GetWindowRect(hwnd_, &frame)) {
    return fail(ErrorCode::failed, last_error_text("GetWindowRect"));
  }
  return PhysicalPosition{frame.left, frame.top};
}

Result<std::vector<MonitorArea>> Win32Window::monitors() const {
  if (!alive()) return gone();
  std::vector<MonitorArea> areas;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&areas))) {
    return fail(ErrorCode::failed, last_error_text("EnumDisplayMonitors"));
  }
  return areas;
}

Result<> Win32Window::set_decorations(bool decorated) {
  if (!alive()) return gone();
  if (decorated == decorated_) {
    return {};
  }
  decorated_ = decorated;
  if (before_fullscreen_) {
    return {};  // the frame comes back, or not, when fullscreen ends
  }
  // The client area keeps its size, as when a window manager takes its frame away.
  const auto client = inner_size();
  // The client size has to be read before this, as the new style changes how the outer rectangle
  // divides into frame and client.
  apply_frame_style();
  UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_FRAMECHANGED;
  SIZE outer{};
  // A maximized or minimized window keeps its outer size, because its present client size is not
  // the one it will be restored to.
  if (client && !IsZoomed(hwnd_) && !IsIconic(hwnd_)) {
    outer = outer_for_client(static_cast<LONG>(client->width), static_cast<LONG>(client->height));
  } else {
    flags |= SWP_NOSIZE;
  }
  return set_position(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, flags);
}

// Takes physical pixels as they are, unlike the position in the creation options, which is scaled
// by the DPI.
Result<> Win32Window::set_outer_position(PhysicalPosition position) {
  if (!alive()) return gone();
  return set_position(hwnd_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

Result<> Win32Window::set_inner_size(PhysicalSize size) {
  if (!alive()) return gone();
  // The clamp keeps the cast to a signed 32-bit LONG from turning negative: 3,000,000,000 would
  // otherwise become -1,294,967,296.
  const SIZE outer = outer_for_client(static_cast<LONG>(std::min<std::uint32_t>(size.width, 0x7fffffff)),
                                      static_cast<LONG>(std::min<std::uint32_t>(size.height, 0x7fffffff)));
  return set_position(hwnd_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER);
}

Result<> Win32Window::maximize() {
  if (!alive()) return gone();
  // ShowWindow would also show a hidden window; a maximize never changes visibility.
  if (IsWindowVisible(hwnd_)) {
    ShowWindow(hwnd_, SW_MAXIMIZE);
  } else {
    // show() consumes this flag.
    maximize_on_show_ = true;
  }
  return {};
}

Result<> Win32Window::set_title(const std::string& title) {
  if (!alive()) return gone();
  if (!SetWindowTextW(hwnd_, widen(title).c_str())) {
    return fail(ErrorCode::failed, last_error_text("SetWindowTextW"));
  }
  return {};
}

// As the title bar's close button, whose system command ends in the same message.
Result<> Win32Window::close() {
  if (!alive()) return gone();
  // Posted, not sent: the call returns before the window closes, and the listeners run later from
  // the message loop.
  if (!PostMessageW(hwnd_, WM_CLOSE, 0, 0)) {
    return fail(ErrorCode::failed, last_error_text("PostMessageW"));
  }
  return {};
}

Result<> Win32Window::set_fullscreen(bool fullscreen) {
  if (!alive()) return gone();
  if (fullscreen == before_fullscreen_.has_value()) {
    return {};
  }
  if (fullscreen) {
    // Placement and monitor are both read before anything changes, so a failure here leaves the
    // window as it was.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(hwnd_, &placement)) {
      return fail(ErrorCode::failed, last_error_text("GetWindowPlacement"));
    }
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info)) {
      return fail(ErrorCode::failed, last_error_text("GetMonitorInfoW"));
    }
    // Must come before apply_frame_style(), which gets the bare popup style only while a placement
    // is saved.
    before_fullscreen_ = placement;
    apply_frame_style();
    const RECT& r = info.rcMonitor;
    // Covers the whole monitor, taskbar included, where centring uses the work area.
    return set_position(hwnd_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
  }
  WINDOWPLACEMENT placement = *before_fullscreen_;
  // Cleared before the style is applied, so that frame_style() gives the normal frame again, with
  // any decoration change made during fullscreen.
  before_fullscreen_.reset();
  apply_frame_style();
  if (!IsWindowVisible(hwnd_)) {
    placement.showCmd = SW_HIDE;  // putting the placement back must not show the window
  }
  // Brings back the restored rectangle as well as the maximized or normal state.
  if (!SetWindowPlacement(hwnd_, &placement)) {
    return fail(ErrorCode::failed, last_error_text("SetWindowPlacement"));
  }
  // Moves and sizes nothing; it only makes Windows recalculate the frame for the restored style.
  return set_position(hwnd_, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
}

Result<> Win32Window::subscribe(Listener listener) {
  if (!alive()) return gone();
  listeners_.push_back(std::move(listener));
  return {};
}

Result<> Win32Window::set_badge(const AppBadge& badge) {
  if (!alive()) return gone();
  // create() fills taskbar_ before it hands the window out, so it is set for callers here.
  taskbar_->show(badge);
  return {};
}

Result<> Win32Window::request_attention() {
  if (!alive()) return gone();
  taskbar_->ask_attention();
  return {};
}

void Win32Window::emit(const WindowEvent& event) {
  // A listener may add another; the new one hears the next event.
  for (std::size_t i = 0, count = listeners_.size(); i < count && i < listeners_.size(); ++i) {
    listeners_[i](event);
  }
}

void Win32Window::report_move() {
  if (!last_position_) {
    return;  // being created, or being shown maximized
  }
  if (auto position = outer_position(); position && *position != *last_position_) {
    // Stored before the event goes out: a listener that moves the window re-enters here and must
    // be compared with the new position. A WM_MOVE that changes nothing emits nothing.
    last_position_ = *position;
    emit(WindowEvent{WindowEvent::Kind::moved, *position, {}});
  }
}

void Win32Window::report_size() {
  // Empty in the same phases as last_position_.
  if (!last_size_) {
    return;
  }
  if (auto size = inner_size(); size && *size != *last_size_) {
    last_size_ = *size;
    emit(WindowEvent{WindowEvent::Kind::resized, {}, *size});
  }
}

void Win32Window::fit_content() {
  // The locked pointer keeps the content alive throughout the call.
  if (auto content = content_.lock(); content && alive()) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    content->fit(client);
  }
}

// The limits are logical client sizes, while Windows wants physical outer ones. A minimum width of
// 400 at 144 DPI is 600 physical pixels, or 616 with a frame that adds 16.
void Win32Window::limit_tracking_size(MINMAXINFO& info) const {
  const UINT current = dpi();
  if (limits_.min_width || limits_.min_height) {
    const SIZE outer = outer_for_client(scaled(limits_.min_width.value_or(0), current),
                                        scaled(limits_.min_height.value_or(0), current));
    // Only ever raises the system's own minimum; a missing limit counts as 0 and yields the frame
    // alone.
    info.ptMinTrackSize.x = std::max(info.ptMinTrackSize.x, outer.cx);
    info.ptMinTrackSize.y = std::max(info.ptMinTrackSize.y, outer.cy);
  }
  if (limits_.max_width || limits_.max_height) {
    const SIZE outer = outer_for_client(limits_.max_width ? scaled(*limits_.max_width, current) : 0,
                                        limits_.max_height ? scaled(*limits_.max_height, current) : 0);
    // Each side is written only if it has a limit, since the other was computed from 0 and would
    // shrink the window to its frame.
    if (limits_.max_width) info.ptMaxTrackSize.x = outer.cx;
    if (limits_.max_height) info.ptMaxTrackSize.y = outer.cy;
  }
}

LRESULT CALLBACK Win32Window::procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
    // Stored at once because further messages arrive before CreateWindowExW returns. WM_NCCREATE
    // then goes on through handle() to DefWindowProcW, whose result lets the creation continue.
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) {
    return DefWindowProcW(hwnd, message, wparam, lparam);  // before WM_NCCREATE, or let go
  }
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  // A copy, because WM_NCDESTROY clears hwnd_ and still needs the handle for DefWindowProcW.
  HWND hwnd = hwnd_;
  // taskbar_ is empty while CreateWindowExW runs, hence the second test.
  if (message == TaskbarButton::created_message() && taskbar_) {
    taskbar_->created();
    return 0;
  }
  switch (message) {
    case WM_GETMINMAXINFO:
      // Runs first so that the window's limits have the last word.
      DefWindowProcW(hwnd, message, wparam, lparam);
      limit_tracking_size(*reinterpret_cast<MINMAXINFO*>(lparam));
      return 0;
    case WM_MOVE:
      if (auto content = content_.lock()) {
        content->moved();
      }
      report_move();
      return 0;
    case WM_SIZE:
      // Fitted before the report, so listeners find the content already at its new size.
      fit_content();
      report_size();
      return 0;
    case WM_SETFOCUS:
      if (auto content = content_.lock()) {
        content->take_focus();
      }
      return 0;
    case WM_POWERBROADCAST:
    case WM_ZELK_CONNECTIVITY:
      if (const auto event = system_event_of(message, wparam)) {
        if (auto content = content_.lock()) {
          content->system_event(*event);
        }
      }
      return message == WM_POWERBROADCAST ? TRUE : 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // Taking the suggested rectangle leads to WM_MOVE and WM_SIZE as needed, and these fit the
      // content and report the change.
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE: {
      // DestroyWindow sends WM_DESTROY and WM_NCDESTROY before it returns, and this reference
      // keeps the object alive through both.
      auto keep = shared_from_this();
      emit(WindowEvent{WindowEvent::Kind::close_requested, {}, {}});
      DestroyWindow(hwnd);  // nothing vetoes a close
      return 0;
    }
    case WM_DESTROY: {
      // The listeners or the shell may drop the last other reference to this object.
      auto keep = shared_from_this();
      emit(WindowEvent{WindowEvent::Kind::destroyed, {}, {}});
      if (auto destroyed = std::move(on_destroyed_)) {
        destroyed(*this);
      }
      return 0;
    }
    case WM_NCDESTROY:
      // The tie is cut in both directions: later messages no longer find the object, and the
      // destructor finds no window to destroy.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      content_.reset();
      listeners_.clear();
      return DefWindowProcW(hwnd, message, wparam, lparam);
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

std::optional<SystemEvent> system_event_of(UINT message, WPARAM wparam) {
  // A disconnected state is zero, and the flags for a link without traffic are left out, so
  // neither counts. One matching flag is enough, for either protocol. No earlier state is
  // remembered: a drop from internet to local network also reports network_available.
  constexpr WPARAM reaching_a_network = NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV4_LOCALNETWORK |
                                        NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_SUBNET |
                                        NLM_CONNECTIVITY_IPV6_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_INTERNET;
  if (message == WM_POWERBROADCAST && wparam == PBT_APMRESUMEAUTOMATIC) {
    return SystemEvent::resumed;
  }
  if (message == WM_ZELK_CONNECTIVITY && (wparam & reaching_a_network) != 0) {
    return SystemEvent::network_available;
  }
  return std::nullopt;
}

HWND native_window(Window& window) {
  auto* adapter = dynamic_cast<Win32Window*>(&window);
  return adapter == nullptr ? nullptr : adapter->native();
}

Result<> attach_content(Window& window, std::weak_ptr<WindowContent> content) {
  auto* adapter = dynamic_cast<Win32Window*>(&window);
  // Checked here because set_content() returns nothing and would quietly keep content for a window
  // that has gone.
  if (adapter == nullptr || adapter->native() == nullptr) {
    return fail(ErrorCode::not_found, "the window has no native window");
  }
  adapter->set_content(std::move(content));
  return {};
}

}  // namespace zelk::win32

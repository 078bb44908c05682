// The window's taskbar button on Wine: the overlay drawn for the app's count (its pixels), the
// calls into the taskbar's interface through a recording stand-in of ITaskbarList3, and the
// flash that asks for attention.
#include <windows.h>

#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/icon_loader.h"
#include "platform/win32/taskbar.h"
#include "platform/win32/text.h"
#include "platform/win32/window_adapter.h"
#include "window/badge.h"

namespace zelk {
namespace {

using win32::TaskbarButton;
using win32::TaskbarList;
using win32::TaskbarPorts;

// ---- The drawn count -------------------------------------------------------------------------

// The pixels where the label's white shows: light, and nearly opaque.
std::set<std::pair<int, int>> ink(const Icon& icon) {
  std::set<std::pair<int, int>> found;
  for (std::uint32_t y = 0; y < icon.height; ++y) {
    for (std::uint32_t x = 0; x < icon.width; ++x) {
      // Four bytes a pixel, rows from the top of the buffer: at width 16, pixel (2, 1) starts at
      // byte (1 * 16 + 2) * 4 = 72. The disc's red fails the green and blue tests, and so do
      // half-blended edge pixels.
      const std::uint8_t* p = &icon.rgba[(y * icon.width + x) * 4];
      if (p[0] > 0xc0 && p[1] > 0xc0 && p[2] > 0xc0 && p[3] > 0xc0) {
        found.emplace(static_cast<int>(x), static_cast<int>(y));
      }
    }
  }
  return found;
}

// How many separate shapes the ink makes (pixels touching at an edge or a corner are one).
int shapes(std::set<std::pair<int, int>> left) {
  // A flood fill that uses up `left`, its own copy of the set: each round takes one remaining
  // pixel as a seed and removes all that connects to it, so the number of rounds is the number of
  // shapes.
  int count = 0;
  while (!left.empty()) {
    ++count;
    std::vector<std::pair<int, int>> todo{*left.begin()};
    left.erase(left.begin());
    while (!todo.empty()) {
      // Copied out, not bound by reference, because the pop destroys the element.
      const auto [x, y] = todo.back();
      todo.pop_back();
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (auto next = left.find({x + dx, y + dy}); next != left.end()) {
            todo.push_back(*next);
            // Erased as soon as it is queued, so no pixel is queued twice and the fill ends. The
            // step with dx and dy both 0 finds nothing for the same reason.
            left.erase(next);
          }
        }
      }
    }
  }
  return count;
}

// Counts both end columns: pixels from x = 4 to x = 9 give 6. An empty set gives a large negative
// number, which loses any comparison with a real width.
int width_of(const std::set<std::pair<int, int>>& pixels) {
  int low = 1 << 20;
  int high = -1;
  for (const auto& [x, y] : pixels) {
    low = std::min(low, x);
    high = std::max(high, x);
  }
  return high - low + 1;
}

// No bounds check: x and y have to lie within the icon.
std::uint8_t alpha_at(const Icon& icon, int x, int y) { return icon.rgba[(y * icon.width + x) * 4 + 3]; }

TEST(BadgeIcon, ARedDiscWithTheCountInWhiteOneToNineThenNinePlus) {
  for (const int size : {16, 24, 32}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::map<std::string, std::set<std::pair<int, int>>> drawn;
    // Ten is the first count that is drawn as 9+, so these ten rounds cover each different label.
    for (std::uint64_t count = 1; count <= 10; ++count) {
      const AppBadge badge = count_badge(count);
      SCOPED_TRACE(badge.label);
      const auto icon = win32::draw_badge(badge, size);
      ASSERT_TRUE(icon);
      ASSERT_EQ(icon->width, static_cast<std::uint32_t>(size));
      ASSERT_EQ(icon->height, static_cast<std::uint32_t>(size));
      // The disc: opaque red around the label, nothing in the corners.
      int red = 0;
      for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
        const std::uint8_t* p = &icon->rgba[i];
        red += p[0] > 0xa0 && p[1] < 0x70 && p[2] < 0x70 && p[3] == 0xff ? 1 : 0;
      }
      // At size 16 the bound is 85 pixels, while a full disc covers about 201; the gap leaves room
      // for the white label and the blended edge.
      EXPECT_GT(red, size * size / 3);
      for (const auto& [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
        EXPECT_EQ(alpha_at(*icon, x, y), 0) << x << "," << y;
      }
      const auto white = ink(*icon);
      EXPECT_GE(white.size(), static_cast<std::size_t>(size / 4)) << "the label shows";
      for (const auto& [x, y] : white) {
        // Measured from the pixel's centre, hence the half. At size 16 the disc's centre is (8, 8)
        // and its squared radius 64: pixel (0, 0) is at 7.5² + 7.5² = 112.5, outside.
        const double dx = x + 0.5 - size / 2.0;
        const double dy = y + 0.5 - size / 2.0;
        EXPECT_LT(dx * dx + dy * dy, size * size / 4.0) << "inside the disc: " << x << "," << y;
      }
      EXPECT_EQ(shapes(white), badge.label == "9+" ? 2 : 1) << "a digit is one shape; 9+ is two";
      drawn[badge.label] = white;
    }
    EXPECT_EQ(drawn.size(), 10u) << "1 to 9 and 9+";
    for (const auto& [label, pixels] : drawn) {
      for (const auto& [other, other_pixels] : drawn) {
        // Takes each pair of labels once and skips a label against itself.
        if (label < other) {
          EXPECT_NE(pixels, other_pixels) << label << " and " << other << " are told apart";
        }
      }
    }
    EXPECT_GT(width_of(drawn["9+"]), width_of(drawn["3"]));
    // Every count above nine has to give the very pixels of ten, however large it is.
    for (const std::uint64_t more : {42ull, 1000ull, MAX_BADGE_COUNT}) {
      EXPECT_EQ(win32::draw_badge(count_badge(more), size)->rgba, win32::draw_badge(count_badge(10), size)->rgba);
    }

    // A badge without a count is the plain disc: no ink, and opaque at the centre, where a label
    // would be. An empty badge gives no icon at all.
    const auto flag = win32::draw_badge(flag_badge(), size);
    ASSERT_TRUE(flag);
    EXPECT_TRUE(ink(*flag).empty()) << "no number";
    EXPECT_EQ(alpha_at(*flag, size / 2, size / 2), 0xff);
    EXPECT_FALSE(win32::draw_badge(AppBadge{}, size));
  }
}

// ---- The taskbar's interface -------------------------------------------------------------------

// Records each call of the taskbar's interface that the button makes; the overlay's pixels are
// read while the call lasts, as the taskbar copies the icon.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RecordingTaskbar final : public ITaskbarList3 {
 public:
  struct Overlay {
    HWND window;
    std::optional<Icon> icon;  // none: taken away
    std::wstring description;
  };
  std::vector<Overlay> overlays;
  int other_calls = 0;

  // COM's rules: a successful query hands out a counted reference, and a refused one sets the out
  // pointer to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITaskbarList) || IsEqualIID(iid, IID_ITaskbarList2) ||
        IsEqualIID(iid, IID_ITaskbarList3)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Only counts down and never deletes, since the object is a plain member of `Recorded`.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }  // the test owns it

  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON icon, LPCWSTR description) override {
    // The icon is turned into pixels before returning, as the caller may destroy its handle right
    // after. A null description becomes a visible text, because a wstring cannot be built from a
    // null pointer.
    overlays.push_back({window, icon != nullptr ? win32::icon_to_rgba(icon) : std::nullopt,
                        description != nullptr ? description : L"(null)"});
    // Without this, an icon that failed to convert would look the same as an overlay taken away,
    // as both leave `icon` empty.
    if (icon != nullptr && !overlays.back().icon) {
      overlays.back().description = L"(an icon that cannot be read)";
    }
    return S_OK;
  }

  // From here on each method is counted and refused, so a test can assert that the button used
  // nothing but the overlay call.
  HRESULT STDMETHODCALLTYPE HrInit() override { return other(); }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return other(); }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return other(); }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return other(); }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return other(); }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return other(); }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG, ULONGLONG) override { return other(); }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG) override { return other(); }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return other(); }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return other(); }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return other(); }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return other(); }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return other(); }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return other(); }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return other(); }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return other(); }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return other(); }

  std::atomic<ULONG> references{1};

 private:
  HRESULT other() {
    ++other_calls;
    return E_NOTIMPL;
  }
};
#pragma GCC diagnostic pop

// The ports of a button that reach `taskbar` (each request for the list hands it out anew, as a
// restarted Explorer would) and record every flash.
struct Recorded {
  // The ports capture this object's address, so it must stay where it is and outlive the window
  // that holds them.
  RecordingTaskbar taskbar;
  int lists_made = 0;
  std::vector<FLASHWINFO> flashes;

  TaskbarPorts ports() {
    return TaskbarPorts{
        .taskbar_list =
            [this] {
              ++lists_made;
              // The reference is taken for the list handed out; the count starts at 1 for the
              // test's own hold.
              taskbar.AddRef();
              return TaskbarList(&taskbar);
            },
        .flash = [this](const FLASHWINFO& info) { flashes.push_back(info); },
    };
  }
  std::vector<std::wstring> descriptions() const {
    std::vector<std::wstring> out;
    for (const auto& overlay : taskbar.overlays) {
      out.push_back(overlay.description);
    }
    return out;
  }
};

// A window belongs to the thread that creates it, so the body creates, uses and drops it on one
// thread. The join keeps what the body refers to alive until it is done.
void on_own_thread(const std::function<void()>& body) {
  std::thread thread(body);
  thread.join();
}

// A window of the shell's own kind, with the recorded ports.
std::shared_ptr<win32::Win32Window> make_window(Recorded& recorded) {
  static const std::wstring class_name = L"example.zelk.wine.taskbar";
  // Runs for each window made, so registering the same name again has to succeed too.
  EXPECT_TRUE(win32::Win32Window::register_class(class_name));
  WindowEntry entry;
  entry.label = "main";
  entry.options.title = "ZELK";
  entry.options.width = 400;
  entry.options.height = 300;
  entry.options.visible = false;
  auto window = win32::Win32Window::create(class_name, entry, nullptr, nullptr, recorded.ports());
  EXPECT_TRUE(window) << window.error().message;
  // Null on failure, which the callers must check: the expectations here record a failure but do
  // not stop the test.
  return window ? *window : nullptr;
}

TEST(TaskbarButton, TheCountWaitsForTheButtonThenShowsWithItsDescriptionAndComesBackAfterARestart) {
  on_own_thread([] {
    Recorded recorded;
    auto window = make_window(recorded);
    ASSERT_TRUE(window);
    HWND hwnd = window->native();

    ASSERT_TRUE(window->set_badge(count_badge(3)));
    EXPECT_TRUE(recorded.taskbar.overlays.empty()) << "no button yet";
    // Sent from the window's own thread, the message is handled before the call returns, so the
    // overlay can be checked at once.
    SendMessageW(hwnd, TaskbarButton::created_message(), 0, 0);
    ASSERT_EQ(recorded.descriptions(), std::vector<std::wstring>{L"3 unread"});
    // Refers into the vector, so it is good only until the next overlay is recorded; the badge
    // changes below may move the elements.
    const auto& first = recorded.taskbar.overlays[0];
    EXPECT_EQ(first.window, hwnd);
    ASSERT_TRUE(first.icon);
    const int size = GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForWindow(hwnd));
    EXPECT_EQ(first.icon->width, static_cast<std::uint32_t>(size)) << "the small icon's size";
    EXPECT_EQ(first.icon->rgba, win32::draw_badge(count_badge(3), size)->rgba);

    // The same badge again makes no call: five settings so far, counting the first, leave four
    // overlays.
    ASSERT_TRUE(window->set_badge(count_badge(3)));
    ASSERT_TRUE(window->set_badge(count_badge(12)));
    ASSERT_TRUE(window->set_badge(flag_badge()));
    ASSERT_TRUE(window->set_badge(AppBadge{}));
    EXPECT_EQ(recorded.descriptions(), (std::vector<std::wstring>{L"3 unread", L"12 unread", L"Unread", L"(null)"}));
    ASSERT_EQ(recorded.taskbar.overlays.size(), 4u);
    // Twelve shares the picture of ten, while its description keeps the exact count.
    EXPECT_EQ(recorded.taskbar.overlays[1].icon->rgba, win32::draw_badge(count_badge(10), size)->rgba) << "9+";
    EXPECT_FALSE(recorded.taskbar.overlays[3].icon) << "cleared at 0";
    EXPECT_EQ(recorded.lists_made, 1);

    // Explorer restarted: a new list, and the count again.
    ASSERT_TRUE(window->set_badge(count_badge(5)));
    SendMessageW(hwnd, TaskbarButton::created_message(), 0, 0);
    EXPECT_EQ(recorded.lists_made, 2);
    EXPECT_EQ(recorded.descriptions().back(), L"5 unread");
    // Four from before, one from setting 5 through the old list, and one repeated through the new
    // list after the message.
    EXPECT_EQ(recorded.descriptions().size(), 6u);
    EXPECT_EQ(recorded.taskbar.other_calls, 0);
    // Dropped on the thread that made it, while the recorder its ports point to is still alive.
    window.reset();
  });
}

TEST(TaskbarButton, AskingForAttentionFlashesTheButtonUntilTheWindowComesForward) {
  on_own_thread([] {
    Recorded recorded;
    auto window = make_window(recorded);
    ASSERT_TRUE(window);
    HWND hwnd = window->native();
    ASSERT_NE(GetForegroundWindow(), hwnd);
    ASSERT_TRUE(window->request_attention());
    ASSERT_EQ(recorded.flashes.size(), 1u);
    const FLASHWINFO& flash = recorded.flashes[0];
    EXPECT_EQ(flash.cbSize, sizeof(FLASHWINFO));
    EXPECT_EQ(flash.hwnd, hwnd);
    // Flashes the taskbar button alone, not the caption, and keeps on until the window comes to
    // the foreground.
    EXPECT_EQ(flash.dwFlags, static_cast<DWORD>(FLASHW_TRAY | FLASHW_TIMERNOFG));
    EXPECT_EQ(flash.uCount, 0u);

    // In front, it has the user's attention already.
    ASSERT_TRUE(window->show());
    SetForegroundWindow(hwnd);
    // Windows may refuse to bring a window forward, so the second half is checked only when it
    // did; the count then stays at 1.
    if (GetForegroundWindow() == hwnd) {
      ASSERT_TRUE(window->request_attention());
      EXPECT_EQ(recorded.flashes.size(), 1u);
    }
    window.reset();
  });
}

}  // namespace
}  // namespace zelk

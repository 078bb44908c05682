// The overlay is drawn by the program: a disc whose edge is smoothed by sampling each pixel at
// 4 x 4 points, and the label's text drawn by GDI in white on black with grey-scale smoothing,
// whose brightness is how much of each pixel the text covers.
#include "platform/win32/taskbar.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/icon_loader.h"
#include "platform/win32/text.h"

namespace zelk::win32 {
namespace {

// The disc's colour, as red as the taskbar's own alerts.
constexpr std::uint8_t DISC[3] = {0xd1, 0x34, 0x38};
constexpr int SAMPLES = 4;

using UniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;

using Coverage = std::vector<std::uint8_t>;

// Moves what `coverage` shows so that its bounding box sits in the middle of the square: a
// font's digits sit above the middle of its line.
Coverage centred(const Coverage& coverage, int size) {
  int left = size;
  int right = -1;
  int top = size;
  int bottom = -1;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      if (coverage[static_cast<std::size_t>(y) * size + x] != 0) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (right < 0) {
    return coverage;
  }
  const int dx = (size - (right + 1 - left)) / 2 - left;
  const int dy = (size - (bottom + 1 - top)) / 2 - top;
  Coverage moved(coverage.size(), 0);
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      moved[static_cast<std::size_t>(y + dy) * size + (x + dx)] = coverage[static_cast<std::size_t>(y) * size + x];
    }
  }
  return moved;
}

// How much of each pixel the text covers, 0 to 255, row by row from the top, centred.
Coverage text_coverage(const std::wstring& text, int size) {
  Coverage coverage(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const UniqueDc dc(CreateCompatibleDC(nullptr));
  const UniqueBitmap bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dc || !bitmap || bits == nullptr) {
    return coverage;
  }
  const HGDIOBJ old_bitmap = SelectObject(dc.get(), bitmap.get());
  const HGDIOBJ old_font = GetCurrentObject(dc.get(), OBJ_FONT);
  // As large as fits: a digit three quarters of the disc high, the text at most three quarters
  // of its width. A font is only deleted once it is no longer selected.
  UniqueFont font;
  for (int height = size * 3 / 4; height > 4; --height) {
    UniqueFont candidate(CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_TT_PRECIS,
                                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH, L"Segoe UI"));
    SelectObject(dc.get(), candidate.get());
    SIZE extent{};
    const bool fits = !GetTextExtentPoint32W(dc.get(), text.c_str(), static_cast<int>(text.size()), &extent) ||
                      extent.cx <= size * 3 / 4;
    SelectObject(dc.get(), old_font);
    font = std::move(candidate);
    if (fits) {
      break;
    }
  }
  SelectObject(dc.get(), font.get());
  std::fill_n(static_cast<std::uint32_t*>(bits), coverage.size(), 0u);
  SetBkMode(dc.get(), TRANSPARENT);
  SetTextColor(dc.get(), RGB(0xff, 0xff, 0xff));
  RECT area{0, 0, size, size};
  DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &area,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  GdiFlush();
  const auto* pixels = static_cast<const std::uint8_t*>(bits);
  for (std::size_t i = 0; i < coverage.size(); ++i) {
    coverage[i] = std::max({pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2]});
  }
  SelectObject(dc.get(), old_font);
  SelectObject(dc.get(), old_bitmap);
  return centred(coverage, size);
}

// How much of the pixel at (x, y) the disc that fills the square covers, 0 to 255.
std::uint8_t disc_coverage(int x, int y, int size) {
  const double radius = size / 2.0;
  int inside = 0;
  for (int sy = 0; sy < SAMPLES; ++sy) {
    for (int sx = 0; sx < SAMPLES; ++sx) {
      const double dx = x + (sx + 0.5) / SAMPLES - radius;
      const double dy = y + (sy + 0.5) / SAMPLES - radius;
      inside += dx * dx + dy * dy <= radius * radius ? 1 : 0;
    }
  }
  return static_cast<std::uint8_t>(inside * 255 / (SAMPLES * SAMPLES));
}

}  // namespace

TaskbarPorts system_taskbar() {
  return TaskbarPorts{
      .taskbar_list =
          [] {
            ITaskbarList3* raw = nullptr;
            if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                        reinterpret_cast<void**>(&raw))) ||
                raw == nullptr) {
              return TaskbarList();
            }
            TaskbarList list(raw);
            return SUCCEEDED(list->HrInit()) ? std::move(list) : TaskbarList();
          },
      .flash = [](const FLASHWINFO& info) { FlashWindowEx(const_cast<FLASHWINFO*>(&info)); },
  };
}

std::optional<Icon> draw_badge(const AppBadge& badge, int size) {
  if (badge.kind == AppBadge::Kind::none || size < 1 || size > 256) {
    return std::nullopt;
  }
  const Coverage text = badge.label.empty() ? Coverage(static_cast<std::size_t>(size) * size, 0)
                                            : text_coverage(widen(badge.label), size);
  Icon icon;
  icon.width = static_cast<std::uint32_t>(size);
  icon.height = static_cast<std::uint32_t>(size);
  icon.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * size + x;
      // White text over the disc, and only where the disc is: its edge is the icon's.
      const unsigned ink = text[at];
      for (int channel = 0; channel < 3; ++channel) {
        icon.rgba[at * 4 + channel] = static_cast<std::uint8_t>((0xff * ink + DISC[channel] * (255 - ink)) / 255);
      }
      icon.rgba[at * 4 + 3] = disc_coverage(x, y, size);
    }
  }
  return icon;
}

TaskbarButton::TaskbarButton(HWND window, TaskbarPorts ports) : window_(window), ports_(std::move(ports)) {
  // A program that runs with more rights than Explorer would not hear the message otherwise.
  ChangeWindowMessageFilterEx(window_, created_message(), MSGFLT_ALLOW, nullptr);
}

UINT TaskbarButton::created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
  return message;
}

void TaskbarButton::created() {
  created_ = true;
  list_.reset();  // a restarted Explorer has a list of its own
  apply();
}

void TaskbarButton::show(const AppBadge& badge) {
  if (badge == badge_) {
    return;
  }
  badge_ = badge;
  apply();
}

void TaskbarButton::ask_attention() {
  if (GetForegroundWindow() == window_ || !ports_.flash) {
    return;
  }
  FLASHWINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = window_;
  info.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  ports_.flash(info);
}

void TaskbarButton::apply() {
  if (!created_) {
    return;
  }
  if (!list_ && ports_.taskbar_list) {
    list_ = ports_.taskbar_list();
  }
  if (!list_) {
    return;
  }
  if (badge_.kind == AppBadge::Kind::none) {
    list_->SetOverlayIcon(window_, nullptr, nullptr);
    return;
  }
  const UINT dpi = GetDpiForWindow(window_);
  const int size = GetSystemMetricsForDpi(SM_CXSMICON, dpi != 0 ? dpi : USER_DEFAULT_SCREEN_DPI);
  const auto image = draw_badge(badge_, size);
  // The taskbar keeps a copy of the icon.
  const UniqueIcon icon = image ? icon_from_rgba(*image) : UniqueIcon();
  if (icon) {
    list_->SetOverlayIcon(window_, icon.get(), widen(badge_.description).c_str());
  }
}

}  // namespace zelk::win32

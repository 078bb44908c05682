#include <cstring>
#include <vector>

#include "platform/win32/handle.h"
#include "platform/win32/icon_loader.h"
#include "shell/icon.h"

namespace zelk::win32 {
namespace {

// The bitmap's pixels as 32-bit BGRA rows from the top, whatever its own format.
std::optional<std::vector<std::uint8_t>> read_bgra(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) != height) {
    return std::nullopt;
  }
  return pixels;
}

}  // namespace

std::optional<Icon> icon_to_rgba(HICON icon) {
  ICONINFO parts{};
  if (icon == nullptr || !GetIconInfo(icon, &parts)) {
    return std::nullopt;
  }
  UniqueBitmap colour(parts.hbmColor);
  UniqueBitmap mask(parts.hbmMask);
  if (!colour || !mask) {
    return std::nullopt;  // a monochrome icon has no colour bitmap to convert
  }
  BITMAP shape{};
  if (GetObjectW(colour.get(), sizeof shape, &shape) != sizeof shape || shape.bmWidth <= 0 || shape.bmHeight <= 0) {
    return std::nullopt;
  }
  const int width = shape.bmWidth;
  const int height = shape.bmHeight;
  UniqueDc dc(CreateCompatibleDC(nullptr));
  if (!dc) {
    return std::nullopt;
  }
  auto pixels = read_bgra(dc.get(), colour.get(), width, height);
  if (!pixels) {
    return std::nullopt;
  }
  bool any_alpha = false;
  for (std::size_t i = 3; i < pixels->size(); i += 4) {
    any_alpha = any_alpha || (*pixels)[i] != 0;
  }
  std::optional<std::vector<std::uint8_t>> mask_pixels;
  if (!any_alpha) {
    mask_pixels = read_bgra(dc.get(), mask.get(), width, height);
    if (!mask_pixels) {
      return std::nullopt;
    }
  }
  Icon out;
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.rgba.resize(pixels->size());
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    out.rgba[i] = (*pixels)[i + 2];
    out.rgba[i + 1] = (*pixels)[i + 1];
    out.rgba[i + 2] = (*pixels)[i];
    // A set mask bit reads back as white; a clear one as black, which is where the icon shows.
    out.rgba[i + 3] = any_alpha ? (*pixels)[i + 3] : ((*mask_pixels)[i] == 0 ? 0xff : 0x00);
  }
  return out;
}

std::optional<Icon> load_icon_resource(HMODULE module, int resource_id, int metric_width, int metric_height) {
  const int width = metric_width < 1 ? 32 : metric_width;
  const int height = metric_height < 1 ? 32 : metric_height;
  UniqueIcon icon(static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(resource_id), IMAGE_ICON, width, height, LR_DEFAULTCOLOR)));
  return icon_to_rgba(icon.get());
}

UniqueIcon icon_from_rgba(const Icon& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024 ||
      image.rgba.size() != pixels * 4) {
    return nullptr;
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // top-down, as the image's rows are
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  UniqueBitmap colour(
      CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!colour || bits == nullptr) {
    return nullptr;
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  // With an alpha channel in the colour bitmap the mask is not used, but it must exist.
  const std::vector<std::uint8_t> clear(static_cast<std::size_t>((width + 15) / 16 * 2) * image.height, 0);
  UniqueBitmap mask(CreateBitmap(width, height, 1, 1, clear.data()));
  if (!mask) {
    return nullptr;
  }
  ICONINFO parts{};
  parts.fIcon = TRUE;
  parts.hbmColor = colour.get();
  parts.hbmMask = mask.get();
  return UniqueIcon(CreateIconIndirect(&parts));
}

}  // namespace zelk::win32

namespace zelk {

std::optional<Icon> load_default_window_icon() {
  return win32::load_icon_resource(GetModuleHandleW(nullptr), win32::APPLICATION_ICON_ID, GetSystemMetrics(SM_CXICON),
                                   GetSystemMetrics(SM_CYICON));
}

}  // namespace zelk

// The default window icon: the embedded 32x32 PNG, decoded to RGBA.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

#include "config/generated.h"
#include "platform/gtk/gobject_ptr.h"
#include "shell/icon.h"

namespace zelk {

// Feeds the whole embedded PNG to a pixbuf loader, then repacks the decoded rows into the Icon;
// any decoding failure, or a layout other than 8-bit RGB, gives nullopt.
std::optional<Icon> load_default_window_icon() {
  const auto png = generated::default_window_icon_png();
  auto loader = gtk::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return std::nullopt;
  }
  // The loader owns this pixbuf, so it is not unreferenced here, and its pixels must be copied
  // before the loader goes.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return std::nullopt;
  }
  // Without an alpha channel the image is opaque.
  const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf) != 0;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  Icon icon;
  icon.width = static_cast<std::uint32_t>(width);
  icon.height = static_cast<std::uint32_t>(height);
  icon.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows may end in padding, so y steps by stride, while the output is packed: at width 32,
      // pixel (2, 1) starts at byte (32 + 2) * 4 = 136 there.
      const guchar* in = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels;
      std::uint8_t* out = icon.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      std::memcpy(out, in, 3);
      // With three channels in[3] would be the next pixel's red, or lie past the last pixel.
      out[3] = has_alpha ? in[3] : 0xff;
    }
  }
  return icon;
}

}  // namespace zelk

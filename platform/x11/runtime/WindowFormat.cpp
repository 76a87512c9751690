#include "WindowFormat.h"

#include <bit>
#include <cstdlib>
#include <vector>

namespace x11 {
namespace {

using pixels::PixelFormat;

// The visual's pixel format, from its bits per pixel and channel masks.
std::optional<PixelFormat> PixelFormatOf(int bitsPerPixel, const xcb_visualtype_t& visual) {
  for (const PixelFormat format : {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5,
                                   PixelFormat::X1R5G5B5, PixelFormat::X2R10G10B10}) {
    const pixels::ChannelLayout layout = pixels::LayoutOf(format);
    if (bitsPerPixel == pixels::BytesPerPixel(format) * 8 &&
        visual.red_mask == pixels::MaskOf(layout.red) &&
        visual.green_mask == pixels::MaskOf(layout.green) &&
        visual.blue_mask == pixels::MaskOf(layout.blue))
      return format;
  }
  return std::nullopt;
}

}  // namespace

int WindowFormat::PitchOf(int width) const {
  const int bytesPerPixel = pixels::BytesPerPixel(pixels);
  const int padBytes = scanlinePad / 8;
  const int rowBytes = (width * bytesPerPixel + padBytes - 1) / padBytes * padBytes;
  return rowBytes / bytesPerPixel;
}

std::optional<WindowFormat> FormatOfWindow(Connection& owner, xcb_window_t window) {
  xcb_connection_t* connection = owner.get();
  const std::uint32_t asked = xcb_get_window_attributes(connection, window).sequence;
  const std::uint32_t measured = xcb_get_geometry(connection, window).sequence;
  void* replies[2] = {};
  // No answer in time: no format known, as for a window that has gone.
  if (owner.AwaitReply(asked, &replies[0]) != Answer::kCame) {
    xcb_discard_reply(connection, measured);
  } else {
    owner.AwaitReply(measured, &replies[1]);
  }
  auto* attributes = static_cast<xcb_get_window_attributes_reply_t*>(replies[0]);
  auto* geometry = static_cast<xcb_get_geometry_reply_t*>(replies[1]);
  const xcb_visualid_t visual = attributes ? attributes->visual : 0;
  const std::uint8_t depth = geometry ? geometry->depth : 0;
  std::free(attributes);
  std::free(geometry);
  if (!visual || !depth) return std::nullopt;

  // The images are written in this process's byte order.
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const auto order = std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                : XCB_IMAGE_ORDER_MSB_FIRST;
  if (setup->image_byte_order != order) return std::nullopt;
  int bitsPerPixel = 0, scanlinePad = 0;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) {
      bitsPerPixel = f.data->bits_per_pixel;
      scanlinePad = f.data->scanline_pad;
    }
  if (scanlinePad < 8 || scanlinePad % 8 != 0) return std::nullopt;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != visual || d.data->depth != depth) continue;
        // A direct-colour window's map is the program's to load (exact ramps, so that every
        // pixel shows the colour it encodes); the frames' pixels are the same as on true colour.
        if (v.data->_class != XCB_VISUAL_CLASS_DIRECT_COLOR &&
            v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
          return std::nullopt;
        const std::optional<PixelFormat> format = PixelFormatOf(bitsPerPixel, *v.data);
        if (!format) return std::nullopt;
        return WindowFormat{*format, depth, scanlinePad};
      }
  return std::nullopt;
}

}  // namespace x11

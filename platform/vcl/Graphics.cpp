// System colours of one theme, the classic Win32 standard scheme. The forms this framework
// builds come from the era of that scheme (their font is MS Sans Serif), and its button face,
// RGB(212, 208, 200), is the warm grey such a form was designed on; the lighter
// RGB(240, 240, 240) of later desktops would be the other choice.
#include "Graphics.h"

namespace {

constexpr TColor Rgb(int red, int green, int blue) { return red | green << 8 | blue << 16; }

constexpr std::uint32_t kSystemColorFlag = 0xFF000000u;

// Win32 system-colour indexes of the colours the framework declares.
constexpr std::uint32_t COLOR_WINDOWTEXT = 8;
constexpr std::uint32_t COLOR_BTNFACE = 15;

}  // namespace

TColor ColorToRGB(TColor color) {
  const auto bits = static_cast<std::uint32_t>(color);
  if ((bits & kSystemColorFlag) != kSystemColorFlag) return static_cast<TColor>(bits & 0xFFFFFF);
  switch (bits & 0xFF) {
    case COLOR_BTNFACE:
      return Rgb(212, 208, 200);
    case COLOR_WINDOWTEXT:
      return Rgb(0, 0, 0);
    default:
      return 0;
  }
}

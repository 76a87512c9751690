#include "Properties.h"

namespace x11 {

XColor ColourOf(std::uint32_t rgb) {
  XColor colour{};
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
  colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  return colour;
}

Atom AtomOf(Display* display, const char* name) { return XInternAtom(display, name, False); }

namespace {

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
  XSync(display_, False);
  previous_ = XSetErrorHandler(IgnoreErrors);
}

ErrorTrap::~ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(previous_);
}

std::optional<std::vector<long>> ReadProperty(Display* display, Window window, const char* name,
                                              Atom type) {
  const Atom property = XInternAtom(display, name, True);
  if (property == None) return std::nullopt;
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType,
                         &actualFormat, &count, &after, &data) != Success)
    return std::nullopt;
  std::optional<std::vector<long>> items;
  if (data && actualType != None && actualFormat == 32) {
    const auto* longs = reinterpret_cast<const long*>(data);
    items.emplace(longs, longs + count);
  }
  if (data) XFree(data);
  return items;
}

}  // namespace x11

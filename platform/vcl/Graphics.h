// GUI framework stand-in, colours: TColor, the system colours the program's forms use, and
// ColorToRGB.
//
// A TColor is either a plain colour, 0x00BBGGRR, or a system colour: the high byte set and a
// Win32 system-colour index (COLOR_BTNFACE, ...) in the low byte. The system colours are those
// of one fixed theme (see Graphics.cpp); nothing follows the desktop's settings.
// Leaves out: canvases, pens, brushes, fonts, the named plain colours, system colours the
// program's forms do not use, palette-relative colours (taken as plain ones).
#pragma once

#include <cstdint>

using TColor = std::int32_t;
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
inline constexpr TColor clWindowText = static_cast<TColor>(0xFF000008u);

// The plain colour a TColor stands for, as 0x00BBGGRR. A system colour left out gives black.
TColor ColorToRGB(TColor color);

// The red, green and blue parts of a plain colour.
inline constexpr std::uint8_t GetRValue(TColor color) { return color & 0xFF; }
inline constexpr std::uint8_t GetGValue(TColor color) { return (color >> 8) & 0xFF; }
inline constexpr std::uint8_t GetBValue(TColor color) { return (color >> 16) & 0xFF; }

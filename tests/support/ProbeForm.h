// The resource of a small form for tests of the framework itself: a 100 x 100 drawing area,
// centred on the desktop, with the program's own form's font and colour.
#pragma once

#include "platform/vcl/Forms.h"

namespace test_support {

constexpr TFormResource ProbeFormResource(const char* name, const char* className,
                                          const char* caption) {
  return {.Name = name,
          .ClassName = className,
          .Left = 0,
          .Top = 0,
          .Width = 108,
          .Height = 127,
          .Caption = caption,
          .Color = clBtnFace,
          .Font = {DEFAULT_CHARSET, clWindowText, -11, "MS Sans Serif", 0},
          .OldCreateOrder = false,
          .Position = poDesktopCenter,
          .PixelsPerInch = 96,
          .TextHeight = 13};
}

}  // namespace test_support

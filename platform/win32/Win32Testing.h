// Seams for tests: replace the clock and the message box of the Win32 stand-in.
#pragma once

#include <functional>

#include "Windows.h"

namespace win32_testing {

// Replaces GetTickCount's source; an empty function restores SDL's clock.
void SetTickSource(std::function<DWORD()> source);

// Replaces the box shown by MessageBoxA; an empty function restores the window system's box.
using MessageBoxHandler = std::function<int(HWND, LPCSTR text, LPCSTR caption, UINT type)>;
void SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace win32_testing

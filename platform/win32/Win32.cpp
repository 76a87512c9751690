// GetTickCount and MessageBoxA on SDL.
#include <SDL.h>

#include <cstdio>
#include <utility>

#include "Win32Testing.h"
#include "WindowHandle.h"
#include "Windows.h"

namespace {

std::function<DWORD()>& TickSource() {
  static std::function<DWORD()> source;
  return source;
}

win32_testing::MessageBoxHandler& BoxHandler() {
  static win32_testing::MessageBoxHandler handler;
  return handler;
}

}  // namespace

DWORD GetTickCount() {
  if (TickSource()) return TickSource()();
  // SDL_GetTicks is already 32 bits of milliseconds that wrap at 2^32.
  return static_cast<DWORD>(SDL_GetTicks());
}

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  const char* text = lpText ? lpText : "";
  const char* caption = lpCaption ? lpCaption : "Error";
  if (BoxHandler()) return BoxHandler()(hWnd, text, caption, uType);
  // Flags 0: SDL draws no icon for a plain box. The owner makes the box transient for it.
  if (SDL_ShowSimpleMessageBox(0, caption, text, win32::WindowOf(hWnd)) < 0) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
  }
  return IDOK;
}

namespace win32_testing {

void SetTickSource(std::function<DWORD()> source) { TickSource() = std::move(source); }

void SetMessageBoxHandler(MessageBoxHandler handler) { BoxHandler() = std::move(handler); }

}  // namespace win32_testing

// Win32 stand-in: the handful of Windows types, constants and calls the program uses.
//
// Provides: the integer types (DWORD, UINT, BOOL, LongBool, HRESULT), window handles (HWND),
// the virtual-key codes the window layer delivers, GetTickCount (SDL's 32-bit millisecond clock)
// and MessageBoxA (the window system's modal box: the program's own on X11, zenity on Wayland;
// standard error where none can be shown).
// Leaves out: everything else of user32 and kernel32; MessageBoxA honours only MB_OK.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using LPCSTR = const char*;

// A 32-bit boolean whose true value has all bits set, as the GUI framework stores its 32-bit
// booleans; false is 0. Any non-zero value reads as true.
using LongBool = std::uint32_t;
inline constexpr LongBool LongFalse = 0;
inline constexpr LongBool LongTrue = 0xFFFFFFFFu;

// A window handle. Its value is the window's SDL window id (0 for none), never a pointer. That
// is the contract between the program and D3d8.dll: the form hands its Handle to CreateDevice,
// and the runtime finds the window again by that id (also when it comes as the 32-bit
// hDeviceWindow), so a stale or foreign handle is looked up and found missing instead of being
// dereferenced. Only these two functions turn ids into handles and back.
struct HWND__;
using HWND = HWND__*;

namespace win32 {

inline HWND HandleOfWindowId(std::uint32_t id) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}

inline std::uint32_t WindowIdOf(HWND handle) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace win32

struct RECT {
  LONG left, top, right, bottom;
};

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// HRESULTs are 32-bit signed; codes are written as their unsigned bit patterns.
constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);

// Virtual-key codes.
inline constexpr WORD VK_BACK = 0x08;
inline constexpr WORD VK_TAB = 0x09;
inline constexpr WORD VK_RETURN = 0x0D;
inline constexpr WORD VK_SHIFT = 0x10;
inline constexpr WORD VK_CONTROL = 0x11;
inline constexpr WORD VK_MENU = 0x12;
inline constexpr WORD VK_PAUSE = 0x13;
inline constexpr WORD VK_ESCAPE = 0x1B;
inline constexpr WORD VK_SPACE = 0x20;
inline constexpr WORD VK_PRIOR = 0x21;
inline constexpr WORD VK_NEXT = 0x22;
inline constexpr WORD VK_END = 0x23;
inline constexpr WORD VK_HOME = 0x24;
inline constexpr WORD VK_LEFT = 0x25;
inline constexpr WORD VK_UP = 0x26;
inline constexpr WORD VK_RIGHT = 0x27;
inline constexpr WORD VK_DOWN = 0x28;
inline constexpr WORD VK_INSERT = 0x2D;
inline constexpr WORD VK_DELETE = 0x2E;
inline constexpr WORD VK_F1 = 0x70;  // VK_F1 .. VK_F12 are consecutive

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr int IDOK = 1;

// Milliseconds since the clock started, 32 bits wide: it wraps at 2^32.
DWORD GetTickCount();

// A modal box owned by hWnd (may be 0) with one OK button and no icon. Returns IDOK once the
// user has dismissed it. When no box can be shown (no display, no fonts), the caption and the
// text go to standard error instead, and it still returns IDOK: a report is never lost.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

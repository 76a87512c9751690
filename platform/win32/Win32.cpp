// GetTickCount and MessageBoxA on SDL.
#include <SDL.h>

#include <csignal>
#include <cstdlib>
#include <utility>

#include "../report/Report.h"
#include "../windowsystem/WindowSystem.h"
#include "../windowsystem/program/Modal.h"
#include "BoxInput.h"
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

namespace {

// A box's report as a line under its caption, where no box is shown.
void ReportOnStderr(const char* caption, const char* text) { report::LineAs(caption, "%s", text); }

}  // namespace

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  const char* text = lpText ? lpText : "";
  const char* caption = lpCaption ? lpCaption : "Error";
  SDL_Window* owner = win32::WindowOf(hWnd);
  // A program that has been told to end opens no new box; the report is not lost.
  if (win32::QuitRequested()) {
    ReportOnStderr(caption, text);
    return IDOK;
  }
  const int before = win32::QueuedEvents();  // what came in before the box is kept
  windowsystem::BoxResult box;
  if (BoxHandler()) {
    // A box of the test's own, with signals caught as around a real one.
    windowsystem::SignalCatcher signals;
    BoxHandler()(hWnd, text, caption, uType);
    box = {true, signals.Caught()};
  } else {
    box = windowsystem::CurrentProgramHalf().ShowMessageBox(owner, caption, text);
  }
  const bool shown = box.shown;
  const int signal = box.signal;
  // A signal ended the box, and the display does not answer: SDL's pump would wait on it with no
  // end (it asks the server about some of what came during the box), so the program ends here,
  // on its usual way out, which leaves a silent display alone.
  if (signal && !windowsystem::CurrentProgramHalf().Answers(owner)) std::exit(0);
  // What reached the owner while the box was up is not acted on later: the box has gone, and
  // this pump brings everything the window system sent until then into SDL's queue, where the
  // owner's input behind what came before the box is dropped; what comes later stays. Reading
  // the queue also ends the program here if the display went away meanwhile, with no report to
  // stderr.
  SDL_PumpEvents();
  if (owner) win32::DiscardInputFor(owner, before);
  // A box that a signal ended was seen; one that could not be shown goes to stderr.
  if (!shown && !signal) ReportOnStderr(caption, text);
  // The signal, now to the handlers the program had: SDL's turns it into a quit.
  if (signal) std::raise(signal);
  return IDOK;
}

namespace win32_testing {

void SetTickSource(std::function<DWORD()> source) { TickSource() = std::move(source); }

void SetMessageBoxHandler(MessageBoxHandler handler) { BoxHandler() = std::move(handler); }

}  // namespace win32_testing

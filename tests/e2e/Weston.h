// A Wayland compositor for the end-to-end tests: weston with its x11 backend, whose output is a
// window on one of the suite's X displays, so that what Wayland clients show there is captured
// and driven through that display.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Compositor.h"
#include "XSession.h"

namespace e2e {

// weston on the X display `xDisplay`, listening on a socket of its own in a private runtime
// folder, with one output of `width` × `height` pixels drawn into an X window there (no window
// manager needed). weston runs in a session of its own; when this object goes, every process of
// that session (weston, its shell and its other helpers) is ended, each by its own id. When weston
// cannot be had, ok() is false and error() says why.
class Weston : public Compositor {
 public:
  Weston(const std::string& xDisplay, const std::filesystem::path& logFolder, int width,
         int height);
  ~Weston();

  // The X window weston draws its output into.
  Window output() const { return output_; }
  pid_t session() const { return weston_ ? weston_->pid() : -1; }

  // The pointer to (x, y) in weston's output, through XTest on the X display. It leaves weston's
  // window and enters it again there: weston's x11 backend moves its pointer by the difference
  // between motion events, and takes a position as it is only from a crossing, so a motion it
  // missed (one before it was ready for input) would leave it elsewhere for good. False when the
  // display cannot be reached.
  bool MovePointer(int x, int y) { return Pointer(x, y, false); }
  // A click of the first button there, which weston hands to the surface at (x, y).
  bool Click(int x, int y) { return Pointer(x, y, true); }

 private:
  bool Pointer(int x, int y, bool click);

  std::string xDisplay_;
  std::optional<Process> weston_;
  Window output_ = 0;
};

}  // namespace e2e

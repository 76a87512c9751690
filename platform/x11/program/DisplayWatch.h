// Inside the program's half only: what the runtime tells of a display that stopped answering
// (RuntimeFacts.h), and what it means here: the window counts as minimized from the runtime's
// first frame left out until SDL's connection hears from the server again.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <SDL.h>

#include "../../windowsystem/RuntimeFacts.h"

namespace x11 {

class DisplayWatch {
 public:
  // Reads the window's facts (made on the first call) and reports a pause that begins or ends as
  // SDL's MINIMIZED or RESTORED. Returns the milliseconds after which to read again though no
  // event comes, or -1.
  int Read(SDL_Window* window, Display* display, Window xwindow);
  // Whether a pause keeps the window minimized.
  bool Paused(SDL_Window* window) const;
  // Whether the server answers `display` within a wait's time now; never while a pause lasts or
  // once the runtime has told of one not yet read.
  bool Answers(SDL_Window* window, Display* display);
  // Tells of a wait of the program's own that found the display silent, as the runtime tells of
  // its own: the next Read begins a pause.
  void Unanswered(SDL_Window* window);

 private:
  struct Watched {
    std::uint32_t id = 0;  // SDL's window id
    windowsystem::RuntimeFacts facts;
    std::uint32_t seen = 0;    // facts.unanswered when last read
    bool paused = false;       // minimized here for a pause
    unsigned long marker = 0;  // the request whose event ends the pause
  };
  Watched* Find(SDL_Window* window) const;
  // Sends a request the server answers with an event on SDL's connection; returns its number.
  unsigned long SendMarker(Display* display, Window xwindow);
  // Whether the server has answered request `marker`: reads what has arrived, without waiting.
  bool AnsweredSince(Display* display, unsigned long marker);
  // The marker of a pause that begins now.
  unsigned long BeginPause(Display* display, Window xwindow);
  // Whether the marker's atom is known: asked for once, its reply read without waiting.
  bool KnowsMarkerAtom(Display* display);

  // A pause's marker while the atom is not known: its reply ends the pause.
  static constexpr unsigned long kByTheAtom = 0;

  std::vector<std::unique_ptr<Watched>> watched_;
  Atom markerAtom_ = None;
  bool atomAsked_ = false;
  unsigned int atomRequest_ = 0;
};

}  // namespace x11

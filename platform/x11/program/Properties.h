// Inside the platform layer only: reading window properties on an Xlib connection, and asking
// about other clients' windows, which may go at any moment, without ending on an error.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace x11 {

// The colour 0x00RRGGBB as Xlib's 16-bit intensities, every channel to be stored.
XColor ColourOf(std::uint32_t rgb);

// The format-32 items of `window`'s property `name` of `type` (Xlib hands them over as longs),
// or nothing when it is not set or has another format. A name the server has never seen is on
// no window, and is not created by asking. Waits for the server no longer than kAnswerWithinMs;
// `answered`, where given, is false when it did not answer in that time.
std::optional<std::vector<long>> ReadProperty(Display* display, Window window, const char* name,
                                              Atom type, bool* answered = nullptr);

// A property read sent at once and awaited later: reads sent together wait for one round trip.
// Awaits as long as AwaitReply; a read never awaited has its reply dropped.
class PropertyRead {
 public:
  PropertyRead(Display* display, Window window, Atom property, Atom type);
  ~PropertyRead();
  PropertyRead(const PropertyRead&) = delete;
  PropertyRead& operator=(const PropertyRead&) = delete;
  // As ReadProperty's; only once.
  std::optional<std::vector<long>> Await(bool& answered);

 private:
  Display* display_;
  Atom type_;
  unsigned int sequence_;
  bool awaited_ = false;
};

// The atoms called `names`, made where the server has none yet: asked for together, so they take
// one round trip, and awaited as AwaitReply does. False, and the rest not awaited, where one is
// not answered in time.
bool MakeAtoms(Display* display, const char* const* names, Atom* atoms, std::size_t count);

// The atom called `name`, where the server has one; `answered` false when it did not say within
// kAnswerWithinMs.
std::optional<Atom> FindAtom(Display* display, const char* name, bool& answered);

// As long as a wait of the runtime's on the display.
inline constexpr int kAnswerWithinMs = 250;

// Xlib's own waits for a reply have no end; these wait on its connection through xcb instead.
// The reply to xcb request `sequence` on `display`'s connection, the caller's to free: null where
// it is an error, or the server did not answer within kAnswerWithinMs or before a signal came
// (`answered` false then).
void* AwaitReply(Display* display, unsigned int sequence, bool& answered);
// Whether the server answers a round trip in that time: checked before requests that only Xlib
// can make and wait for.
bool Answers(Display* display);
// XSync with that end: once the server has answered, everything it sent before is read into
// Xlib's queue, errors to their handler. False where it did not answer.
bool Sync(Display* display);

// The atom called `name`, made if the server has none yet.
Atom AtomOf(Display* display, const char* name);

// From construction to destruction, errors of requests on `display` are ignored instead of
// ending the program in Xlib's default handler: for requests about other clients' windows, which
// may be destroyed at any moment. Requests made before go to the handler there was, which is back
// afterwards; each end waits for the server once (Sync), no longer than kAnswerWithinMs.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  Display* display_;
  XErrorHandler previous_ = nullptr;
};

}  // namespace x11

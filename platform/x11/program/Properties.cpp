/*
 * Reads window properties and interns atoms on SDL's Xlib connection by sending each request
 * through its xcb connection and polling for the reply with a deadline, so a server that stops
 * answering never blocks the caller. AwaitReply is the one wait that FindAtom, PropertyRead,
 * MakeAtoms, Answers and Sync all go through. Requests are sent first and awaited later, so
 * several can share one round trip. ErrorTrap wraps requests between two Syncs and swaps in a
 * handler that ignores errors.
 */
#include "Properties.h"

#include <X11/Xlib-xcb.h>
#include <poll.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>

#include <SDL.h>

namespace x11 {

XColor ColourOf(std::uint32_t rgb) {
  XColor colour{};
  // Multiplying by 257 repeats the byte in both halves of 16 bits: 0xFF gives 0xFFFF and 0x80
  // gives 0x8080, so white stays full white.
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
  // Syncing before the swap sends errors of earlier requests to the previous handler; the
  // destructor's Sync does the same for trapped requests, so they arrive while ignored.
  Sync(display_);
  previous_ = XSetErrorHandler(IgnoreErrors);
}

ErrorTrap::~ErrorTrap() {
  Sync(display_);
  XSetErrorHandler(previous_);
}

void* AwaitReply(Display* display, unsigned int sequence, bool& answered) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  answered = false;
  // The request may still sit in xcb's buffer, and polling for the reply of an unsent request
  // would only run out the deadline.
  if (xcb_flush(connection) <= 0) return nullptr;
  const std::uint64_t deadline = SDL_GetTicks64() + kAnswerWithinMs;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Nonzero once a reply or an error for `sequence` is in; on an error the reply stays null but
    // `answered` is still true.
    if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
      std::free(error);
      answered = true;
      return reply;
    }
    const std::uint64_t now = SDL_GetTicks64();
    if (xcb_connection_has_error(connection) || now >= deadline) break;
    // The connection may become readable for other replies or events, so the loop checks for this
    // reply again until the deadline.
    pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
    // A signal ends the wait: the program's handling of it runs at once.
    if (poll(&fd, 1, static_cast<int>(deadline - now)) <= 0) break;
  }
  // Discarding tells xcb to drop a late reply rather than keep it forever.
  xcb_discard_reply(connection, sequence);
  return nullptr;
}

bool Sync(Display* display) {
  if (!Answers(display)) return false;
  // The round trip's reply came after everything sent before it, so reading now queues those
  // events and errors.
  XEventsQueued(display, QueuedAfterReading);
  return true;
}

bool Answers(Display* display) {
  bool answered = false;
  std::free(
      AwaitReply(display, xcb_get_input_focus(XGetXCBConnection(display)).sequence, answered));
  return answered;
}

std::optional<Atom> FindAtom(Display* display, const char* name, bool& answered) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  const auto asked =
      xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
  auto* reply =
      static_cast<xcb_intern_atom_reply_t*>(AwaitReply(display, asked.sequence, answered));
  const std::optional<Atom> atom =
      reply && reply->atom != XCB_ATOM_NONE ? std::optional<Atom>(reply->atom) : std::nullopt;
  std::free(reply);
  return atom;
}

PropertyRead::PropertyRead(Display* display, Window window, Atom property, Atom type)
    : display_(display),
      type_(type),
      sequence_(xcb_get_property(XGetXCBConnection(display), 0, static_cast<xcb_window_t>(window),
                                 static_cast<xcb_atom_t>(property), static_cast<xcb_atom_t>(type),
                                 0, 1024)
                    .sequence) {}

PropertyRead::~PropertyRead() {
  // Without this, an unawaited reply would be held by xcb for good.
  if (!awaited_) xcb_discard_reply(XGetXCBConnection(display_), sequence_);
}

std::optional<std::vector<long>> PropertyRead::Await(bool& answered) {
  awaited_ = true;
  auto* reply = static_cast<xcb_get_property_reply_t*>(AwaitReply(display_, sequence_, answered));
  std::optional<std::vector<long>> items;
  if (reply && reply->type != XCB_ATOM_NONE && reply->format == 32 &&
      (type_ == AnyPropertyType || reply->type == type_)) {
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 12 bytes of format 32 give 3 items, each widened to long.
    const int count = xcb_get_property_value_length(reply) / 4;
    items.emplace(values, values + count);
  }
  std::free(reply);
  return items;
}

std::optional<std::vector<long>> ReadProperty(Display* display, Window window, const char* name,
                                              Atom type, bool* answeredOut) {
  bool answered = false;
  if (answeredOut) *answeredOut = false;
  const std::optional<Atom> property = FindAtom(display, name, answered);
  if (!answered) return std::nullopt;
  if (answeredOut) *answeredOut = true;
  // The server answered but has no such atom, so no window can carry it and no read is sent.
  if (!property) return std::nullopt;
  auto items = PropertyRead(display, window, *property, type).Await(answered);
  if (answeredOut) *answeredOut = answered;
  return items;
}

bool MakeAtoms(Display* display, const char* const* names, Atom* atoms, std::size_t count) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  std::vector<unsigned int> asked(count);
  for (std::size_t i = 0; i < count; ++i)
    asked[i] =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i])
            .sequence;
  bool answered = true;
  for (std::size_t i = 0; i < count; ++i) {
    // Once one wait fails, the rest are discarded, so a silent server costs one timeout rather
    // than `count`.
    if (!answered) {
      xcb_discard_reply(connection, asked[i]);
      continue;
    }
    auto* reply = static_cast<xcb_intern_atom_reply_t*>(AwaitReply(display, asked[i], answered));
    // A null reply with `answered` true is an error, which also makes the whole call fail.
    if (!reply)
      answered = false;
    else
      atoms[i] = reply->atom;
    std::free(reply);
  }
  return answered;
}

}  // namespace x11

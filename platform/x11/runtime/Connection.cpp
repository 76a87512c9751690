#include "Connection.h"

#include <poll.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <SDL.h>

namespace x11 {

std::unique_ptr<Connection> Connection::Open() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  std::unique_ptr<Connection> opened(new Connection(connection));
  opened->screen_ = screen;
  return opened;
}

Connection::~Connection() { xcb_disconnect(connection_); }

int Connection::RootDepth() const {
  auto roots = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screen_ && roots.rem; ++i) xcb_screen_next(&roots);
  return roots.rem ? roots.data->root_depth : 0;
}

void Connection::Listen(Listener* listener) { listeners_.push_back(listener); }

void Connection::Unlisten(Listener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

Answer Connection::Ready(short events, std::uint64_t deadline) {
  const std::uint64_t now = SDL_GetTicks64();
  if (now > deadline) return Answer::kLate;
  pollfd fd{xcb_get_file_descriptor(connection_), events, 0};
  const int ready = poll(&fd, 1, static_cast<int>(deadline - now));
  if (ready < 0) return errno == EINTR ? Answer::kInterrupted : Answer::kLost;
  if (ready == 0) return Answer::kLate;
  return Answer::kCame;
}

void Connection::StalledUntil(std::uint32_t marker) {
  if (stallMarker_)
    xcb_discard_reply(connection_, marker);
  else
    stallMarker_ = marker;
}

void Connection::MarkStalled() {
  if (stallMarker_) return;
  stallMarker_ = xcb_get_input_focus(connection_).sequence;
  if (Ready(POLLOUT, SDL_GetTicks64()) == Answer::kCame) xcb_flush(connection_);
}

Answer Connection::Dispatch() {
  const std::uint64_t deadline = SDL_GetTicks64() + kAnswerWithinMs;
  for (;;) {
    // Takes an event already read, else reads what has arrived.
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      HandOut(event);
      return Answer::kCame;
    }
    if (Lost()) return Answer::kLost;
    const Answer ready = Ready(POLLIN, deadline);
    if (ready == Answer::kLate) MarkStalled();
    if (ready != Answer::kCame) return ready;
  }
}

Answer Connection::RoundTrip(std::uint32_t* marker) {
  const std::uint32_t sent = xcb_get_input_focus(connection_).sequence;
  if (marker) *marker = sent;
  return AwaitReply(sent);
}

Answer Connection::AwaitReply(std::uint32_t sequence, void** replyOut,
                              xcb_generic_error_t** errorOut) {
  if (replyOut) *replyOut = nullptr;
  if (errorOut) *errorOut = nullptr;
  // The request may still wait in xcb.
  if (const Answer flushed = Flush(); flushed != Answer::kCame) {
    xcb_discard_reply(connection_, sequence);
    return flushed;
  }
  const std::uint64_t deadline = SDL_GetTicks64() + kAnswerWithinMs;
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
      if (replyOut)
        *replyOut = reply;
      else
        std::free(reply);
      if (errorOut)
        *errorOut = error;
      else
        std::free(error);
      return Answer::kCame;
    }
    if (Lost()) return Answer::kLost;
    const Answer ready = Ready(POLLIN, deadline);
    // A late reply ends the stall when it comes; nobody asks for any other again.
    if (ready == Answer::kLate)
      StalledUntil(sequence);
    else if (ready != Answer::kCame)
      xcb_discard_reply(connection_, sequence);
    if (ready != Answer::kCame) return ready;
  }
}

Answer Connection::Check(xcb_void_cookie_t cookie, xcb_generic_error_t** error) {
  *error = nullptr;
  // Once the round trip's reply has come, the request's error, if any, is there too.
  const Answer answer = RoundTrip();
  if (answer != Answer::kCame) {
    xcb_discard_reply(connection_, cookie.sequence);
    return answer;
  }
  void* reply = nullptr;
  xcb_poll_for_reply(connection_, cookie.sequence, &reply, error);
  std::free(reply);
  return answer;
}

Answer Connection::Flush() {
  // xcb's own flush waits for room in the socket without an end.
  const Answer ready = Ready(POLLOUT, SDL_GetTicks64() + kAnswerWithinMs);
  if (ready == Answer::kLate) MarkStalled();
  if (ready != Answer::kCame) return ready;
  return xcb_flush(connection_) > 0 ? Answer::kCame : Answer::kLost;
}

bool Connection::Stalled() {
  if (!stallMarker_ || Lost()) return false;
  // The marker may still wait in xcb for room in the socket.
  if (Ready(POLLOUT, SDL_GetTicks64()) == Answer::kCame) xcb_flush(connection_);
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  if (!xcb_poll_for_reply(connection_, *stallMarker_, &reply, &error)) return !Lost();
  std::free(reply);
  std::free(error);
  stallMarker_.reset();
  return false;
}

bool Connection::DispatchQueued() { return DispatchEach(xcb_poll_for_queued_event); }

// xcb_poll_for_event takes the events already read, then reads the connection once none is left.
void Connection::DispatchArrived() { DispatchEach(xcb_poll_for_event); }

bool Connection::DispatchEach(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
  bool any = false;
  while (xcb_generic_event_t* event = next(connection_)) {
    HandOut(event);
    any = true;
  }
  return any;
}

void Connection::HandOut(xcb_generic_event_t* event) {
  for (Listener* listener : listeners_) listener->Handle(event);
  std::free(event);
}

}  // namespace x11

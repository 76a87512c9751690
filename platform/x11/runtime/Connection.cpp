#include "Connection.h"

#include <algorithm>
#include <cstdlib>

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

bool Connection::Dispatch() {
  // Null once the connection has broken: a server that went away ends the wait.
  xcb_generic_event_t* event = xcb_wait_for_event(connection_);
  if (!event) return false;
  HandOut(event);
  return true;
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

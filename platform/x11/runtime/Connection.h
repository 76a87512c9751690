// Inside the runtime only: the runtime's one xcb connection to the display SDL runs on. It is
// apart from SDL's, so that SDL's event pump never sees the events the runtime asks for (the
// completion of each shared-memory put) or the errors of its requests, and the runtime never
// reads SDL's.
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <vector>

namespace x11 {

// Told of every event and error that arrives on the connection.
class Listener {
 public:
  virtual void Handle(const xcb_generic_event_t* event) = 0;

 protected:
  ~Listener() = default;
};

class Connection {
 public:
  // To the display named by DISPLAY, the one SDL's X11 driver opens. Null when it cannot be
  // reached.
  static std::unique_ptr<Connection> Open();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  bool Lost() const { return xcb_connection_has_error(connection_) != 0; }

  // The depth of the default screen in bits.
  int RootDepth() const;

  void Listen(Listener* listener);
  void Unlisten(Listener* listener);
  // Waits for the next event and hands it to every listener; false once the connection is lost.
  // An event already read is taken without reading or waiting.
  bool Dispatch();
  // Hands every event already read from the connection to every listener, without reading it
  // again; false when there was none.
  bool DispatchQueued();
  // The same for every event that has arrived: reads the connection once more, without waiting.
  void DispatchArrived();

 private:
  explicit Connection(xcb_connection_t* connection) : connection_(connection) {}
  // Every event `next` gives, each handed out; false when there was none.
  bool DispatchEach(xcb_generic_event_t* (*next)(xcb_connection_t*));
  // To every listener, then freed.
  void HandOut(xcb_generic_event_t* event);

  xcb_connection_t* connection_;
  int screen_ = 0;
  std::vector<Listener*> listeners_;
};

}  // namespace x11

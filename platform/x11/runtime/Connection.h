// Inside the runtime only: the runtime's one xcb connection to the display SDL runs on. It is
// apart from SDL's, so that SDL's event pump never sees the events the runtime asks for (the
// completion of each shared-memory put) or the errors of its requests, and the runtime never
// reads SDL's.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace x11 {

// Told of every event and error that arrives on the connection.
class Listener {
 public:
  virtual void Handle(const xcb_generic_event_t* event) = 0;

 protected:
  ~Listener() = default;
};

// How a wait on the server ended. Every wait has an end: the server has kAnswerWithinMs to
// answer, and a signal caught meanwhile ends the wait at once, so that the program's own handling
// of it (SDL's SIGTERM and SIGINT) runs without waiting for a server that may never answer.
enum class Answer { kCame, kLate, kInterrupted, kLost };
inline constexpr int kAnswerWithinMs = 250;

class Connection {
 public:
  // To the display named by DISPLAY, the one SDL's X11 driver opens, with the extensions' data
  // the runtime asks for read. Null when it cannot be reached, and then `answer`, where given,
  // is kLate for a server that did not answer in time.
  static std::unique_ptr<Connection> Open(Answer* answer = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  xcb_connection_t* get() const { return connection_; }
  bool Lost() const { return xcb_connection_has_error(connection_) != 0; }

  // The depth of the default screen in bits.
  int RootDepth() const;

  void Listen(Listener* listener);
  void Unlisten(Listener* listener);
  // Waits for the next event and hands it to every listener. An event already read is taken
  // without reading or waiting.
  Answer Dispatch();
  // Sends a request with a reply and waits for it: once it has come, the server has handled every
  // request up to `marker`, where given.
  Answer RoundTrip(std::uint32_t* marker = nullptr);
  // Waits for the reply to request `sequence`: into `reply` and `error`, the caller's to free,
  // where given, else freed.
  Answer AwaitReply(std::uint32_t sequence, void** reply = nullptr,
                    xcb_generic_error_t** error = nullptr);
  // Waits until the server has handled the checked request `cookie`: its error, if it had one,
  // into `error`, the caller's to free.
  Answer Check(xcb_void_cookie_t cookie, xcb_generic_error_t** error);
  // Writes what xcb holds for the server, waiting for room in the socket no longer than a wait.
  Answer Flush();
  // The same for a few short requests, which the socket always has room for while each frame
  // waits for the server within a ring's length: written at once, without asking for room.
  Answer FlushShort() { return xcb_flush(connection_) > 0 ? Answer::kCame : Answer::kLost; }
  // Waits, no longer than until `deadline` (SDL's ticks), until the socket has room for `bytes`
  // more, so that writing them waits for nobody: xcb's own writes wait for room without an end.
  // Holds nothing in xcb itself: flush first. kLate, with the server counted as stalled, where
  // it has not read enough in time.
  Answer AwaitRoom(std::size_t bytes, std::uint64_t deadline);
  // The longest write AwaitRoom can promise room for whenever the socket is ready for writing.
  std::size_t PartBytes();
  // True from a wait that ran out of time until the server has answered again: nothing waits on
  // it meanwhile. Reads, without waiting, whether it has answered.
  bool Stalled();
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
  // Waits until the connection's descriptor is ready for `events` or `deadline` (SDL's ticks)
  // passes.
  Answer Ready(short events, std::uint64_t deadline);
  // The bytes the socket takes now without waiting, where the system tells, read again; and the
  // most it ever holds, 0 where it does not tell, as last read.
  std::optional<std::size_t> Room();
  std::size_t SendBuffer();
  // The server counts as stalled until request `marker` is answered, or a marker sent now.
  void StalledUntil(std::uint32_t marker);
  void MarkStalled();

  xcb_connection_t* connection_;
  int screen_ = 0;
  std::vector<Listener*> listeners_;
  std::optional<std::uint32_t> stallMarker_;
  // What the socket was last found to hold at most, 0 until asked; and the bytes it was last
  // found to take without waiting, less every write promised room since: while that lasts,
  // nothing needs asking.
  std::size_t sendBuffer_ = 0;
  std::size_t roomLeft_ = 0;
};

}  // namespace x11

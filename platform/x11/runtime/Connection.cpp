#include "Connection.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/bigreq.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <SDL.h>

namespace x11 {

namespace {

// A socket to DISPLAY's server, connected within `deadline` (SDL's ticks), and the address the
// server's authorization is filed under (Xau's family, address and display number).
struct Endpoint {
  int fd = -1;
  unsigned short family = FamilyLocal;
  std::string address;
  std::string number;
  unsigned short loopbackFamily = FamilyInternet;
  std::string loopback;  // a loopback address, as bytes, where the socket reaches one
};

// Connects `fd` without waiting past `deadline`; false, with `fd` closed, where it cannot.
bool ConnectBy(int fd, const sockaddr* address, socklen_t size, std::uint64_t deadline) {
  if (connect(fd, address, size) == 0) return true;
  if (errno == EINPROGRESS) {
    const std::uint64_t now = SDL_GetTicks64();
    pollfd ready{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    if (now < deadline && poll(&ready, 1, static_cast<int>(deadline - now)) == 1 &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
      return true;
  }
  close(fd);
  return false;
}

std::string HostName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The local socket of display `number`: the abstract name first, then the file, as xcb tries.
Endpoint LocalEndpoint(int number, std::uint64_t deadline) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) break;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) continue;
    const auto size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    if (ConnectBy(fd, reinterpret_cast<const sockaddr*>(&address), size, deadline)) {
      Endpoint endpoint;
      endpoint.fd = fd;
      endpoint.address = HostName();
      endpoint.number = std::to_string(number);
      return endpoint;
    }
  }
  return {};
}

bool Loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  return address->sa_family == AF_INET6 &&
         IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
}

// Display `number` on `host` over TCP, port 6000 + number.
Endpoint TcpEndpoint(const std::string& host, int number, std::uint64_t deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0)
    return {};
  Endpoint endpoint;
  for (const addrinfo* each = found; each; each = each->ai_next) {
    const int fd = socket(each->ai_family, each->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          each->ai_protocol);
    if (fd < 0) continue;
    if (!ConnectBy(fd, each->ai_addr, each->ai_addrlen, deadline)) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    endpoint.fd = fd;
    endpoint.number = std::to_string(number);
    if (each->ai_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in*>(each->ai_addr)->sin_addr;
      endpoint.family = FamilyInternet;
      endpoint.address.assign(reinterpret_cast<const char*>(&in), sizeof in);
    } else {
      const auto& in = reinterpret_cast<const sockaddr_in6*>(each->ai_addr)->sin6_addr;
      endpoint.family = FamilyInternet6;
      endpoint.address.assign(reinterpret_cast<const char*>(&in), sizeof in);
    }
    // A server on this machine files its authorization under the host's name.
    if (Loopback(each->ai_addr)) {
      endpoint.loopbackFamily = endpoint.family;
      endpoint.loopback = std::exchange(endpoint.address, HostName());
      endpoint.family = FamilyLocal;
    }
    break;
  }
  freeaddrinfo(found);
  return endpoint;
}

// xcb reads the server's setup with no end. A watchdog shuts the socket down once a wait's time
// has passed, which ends that read with an error; `late` then says so.
xcb_connection_t* SetUp(const Endpoint& endpoint, xcb_auth_info_t* auth, bool& late) {
  // xcb closes what it is given, on failure too: the watchdog shuts down a descriptor of its own.
  const int given = fcntl(endpoint.fd, F_DUPFD_CLOEXEC, 0);
  if (given < 0) return nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  late = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::milliseconds(kAnswerWithinMs), [&] { return done; })) {
      shutdown(endpoint.fd, SHUT_RDWR);
      late = true;
    }
  });
  xcb_connection_t* connection = xcb_connect_to_fd(given, auth);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_one();
  watchdog.join();
  if (late || xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return connection;
}

}  // namespace

std::unique_ptr<Connection> Connection::Open(Answer* answer) {
  if (answer) *answer = Answer::kLost;
  char* host = nullptr;
  int number = 0, screen = 0;
  const char* name = std::getenv("DISPLAY");
  if (!xcb_parse_display(name, &host, &number, &screen)) return nullptr;
  const std::string hostName = host;
  std::free(host);
  // A protocol named before the host is left to xcb, whose setup read has no end.
  xcb_connection_t* connection = nullptr;
  bool late = false;
  if (hostName.find('/') != std::string::npos) {
    connection = xcb_connect(name, nullptr);
  } else {
    const std::uint64_t deadline = SDL_GetTicks64() + kAnswerWithinMs;
    const Endpoint endpoint = hostName.empty() || hostName == "unix"
                                  ? LocalEndpoint(number, deadline)
                                  : TcpEndpoint(hostName, number, deadline);
    if (endpoint.fd < 0) return nullptr;
    char cookie[] = "MIT-MAGIC-COOKIE-1";
    char* types[] = {cookie};
    int lengths[] = {static_cast<int>(sizeof cookie - 1)};
    const auto find = [&](unsigned short family, const std::string& address) {
      return XauGetBestAuthByAddr(family, static_cast<unsigned short>(address.size()),
                                  address.data(),
                                  static_cast<unsigned short>(endpoint.number.size()),
                                  endpoint.number.data(), 1, types, lengths);
    };
    Xauth* found = find(endpoint.family, endpoint.address);
    // A loopback address may be filed as itself too.
    if (!found && !endpoint.loopback.empty())
      found = find(endpoint.loopbackFamily, endpoint.loopback);
    xcb_auth_info_t auth{};
    if (found) auth = {found->name_length, found->name, found->data_length, found->data};
    connection = SetUp(endpoint, found ? &auth : nullptr, late);
    if (found) XauDisposeAuth(found);
    close(endpoint.fd);
  }
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    if (late && answer) *answer = Answer::kLate;
    return nullptr;
  }
  std::unique_ptr<Connection> opened(new Connection(connection));
  opened->screen_ = screen;
  // What later requests ask of xcb, which waits for it with no end: the extensions' data, then
  // BIG-REQUESTS turned on, each asked for here and waited for as any answer.
  xcb_prefetch_extension_data(connection, &xcb_big_requests_id);
  xcb_prefetch_extension_data(connection, &xcb_shm_id);
  Answer came = opened->RoundTrip();
  if (came == Answer::kCame) {
    xcb_prefetch_maximum_request_length(connection);
    came = opened->RoundTrip();
  }
  if (answer) *answer = came;
  return came == Answer::kCame ? std::move(opened) : nullptr;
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

std::size_t Connection::SendBuffer() {
  if (sendBuffer_ == 0) {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    if (getsockopt(xcb_get_file_descriptor(connection_), SOL_SOCKET, SO_SNDBUF, &bytes, &size) ==
            0 &&
        bytes > 0)
      sendBuffer_ = static_cast<std::size_t>(bytes);
  }
  return sendBuffer_;
}

// The kernel counts its own bookkeeping against the buffer too: half the free part is taken.
std::optional<std::size_t> Connection::Room() {
  int queued = 0;
  sendBuffer_ = 0;  // the system may have grown or shrunk it
  const std::size_t buffer = SendBuffer();
  if (buffer == 0 || ioctl(xcb_get_file_descriptor(connection_), SIOCOUTQ, &queued) != 0 ||
      queued < 0)
    return std::nullopt;
  const auto held = static_cast<std::size_t>(queued);
  return buffer > held ? (buffer - held) / 2 : 0;
}

// A socket ready for writing has at least a third of its buffer free (Linux, local and TCP).
// The buffer's size as Room last read it, a few frames ago at most: an eighth of it still fits
// while the buffer keeps more than three eighths of that size.
std::size_t Connection::PartBytes() {
  const std::size_t buffer = SendBuffer();
  return buffer ? buffer / 8 : std::numeric_limits<std::size_t>::max();
}

Answer Connection::AwaitRoom(std::size_t bytes, std::uint64_t deadline) {
  if (roomLeft_ >= bytes) {
    roomLeft_ -= bytes;
    return Answer::kCame;
  }
  roomLeft_ = 0;
  // A write longer than the buffer can ever make room for waits for an empty socket.
  const std::size_t wanted = std::min(bytes, SendBuffer() / 2);
  for (;;) {
    const std::optional<std::size_t> room = Room();
    if (room && *room >= wanted) {
      roomLeft_ = *room > bytes ? *room - bytes : 0;
      return Answer::kCame;
    }
    const Answer ready = Ready(POLLOUT, deadline);
    if (ready == Answer::kLate) MarkStalled();
    // Where the room cannot be read, a socket ready for writing is taken at its word.
    if (ready != Answer::kCame || !room) return ready;
    // Ready for a shorter write: the server is reading, and makes more room soon.
    if (Room().value_or(0) < wanted) SDL_Delay(1);
  }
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

// Inside the platform layer only: a round trip to the compositor with an end, for both halves.
#pragma once

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

namespace wayland {

namespace round_trip_detail {
inline void Answered(void* data, wl_callback* callback, std::uint32_t) {
  wl_callback_destroy(callback);
  *static_cast<wl_callback**>(data) = nullptr;
}
inline constexpr wl_callback_listener kAnsweredListener = {Answered};
}  // namespace round_trip_detail

// A round trip on `queue`, a queue of the caller's own, dispatching that queue alone (what comes
// for others stays queued for them): false where the compositor has not answered within
// `timeout` or the connection is lost. A signal does not end it.
inline bool RoundTripWithin(wl_display* display, wl_event_queue* queue,
                            std::chrono::milliseconds timeout) {
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (!wrapper) return false;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_callback* sync = wl_display_sync(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  if (!sync) return false;
  wl_callback_add_listener(sync, &round_trip_detail::kAnsweredListener, &sync);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (sync && wl_display_get_error(display) == 0) {
    if (wl_display_prepare_read_queue(display, queue) != 0) {
      // Events already queued there go first.
      if (wl_display_dispatch_queue_pending(display, queue) < 0) break;
      continue;
    }
    wl_display_flush(display);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (ready <= 0) {
      wl_display_cancel_read(display);
      if (ready == 0 || errno != EINTR) break;
      continue;
    }
    if (wl_display_read_events(display) < 0) break;
    wl_display_dispatch_queue_pending(display, queue);
  }
  const bool answered = !sync && wl_display_get_error(display) == 0;
  if (sync) wl_callback_destroy(sync);
  return answered;
}

}  // namespace wayland

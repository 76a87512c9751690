// Inside the platform layer only: wl_shm as both halves use it, found through the registry and
// made into XRGB8888 buffers of shared memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "../windowsystem/SharedMemory.h"
#include "RoundTrip.h"

namespace wayland {

namespace shm_detail {

// Binds the first wl_shm announced; `data` is where it goes.
inline void Announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                      std::uint32_t) {
  auto& shm = *static_cast<wl_shm**>(data);
  if (!shm && std::strcmp(interface, wl_shm_interface.name) == 0)
    shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
}
inline void Withdrawn(void*, wl_registry*, std::uint32_t) {}
inline constexpr wl_registry_listener kRegistryListener = {Announced, Withdrawn};

}  // namespace shm_detail

// Asks `display` for its registry on `queue`, and binds the first wl_shm it announces in one
// round trip on that queue: the registry's events, and those of everything bound or made from it,
// go there. False where the registry cannot be had, the round trip fails or does not end in time,
// or no wl_shm is offered;
// what was made, `registry` and `shm`, is the caller's to destroy either way.
inline bool BindShm(wl_display* display, wl_event_queue* queue, wl_registry*& registry,
                    wl_shm*& shm) {
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  if (!wrapper) return false;
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  registry = wl_display_get_registry(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  if (!registry || wl_registry_add_listener(registry, &shm_detail::kRegistryListener, &shm) != 0)
    return false;
  // The time a frame waits at most for the compositor.
  return RoundTripWithin(display, queue, std::chrono::milliseconds(250)) && shm;
}

// A wl_buffer of width × height XRGB8888 pixels and its memory, mapped here.
struct ShmBuffer {
  wl_buffer* buffer = nullptr;  // null where none could be made, and then nothing is mapped
  std::uint32_t* pixels = nullptr;
  std::size_t bytes = 0;
};

// A buffer from `shm`, its memory named `name` (seen in /proc/<pid>/fd); none where the memory
// cannot be had whole (MakeSharedMemory). Its memory stays mapped until the caller unmaps it
// (munmap of pixels, bytes).
inline ShmBuffer MakeShmBuffer(wl_shm* shm, int width, int height, const char* name) {
  // wl_shm takes the pool's size and the stride as 32-bit signed integers.
  if (width <= 0 || height <= 0 || width > INT32_MAX / 4 / height) return {};
  const std::int32_t stride = width * 4;
  const std::size_t bytes = std::size_t(stride) * std::size_t(height);
  const int fd = windowsystem::MakeSharedMemory(name, bytes);
  if (fd < 0) return {};
  void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  wl_buffer* buffer = nullptr;
  if (address != MAP_FAILED) {
    // The request takes a copy of the descriptor, and the buffer keeps the pool's memory after
    // the pool has gone.
    if (wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(bytes))) {
      buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
      wl_shm_pool_destroy(pool);
    }
  }
  close(fd);
  if (!buffer) {
    if (address != MAP_FAILED) munmap(address, bytes);
    return {};
  }
  return {buffer, static_cast<std::uint32_t*>(address), bytes};
}

}  // namespace wayland

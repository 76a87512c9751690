// Inside the platform layer only: the shared memory that X11's images and Wayland's buffers are
// made of, one memfd each, which cannot fault. Its pages are reserved when it is made, so that a
// short memory fails here instead of raising SIGBUS at a write, and it is sealed against
// shrinking, so that the other side (the X server, the compositor) cannot take pages from under
// the mapping.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <limits>

namespace windowsystem {

// A memfd of `bytes`, named `name` (seen in /proc/<pid>/fd), close-on-exec, its pages reserved
// and sealed against shrinking and further seals; -1 where any of that fails.
inline int MakeSharedMemory(const char* name, std::size_t bytes) {
  if (bytes == 0 || bytes > static_cast<std::size_t>(std::numeric_limits<off_t>::max())) return -1;
  const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0 &&
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) == 0)
    return fd;
  close(fd);
  return -1;
}

}  // namespace windowsystem

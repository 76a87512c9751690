// Inside the runtime only: the shared memory of one MIT-SHM image, made, attached in the X
// server, proved where it must be, and freed.
//
// Where the server's MIT-SHM is 1.2 or later and the connection can pass descriptors (a local
// socket), the memory is a memfd (SharedMemory.h) handed over with ShmAttachFd: the server maps
// the very memory this process writes, whichever IPC namespaces the two are in. Otherwise it is a
// SysV segment, which the server finds by its number alone, and a server in another IPC namespace
// may find a segment of its own under that number: a SysV segment is used only once proved, a
// random pattern put from it into a pixmap and read back with a core GetImage matching. Without
// MIT-SHM there is none, and frames go as core puts (CorePuts.h).
#pragma once

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "Connection.h"
#include "WindowFormat.h"

namespace x11 {

enum class ShmKind : std::uint8_t {
  kNone,        // no MIT-SHM
  kDescriptor,  // memfds passed over the connection
  kSysV,        // SysV segments, each proved before it is used
};

// The kind of memory `connection`'s server takes. D3D8_SHM=sysv leaves descriptors out, for
// tests and measurements.
ShmKind ShmKindOf(Connection& connection);

// Where a SysV segment is proved: a pixmap of the window's depth on its screen, written with a
// graphics context of that depth.
struct ShmProof {
  xcb_window_t window;
  xcb_gcontext_t gc;
  const WindowFormat& format;
};

struct ShmSegment {
  void* pixels = nullptr;     // mapped here
  xcb_shm_seg_t segment = 0;  // attached in the server, read only
};

enum class ShmMade : std::uint8_t {
  kMade,
  kRefused,   // memory or the system's limits refuse this many bytes
  kUnusable,  // the server cannot be given this process's memory of this kind, of any size
  kLate,      // the server did not answer in time (Connection.h); nothing was made
};

// Shared memory of `bytes` of `kind` (not kNone), private to this user, attached in the server.
ShmMade MakeShmSegment(Connection& connection, ShmKind kind, std::size_t bytes,
                       const ShmProof& proof, ShmSegment& made);
// Detaches and unmaps what MakeShmSegment made of `kind` and `bytes`; the memory goes once the
// server has let go of it too.
void FreeShmSegment(Connection& connection, ShmKind kind, std::size_t bytes,
                    const ShmSegment& segment);

}  // namespace x11

#include "ShmSegment.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "../../windowsystem/SharedMemory.h"

namespace x11 {
namespace {

// Whether `connection` can pass descriptors: a local socket, not TCP.
bool PassesDescriptors(xcb_connection_t* connection) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  return getsockname(xcb_get_file_descriptor(connection), reinterpret_cast<sockaddr*>(&address),
                     &size) == 0 &&
         address.ss_family == AF_UNIX;
}

bool SysVForced() {
  const char* value = std::getenv("D3D8_SHM");
  return value && std::strcmp(value, "sysv") == 0;
}

// Pixel x of a row of pixels of `bytesPerPixel` (2 or 4) in this process's byte order.
std::uint32_t PixelAt(const std::uint8_t* row, int x, int bytesPerPixel) {
  if (bytesPerPixel == 2) {
    std::uint16_t pixel = 0;
    std::memcpy(&pixel, row + x * 2, sizeof pixel);
    return pixel;
  }
  std::uint32_t pixel = 0;
  std::memcpy(&pixel, row + x * 4, sizeof pixel);
  return pixel;
}

// How a SysV segment's attachment and proof went.
enum class Proof : std::uint8_t { kProved, kForeign, kNotAttached, kLate };

// Whether the server reads from `segment` what this process wrote into it: a random row written
// there, put into a pixmap and read back, matches in every bit the window's channels hold. The
// requests go in one round trip with the segment's attachment `attached`, which this checks too.
Proof Prove(Connection& owner, const ShmSegment& segment, std::size_t bytes, const ShmProof& proof,
            xcb_void_cookie_t attached) {
  xcb_connection_t* connection = owner.get();
  const WindowFormat& format = proof.format;
  const int bytesPerPixel = pixels::BytesPerPixel(format.pixels);
  int width = 64;
  while (width > 1 && std::size_t(format.PitchOf(width) * bytesPerPixel) > bytes) width /= 2;
  const std::size_t rowBytes = std::size_t(format.PitchOf(width) * bytesPerPixel);
  auto* row = static_cast<std::uint8_t*>(segment.pixels);
  const bool written =
      rowBytes <= bytes && getrandom(row, rowBytes, 0) == static_cast<ssize_t>(rowBytes);

  const xcb_pixmap_t pixmap = xcb_generate_id(connection);
  const auto made = xcb_create_pixmap_checked(connection, format.depth, pixmap, proof.window,
                                              static_cast<std::uint16_t>(width), 1);
  const auto put = xcb_shm_put_image_checked(
      connection, pixmap, proof.gc, static_cast<std::uint16_t>(format.PitchOf(width)), 1, 0, 0,
      static_cast<std::uint16_t>(width), 1, 0, 0, format.depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
      /*send_event=*/0, segment.segment, 0);
  void* reply = nullptr;
  const Answer answer =
      owner.AwaitReply(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0,
                                     static_cast<std::uint16_t>(width), 1, ~std::uint32_t{0})
                           .sequence,
                       &reply);
  auto* image = static_cast<xcb_get_image_reply_t*>(reply);
  xcb_free_pixmap(connection, pixmap);
  if (answer == Answer::kLate || answer == Answer::kInterrupted) {
    for (const xcb_void_cookie_t cookie : {attached, made, put})
      xcb_discard_reply(connection, cookie.sequence);
    return Proof::kLate;
  }
  // The reply has come (or the connection has gone): these ask nothing more of the server.
  bool attachedFine = true, fine = written && image != nullptr;
  for (const xcb_void_cookie_t cookie : {attached, made, put})
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      std::free(error);
      (cookie.sequence == attached.sequence ? attachedFine : fine) = false;
    }
  if (fine && std::size_t(xcb_get_image_data_length(image)) >= std::size_t(width) * bytesPerPixel) {
    const pixels::ChannelLayout layout = pixels::LayoutOf(format.pixels);
    const std::uint32_t held =
        pixels::MaskOf(layout.red) | pixels::MaskOf(layout.green) | pixels::MaskOf(layout.blue);
    const std::uint8_t* read = xcb_get_image_data(image);
    for (int x = 0; x < width && fine; ++x)
      fine = ((PixelAt(row, x, bytesPerPixel) ^ PixelAt(read, x, bytesPerPixel)) & held) == 0;
  } else {
    fine = false;
  }
  std::free(image);
  if (!attachedFine || owner.Lost()) return Proof::kNotAttached;
  return fine ? Proof::kProved : Proof::kForeign;
}

ShmMade MakeDescriptorSegment(Connection& owner, std::size_t bytes, ShmSegment& made) {
  const int fd = windowsystem::MakeSharedMemory("d3d8-frame", bytes);
  if (fd < 0) return ShmMade::kRefused;
  void* address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (address == MAP_FAILED) {
    close(fd);
    return ShmMade::kRefused;
  }
  xcb_connection_t* connection = owner.get();
  const xcb_shm_seg_t segment = xcb_generate_id(connection);
  // xcb closes the descriptor once it has sent it.
  xcb_generic_error_t* error = nullptr;
  const Answer answer =
      owner.Check(xcb_shm_attach_fd_checked(connection, segment, fd, /*read_only=*/1), &error);
  if (answer == Answer::kLate || answer == Answer::kInterrupted) {
    // Attached once the server goes on, and detached right after.
    xcb_shm_detach(connection, segment);
    munmap(address, bytes);
    return ShmMade::kLate;
  }
  if (error || owner.Lost()) {
    std::free(error);
    munmap(address, bytes);
    return ShmMade::kUnusable;
  }
  made = {address, segment};
  return ShmMade::kMade;
}

ShmMade MakeSysVSegment(Connection& owner, std::size_t bytes, const ShmProof& proof,
                        ShmSegment& made) {
  // Private to this user, so no other local user can read or write the frames.
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* address = id < 0 ? nullptr : shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) address = nullptr;
  if (!address) {
    // The system's limits: too big a segment, too many, or no address space left for it.
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    return ShmMade::kRefused;
  }
  xcb_connection_t* connection = owner.get();
  const ShmSegment segment{address, xcb_generate_id(connection)};
  const xcb_void_cookie_t attached = xcb_shm_attach_checked(
      connection, segment.segment, static_cast<std::uint32_t>(id), /*read_only=*/1);
  // Waiting for the proof's reply makes sure the server has attached before the removal below.
  const Proof proved = Prove(owner, segment, bytes, proof, attached);
  // Marked for removal at once: the segment goes when the last attachment does, even if this
  // process is killed.
  shmctl(id, IPC_RMID, nullptr);
  if (proved == Proof::kLate) {
    xcb_shm_detach(connection, segment.segment);
    shmdt(address);
    return ShmMade::kLate;
  }
  if (proved != Proof::kProved) {
    // The server cannot reach this process's segments, or it reaches others under their
    // numbers.
    if (proved == Proof::kForeign) xcb_shm_detach(connection, segment.segment);
    shmdt(address);
    return ShmMade::kUnusable;
  }
  made = segment;
  return ShmMade::kMade;
}

}  // namespace

ShmKind ShmKindOf(Connection& owner) {
  xcb_connection_t* connection = owner.get();
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (!shm || !shm->present) return ShmKind::kNone;
  if (SysVForced() || !PassesDescriptors(connection)) return ShmKind::kSysV;
  void* reply = nullptr;
  // A server that does not answer in time gets SysV segments, each proved before it is used.
  owner.AwaitReply(xcb_shm_query_version(connection).sequence, &reply);
  auto* version = static_cast<xcb_shm_query_version_reply_t*>(reply);
  const bool descriptors =
      version &&
      (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 2));
  std::free(version);
  return descriptors ? ShmKind::kDescriptor : ShmKind::kSysV;
}

ShmMade MakeShmSegment(Connection& connection, ShmKind kind, std::size_t bytes,
                       const ShmProof& proof, ShmSegment& made) {
  switch (kind) {
    case ShmKind::kDescriptor:
      return MakeDescriptorSegment(connection, bytes, made);
    case ShmKind::kSysV:
      return MakeSysVSegment(connection, bytes, proof, made);
    case ShmKind::kNone:
      break;
  }
  return ShmMade::kUnusable;
}

void FreeShmSegment(Connection& connection, ShmKind kind, std::size_t bytes,
                    const ShmSegment& segment) {
  if (!segment.pixels) return;
  if (!connection.Lost()) xcb_shm_detach(connection.get(), segment.segment);
  if (kind == ShmKind::kDescriptor)
    munmap(segment.pixels, bytes);
  else
    shmdt(segment.pixels);
}

}  // namespace x11

// The shared memory of X11's images and Wayland's buffers: its pages are there from the start,
// the other side cannot shrink it, and a reservation the kernel refuses gives no memory at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/windowsystem/SharedMemory.h"
#include "support/RefusedReservations.h"

namespace {

constexpr std::size_t kBytes = 300 * 300 * 4;

TEST(SharedMemory, HoldsItsPagesAndCannotShrink) {
  const int fd = windowsystem::MakeSharedMemory("shared-memory-test", kBytes);
  ASSERT_GE(fd, 0);
  struct stat status {};
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_size, static_cast<off_t>(kBytes));
  EXPECT_GE(static_cast<std::size_t>(status.st_blocks) * 512, kBytes) << "pages not reserved";
  EXPECT_EQ(ftruncate(fd, kBytes / 2), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_GROW), -1) << "the seals can be added to";
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  close(fd);
}

TEST(SharedMemory, ARefusedReservationGivesNone) {
  constexpr int kNone = 0, kMade = 1, kNoFilter = 2;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!support::RefuseReservations(kBytes)) _exit(kNoFilter);
    _exit(windowsystem::MakeSharedMemory("shared-memory-test", kBytes) < 0 ? kNone : kMade);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoFilter) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(WEXITSTATUS(status), kNone) << "memory made without its pages";
}

}  // namespace

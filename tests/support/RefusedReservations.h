// For tests: from here on, the kernel refuses every page reservation of exactly `bytes` that this
// process or what it starts asks for (fallocate, and so posix_fallocate, fails with ENOSPC), as
// it would with memory short. Reservations of other sizes (a cursor theme's, say) go on as usual.
// A seccomp filter: it cannot be lifted again, so tests install it in a child process of their
// own.
#pragma once

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace support {

#if defined(__x86_64__)
inline constexpr unsigned kFilterArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kFilterArchitecture = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned kFilterArchitecture = 0;  // not listed: no filter
#endif

// False where the filter cannot be installed (no seccomp, an architecture not listed above).
inline bool RefuseReservations(std::uint64_t bytes) {
  if (kFilterArchitecture == 0) return false;
  // fallocate's length, its fourth argument, as two 32-bit halves.
  constexpr std::uint32_t kLength = offsetof(seccomp_data, args) + 3 * sizeof(std::uint64_t);
  constexpr std::uint32_t kLow = std::endian::native == std::endian::little ? 0 : 4;
  const auto low = static_cast<std::uint32_t>(bytes),
             high = static_cast<std::uint32_t>(bytes >> 32);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFilterArchitecture, 0, 7),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fallocate, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kLength + kLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kLength + 4 - kLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSPC & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace support

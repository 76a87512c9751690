// The test's own allocator, which can be told to find no memory: for frames that must be left out
// for want of it. It replaces the global operator new of the binary it is linked into.
#pragma once

namespace e2e {

// Every operator new of this thread fails while this lives.
class RefusedMemory {
 public:
  RefusedMemory();
  ~RefusedMemory();
  RefusedMemory(const RefusedMemory&) = delete;
  RefusedMemory& operator=(const RefusedMemory&) = delete;
  // How many allocations failed since it was made.
  int refused() const;
};

}  // namespace e2e

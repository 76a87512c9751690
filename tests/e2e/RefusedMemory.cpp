/*
 * Replaces the global operator new and delete with malloc and free, so that a RefusedMemory object
 * can make each operator new on its thread throw std::bad_alloc while it lives, counting every
 * refusal.
 */
#include "RefusedMemory.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool refusing = false;
thread_local int refusedAllocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (refusing) {
    ++refusedAllocations;
    throw std::bad_alloc();
  }
  // A zero-size request asks malloc for one byte.
  if (void* memory = std::malloc(size ? size : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace e2e {

RefusedMemory::RefusedMemory() {
  refusedAllocations = 0;
  refusing = true;
}
RefusedMemory::~RefusedMemory() { refusing = false; }
int RefusedMemory::refused() const { return refusedAllocations; }

}  // namespace e2e

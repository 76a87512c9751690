// A shared library named like the Direct3D runtime that only records that somebody loaded it:
// its constructor appends its own path to the file named by PROJECT1_E2E_MARK. The tests put
// it where the program must never look (the working folder, LD_LIBRARY_PATH), and, built
// without the entry point, beside the program as a runtime that lacks Direct3DCreate8.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void LeaveMark() {
  const char* mark = std::getenv("PROJECT1_E2E_MARK");
  if (!mark || !*mark) return;
  Dl_info self{};
  const bool named = dladdr(reinterpret_cast<void*>(&LeaveMark), &self) && self.dli_fname;
  if (std::FILE* file = std::fopen(mark, "a")) {
    std::fprintf(file, "%s\n", named ? self.dli_fname : "(unknown path)");
    std::fclose(file);
  }
}

}  // namespace

#ifdef MARKING_LIBRARY_WITH_ENTRY_POINT
// Looks like a runtime that has no Direct3D to offer, so a program that loads it by mistake
// still runs on and the mark alone tells.
extern "C" __attribute__((visibility("default"))) void* Direct3DCreate8(unsigned /*sdkVersion*/) {
  return nullptr;
}
#endif

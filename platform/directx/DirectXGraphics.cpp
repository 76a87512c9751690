// Loading and freeing of the Direct3D 8 runtime library, and the descriptions of its result
// codes. Leaves out: any other place to find the library (see DirectXGraphics.h).
#include "DirectXGraphics.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "../report/Report.h"
#include "DirectXTesting.h"

namespace {

constexpr char kLibraryName[] = "D3d8.dll";
constexpr char kEntryPoint[] = "Direct3DCreate8";

struct ErrorEntry {
  HRESULT code;
  const char* name;
  const char* description;
};

constexpr std::array<ErrorEntry, 10> kErrors{{
    {D3D_OK, "D3D_OK", "No error occurred."},
    {E_FAIL, "E_FAIL", "An undetermined error occurred."},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY", "Not enough memory could be allocated."},
    {D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL",
     "The method call is invalid: a parameter may have an invalid value."},
    {D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE",
     "This device does not support the queried technique."},
    {D3DERR_DEVICELOST, "D3DERR_DEVICELOST", "The device is lost and cannot be restored yet."},
    {D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET", "The device is lost but can be reset now."},
    {D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY",
     "Direct3D does not have enough display memory."},
    {D3DERR_DRIVERINTERNALERROR, "D3DERR_DRIVERINTERNALERROR",
     "The driver reported an internal error."},
    {E_NOINTERFACE, "E_NOINTERFACE", "The requested interface is not supported."},
}};

std::string FolderOfExecutable() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string folder(path, static_cast<std::size_t>(length));
  const auto slash = folder.rfind('/');
  return slash == std::string::npos ? std::string{} : folder.substr(0, slash);
}

std::string DefaultRuntimePath() {
  const std::string folder = FolderOfExecutable();
  return folder.empty() ? std::string{} : folder + "/" + kLibraryName;
}

// The loader maps a library's segments straight from its file and reads them while it links the
// library; where an incomplete copy has cut a segment short, the first touch past the end of the
// file raises SIGBUS inside dlopen instead of an error it could return. So a 64-bit ELF file whose
// loadable segments run past its end is turned down before dlopen sees it. Whatever else is wrong
// with a file (not ELF, another class, unreadable) dlopen reports in its own words.
bool SegmentsRunPastEnd(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool cut = false;
  struct stat info {};
  Elf64_Ehdr header{};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
      header.e_phentsize == sizeof(Elf64_Phdr)) {
    const auto size = static_cast<std::uint64_t>(info.st_size);
    for (unsigned i = 0; i < header.e_phnum && !cut; ++i) {
      const std::uint64_t at = header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr);
      Elf64_Phdr segment{};
      // Program headers cut off themselves are something dlopen reports.
      if (at > size || pread(fd, &segment, sizeof segment, static_cast<off_t>(at)) !=
                           static_cast<ssize_t>(sizeof segment))
        break;
      cut = segment.p_type == PT_LOAD &&
            (segment.p_offset > size || segment.p_filesz > size - segment.p_offset);
    }
  }
  close(fd);
  return cut;
}

// The runtime library, open for the object's lifetime. Either both the library and its entry
// point are there, or nothing is kept open.
class RuntimeLibrary {
 public:
  explicit RuntimeLibrary(std::string path) : path_(std::move(path)) {
    if (path_.empty() || path_.front() != '/') {
      error_ = "cannot find the program's own folder";
      return;
    }
    if (SegmentsRunPastEnd(path_)) {
      error_ = path_ + ": file cut short: a loadable segment runs past its end";
      return;
    }
    // An absolute path: dlopen then searches nothing.
    handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      error_ = dlerror();
      return;
    }
    create_ = reinterpret_cast<TDirect3DCreate8>(dlsym(handle_, kEntryPoint));
    if (!create_) {
      error_ = std::string(kEntryPoint) + " not found in " + path_;
      dlclose(handle_);
      handle_ = nullptr;
    }
  }
  ~RuntimeLibrary() {
    if (handle_) dlclose(handle_);
  }
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  TDirect3DCreate8 create() const { return override_ ? override_ : create_; }
  void setOverride(TDirect3DCreate8 create) { override_ = create; }

  // Says once, on standard error, why the library is not there: the boxes the program shows
  // for a missing runtime can only describe the code it gets.
  void ReportMissing() {
    if (reported_ || override_ || create_) return;
    reported_ = true;
    report::Line("cannot use the Direct3D 8 runtime %s: %s", kLibraryName, error_.c_str());
  }

 private:
  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
  TDirect3DCreate8 create_ = nullptr;
  TDirect3DCreate8 override_ = nullptr;
  bool reported_ = false;
};

// A unit-level object: the library is opened before main, and freed by its destructor after
// the program's forms are gone (the application frees them from an atexit handler that
// TApplication::Initialize registers, which runs before the destructors of objects made before
// main).
RuntimeLibrary runtime{DefaultRuntimePath()};

}  // namespace

IDirect3D8* Direct3DCreate8(UINT SDKVersion) {
  const TDirect3DCreate8 create = runtime.create();
  if (!create) runtime.ReportMissing();
  return create ? create(SDKVersion) : nullptr;
}

std::string DXGErrorString(HRESULT ErrorValue) {
  for (const auto& entry : kErrors)
    if (entry.code == ErrorValue) return std::string(entry.name) + ": " + entry.description;
  char text[64];
  std::snprintf(text, sizeof text, "Unknown error 0x%08X.", static_cast<unsigned>(ErrorValue));
  return text;
}

namespace directx_testing {

void OverrideDirect3DCreate8(TDirect3DCreate8 create) { runtime.setOverride(create); }

}  // namespace directx_testing

// A recording stand-in for the Direct3D 8 runtime: every call the program makes goes into a
// journal with its arguments, any call can be made to fail with a chosen code, and every object
// keeps its reference count so a test can see what was released, and how often.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/directx/Direct3D8.h"

namespace recording {

struct Object;

class Journal {
 public:
  // The calls made, in order, as "Object.Method(arguments)".
  std::vector<std::string> calls;
  // The focus window and the 52 bytes of the present parameters handed to CreateDevice.
  HWND focusWindow = nullptr;
  std::vector<std::uint8_t> presentParameters;
  // The bytes the vertex buffer holds after the last Unlock.
  std::vector<std::uint8_t> vertexBytes;

  // The method (e.g. "Lock") fails with code from its nth call on (1 = the first call).
  void Fail(const std::string& method, HRESULT code, int fromCall = 1);
  // Direct3DCreate8 gives no object.
  bool createGivesNothing = false;

  // Every object the runtime created, and how many times the program released each.
  const std::vector<std::unique_ptr<Object>>& objects() const { return objects_; }
  int Live() const;
  // Objects released more often than they were referenced.
  int OverReleased() const;

  // Installs this journal behind Direct3DCreate8; the destructor takes it away again.
  Journal();
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Used by the stand-in objects.
  void Record(std::string call) { calls.push_back(std::move(call)); }
  bool Failing(const std::string& method, HRESULT& code);
  template <class T>
  T* Make(const char* name) {
    auto object = std::make_unique<T>(*this, name);
    T* raw = object.get();
    objects_.push_back(std::move(object));
    return raw;
  }

 private:
  struct Failure {
    HRESULT code;
    int fromCall;
    int seen = 0;
  };
  std::map<std::string, Failure> failures_;
  std::vector<std::unique_ptr<Object>> objects_;
};

// The part of every stand-in object the journal looks at.
struct Object {
  Object(Journal& journal, const char* name) : journal(journal), name(name) {}
  virtual ~Object() = default;
  Journal& journal;
  std::string name;
  long references = 1;
  int programReleases = 0;  // Release calls made by the program
  // Drops one reference; Release does this after counting the program's call.
  long Drop() { return --references; }
  long ReleasedByProgram() {
    ++programReleases;
    return Drop();
  }
};

// The journal Direct3DCreate8 reports to while one is installed.
Journal& Current();

std::string Hex(std::uint32_t value);

}  // namespace recording

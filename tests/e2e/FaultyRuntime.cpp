// Libraries named D3d8.dll that give the program no Direct3D although a file is there:
//  - FAULTY_RUNTIME_WITHOUT_OBJECT: loads, and its Direct3DCreate8 hands back nothing, as a
//    runtime does that cannot make its object (no usable adapter, another SDK version);
//  - FAULTY_RUNTIME_NEEDS_LIBRARY: needs a library that is not there at run time, as a runtime
//    installed without its own dependencies is; the loader turns it down.
// FAULTY_RUNTIME_DEPENDENCY builds that needed library itself.

#if defined(FAULTY_RUNTIME_DEPENDENCY)

extern "C" __attribute__((visibility("default"))) int FaultyRuntimeDependency() { return 0; }

#else

#if defined(FAULTY_RUNTIME_NEEDS_LIBRARY)
extern "C" int FaultyRuntimeDependency();
#endif

extern "C" __attribute__((visibility("default"))) void* Direct3DCreate8(unsigned /*sdkVersion*/) {
#if defined(FAULTY_RUNTIME_NEEDS_LIBRARY)
  // The call ties this library to its dependency; the loader stops before it can run.
  if (FaultyRuntimeDependency() != 0) return nullptr;
#endif
  return nullptr;
}

#endif

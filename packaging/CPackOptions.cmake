# Read by cpack for each generator it runs. Without dpkg-shlibdeps (or file, which it needs to
# find the binaries) CPack quietly makes a package that declares no dependencies at all: refuse,
# and say which programs are missing and which Debian packages bring them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(missing "")
  foreach(tool dpkg-shlibdeps file)
    find_program(PROJECT1_HAS_${tool} ${tool})
    if(NOT PROJECT1_HAS_${tool})
      list(APPEND missing ${tool})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing " and " names)
    message(FATAL_ERROR
      "Making the Debian package needs ${names}, which this machine does not have. cpack reads "
      "the package's dependencies off its binaries with dpkg-shlibdeps (Debian package "
      "dpkg-dev), which uses file (package file). Install both as root: "
      "apt-get install dpkg-dev file (./run installs them too).")
  endif()
endif()

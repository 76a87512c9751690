# Read by cpack for each generator it runs. Without dpkg-shlibdeps (or file, which it needs to
# find the binaries) CPack quietly makes a package that declares no dependencies at all: refuse.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool dpkg-shlibdeps file)
    find_program(PROJECT1_HAS_${tool} ${tool})
    if(NOT PROJECT1_HAS_${tool})
      message(FATAL_ERROR
        "The Debian package takes its dependencies from dpkg-shlibdeps, which needs ${tool}: "
        "install dpkg-dev and file")
    endif()
  endforeach()
endif()

# The Debian package: made with cpack from this build into a folder of the test's own, unpacked
# with dpkg-deb (never installed), checked, and the unpacked program run on a virtual display.
# One ctest runs the whole binary, so that the package is made once.
add_executable(package_tests PackageTest.cpp)
target_link_libraries(package_tests PRIVATE e2e_support GTest::gtest_main)
target_compile_definitions(package_tests PRIVATE
  E2E_CPACK="${CMAKE_CPACK_COMMAND}"
  E2E_CPACK_CONFIG="${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  E2E_VERSION="${PROJECT_VERSION}"
  E2E_APP_ID="${PROJECT1_APP_ID}")
# The package holds what `all` builds: the program, its runtime and the compressed documents.
add_dependencies(package_tests Project1 D3d8 project1_documents)

# It runs the program on a display of its own: one end-to-end test at a time, as the others.
add_test(NAME package COMMAND package_tests)
set_tests_properties(package PROPERTIES
  LABELS package RESOURCE_LOCK e2e_display TIMEOUT 600)

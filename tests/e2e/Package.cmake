# The Debian package: made with cpack from this build into a folder of the test's own, unpacked
# with dpkg-deb (never installed), checked, and the unpacked program run on a virtual display.
# One ctest runs all of that, so that the package is made once; another makes it as the README
# says, in a fresh build folder.
add_executable(package_tests PackageTest.cpp)
target_link_libraries(package_tests PRIVATE e2e_support GTest::gtest_main)
target_compile_definitions(package_tests PRIVATE
  E2E_CPACK="${CMAKE_CPACK_COMMAND}"
  E2E_CPACK_CONFIG="${CMAKE_BINARY_DIR}/CPackConfig.cmake"
  E2E_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  E2E_VERSION="${PROJECT_VERSION}"
  E2E_APP_ID="${PROJECT1_APP_ID}")
# The package holds what building the program builds: the program, its runtime and the
# compressed documents.
add_dependencies(package_tests Project1)

# It runs the program on a display of its own: one end-to-end test at a time, as the others.
add_test(NAME package COMMAND package_tests --gtest_filter=-PackageFlowTest.*)
# A whole build of the program in a folder of its own, then cpack there. It takes both cores for
# a while, so it too runs apart from the end-to-end tests, whose deadlines it would stretch.
add_test(NAME package.flow COMMAND package_tests --gtest_filter=PackageFlowTest.*)
set_tests_properties(package package.flow PROPERTIES LABELS package RESOURCE_LOCK e2e_display)
set_tests_properties(package PROPERTIES TIMEOUT 600)
set_tests_properties(package.flow PROPERTIES
  TIMEOUT 1800 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

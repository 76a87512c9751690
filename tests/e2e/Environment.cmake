# The program where its environment is not as it should be (no display, no fonts for its message
# boxes, a runtime that cannot be loaded or gives nothing, the window closed while a report is
# open), and one run under valgrind's memcheck.

# Runtimes that are there but give no Direct3D. The one needing a library is built without a
# run path, so beside a copy of the program its dependency is nowhere to be found.
add_library(e2e_runtime_dependency SHARED FaultyRuntime.cpp)
target_compile_definitions(e2e_runtime_dependency PRIVATE FAULTY_RUNTIME_DEPENDENCY)
set_target_properties(e2e_runtime_dependency PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/e2e_runtime_dependency)

add_library(e2e_runtime_needing_library MODULE FaultyRuntime.cpp)
target_compile_definitions(e2e_runtime_needing_library PRIVATE FAULTY_RUNTIME_NEEDS_LIBRARY)
target_link_libraries(e2e_runtime_needing_library PRIVATE e2e_runtime_dependency)
set_target_properties(e2e_runtime_needing_library PROPERTIES SKIP_BUILD_RPATH TRUE)

add_library(e2e_runtime_without_object MODULE FaultyRuntime.cpp)
target_compile_definitions(e2e_runtime_without_object PRIVATE FAULTY_RUNTIME_WITHOUT_OBJECT)

project1_name_as_runtime(e2e_runtime_needing_library e2e_runtime_without_object)

add_e2e_tests(e2e_environment_tests SOURCES EnvironmentTest.cpp TEST_FILTER "-Memcheck.*")
target_link_libraries(e2e_environment_tests PRIVATE ${CMAKE_DL_LIBS})
project1_fixture_paths(e2e_environment_tests
  E2E_RUNTIME D3d8
  E2E_RUNTIME_NEEDING_LIBRARY e2e_runtime_needing_library
  E2E_RUNTIME_WITHOUT_OBJECT e2e_runtime_without_object
  E2E_LIBRARY_WITHOUT_ENTRY marking_d3d8_without_entry)
target_compile_definitions(e2e_environment_tests PRIVATE
  E2E_MEMCHECK_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/memcheck.supp")

# valgrind runs the program some twenty to fifty times slower, and its leak check at exit takes
# a while of its own. One test, added by hand: discovered tests cannot carry two labels.
add_test(NAME e2e.Memcheck COMMAND e2e_environment_tests --gtest_filter=Memcheck.*)
set_tests_properties(e2e.Memcheck PROPERTIES
  LABELS "e2e;memcheck" RESOURCE_LOCK e2e_display TIMEOUT 300
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# The runtime's presentation paths on Xvfb, driven in-process through the static runtime, with
# the program's half beside it where a test gives the window its background as a form does; one
# of the servers started in an IPC namespace that holds segments of its own.
add_executable(foreign_segments ${CMAKE_SOURCE_DIR}/tests/fixtures/ForeignSegments.cpp)
add_e2e_tests(e2e_present_tests SOURCES PresentTest.cpp RefusedMemory.cpp)
target_link_libraries(e2e_present_tests PRIVATE d3d8_runtime windowsystem_program)
target_include_directories(e2e_present_tests PRIVATE ${CMAKE_SOURCE_DIR})
project1_fixture_paths(e2e_present_tests E2E_FOREIGN_SEGMENTS foreign_segments)

# The runtime's Wayland path under weston, driven in-process the same way, with the program's half
# beside it where a test shares a window between them.
add_e2e_tests(e2e_wayland_present_tests SOURCES WaylandPresentTest.cpp)
target_link_libraries(e2e_wayland_present_tests PRIVATE d3d8_runtime windowsystem_program)
target_include_directories(e2e_wayland_present_tests PRIVATE ${CMAKE_SOURCE_DIR})

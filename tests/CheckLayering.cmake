# Fails when a source of the product (app/, scene/, render/, platform/ under SOURCE_DIR) breaks
# the layering of the tree:
#  - a window system's headers (Xlib, xcb, Wayland, SDL's window-manager info, which brings in
#    Xlib) outside platform/x11/ and platform/wayland/;
#  - an include of the program's own folders (app/, render/) from platform/.
# Run with -DSOURCE_DIR=<dir> -P.
set(offending "")
file(GLOB_RECURSE sources
  "${SOURCE_DIR}/app/*.cpp" "${SOURCE_DIR}/app/*.h"
  "${SOURCE_DIR}/scene/*.cpp" "${SOURCE_DIR}/scene/*.h"
  "${SOURCE_DIR}/render/*.cpp" "${SOURCE_DIR}/render/*.h"
  "${SOURCE_DIR}/platform/*.cpp" "${SOURCE_DIR}/platform/*.h")
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(NOT name MATCHES "^platform/(x11|wayland)/" AND
       line MATCHES "[<\"](X11/|xcb/|wayland-|SDL_syswm\\.h)")
      string(APPEND offending "\n  ${name}: ${line} (a window system's header)")
    endif()
    if(name MATCHES "^platform/" AND line MATCHES "[<\"/](app|render)/")
      string(APPEND offending "\n  ${name}: ${line} (the program's own code)")
    endif()
  endforeach()
endforeach()
if(offending)
  message(FATAL_ERROR "Includes across the tree's layers:${offending}")
endif()

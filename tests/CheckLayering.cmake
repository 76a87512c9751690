# Fails when a source of the product (app/, scene/, render/, platform/ under SOURCE_DIR) breaks
# the layering of the tree:
#  - a window system's headers (Xlib, xcb, Wayland, SDL's window-manager info, which brings in
#    Xlib) outside platform/x11/ and platform/wayland/;
#  - an include of the program's own folders (app/, render/) from platform/;
#  - a folder whose sources do not all go into the same binaries (BINARY_SOURCES, lines of
#    "binary source" as the build writes them), so that each folder says which binary it is in;
#  - a source of platform/ that goes into no binary at all.
# Run with -DSOURCE_DIR=<dir> -DBINARY_SOURCES=<file> -P.
cmake_policy(SET CMP0057 NEW)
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

# Which binaries each source goes into.
file(STRINGS "${BINARY_SOURCES}" pairs)
foreach(pair IN LISTS pairs)
  string(REPLACE " " ";" pair "${pair}")
  list(GET pair 0 binary)
  list(GET pair 1 source)
  file(RELATIVE_PATH source "${SOURCE_DIR}" "${SOURCE_DIR}/${source}")
  string(MAKE_C_IDENTIFIER "${source}" key)
  list(APPEND binaries_of_${key} ${binary})
endforeach()
file(GLOB_RECURSE shipped RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/app/*.cpp" "${SOURCE_DIR}/scene/*.cpp" "${SOURCE_DIR}/render/*.cpp"
  "${SOURCE_DIR}/platform/*.cpp")
set(folders "")
foreach(source IN LISTS shipped)
  string(MAKE_C_IDENTIFIER "${source}" key)
  set(binaries "${binaries_of_${key}}")
  list(SORT binaries)
  if(NOT binaries)
    string(APPEND offending "\n  ${source}: goes into no binary")
    continue()
  endif()
  get_filename_component(folder "${source}" DIRECTORY)
  string(MAKE_C_IDENTIFIER "${folder}" folder_key)
  if(NOT folder IN_LIST folders)
    list(APPEND folders "${folder}")
    set(first_${folder_key} "${source}")
    set(binaries_${folder_key} "${binaries}")
  elseif(NOT binaries STREQUAL binaries_${folder_key})
    string(REPLACE ";" ", " these "${binaries}")
    string(REPLACE ";" ", " those "${binaries_${folder_key}}")
    string(APPEND offending
      "\n  ${source}: goes into ${these}, but ${first_${folder_key}} into ${those}")
  endif()
endforeach()

if(offending)
  message(FATAL_ERROR "The tree's layers are crossed:${offending}")
endif()

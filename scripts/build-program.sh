# Sourced by ./run, and run as it stands by the package test `package.flow`: builds the program,
# its runtime and the documents its package holds, so that `cpack -G DEB` works in the folder
# afterwards. Usage, from the source folder: build_program FOLDER

build_program() {
  local folder=$1
  # A first configuration leaves the tests out, so building needs no test packages; an existing
  # build folder (./test's) keeps its settings.
  if [ -f "$folder/CMakeCache.txt" ]; then
    cmake -S . -B "$folder" >/dev/null
  else
    cmake -S . -B "$folder" -G Ninja -DPROJECT1_TESTS=OFF >/dev/null
  fi
  cmake --build "$folder" --target Project1
}

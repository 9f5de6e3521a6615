# Configuring a build folder the same way in every script: Ninja as the generator (a
# folder an older checkout configured with another generator is configured afresh, since
# CMake cannot switch a folder's generator), the compiler cache through the project's
# CMake (cmake/BuildCache.cmake).
#
#   kavrix_configure BUILD_DIR [CMAKE ARGUMENTS...]

kavrix_jobs=$(nproc 2>/dev/null || echo 2)
kavrix_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

kavrix_configure() {
  local dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S "$kavrix_root" -B "$dir" -G Ninja "$@" >/dev/null
}

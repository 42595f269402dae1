# Cross build for 64-bit Windows with MinGW-w64 (posix thread model, so that
# std::thread and std::mutex work in the tests), e.g.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NUVIX_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${NUVIX_MINGW_PREFIX}-gcc-posix ${NUVIX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${NUVIX_MINGW_PREFIX}-g++-posix ${NUVIX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${NUVIX_MINGW_PREFIX}-windres)
find_program(CMAKE_AR NAMES ${NUVIX_MINGW_PREFIX}-gcc-ar-posix ${NUVIX_MINGW_PREFIX}-ar)
find_program(CMAKE_RANLIB NAMES ${NUVIX_MINGW_PREFIX}-gcc-ranlib-posix ${NUVIX_MINGW_PREFIX}-ranlib)

set(CMAKE_FIND_ROOT_PATH /usr/${NUVIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables run under wine from the build tree.
find_program(NUVIX_WINE NAMES wine64 wine)
if(NUVIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NUVIX_WINE})
endif()

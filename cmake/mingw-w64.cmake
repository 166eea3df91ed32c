# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix-threads compilers, which give
# std::thread). Used for Qt itself (scripts/windows-qt) and for this project (scripts/test-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZENTRIK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZENTRIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENTRIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENTRIK_MINGW_TRIPLE}-windres)

# Libraries, headers and packages come from the mingw sysroot and the prefixes given to CMake
# (CMAKE_PREFIX_PATH, Qt's prefix); programs run during the build come from the host.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZENTRIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

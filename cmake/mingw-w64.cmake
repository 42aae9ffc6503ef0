# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model).
# Used by scripts/build-windows.sh for the libraries and for the program itself:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DSHOPMIRROR_WINDOWS_PREFIX=<prefix of the cross-built libraries>
# Everything is linked statically: the executable imports Windows' own DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SHOPMIRROR_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER ${SHOPMIRROR_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${SHOPMIRROR_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${SHOPMIRROR_MINGW_TRIPLET}-windres REQUIRED)
find_program(CMAKE_AR ${SHOPMIRROR_MINGW_TRIPLET}-ar REQUIRED)
find_program(CMAKE_RANLIB ${SHOPMIRROR_MINGW_TRIPLET}-ranlib REQUIRED)

# The prefix of the cross-built libraries: a cache variable, or the environment for try_compile.
if(NOT SHOPMIRROR_WINDOWS_PREFIX AND DEFINED ENV{SHOPMIRROR_WINDOWS_PREFIX})
  set(SHOPMIRROR_WINDOWS_PREFIX "$ENV{SHOPMIRROR_WINDOWS_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SHOPMIRROR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${SHOPMIRROR_MINGW_TRIPLET})
if(SHOPMIRROR_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${SHOPMIRROR_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${SHOPMIRROR_WINDOWS_PREFIX}")
  # pkg-config sees the prefix's own .pc files only, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} "${SHOPMIRROR_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests of the cross build (ctest, gtest_discover_tests) run the Windows executables under Wine.
find_program(SHOPMIRROR_WINE NAMES wine wine64)
if(SHOPMIRROR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SHOPMIRROR_WINE}")
endif()

# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (POSIX threads).
# TAVRIX_WINDOWS_PREFIX is the folder the Windows libraries are installed into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw_triplet x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)
set(CMAKE_AR ${mingw_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TAVRIX_WINDOWS_PREFIX AND DEFINED ENV{TAVRIX_WINDOWS_PREFIX})
  set(TAVRIX_WINDOWS_PREFIX $ENV{TAVRIX_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} ${TAVRIX_WINDOWS_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRIX_WINDOWS_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Cross toolchain for the host's platform: 32-bit Windows, with Debian's
# mingw-w64 i686 compilers (the win32 thread model, so that nothing needs a
# threading DLL).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(earstage_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${earstage_triple}-gcc-win32)
set(CMAKE_CXX_COMPILER ${earstage_triple}-g++-win32)
set(CMAKE_RC_COMPILER ${earstage_triple}-windres)
set(CMAKE_DLLTOOL ${earstage_triple}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${earstage_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# IEEE double arithmetic in SSE registers: the x87 default would round
# through 80-bit registers and change results. The host calls mexFunction
# with a stack aligned to 4 bytes only, while SSE code assumes 16, so every
# function realigns its stack where it needs to.
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")

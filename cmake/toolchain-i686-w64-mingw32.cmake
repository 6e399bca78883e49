# 32-bit Windows with Debian's mingw-w64. The -posix compilers carry the C++ thread support that
# GoogleTest and the probe module's mutex need. Programs link the compiler's runtime statically,
# so that Wine, the cross-compiling emulator here, runs them without any DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZN_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(ZN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZN_WINE})

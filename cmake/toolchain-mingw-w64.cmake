# Windows with Debian's mingw-w64, for the target that ZN_MINGW_TRIPLET names: i686-w64-mingw32
# (32-bit) or x86_64-w64-mingw32 (64-bit); each Windows preset sets it. The -posix compilers
# carry the C++ thread support that GoogleTest and the probe module's mutex need. Programs link
# the compiler's runtime statically, so that Wine, the cross-compiling emulator here, runs them
# without any DLL beside them.
if(NOT ZN_MINGW_TRIPLET MATCHES "^(i686|x86_64)-w64-mingw32$")
  message(FATAL_ERROR "ZN_MINGW_TRIPLET is '${ZN_MINGW_TRIPLET}': set it to i686-w64-mingw32 "
                      "or x86_64-w64-mingw32 (the windows and windows64 presets do)")
endif()
# try_compile projects read this file again: hand them the triplet.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZN_MINGW_TRIPLET)

set(CMAKE_SYSTEM_NAME Windows)
if(ZN_MINGW_TRIPLET MATCHES "^x86_64")
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
else()
  set(CMAKE_SYSTEM_PROCESSOR x86)
endif()

set(CMAKE_C_COMPILER ${ZN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Reproducible builds: no link time in the PE header or the export directory, and no build
# folder in the debug information (sources are named relative to the checkout).
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -Wl,--no-insert-timestamp")
endforeach()
set(CMAKE_C_FLAGS_INIT "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")
set(CMAKE_CXX_FLAGS_INIT "-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=")

find_program(ZN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZN_WINE})

# GoogleTest compiled for the target from Debian's googletest sources, for builds where no
# prebuilt library fits (the Windows cross build). Its own CMake files define the same GTest::
# targets that find_package(GTest) gives.
set(ZN_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${ZN_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Fails when clang-format 14 would change any C or C++ source of the project: every .c, .cpp and
# .h under ROOT, outside .git, build/ and any other build tree (a folder holding CMakeCache.txt).
cmake_minimum_required(VERSION 3.25)  # among others, GLOB_RECURSE follows no symbolic link
# Another version formats differently, so without 14 the test reports itself skipped (the test's
# SKIP_REGULAR_EXPRESSION matches the message): Debian 12 has 14, Debian 13 has not.
if(CLANG_FORMAT)
  execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version)
endif()
if(NOT version MATCHES "version 14\\.")
  message(FATAL_ERROR "skipped: no clang-format 14 here (${CLANG_FORMAT}: ${version})")
endif()

file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
set(sources "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^(\\.git|build)$" OR EXISTS ${ROOT}/${entry}/CMakeCache.txt)
    continue()
  endif()
  if(IS_DIRECTORY ${ROOT}/${entry})
    file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${entry}/*.c ${ROOT}/${entry}/*.cpp
         ${ROOT}/${entry}/*.h)
  else()
    set(found "")
    if(entry MATCHES "\\.(c|cpp|h)$")
      set(found ${entry})
    endif()
  endif()
  list(APPEND sources ${found})
endforeach()
list(LENGTH sources count)
if(count EQUAL 0)
  message(FATAL_ERROR "no sources found under ${ROOT}")
endif()

execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources} WORKING_DIRECTORY ${ROOT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "clang-format would change the files above: run clang-format -i on them")
endif()
message(STATUS "${count} files as clang-format writes them")

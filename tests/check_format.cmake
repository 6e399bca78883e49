# Fails when clang-format 14 would change any C or C++ source of the project: every .c, .cpp and
# .h under ROOT except build trees (build/, BUILD, and any folder CMake has built in) and .git.
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format 14 is not installed (scripts/packages.txt lists it)")
endif()
execute_process(COMMAND ${CLANG_FORMAT} --version OUTPUT_VARIABLE version)
if(NOT version MATCHES "version 14\\.")
  message(FATAL_ERROR "${CLANG_FORMAT} is not clang-format 14: ${version}")
endif()

file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE ${ROOT} ${ROOT}/*.c ${ROOT}/*.cpp
     ${ROOT}/*.h)
file(RELATIVE_PATH build ${ROOT} ${BUILD})
list(FILTER sources EXCLUDE REGEX "^(build|\\.git)/|/CMakeFiles/")
if(NOT build MATCHES "^\\.\\.")
  list(FILTER sources EXCLUDE REGEX "^${build}/")
endif()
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

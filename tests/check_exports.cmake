# Fails unless MODULE defines exactly the twenty Zn routines and needs only the C library.
set(expected
  ZnAllocProc ZnDoSpecial ZnFreeProc ZnGetData ZnGetInfo ZnGetRtns ZnGetSectionData ZnLocalDown
  ZnLocalUp ZnSetData ZnSetSectionData ZnSetSoRtn ZnSetUser ZnStreamClose ZnStreamOpen
  ZnStreamRead ZnStreamReadRecord ZnStreamSection ZnStreamSeek ZnStreamTell)

execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${symbols}")
set(names "")
foreach(line ${lines})
  string(STRIP "${line}" name)
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported: ${names}\nexpected: ${expected}")
endif()

execute_process(COMMAND readelf -d ${MODULE} OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
if(NOT needed STREQUAL "Shared library: [libc.so.6]")
  message(FATAL_ERROR "needs: ${needed}")
endif()
message(STATUS "exports and needs as expected")

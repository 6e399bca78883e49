# Fails unless the Windows module MODULE is a 32-bit DLL that exports exactly the names in EXPECTED
# (the host header's twenty), undecorated, and imports from KERNEL32.dll and msvcrt.dll alone. OBJDUMP reads its tables.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" expected_exports "${EXPECTED}")
set(expected_imports KERNEL32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
if(NOT dump MATCHES "file format pei-i386\n")
  message(FATAL_ERROR "${MODULE} is not a 32-bit Windows image")
endif()

string(REGEX MATCHALL "\tDLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line ${import_lines})
  string(REPLACE "\tDLL Name: " "" name "${line}")
  list(APPEND imports ${name})
endforeach()
list(SORT imports)

# The name table lists "[ordinal] name", one a line, up to the blank line that ends it.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n((\t[^\n]+\n)*)" name_table "${dump}")
string(REGEX REPLACE "\t\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" exports "${CMAKE_MATCH_1}")
list(REMOVE_ITEM exports "")
list(SORT exports)

if(NOT exports STREQUAL expected_exports)
  message(FATAL_ERROR "exported: ${exports}\nexpected: ${expected_exports}")
endif()
if(NOT imports STREQUAL expected_imports)
  message(FATAL_ERROR "imported from: ${imports}\nexpected: ${expected_imports}")
endif()
list(JOIN imports " " imports)
message(STATUS "exports the twenty Zn names; imports from ${imports}")

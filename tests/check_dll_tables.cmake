# Fails unless the Windows module MODULE is a DLL for MACHINE (i386: 32-bit, PE32; x86-64: 64-bit,
# PE32+) that exports exactly the names in EXPECTED (the host header's twenty), undecorated, and
# imports from KERNEL32.dll and msvcrt.dll alone. OBJDUMP reads its tables.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" expected_exports "${EXPECTED}")
set(expected_imports KERNEL32.dll msvcrt.dll)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${MODULE}")
endif()
set(optional_header_magic_i386 "PE32")
set(optional_header_magic_x86-64 "PE32+")
if(NOT DEFINED optional_header_magic_${MACHINE})
  message(FATAL_ERROR "MACHINE is '${MACHINE}': i386 or x86-64")
endif()
string(REGEX MATCH "file format ([^\n]+)\n" format_line "${dump}")
set(format "${CMAKE_MATCH_1}")
string(REGEX MATCH "\nMagic\t+[0-9a-f]+\t\\(([A-Z0-9+]+)\\)\n" magic_line "${dump}")
set(magic "${CMAKE_MATCH_1}")
if(NOT format STREQUAL "pei-${MACHINE}" OR NOT magic STREQUAL optional_header_magic_${MACHINE})
  message(FATAL_ERROR "${MODULE} is a ${format} (${magic}) image, not a pei-${MACHINE} "
                      "(${optional_header_magic_${MACHINE}}) one")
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
message(STATUS "a ${format} DLL; exports the twenty Zn names; imports from ${imports}")

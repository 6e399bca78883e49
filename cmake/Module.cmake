# The filter module: interface/ over platform/ and wbmp/, built as a loadable module that exports
# only its Zn routines and needs nothing beyond the C library.
#
# The module's sources are compiled once into zn_module_objects; each build of the module links
# those objects with a memory layer: zn_memory for the shipped module, zn_memory_probe for the
# probe build (tests only). The fuzzer and the checked build compile the same source list with
# flags of their own.

set(ZN_MODULE_SOURCES
    ${PROJECT_SOURCE_DIR}/interface/routine_table.cpp
    ${PROJECT_SOURCE_DIR}/interface/save_points.cpp
    ${PROJECT_SOURCE_DIR}/interface/filter_info.cpp
    ${PROJECT_SOURCE_DIR}/interface/stream_open.cpp
    ${PROJECT_SOURCE_DIR}/interface/section_setup.cpp
    ${PROJECT_SOURCE_DIR}/interface/row_delivery.cpp
    ${PROJECT_SOURCE_DIR}/interface/host_checks.cpp)
set(ZN_MODULE_COMPILE_OPTIONS -fno-exceptions -fno-rtti)

# The twenty exported names, as the host header declares them: the one list from which the
# Windows .def file and the version script are made, and against which the export checks test.
file(STRINGS ${PROJECT_SOURCE_DIR}/host/zn_filter.h zn_api_lines REGEX "^ZN_API ")
set(ZN_EXPORTS "")
foreach(line IN LISTS zn_api_lines)
  if(line MATCHES "ZN_CALL (Zn[A-Za-z]+)\\(")
    list(APPEND ZN_EXPORTS ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT ZN_EXPORTS)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/host/zn_filter.h)
# The no-op routine goes out under a second name: the same code, not a second routine.
set(ZN_EXPORT_ALIAS_ZnStreamReadRecord ZnDoSpecial)

set(ZN_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)

# The build stamp: made again only when the module's code changed, so that a build with nothing
# changed relinks nothing.
file(GLOB zn_module_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/interface/*.h
     ${PROJECT_SOURCE_DIR}/host/*.h ${PROJECT_SOURCE_DIR}/wbmp/*.h ${PROJECT_SOURCE_DIR}/platform/*.h)
# The release builds (ZN_STAMP_FROM_COMMIT, which the Windows presets set) are stamped with the
# last commit's time, so that two builds of a commit are the same, unless SOURCE_DATE_EPOCH says
# otherwise.
option(ZN_STAMP_FROM_COMMIT "Stamp the module with the last commit's time" OFF)
set(zn_stamp_epoch "")
if(ZN_STAMP_FROM_COMMIT AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE ZN_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE zn_git_failed ERROR_QUIET)
  if(NOT zn_git_failed AND ZN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    set(zn_stamp_epoch ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZN_SOURCE_DATE_EPOCH})
  endif()
elseif(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ZN_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
endif()
add_custom_command(
  OUTPUT ${ZN_GENERATED_DIR}/build_stamp.cpp
  COMMAND ${zn_stamp_epoch} ${CMAKE_COMMAND} -DOUTPUT=${ZN_GENERATED_DIR}/build_stamp.cpp
          -P ${PROJECT_SOURCE_DIR}/cmake/BuildStamp.cmake
  DEPENDS ${ZN_MODULE_SOURCES} ${zn_module_headers} ${PROJECT_SOURCE_DIR}/cmake/BuildStamp.cmake
  COMMENT "Stamping the module's build date and time")

add_library(zn_module_objects OBJECT ${ZN_MODULE_SOURCES} ${ZN_GENERATED_DIR}/build_stamp.cpp)
target_compile_definitions(zn_module_objects PRIVATE ZN_BUILDING_MODULE)
target_compile_options(zn_module_objects PRIVATE ${ZN_MODULE_COMPILE_OPTIONS})
target_link_libraries(zn_module_objects PRIVATE zn_host zn_wbmp zn_warnings)
set_target_properties(zn_module_objects PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                   VISIBILITY_INLINES_HIDDEN ON)

# The checked build: the same sources with the host checks switched on.
add_library(zn_module_objects_checked OBJECT ${ZN_MODULE_SOURCES} ${ZN_GENERATED_DIR}/build_stamp.cpp)
target_compile_definitions(zn_module_objects_checked PRIVATE ZN_BUILDING_MODULE ZN_CHECKED)
target_compile_options(zn_module_objects_checked PRIVATE ${ZN_MODULE_COMPILE_OPTIONS})
target_link_libraries(zn_module_objects_checked PRIVATE zn_host zn_wbmp zn_warnings)
set_target_properties(zn_module_objects_checked PROPERTIES CXX_VISIBILITY_PRESET hidden
                                                           VISIBILITY_INLINES_HIDDEN ON)

# Writes the export files for a module that exports the twenty names and `extra` patterns.
function(zn_export_files name extra)
  set(map "{\n  global:\n")
  set(def "; Made by the build from the host header's declarations.\nEXPORTS\n")
  foreach(export IN LISTS ZN_EXPORTS)
    string(APPEND map "    ${export};\n")
    if(DEFINED ZN_EXPORT_ALIAS_${export})
      string(APPEND def "    ${export} = ${ZN_EXPORT_ALIAS_${export}}\n")
    else()
      string(APPEND def "    ${export}\n")
    endif()
  endforeach()
  foreach(pattern IN LISTS extra)
    string(APPEND map "    ${pattern};\n")
  endforeach()
  string(APPEND map "  local: *;\n};\n")
  file(CONFIGURE OUTPUT ${ZN_GENERATED_DIR}/${name}.map CONTENT "${map}")
  file(CONFIGURE OUTPUT ${ZN_GENERATED_DIR}/${name}.def CONTENT "${def}")
endfunction()

# zn_add_module(name MEMORY memory-library [OBJECTS object-library] [EXPORT_ALSO pattern...])
function(zn_add_module name)
  cmake_parse_arguments(ARG "" "MEMORY;OBJECTS" "EXPORT_ALSO" ${ARGN})
  if(NOT ARG_OBJECTS)
    set(ARG_OBJECTS zn_module_objects)
  endif()
  zn_export_files(${name} "${ARG_EXPORT_ALSO}")
  add_library(${name} MODULE $<TARGET_OBJECTS:${ARG_OBJECTS}>)
  set_target_properties(${name} PROPERTIES PREFIX "" LINKER_LANGUAGE CXX)
  target_link_libraries(${name} PRIVATE ${ARG_MEMORY})
  if(WIN32)
    target_sources(${name} PRIVATE ${ZN_GENERATED_DIR}/${name}.def)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE -Wl,--version-script=${ZN_GENERATED_DIR}/${name}.map
      -Wl,--as-needed -Wl,-z,defs -static-libgcc -static-libstdc++)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${ZN_GENERATED_DIR}/${name}.map)
  endif()
endfunction()

# The filter module: interface/ and wbmp/ over platform/, built as a loadable module that exports
# only its Zn routines and needs nothing beyond the C library. The PROBE build (tests only) routes
# global memory through the counting, fault-injecting wrapper and exports its controls as well.

set(ZN_MODULE_SOURCES
    ${PROJECT_SOURCE_DIR}/interface/routine_table.cpp
    ${PROJECT_SOURCE_DIR}/interface/save_points.cpp
    ${PROJECT_SOURCE_DIR}/interface/filter_info.cpp
    ${PROJECT_SOURCE_DIR}/interface/build_stamp.cpp
    ${PROJECT_SOURCE_DIR}/wbmp/stream_open.cpp
    ${PROJECT_SOURCE_DIR}/wbmp/section_setup.cpp
    ${PROJECT_SOURCE_DIR}/wbmp/row_delivery.cpp)

# Touched before every build, so that build_stamp.cpp is compiled again and the module carries
# the date and time it was built.
set(ZN_STAMP_DIR ${PROJECT_BINARY_DIR}/generated)
add_custom_target(zn_build_stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZN_STAMP_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${ZN_STAMP_DIR}/build_stamp_trigger.h
  BYPRODUCTS ${ZN_STAMP_DIR}/build_stamp_trigger.h
  COMMENT "Stamping the module's build date and time")

function(zn_add_module name)
  cmake_parse_arguments(ARG "PROBE" "" "" ${ARGN})
  set(sources ${ZN_MODULE_SOURCES})
  if(ARG_PROBE)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/platform/memory_probe.cpp)
  endif()
  add_library(${name} MODULE ${sources})
  add_dependencies(${name} zn_build_stamp)
  set_target_properties(${name} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                                           VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${name} PRIVATE ${ZN_STAMP_DIR})
  target_compile_definitions(${name} PRIVATE ZN_BUILDING_MODULE $<$<BOOL:${ARG_PROBE}>:ZN_MEMORY_PROBE>)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PRIVATE zn_platform)
  if(WIN32)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/interface/znwbmp.def)
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/interface/exports.map
      -Wl,--as-needed -Wl,-z,defs -static-libgcc -static-libstdc++)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/interface/exports.map)
  endif()
endfunction()

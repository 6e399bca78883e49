# Install rules: the module under lib/znwbmp/, znhost under bin/, the host header under
# include/znwbmp/, and a CMake package so that a host project's find_package(znwbmp) gets the
# imported targets znwbmp::host (the header) and znwbmp::module (the installed module file).
include(CMakePackageConfigHelpers)

set(ZN_INSTALL_MODULEDIR lib/znwbmp CACHE STRING "Install folder of the module, below the prefix")
set(ZN_INSTALL_CMAKEDIR lib/cmake/znwbmp)

install(TARGETS znwbmp LIBRARY DESTINATION ${ZN_INSTALL_MODULEDIR}
                       RUNTIME DESTINATION ${ZN_INSTALL_MODULEDIR})
if(TARGET znhost)
  install(TARGETS znhost RUNTIME DESTINATION bin)
endif()
# zn_stream_access.h is the module's own layer over the stream and no part of what a host uses.
install(FILES host/zn_filter.h DESTINATION include/znwbmp)

set_target_properties(zn_host PROPERTIES EXPORT_NAME host)
install(TARGETS zn_host EXPORT znwbmpTargets)
install(EXPORT znwbmpTargets NAMESPACE znwbmp:: DESTINATION ${ZN_INSTALL_CMAKEDIR})

set(ZN_MODULE_FILE znwbmp${CMAKE_SHARED_MODULE_SUFFIX})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/znwbmpConfig.cmake.in
  ${PROJECT_BINARY_DIR}/znwbmpConfig.cmake
  INSTALL_DESTINATION ${ZN_INSTALL_CMAKEDIR}
  PATH_VARS ZN_INSTALL_MODULEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/znwbmpConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/znwbmpConfig.cmake
              ${PROJECT_BINARY_DIR}/znwbmpConfigVersion.cmake
        DESTINATION ${ZN_INSTALL_CMAKEDIR})

# Install rules: the module under LIBDIR/znwbmp/, znhost under BINDIR, the host header under
# INCLUDEDIR/znwbmp/, and a CMake package so that a host project's find_package(znwbmp) gets the
# imported targets znwbmp::host (the header, and the platform's dynamic-loading library) and
# znwbmp::module (the installed module file).
include(CMakePackageConfigHelpers)

# On Windows the DLLs go in bin/, beside the programs that load them, where Windows looks first.
if(WIN32)
  set(ZN_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(ZN_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/znwbmp)
endif()
set(ZN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/znwbmp)

install(TARGETS znwbmp LIBRARY DESTINATION ${ZN_INSTALL_MODULEDIR}
                       RUNTIME DESTINATION ${ZN_INSTALL_MODULEDIR})
# The checked build, beside the module for host authors to load by name while they develop: no
# host loads it by default.
install(TARGETS znwbmp_checked LIBRARY DESTINATION ${ZN_INSTALL_MODULEDIR}
                               RUNTIME DESTINATION ${ZN_INSTALL_MODULEDIR})
if(TARGET znhost)
  install(TARGETS znhost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set_target_properties(zn_host PROPERTIES EXPORT_NAME host)
install(TARGETS zn_host EXPORT znwbmpTargets FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/znwbmp)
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
if(TARGET znhost)
  install(FILES ${PROJECT_BINARY_DIR}/znhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/znhost.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME znhost)
endif()

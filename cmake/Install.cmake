# Install rules: the module under LIBDIR/znwbmp/, znhost under BINDIR, the host header under
# INCLUDEDIR/znwbmp/, and a CMake package so that a host project's find_package(znwbmp) gets the
# imported targets znwbmp::host (the header, and the platform's dynamic-loading library) and
# znwbmp::module (the installed module file).
include(CMakePackageConfigHelpers)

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

# On Windows the package also offers the module to link: its import library.
set(ZN_CONFIG_LINKED "")
if(WIN32)
  string(CONFIGURE [[


# znwbmp::linked   the module to link instead of loading: its import library
#                  (@CMAKE_INSTALL_LIBDIR@/libznwbmp.dll.a) and its DLL, with the host header
if(NOT TARGET znwbmp::linked)
  add_library(znwbmp::linked SHARED IMPORTED)
  set_target_properties(znwbmp::linked PROPERTIES
    IMPORTED_LOCATION "${znwbmp_MODULE}"
    IMPORTED_IMPLIB "${PACKAGE_PREFIX_DIR}/@CMAKE_INSTALL_LIBDIR@/libznwbmp.dll.a"
    INTERFACE_LINK_LIBRARIES znwbmp::host)
endif()]] ZN_CONFIG_LINKED @ONLY)
endif()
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

# pkg-config's znwbmp.pc, for hosts built without CMake: the header's folder in Cflags, the
# platform's dynamic-loading library in Libs, and the module's folder as the variable moduledir.
# Folders under the prefix are written relative to ${prefix}, as pkg-config files have them, and
# the prefix relative to the file's own folder (${pcfiledir}), as many levels up as LIBDIR/pkgconfig
# is deep, so that the installed tree can be moved.
function(zn_pc_folder variable folder)
  cmake_path(ABSOLUTE_PATH folder BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE full)
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${full}" NORMALIZE under_prefix)
  if(under_prefix)
    file(RELATIVE_PATH relative ${CMAKE_INSTALL_PREFIX} ${full})
    set(full "\${prefix}/${relative}")
  endif()
  set(${variable} "${full}" PARENT_SCOPE)
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(ZN_PC_PREFIX "\${pcfiledir}")
  cmake_path(SET zn_pc_dir NORMALIZE "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  string(REPLACE "/" ";" zn_pc_parts "${zn_pc_dir}")
  foreach(part IN LISTS zn_pc_parts)
    string(APPEND ZN_PC_PREFIX "/..")
  endforeach()
endif()
zn_pc_folder(ZN_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
zn_pc_folder(ZN_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
zn_pc_folder(ZN_PC_MODULEDIR ${ZN_INSTALL_MODULEDIR})
set(ZN_PC_DL_LIBS "")
# On Windows a host may link the import library instead of loading the DLL; one that loads it
# references none of its names, and so imports nothing from it.
if(WIN32)
  set(ZN_PC_DL_LIBS " -L\${libdir} -lznwbmp")
endif()
foreach(library IN LISTS CMAKE_DL_LIBS)
  string(APPEND ZN_PC_DL_LIBS " -l${library}")
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/znwbmp.pc.in ${PROJECT_BINARY_DIR}/znwbmp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/znwbmp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

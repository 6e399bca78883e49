# The Windows release: one ZIP archive per architecture, made by CPack from the install rules
# (cpack --preset windows or windows64), named with the version and the architecture. Beside
# what Install.cmake installs (the DLLs in bin/, the header, the CMake package) it holds the
# import libraries and .def files, the example host as source and as a program, the licence, and
# README.txt on what each file is for and how to build a host against them.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ZN_RELEASE_BITS 64)
  set(ZN_RELEASE_ARCH win64)
  set(ZN_RELEASE_OTHER_ARCH win32)
  set(ZN_LIB_MACHINE x64)
  set(ZN_RELEASE_CONVENTION "On 64-bit Windows the routines and callbacks use the platform's one \
calling convention, and\nthe two user values are 64 bits, wide enough for a pointer.")
else()
  set(ZN_RELEASE_BITS 32)
  set(ZN_RELEASE_ARCH win32)
  set(ZN_RELEASE_OTHER_ARCH win64)
  set(ZN_LIB_MACHINE x86)
  set(ZN_RELEASE_CONVENTION "On 32-bit Windows every routine and callback is __cdecl (ZN_CALL in \
the header), and the\ntwo user values are 32 bits.")
endif()
set(zn_release_sources ${PROJECT_SOURCE_DIR}/tests/windows/release)

# A version resource in every DLL and program the release carries: the one version, the
# copyright line of LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ZN_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright [0-9]+ " "" ZN_RC_COMPANY "${ZN_RC_COPYRIGHT}")
function(zn_version_resource target description)
  set(ZN_RC_NAME ${target})
  set(ZN_RC_DESCRIPTION "${description}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(ZN_RC_TYPE VFT_APP)
    set(ZN_RC_FILE ${target}.exe)
  else()
    set(ZN_RC_TYPE VFT_DLL)
    set(ZN_RC_FILE ${target}.dll)
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${ZN_GENERATED_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${ZN_GENERATED_DIR}/${target}.rc)
endfunction()

# A module target gets no import library of its own: the linker writes one. The .def file for
# hosts names the DLL and its twenty exports, which is what lib /def: needs.
foreach(module znwbmp znwbmp_checked)
  set(import_library ${PROJECT_BINARY_DIR}/lib${module}.dll.a)
  target_link_options(${module} PRIVATE -Wl,--out-implib,${import_library})
  set(def "; The exports of ${module}.dll, for an import library:\n")
  string(APPEND def ";   lib /def:${module}.def /machine:${ZN_LIB_MACHINE} /out:${module}.lib\n")
  string(APPEND def "LIBRARY ${module}.dll\nEXPORTS\n")
  foreach(export IN LISTS ZN_EXPORTS)
    string(APPEND def "    ${export}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${ZN_GENERATED_DIR}/release/${module}.def CONTENT "${def}")
  install(FILES ${import_library} ${ZN_GENERATED_DIR}/release/${module}.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endforeach()

# The example host, as the release ships it: loading the DLL beside it by default.
add_executable(c_host_example ${PROJECT_SOURCE_DIR}/examples/c_host_example.c)
target_link_libraries(c_host_example PRIVATE zn_host zn_warnings)
zn_version_resource(znwbmp "${PROJECT_DESCRIPTION}")
zn_version_resource(znwbmp_checked "${PROJECT_DESCRIPTION}, checked build for host development")
zn_version_resource(znwbmp_wic "WBMP decoder for the Windows Imaging Component")
zn_version_resource(c_host_example "Example host of the znwbmp module")
install(TARGETS c_host_example RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/c_host_example.c ${zn_release_sources}/CMakeLists.txt
        DESTINATION example)

configure_file(${zn_release_sources}/README.txt ${PROJECT_BINARY_DIR}/release/README.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/release/README.txt ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# Debug information apart: each DLL and the example stripped, with a link to its DWARF file in
# bin/.debug/, where gdb looks for it; ReleaseStaged.cmake packs those files into the debug
# archive.
set(zn_shipped znwbmp.dll znwbmp_checked.dll znwbmp_wic.dll c_host_example.exe)
# objcopy writes the PE time stamp anew: the last commit's time where there is one.
set(zn_objcopy ${CMAKE_OBJCOPY})
if(ZN_SOURCE_DATE_EPOCH)
  set(zn_objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZN_SOURCE_DATE_EPOCH} ${CMAKE_OBJCOPY})
endif()
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}/.debug\")
  foreach(file ${zn_shipped})
    execute_process(COMMAND ${zn_objcopy} --only-keep-debug \"\${bin}/\${file}\"
                            \"\${bin}/.debug/\${file}.debug\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${zn_objcopy} --strip-all
                            \"--add-gnu-debuglink=\${bin}/.debug/\${file}.debug\"
                            \"\${bin}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()")

# The installer, one per architecture (NSIS): the archive's files under Program Files, the WIC
# decoder registered by the regsvr32 of its bitness, and an uninstaller that unregisters it and
# removes every file and key the installer made. NSIS installers are 32-bit programs: the 64-bit
# one writes the 64-bit registry view and Program Files, and runs the 64-bit regsvr32 with the
# file-system redirection of 32-bit programs off. Both run silent with /S.
set(zn_regsvr32 "ExecWait '\"$SYSDIR\\regsvr32.exe\" /s")
set(zn_wic "\"$INSTDIR\\bin\\znwbmp_wic.dll\"'")
if(ZN_RELEASE_BITS EQUAL 64)
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(zn_view "SetRegView 64")
  set(zn_redirection_off "System::Call 'kernel32::Wow64EnableWow64FsRedirection(i 0)'")
  set(zn_redirection_on "System::Call 'kernel32::Wow64EnableWow64FsRedirection(i 1)'")
else()
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES")
  set(zn_view "")
  set(zn_redirection_off "")
  set(zn_redirection_on "")
endif()
set(CPACK_PACKAGE_INSTALL_DIRECTORY znwbmp)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY znwbmp)
set(CPACK_PACKAGE_VENDOR "${ZN_RC_COMPANY}")
set(CPACK_NSIS_PACKAGE_NAME "znwbmp ${PROJECT_VERSION} (${ZN_RELEASE_BITS}-bit)")
set(CPACK_NSIS_DISPLAY_NAME "znwbmp ${PROJECT_VERSION} (${ZN_RELEASE_BITS}-bit)")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "${zn_view}")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  ${zn_redirection_off}
  ${zn_regsvr32} ${zn_wic} $0
  ${zn_redirection_on}
  IntCmp $0 0 +3
    DetailPrint \"regsvr32 could not register the WIC decoder: $0\"
    SetErrorLevel 2")
# The uninstaller read its keys before this runs, in the 32-bit view: the 64-bit one reads the
# start menu's folder again from its own. The installer's key goes with the vendor's key above
# it, which CPack's uninstaller leaves.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  ${zn_view}
  ReadRegStr $START_MENU SHCTX \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\znwbmp\" \"StartMenu\"
  ${zn_redirection_off}
  ${zn_regsvr32} /u ${zn_wic}
  ${zn_redirection_on}
  DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\znwbmp\"
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"")

set(CPACK_NSIS_EXECUTABLE ${PROJECT_SOURCE_DIR}/cmake/makensis-utc.sh)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME znwbmp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME znwbmp-${PROJECT_VERSION}-${ZN_RELEASE_ARCH})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/release)
set(CPACK_ZN_EPOCH ${ZN_SOURCE_DATE_EPOCH})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReleaseStaged.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/ReleasePacked.cmake)
include(CPack)

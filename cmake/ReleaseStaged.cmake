# CPack runs this once the release's files are staged, before it packs them: the debug files go
# into an archive of their own, NAME-debug.zip, and every staged file gets the time of the last
# commit (CPACK_ZN_EPOCH), stored as UTC, so that neither the build's time nor its time zone
# changes the packages (zip, as in ReleasePacked.cmake).
set(ENV{TZ} UTC0)
if(NOT CPACK_ZN_EPOCH)
  return()
endif()
# The staged folder is the archive's one top folder.
get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
file(GLOB debug_files RELATIVE ${top} ${CPACK_TEMPORARY_DIRECTORY}/bin/.debug/*.debug)
if(debug_files)
  set(debug_top ${CPACK_PACKAGE_DIRECTORY}/_debug)
  file(REMOVE_RECURSE ${debug_top})
  foreach(file IN LISTS debug_files)
    get_filename_component(folder ${debug_top}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(RENAME ${top}/${file} ${debug_top}/${file})
  endforeach()
  file(REMOVE_RECURSE ${CPACK_TEMPORARY_DIRECTORY}/bin/.debug)
  list(SORT debug_files)
  set(debug_zip ${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-debug.zip)
  file(REMOVE ${debug_zip})
  execute_process(COMMAND touch -h -d @${CPACK_ZN_EPOCH} ${debug_files}
                  WORKING_DIRECTORY ${debug_top} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND zip -q -X -D ${debug_zip} ${debug_files}
                  WORKING_DIRECTORY ${debug_top} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${debug_top})
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true ${CPACK_TEMPORARY_DIRECTORY}/*)
execute_process(COMMAND touch -h -d @${CPACK_ZN_EPOCH} ${staged} COMMAND_ERROR_IS_FATAL ANY)

# NSIS would add the files in the order the file system lists them (File /r): name them one by
# one, in the order of their names.
file(GLOB_RECURSE staged_files RELATIVE ${CPACK_TEMPORARY_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY}/*)
list(SORT staged_files)
set(install "")
set(at "-")
foreach(file IN LISTS staged_files)
  get_filename_component(folder "${file}" DIRECTORY)
  string(REPLACE "/" "\\" folder "${folder}")
  string(REPLACE "/" "\\" file "${file}")
  if(NOT folder STREQUAL at)
    set(at "${folder}")
    if(folder)
      string(APPEND install "  SetOutPath \"$INSTDIR\\${folder}\"\n")
    else()
      string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
    endif()
  endif()
  string(APPEND install "  File \"\${INST_DIR}\\${file}\"\n")
endforeach()
string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
set(CPACK_NSIS_FULL_INSTALL "${install}")

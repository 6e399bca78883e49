# CPack runs this once it has made a package, before it moves it beside the others. A ZIP archive
# is made again from the staged files in the order of their names, as CPack adds them in the
# order the file system lists them, by Info-ZIP's zip with no extra fields (CPack's keep each
# file's access and change times) and, TZ being UTC, the files' times as UTC; then SHA256SUMS in the release folder, as sha256sum -c reads
# it, for the package made now and every other archive and installer there.
set(ENV{TZ} UTC0)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$" AND CPACK_ZN_EPOCH)
    get_filename_component(top ${CPACK_TEMPORARY_DIRECTORY} DIRECTORY)
    file(GLOB_RECURSE files RELATIVE ${top} ${CPACK_TEMPORARY_DIRECTORY}/*)
    list(SORT files)
    file(REMOVE ${package})
    execute_process(COMMAND zip -q -X -D ${package} ${files}
                    WORKING_DIRECTORY ${top} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()

file(GLOB packages ${CPACK_PACKAGE_DIRECTORY}/*.zip ${CPACK_PACKAGE_DIRECTORY}/*.exe)
set(names "")
foreach(package IN LISTS packages CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name IN_LIST names)
    list(APPEND names ${name})
  endif()
  set(path_${name} ${package})  # the one made now, not an older one of the same name
endforeach()
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  file(SHA256 ${path_${name}} sum)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")

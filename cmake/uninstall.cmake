# Removes what the last `cmake --install` of this build put in place, as
# listed in its install_manifest.txt, and then the folders of the
# library's own that are left empty (share/doc/tarnwell, lib/cmake/tarnwell,
# ...); folders that others share, such as lib or share/man/man3, stay.
# A staged install (DESTDIR, as cpack makes one) is taken back inside its
# staging folder, which DESTDIR_RECORD names.
#   cmake -DMANIFEST=<build>/install_manifest.txt
#         -DDESTDIR_RECORD=<build>/install_destdir.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} is missing (run cmake --install first)")
endif()
set(destdir "")
if(EXISTS "${DESTDIR_RECORD}")
  file(READ "${DESTDIR_RECORD}" destdir)
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders "")
foreach(listed IN LISTS installed)
  set(file "${destdir}${listed}")
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  while(folder MATCHES "/tarnwell(/|$)")
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
# Deepest first, so that a folder is empty once its own folders are gone.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  file(GLOB left "${folder}/*")
  if(IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()

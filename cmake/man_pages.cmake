# The reference pages, laid out in the build tree as they are installed:
# man3/<page>.3tw and man7/tarnwell.7, plus a one-line page for every
# further name in a page's NAME section that points `man 3tw <name>` at the
# page of its family.  The section suffix 3tw keeps the pages apart from the
# host's own pages for calls of the same names.
function(tarnwell_stage_man_pages source_dir output_dir)
  file(REMOVE_RECURSE ${output_dir})
  file(GLOB pages CONFIGURE_DEPENDS ${source_dir}/*.3tw ${source_dir}/*.7)
  foreach(page IN LISTS pages)
    get_filename_component(file_name ${page} NAME)
    get_filename_component(suffix ${file_name} LAST_EXT)
    string(SUBSTRING ${suffix} 1 1 section)
    configure_file(${page} ${output_dir}/man${section}/${file_name} COPYONLY)
    file(READ ${page} text)
    if(NOT text MATCHES "\\.SH NAME\n([^\n]*) \\\\- ")
      message(FATAL_ERROR "${page}: no NAME line of the form 'name, name \\- what'")
    endif()
    string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
    get_filename_component(page_name ${file_name} NAME_WLE)
    if(NOT page_name IN_LIST names)
      message(FATAL_ERROR "${page}: its NAME line does not name ${page_name}")
    endif()
    foreach(name IN LISTS names)
      if(NOT name STREQUAL page_name)
        file(WRITE ${output_dir}/man${section}/${name}${suffix} ".so man${section}/${file_name}\n")
      endif()
    endforeach()
  endforeach()
endfunction()

cmake_minimum_required(VERSION 3.25)  # the policies of the project, also when run as a script
# The forwarding rule, checked against the platform as built: every entry of
# the platform's C runtime is either defined by the library itself, forwarded,
# or withheld for the library's own use, and the table names no C runtime
# entry that the platform does not have.  A C runtime entry added to the
# platform and forgotten in the table fails here.
include(${SOURCE_DIR}/module/export_table.cmake)
tarnwell_read_export_table(${SOURCE_DIR}/module/tarnwell.exports)

execute_process(COMMAND nm -D --defined-only ${PLATFORM}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PLATFORM}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(entries "")
foreach(line IN LISTS symbols)
  if(line MATCHES " T ${TARNWELL_CRT_ENTRY_PREFIX}([A-Za-z0-9_]+)$")
    list(APPEND entries ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT entries)
  message(FATAL_ERROR "${PLATFORM} exports no C runtime entries: misread symbol table?")
endif()

set(problems "")
foreach(entry IN LISTS entries)
  if(NOT entry IN_LIST TARNWELL_OWN_NAMES AND NOT entry IN_LIST TARNWELL_FORWARD_NAMES
     AND NOT entry IN_LIST TARNWELL_WITHHELD_NAMES)
    list(APPEND problems "C runtime entry ${entry} is neither own, forwarded nor withheld")
  endif()
endforeach()
foreach(name IN LISTS TARNWELL_FORWARD_NAMES TARNWELL_WITHHELD_NAMES)
  if(NOT name IN_LIST entries)
    list(APPEND problems "${name} is no entry of the platform's C runtime")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "the export table breaks the forwarding rule:\n  ${text}")
endif()
list(LENGTH entries count)
message(STATUS "all ${count} C runtime entries of the platform are accounted for")

# Reading module/tarnwell.exports, and the files made from it.  The table's
# format is described at its top.  Every mistake that can be seen in the
# table alone (a name twice, a forwarder for a name the library defines, an
# unknown kind) stops the configuration, before anything is built from it.

# The platform C runtime's entry for a forwarder's name: the platform
# exports its C runtime entries under this prefix, since the plain names
# would capture the host's own malloc, time and the rest.
set(TARNWELL_CRT_ENTRY_PREFIX "crt_entry_")

# Sets, in the caller's scope:
#   TARNWELL_EXPORT_ROWS      one item per entry point, in ordinal order:
#                             kind|target|name,alias,...  (kind code, data or
#                             forward; target empty but for forwarders)
#   TARNWELL_OWN_NAMES        every name of own code and own data
#   TARNWELL_FORWARD_NAMES    the forwarders' names
#   TARNWELL_WITHHELD_NAMES   C runtime entries that are never exported
#   TARNWELL_EXPORT_NAMES     every exported name
function(tarnwell_read_export_table table)
  file(STRINGS ${table} lines)
  set(rows "")
  set(own "")
  set(forward "")
  set(withheld "")
  set(seen "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    set(kind code)
    set(target "")
    if(line MATCHES "^\\[([^]]*)\\](.*)$")
      set(marker "${CMAKE_MATCH_1}")
      string(STRIP "${CMAKE_MATCH_2}" line)
      string(STRIP "${marker}" marker)
      if(marker STREQUAL "data")
        set(kind data)
      elseif(marker MATCHES "^forward[ \t]+(.+)$")
        set(kind forward)
        set(target "${CMAKE_MATCH_1}")
        if(NOT target STREQUAL "crt")
          message(FATAL_ERROR "${table}: forwarder target '${target}' is not the platform's C runtime (crt)")
        endif()
      elseif(marker STREQUAL "withheld")
        set(kind withheld)
      else()
        message(FATAL_ERROR "${table}: unknown kind [${marker}]")
      endif()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" names "${line}")
    list(LENGTH names count)
    if(count EQUAL 0)
      message(FATAL_ERROR "${table}: [${kind}] without a name")
    endif()
    if(count GREATER 1 AND (kind STREQUAL "data" OR kind STREQUAL "forward"))
      message(FATAL_ERROR "${table}: a ${kind} entry has one name: ${line}")
    endif()
    foreach(name IN LISTS names)
      if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "${table}: '${name}' is not a C name")
      endif()
      if(name IN_LIST seen)
        message(FATAL_ERROR "${table}: '${name}' appears twice")
      endif()
      list(APPEND seen ${name})
    endforeach()
    if(kind STREQUAL "withheld")
      list(APPEND withheld ${names})
      continue()
    endif()
    if(kind STREQUAL "forward")
      list(APPEND forward ${names})
    else()
      list(APPEND own ${names})
    endif()
    list(JOIN names "," joined)
    list(APPEND rows "${kind}|${target}|${joined}")
  endforeach()
  set(exported ${own} ${forward})
  set(TARNWELL_EXPORT_ROWS "${rows}" PARENT_SCOPE)
  set(TARNWELL_OWN_NAMES "${own}" PARENT_SCOPE)
  set(TARNWELL_FORWARD_NAMES "${forward}" PARENT_SCOPE)
  set(TARNWELL_WITHHELD_NAMES "${withheld}" PARENT_SCOPE)
  set(TARNWELL_EXPORT_NAMES "${exported}" PARENT_SCOPE)
endfunction()

# The version script: every exported name at TARNWELL_1, everything else
# local.  The empty node ahead of TARNWELL_1 gives it version index 3.  The
# dynamic linker lets an unversioned reference bind to a symbol of index 2,
# the first node after the base, even a non-default one: with libtarnwell
# first in the search order, an object linked against unversioned
# definitions (the sanitizer runtime's, say) would call TARNWELL's
# pthread_create in place of glibc's.
function(tarnwell_write_version_script output)
  set(globals "")
  foreach(name IN LISTS TARNWELL_EXPORT_NAMES)
    string(APPEND globals "    ${name};\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT
    "TARNWELL_NO_SYMBOLS {\n};\nTARNWELL_1 {\n  global:\n${globals}  local: *;\n};\n" @ONLY)
endfunction()

# The forwarders: one indirect function per name, whose resolver answers the
# address of the platform's entry.  The dynamic linker and dlvsym therefore
# hand out the platform's own entry, as a forwarder of the OS/2 loader does:
# no stub of ours stands in between.  The resolvers run during relocation,
# after the platform (a dependency) has been relocated, and read nothing but
# that address.
function(tarnwell_write_forwarders output)
  set(body "")
  foreach(name IN LISTS TARNWELL_FORWARD_NAMES)
    set(target "${TARNWELL_CRT_ENTRY_PREFIX}${name}")
    string(APPEND body
      "void ${target}();\n"
      "static forwarded_entry tarnwell_resolve_${name}() { return &${target}; }\n"
      "TARNWELL_FORWARDER void tarnwell_forward_${name}() __attribute__((ifunc(\"tarnwell_resolve_${name}\")));\n"
      "__asm__(\".symver tarnwell_forward_${name}, ${name}@TARNWELL_1\");\n\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Made from the export table by module/export_table.cmake; edit the table.
// Each forwarder resolves to the platform C runtime's entry of its name.

#define TARNWELL_FORWARDER __attribute__((visibility(\"default\")))

extern \"C\" {

using forwarded_entry = void (*)();

@body@}
" @ONLY)
endfunction()

# The export tests' rows: one initialiser per entry point, in ordinal order,
# and the withheld names, for a test to include.
function(tarnwell_write_test_rows output)
  set(rows "")
  set(ordinal 0)
  foreach(row IN LISTS TARNWELL_EXPORT_ROWS)
    math(EXPR ordinal "${ordinal} + 1")
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 kind)
    list(GET fields 1 target)
    list(GET fields 2 names)
    string(REPLACE "," "\", \"" names "${names}")
    string(APPEND rows "    {${ordinal}, export_kind::${kind}, \"${target}\", {\"${names}\"}},\n")
  endforeach()
  set(withheld "")
  foreach(name IN LISTS TARNWELL_WITHHELD_NAMES)
    string(APPEND withheld "    \"${name}\",\n")
  endforeach()
  file(CONFIGURE OUTPUT ${output} CONTENT
"// Made from the export table by module/export_table.cmake; edit the table.
#pragma once

#include <string>
#include <vector>

namespace export_table {

enum class export_kind { code, data, forward };

struct export_row {
  int ordinal;
  export_kind kind;
  std::string target;
  std::vector<std::string> names;  // own name first
};

inline const char crt_entry_prefix[] = \"${TARNWELL_CRT_ENTRY_PREFIX}\";

inline const std::vector<export_row> rows = {
@rows@};

inline const std::vector<std::string> withheld = {
@withheld@};

}  // namespace export_table
" @ONLY)
endfunction()

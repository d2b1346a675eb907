# Compiles one statement after tarnwell.h, as C and as C++, once with the
# host's headers ahead of tarnwell.h and once after it, and checks what the
# spelling became:
#   TARNWELL <entry>  it compiles, and the object calls <entry>@TARNWELL_1
#   host <name>       it compiles, and the object calls the host's <name>
#   refused <text>    the compile fails with the header's message <text>
# -DC_COMPILER, -DCXX_COMPILER, -DNM, -DINCLUDE_DIR, -DWORK_DIR,
# -DSTATEMENT, -DC_DECISION, -DCXX_DECISION.
set(host_headers "#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>
")
set(body "int use(int handle, char *buffer);
int use(int handle, char *buffer) {
  struct flock host_lock; struct tw_flock lock; struct stat info; struct timespec pause;
  struct pollfd watched; struct iovec piece; int ends[2]; int n = 0;
  (void)host_lock; (void)lock; (void)info; (void)pause; (void)watched; (void)piece;
  (void)ends; (void)buffer;
  ${STATEMENT};
  return n;
}
")
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(language c cxx)
  if(language STREQUAL "c")
    set(compiler ${C_COMPILER} -x c -std=c11)
    set(decision "${C_DECISION}")
  else()
    set(compiler ${CXX_COMPILER} -x c++ -std=c++20)
    set(decision "${CXX_DECISION}")
  endif()
  if(NOT decision MATCHES "^(TARNWELL|host|refused) (.+)$")
    message(FATAL_ERROR "unknown decision `${decision}`")
  endif()
  set(kind ${CMAKE_MATCH_1})
  set(what "${CMAKE_MATCH_2}")
  foreach(order host_first header_first)
    if(order STREQUAL "host_first")
      set(source "${host_headers}#include <tarnwell.h>\n${body}")
    else()
      set(source "#include <tarnwell.h>\n${host_headers}${body}")
    endif()
    set(file ${WORK_DIR}/${order}.${language})
    set(object ${WORK_DIR}/${order}.${language}.o)
    file(WRITE ${file} "${source}")
    execute_process(COMMAND ${compiler} -c -Wall -Wextra -I${INCLUDE_DIR} ${file} -o ${object}
      RESULT_VARIABLE status ERROR_VARIABLE diagnostics OUTPUT_QUIET)
    set(where "${language}, ${order}: `${STATEMENT}`")
    if(kind STREQUAL "refused")
      if(status EQUAL 0)
        message(FATAL_ERROR "${where} compiled")
      endif()
      string(FIND "${diagnostics}" "TARNWELL: " at_tarnwell)
      string(FIND "${diagnostics}" "${what}" at_message)
      if(at_tarnwell EQUAL -1 OR at_message EQUAL -1)
        message(FATAL_ERROR "${where} failed without the message \"${what}\":\n${diagnostics}")
      endif()
      continue()
    endif()
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${where} did not compile:\n${diagnostics}")
    endif()
    execute_process(COMMAND ${NM} -u ${object} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "nm failed on ${object}")
    endif()
    if(kind STREQUAL "TARNWELL")
      set(pattern " U ${what}@TARNWELL_1\n")
    else()
      set(pattern " U ${what}\n")
    endif()
    string(FIND "${undefined}" "${pattern}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${where} does not call ${what} as `${decision}` says; it calls:\n${undefined}")
    endif()
  endforeach()
endforeach()

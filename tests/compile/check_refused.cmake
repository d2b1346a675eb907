# Compiles one statement after tarnwell.h, as C and as C++, and passes when
# both compiles fail with the header's message for the spelling.
# -DC_COMPILER, -DCXX_COMPILER, -DINCLUDE_DIR, -DWORK_DIR, -DSTATEMENT,
# -DMESSAGE.
set(source "#include <tarnwell.h>
int use(void);
int use(void) {
  pthread_t t = 0; pthread_attr_t attr = 0; pthread_mutex_t m = 0;
  pthread_mutexattr_t ma = 0; pthread_cond_t c = 0; pthread_condattr_t ca = 0;
  sigset_t set = 0; struct sigaction sa; int n = 0;
  (void)t; (void)attr; (void)m; (void)ma; (void)c; (void)ca; (void)set; (void)sa;
  ${STATEMENT};
  return n;
}
")
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(language c cxx)
  set(file ${WORK_DIR}/use.${language})
  file(WRITE ${file} "${source}")
  if(language STREQUAL "c")
    set(compiler ${C_COMPILER} -x c -std=c11)
  else()
    set(compiler ${CXX_COMPILER} -x c++ -std=c++20)
  endif()
  execute_process(COMMAND ${compiler} -fsyntax-only -I${INCLUDE_DIR} ${file}
    RESULT_VARIABLE status ERROR_VARIABLE diagnostics OUTPUT_QUIET)
  if(status EQUAL 0)
    message(FATAL_ERROR "${language}: `${STATEMENT}` compiled")
  endif()
  string(FIND "${diagnostics}" "error: TARNWELL: " at_tarnwell)
  string(FIND "${diagnostics}" "${MESSAGE}" at_message)
  if(at_tarnwell EQUAL -1 OR at_message EQUAL -1)
    message(FATAL_ERROR "${language}: `${STATEMENT}` failed without the message \"${MESSAGE}\":\n${diagnostics}")
  endif()
endforeach()

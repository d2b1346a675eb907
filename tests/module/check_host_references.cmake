# The library proper reaches the host only through the platform: apart from
# the platform's own calls, the platform C runtime's entries that the
# forwarders resolve to, and what the compiler itself emits, libtarnwell.so
# must import nothing.
execute_process(COMMAND nm -D --undefined-only --demangle ${LIBRARY}
  OUTPUT_VARIABLE imports RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" imports "${imports}")
# On i386 the compiler divides 64-bit words through helper calls
# (__divdi3 and its kin), which the linker may bind to the C library's
# copies.
set(allowed "^(os2|crt|platform)::|^crt_entry_[A-Za-z0-9_]+$|^(memcpy|memmove|memset|__stack_chk_fail|__cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable|__u?(div|mod)di3|__u?divmoddi4)(@.*)?$")
set(foreign "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^ *[wUv] +" "" symbol "${line}")
  string(STRIP "${symbol}" symbol)
  if(symbol AND NOT symbol MATCHES "${allowed}")
    list(APPEND foreign "${symbol}")
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "libtarnwell.so reaches the host directly: ${foreign}")
endif()
message(STATUS "libtarnwell.so imports only the platform")

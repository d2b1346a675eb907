# The demo's printed account, read as a user reads it: the workers' lines
# add up to the jobs done in all, the jobs done to the jobs queued, and the
# jobs queued to the two batches and the top-ups.
#   cmake -DDEMO=<tarnwell_demo> -P check_demo_account.cmake
execute_process(COMMAND ${DEMO} RESULT_VARIABLE status OUTPUT_VARIABLE out TIMEOUT 100)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo failed (${status}):\n${out}")
endif()
string(REGEX MATCHALL "  worker [0-9]+: +[0-9]+ jobs" worker_lines "${out}")
set(sum 0)
foreach(line IN LISTS worker_lines)
  string(REGEX MATCH "([0-9]+) jobs$" _ "${line}")
  math(EXPR sum "${sum} + ${CMAKE_MATCH_1}")
endforeach()
if(NOT out MATCHES "in all: +([0-9]+) jobs done of ([0-9]+) queued \\(([0-9]+) and ([0-9]+) in the two batches,\n +([0-9]+) to keep")
  message(FATAL_ERROR "the demo printed no account of the jobs in all:\n${out}")
endif()
math(EXPR parts "${CMAKE_MATCH_3} + ${CMAKE_MATCH_4} + ${CMAKE_MATCH_5}")
if(NOT sum EQUAL CMAKE_MATCH_1 OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2 OR NOT parts EQUAL CMAKE_MATCH_2)
  message(FATAL_ERROR "the account does not add up (workers ${sum}, done ${CMAKE_MATCH_1}, "
    "queued ${CMAKE_MATCH_2}, parts ${parts}):\n${out}")
endif()
message(STATUS "${sum} jobs done by the workers, ${CMAKE_MATCH_2} queued")

# How the build behaves for those who embed it: as a subproject it gives
# tarnwell::tarnwell and leaves tests, benchmarks and examples out; without
# GoogleTest the tests switch themselves off with a message instead of
# failing the configuration.
#   -DSOURCE_DIR, -DWORK_DIR, -DSUBPROJECT_DIR
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}${err}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} -S ${SUBPROJECT_DIR} -B ${WORK_DIR}/subproject -DTARNWELL_SOURCE_DIR=${SOURCE_DIR})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/subproject --target app --parallel 4)
run(${WORK_DIR}/subproject/app)
if(NOT output MATCHES "^hello from thread 0x[0-9a-f]+\n$")
  message(FATAL_ERROR "the subproject's app printed: ${output}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/without_gtest
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTARNWELL_BENCH=OFF -DTARNWELL_EXAMPLES=OFF)
if(NOT output MATCHES "GoogleTest not found: the tests are off")
  message(FATAL_ERROR "no message about the missing GoogleTest:\n${output}")
endif()
if(EXISTS ${WORK_DIR}/without_gtest/tests)
  message(FATAL_ERROR "the tests were configured without GoogleTest")
endif()
message(STATUS "subproject and missing GoogleTest both configure as they should")

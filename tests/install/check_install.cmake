# Installs the build into a scratch prefix, builds the consumer project
# against the installed files only, and runs its programs.
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# The reference and the documents are installed where man and a reader look.
foreach(file share/man/man7/tarnwell.7 share/man/man3/pthread_create.3tw
    share/man/man3/pthread_mutex_trylock.3tw share/doc/tarnwell/README.md
    share/doc/tarnwell/LICENSE share/doc/tarnwell/CHANGELOG.md share/doc/tarnwell/examples/demo.c)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer
  -DCMAKE_PREFIX_PATH=${prefix} -DTARNWELL_PREFIX=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
foreach(program app_cmake_package app_pkg_config)
  run(${WORK_DIR}/consumer/${program})
  if(NOT output MATCHES "^hello from thread 0x[0-9a-f]+\n$")
    message(FATAL_ERROR "${program} printed: ${output}")
  endif()
endforeach()
run(${WORK_DIR}/consumer/app_interrupt)
if(NOT output STREQUAL "recv interrupted: yes, handler on the receiver: yes\n")
  message(FATAL_ERROR "app_interrupt printed: ${output}")
endif()
message(STATUS "the installed library serves both kinds of consumer")

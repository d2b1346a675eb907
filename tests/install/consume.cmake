# Builds the consumer project against an installed TARNWELL under PREFIX,
# found by the CMake package and by pkg-config, and runs its programs.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(consume_installed prefix consumer_dir work_dir)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  # The consumer is built for the processor the library was built for.
  set(toolchain "")
  if(TOOLCHAIN)
    set(toolchain --toolchain ${TOOLCHAIN})
  endif()
  run(${CMAKE_COMMAND} -S ${consumer_dir} -B ${work_dir} ${toolchain}
    -DCMAKE_PREFIX_PATH=${prefix} -DTARNWELL_PREFIX=${prefix})
  run(${CMAKE_COMMAND} --build ${work_dir})
  foreach(program app_cmake_package app_pkg_config)
    run(${work_dir}/${program})
    if(NOT output MATCHES "^hello from thread 0x[0-9a-f]+\n$")
      message(FATAL_ERROR "${program} printed: ${output}")
    endif()
  endforeach()
  run(${work_dir}/app_interrupt)
  if(NOT output STREQUAL "recv interrupted: yes, handler on the receiver: yes\n")
    message(FATAL_ERROR "app_interrupt printed: ${output}")
  endif()
endfunction()

# The reference and the documents, where man and a reader look for them.
function(check_documents prefix)
  foreach(file share/man/man7/tarnwell.7 share/man/man3/pthread_create.3tw
      share/man/man3/pthread_mutex_trylock.3tw share/doc/tarnwell/README.md
      share/doc/tarnwell/LICENSE share/doc/tarnwell/CHANGELOG.md
      share/doc/tarnwell/examples/demo.c share/tarnwell/valgrind/tarnwell.supp)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
endfunction()

# Shared libraries for the module-loading tests.  They are built beside the
# test program, where an OS/2 module name is looked for first, except
# libtwmissing.so: it is kept in a directory that is on no search path, and
# TWNEEDSMISSING needs it, so loading TWNEEDSMISSING fails on a missing
# dependency.
set(test_module_dir ${CMAKE_CURRENT_BINARY_DIR})

function(tarnwell_test_module target output_name source directory)
  add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/platform/os2/test_modules/${source})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${directory})
  add_dependencies(tests_platform ${target})
endfunction()

tarnwell_test_module(test_module_answer TWANSWER answer.c ${test_module_dir})
tarnwell_test_module(test_module_lower twlower lower.c ${test_module_dir})
tarnwell_test_module(test_module_missing twmissing missing.c ${test_module_dir}/hidden_modules)
tarnwell_test_module(test_module_needs_missing TWNEEDSMISSING needs_missing.c ${test_module_dir})
target_link_libraries(test_module_needs_missing PRIVATE test_module_missing)
# No run path to the dependency: at run time it is simply not there.
set_target_properties(test_module_needs_missing PROPERTIES SKIP_BUILD_RPATH ON)

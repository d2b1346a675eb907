# Modules for the dlopen tests, built beside the test program, where an
# OS/2 module name is looked for first; libtwdlgone.so is kept in a
# directory on no search path, so TWDLNEEDSGONE fails on its dependency.
function(tarnwell_dl_test_module target output_name source directory)
  add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/net/modules/${source})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${directory})
  add_dependencies(tests_net ${target})
endfunction()

tarnwell_dl_test_module(dl_test_answer TWDLANSWER dl_answer.c ${CMAKE_CURRENT_BINARY_DIR})
tarnwell_dl_test_module(dl_test_gone twdlgone dl_gone.c ${CMAKE_CURRENT_BINARY_DIR}/hidden_dl_modules)
tarnwell_dl_test_module(dl_test_needs_gone TWDLNEEDSGONE dl_needs_gone.c ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(dl_test_needs_gone PRIVATE dl_test_gone)
# No run path to the dependency: at run time it is simply not there.
set_target_properties(dl_test_needs_gone PROPERTIES SKIP_BUILD_RPATH ON)
